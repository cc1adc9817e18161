#pragma once
// One password database in memory: the entry tree, the recycle bin and the
// entry templates, the database-wide rights flags and second password, and
// an index from entry fingerprint to entry. A database is not thread-safe;
// its users serialise access to it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/passfile/entries.h"
#include "common/passfile/entry.h"

namespace cv {

class TPassFile {
  public:
    TPassFile();
    // Frees the index first, then the entries.
    ~TPassFile();
    TPassFile(const TPassFile&) = delete;
    TPassFile& operator=(const TPassFile&) = delete;

    TInfo2Items& Passwords() noexcept { return FPasswords; }
    const TInfo2Items& Passwords() const noexcept { return FPasswords; }
    TInfo2Items& TrashCan() noexcept { return FTrashCan; }
    const TInfo2Items& TrashCan() const noexcept { return FTrashCan; }
    TInfo2Items& InfoTemplates() noexcept { return FInfoTemplates; }
    const TInfo2Items& InfoTemplates() const noexcept { return FInfoTemplates; }

    // ---- Header settings.
    // Verifier of the database-wide second password; empty for none. New
    // top-level items take it.
    std::string Hash;
    // The owning user (private databases); the fallback owner of every entry.
    std::string OwnerID;
    std::int32_t MaxHistory = 7;  // most history versions kept per entry

    // ---- Access state of the user the database was prepared for.
    bool AccessPolicy = false;                // access rights are in force
    std::uint32_t AccessRights = 0xFFFFFFFF;  // the user's rights on the whole database
    bool CanRead = true;
    bool CanModify = true;
    bool CanDelete = true;
    bool CanInsert = true;
    bool CanSecondPass = true;
    bool CanAddonFill = true;
    bool CanAddonSuggest = true;
    bool CanShare = false;
    bool CanSeal = false;
    bool CanRecycleBin = false;

    // Seal status of the permission that seals the entry (1 sealed, 2 waiting
    // for approval, 3 approval granted), 0 when none does or AccessPolicy is
    // off. Until the access permissions are held here, the answer comes from
    // SealStatusSource.
    std::uint16_t ActiveSealStatus(const TInfo2Item& entry) const;
    std::function<std::uint16_t(const TInfo2Item&)> SealStatusSource;

    // ---- Database second password: true when there is none or the password
    // is right (its key is then cached); never raises.
    bool CheckSecondKey(std::string_view password) const;

    // ---- Fingerprint index (keys compared exactly).
    // Adds the entry under its fingerprint, replacing what the key held.
    void AddToIndex(TInfo2Item& entry) noexcept;
    // Removes the entry's fingerprint from the index; none does nothing.
    void DeleteFromIndex(const TInfo2Item* entry) noexcept;
    // From the index, else by a search (letters in any case) of Passwords,
    // TrashCan and InfoTemplates in this order.
    TInfo2Item* FindItem(std::string_view fingerPrint);
    const TInfo2Item* FindItem(std::string_view fingerPrint) const;
    std::size_t EntriesCount() const noexcept { return FIndex.size(); }

  private:
    friend class TInfo2Item;
    // Called by an entry that is being freed: drops the keys naming it.
    void ForgetEntry(TInfo2Item& entry) noexcept;
    void Unlink(TInfo2Item* entry) noexcept;

    // Declared before the collections so that it outlives them: freed
    // entries look themselves up in it.
    std::unordered_map<std::string, TInfo2Item*> FIndex;
    TInfo2Items FPasswords;
    TInfo2Items FTrashCan;
    TInfo2Items FInfoTemplates;
};

}  // namespace cv
