#pragma once
// One password database in memory: the entry tree, the recycle bin and the
// entry templates, the header settings and password policy, the lists and
// collections kept with the database, the access state of the user it was
// prepared for, and an index from entry fingerprint to entry.
//
// A database is not thread-safe; its users serialise access to it (the
// server through the lock of the database object that holds it).
//
// Access state: the server prepares its one shared copy for one user at a
// time. It does so only inside a TAccessStateScope, taken while it holds the
// database object's lock and ended before it releases it, so the rights
// computed for one user are cleared before any check made for another.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/passfile/access_rights.h"
#include "common/passfile/cipher.h"
#include "common/passfile/entries.h"
#include "common/passfile/entry.h"
#include "common/passfile/fields.h"
#include "common/passfile/gen_templates.h"
#include "common/passfile/icons.h"
#include "common/passfile/kdf.h"
#include "common/passfile/mphistory.h"
#include "common/passfile/passfile_fwd.h"
#include "common/passfile/properties.h"
#include "platform/datetime.h"
#include "platform/secure.h"
#include "platform/stream.h"

namespace cv {

extern const TEnumInfo kEncryptionTypeInfo;
extern const TEnumInfo kKDFTypeInfo;

// The auto-type sequence every database offers.
inline constexpr std::string_view kDefaultAutoTypeTemplate = "<USER><TAB><PASS><ENTER>";
// Every entry kind enabled.
inline constexpr std::uint32_t kAllInfoClasses = 0x7FFFFFFF;
// FindEntriesByTitle stops once it holds this many entries.
inline constexpr std::size_t kMaxEntriesByTitle = 41;

using TInfo2ItemArray = std::vector<TInfo2Item*>;

class TPassFile : public TPersistent {
  public:
    // The published properties, in declaration order; the legacy reader
    // fills a database through them.
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // An empty database with the defaults below; LastModified is now.
    TPassFile();
    // Frees the index first, then the entries.
    ~TPassFile() override;
    TPassFile(const TPassFile&) = delete;
    TPassFile& operator=(const TPassFile&) = delete;

    // Completes a database after a reader filled it: a fingerprint when it
    // has none, the default auto-type template first in Templates, the index
    // rebuilt, the recycle bin trimmed.
    void Loaded();

    // ---- Content.
    TInfo2Items& Passwords() noexcept { return FPasswords; }
    const TInfo2Items& Passwords() const noexcept { return FPasswords; }
    TInfo2Items& TrashCan() noexcept { return FTrashCan; }
    const TInfo2Items& TrashCan() const noexcept { return FTrashCan; }
    TInfo2Items& InfoTemplates() noexcept { return FInfoTemplates; }
    const TInfo2Items& InfoTemplates() const noexcept { return FInfoTemplates; }
    TMPHistoryItems& MPHistoryItems() noexcept { return FMPHistoryItems; }
    const TMPHistoryItems& MPHistoryItems() const noexcept { return FMPHistoryItems; }
    // Auto-type templates offered for entries.
    std::vector<std::string> Templates;
    TCrwFields& GlobalFields() noexcept { return FGlobalFields; }
    const TCrwFields& GlobalFields() const noexcept { return FGlobalFields; }
    TGenTemplates& GenTemplates() noexcept { return FGenTemplates; }
    const TGenTemplates& GenTemplates() const noexcept { return FGenTemplates; }
    TIconItems& IconItems() noexcept { return FIconItems; }
    const TIconItems& IconItems() const noexcept { return FIconItems; }
    // Fingerprints of favourite entries.
    std::vector<std::string> Favorites;
    // Kept sorted (letters in any case by the locale's rules), no duplicates.
    const std::vector<std::string>& SitesToIgnore() const noexcept { return FSitesToIgnore; }
    void SetSitesToIgnore(const std::vector<std::string>& lines);
    bool AddSiteToIgnore(std::string_view site);
    const std::vector<std::string>& Categories() const noexcept { return FCategories; }
    void SetCategories(const std::vector<std::string>& lines);
    bool AddCategory(std::string_view category);
    // The permissions that concern the user the database was prepared for.
    TCRVAccessUsers& AccessPermissions() noexcept { return FAccessPermissions; }
    const TCRVAccessUsers& AccessPermissions() const noexcept { return FAccessPermissions; }

    // ---- Header settings.
    // Identity of the database; also the salt of kdfPBKDF2.
    std::string FingerPrint;
    std::string Hint;
    std::string Comments;
    TDateTime LastModified;
    TDateTime LastBackup = 0;
    std::int32_t BackupInterval = 0;
    TFileLocation BackupLocation = flLocal;
    std::string BackupPath;
    std::string BackupDisplayName;
    TDateTime LastExpiryCheck = 0;
    bool LastShowEditPass = false;
    bool KeepHistory = true;
    std::int32_t MaxHistory = 7;  // most history versions kept per entry
    // Most entries kept in the recycle bin; 0 or less keeps all.
    std::int32_t RecycleKeepNumber = 1000;
    std::int32_t DataFormat = 0;
    TDateTime LastSyncTime = 0;
    TAuthenticationType AuthType = atPasswordOnly;
    TEncryptionType EncType = etAES_ECB;
    TKDFType KDFType = kdfLMD;
    std::int32_t KDFIterations = 0;  // 0 reads as the default
    bool Compressed = false;
    // The server the database was received from, and its time when it was sent.
    std::string ROZazava;
    std::int32_t ServerPort = 0;
    std::string ServerUser;
    TDateTime ServerTime = 0;
    // Entry kinds enabled, one bit per TInfoClass.
    std::uint32_t InfoClasses = kAllInfoClasses;
    // The owning user (private databases); the fallback owner of every entry.
    std::string OwnerID;
    // The user the database was prepared for.
    std::string UserID;
    std::int32_t ImageIndex = -1;
    bool ImageCustom = false;  // ImageIndex refers to IconItems
    std::string ImageName;
    // Verifier of the database-wide second password; empty for none. New
    // top-level items take it.
    std::string Hash;
    bool LogAcess = false;
    bool ReasonDelete = false;
    // Taken for offline use; written in the header but not published.
    bool FOffline = false;

    // ---- Password policy.
    bool PolicyForce = true;
    bool DictionaryCheck = true;
    std::int32_t PolicyMinLength = 10;
    bool PolicyIncludeAtLeast = true;
    std::int32_t PolicyMinGroups = 3;
    std::int32_t PolicySelectedGroups = 15;
    bool MustUseSecondPass = false;

    // ---- Access state of the user the database was prepared for.
    bool AccessPolicy = false;                // access rights are in force
    std::uint32_t AccessRights = 0xFFFFFFFF;  // the user's rights on the whole database
    // Lines "fingerprint=rights word in decimal".
    std::vector<std::string> AccessAllow;
    std::vector<std::string> AccessDeny;
    // Groups (and entries) that stay visible because something below them may be used.
    std::vector<std::string> AccessInclude;
    std::int32_t AccessLimitHours = 0;
    std::string AccessTimeServer;
    TDateTime AccessLimitTime = 0;

    // ---- Run-time state, not stored.
    bool Modified = false;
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
    bool NeedConversion = false;  // read from a legacy file
    std::uint32_t ClientType = 0;
    TOnExportItemEvent OnExportItemEvent;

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

    // ---- Maintenance.
    // Drops the oldest items of the recycle bin beyond RecycleKeepNumber.
    void ApplyRecycleBinSettings();
    // Database second password: true when there is none or the password is
    // right (its key is then cached); never raises.
    bool CheckSecondKey(std::string_view password) const;
    // Copies Hash, Comments and Hint.
    void CopyPropsTo(TPassFile& dest) const;
    // Adds the default auto-type template and every entry's template that
    // Templates lacks, at the end.
    void UpdateTemplates();
    // Over Passwords (groups descended): histories emptied; attachments
    // emptied except those of certificates; custom icons dropped.
    void ClearHistory();
    void ClearAttachments();
    void ClearIcons();
    // Favourites ordered by the names of their entries (locale order, case
    // sensitive); fingerprints without an entry keep their places.
    void SortFavorites(bool ascending);
    // Readable, unexpired entries whose window title contains the title or
    // is contained in it (letters in any case); at most kMaxEntriesByTitle.
    TInfo2ItemArray FindEntriesByTitle(std::string_view title);

    // ---- Rights (passfile_rights.cpp).
    // Merges the permissions that count at t (not issued by UserID, active at
    // t) into AccessRights, AccessAllow and AccessDeny, then sets the Can
    // flags from AccessRights. Without permissions the rights stay.
    void UpdateAccessRights(TDateTime t);
    // AccessInclude := the entries readable through AccessAllow and the
    // groups above them.
    void UpdateIncludedFolders();
    // With AccessPolicy: computes the rights at referenceTime and removes
    // every entry the user may not use; false when the database may not be
    // used at all (then nothing is removed).
    bool ApplyAccessRights(TDateTime referenceTime);
    // The first permission (not issued by UserID, active at t) whose seal is
    // in force on the entry or a group above it; none without AccessPolicy.
    const TCRVAccessRights* GetActiveSeal(const TInfo2Item& entry, TDateTime t) const;
    const TCRVAccessRights* GetActiveSeal(const TInfo2Item& entry) const {
        return GetActiveSeal(entry, Now());
    }
    // The seal status of GetActiveSeal, 0 for none.
    std::uint16_t ActiveSealStatus(const TInfo2Item& entry) const;
    // Removes modify, insert and delete from AccessRights and from every permission.
    void SetReadOnly();
    // Back to a database prepared for nobody: the access state and the Can
    // flags at their defaults, no permissions, no client type or export
    // filter, and no item-level rights on any entry.
    void ClearAccessState() noexcept;

    // ---- Clean-up and diagnostics (passfile_disk.cpp).
    // Deletes the entries of a zip container that are neither the database
    // file nor the offline marker nor the document of an entry; nothing for a
    // missing file or another kind. Zip failures propagate.
    void ValidateDatabase(const std::filesystem::path& fileName) const;
    // Deletes the files of a database folder that are neither the database
    // file nor the document of an entry, nor the temporary file of a save in
    // progress. Only for the server's complete copy, under its lock: it does
    // nothing while access rights are in force or after entries were pruned.
    void ValidateDatabaseOnDisk(const std::filesystem::path& folder) const;
    // Sizes and counts of the content, never values. Failures to create or
    // write the file propagate.
    void WriteDebug(const std::filesystem::path& fileName) const;

    // ---- The database file (passfile_file.cpp, the body passfile_body.cpp).
    // Writes the document at the stream's position; the key is used only when
    // encrypt is set. An encrypted write with an unknown EncType raises.
    void SaveToStream(Stream& stream, bool encrypt, const TKey256& key);
    // Replaces the file through a temporary file, so a failure leaves the old one.
    void SaveToFile(const std::filesystem::path& fileName, bool encrypt, const TKey256& key);
    // Reads the document from the stream's position to its end and replaces the
    // content. Header settings that a file may leave out keep their values, so
    // load into a fresh database (LoadPassFileFromStream does) and call Loaded.
    // A failed load leaves the object partly filled: discard it.
    void LoadFromStream(Stream& stream, const TKey256& key);
    void LoadFromFile(const std::filesystem::path& fileName, const TKey256& key);
    // The number of entries (groups not counted) in Passwords, recounted.
    std::int32_t PasswordsCount();

  private:
    friend class TInfo2Item;
    // Called by an entry that is being freed: drops the keys naming it.
    void ForgetEntry(TInfo2Item& entry) noexcept;
    void Unlink(TInfo2Item* entry) noexcept;
    void ClearIndex() noexcept;
    void RebuildIndex();
    void IndexTree(TInfo2Items& items);
    bool PruneItems(TInfo2Items& items);

    // Declared before the collections so that it outlives them: freed
    // entries look themselves up in it.
    std::unordered_map<std::string, TInfo2Item*> FIndex;
    TInfo2Items FPasswords;
    TInfo2Items FTrashCan;
    TInfo2Items FInfoTemplates;
    TMPHistoryItems FMPHistoryItems;
    TCrwFields FGlobalFields;
    TGenTemplates FGenTemplates;
    TIconItems FIconItems;
    std::vector<std::string> FSitesToIgnore;
    std::vector<std::string> FCategories;
    TCRVAccessUsers FAccessPermissions;
    // Entries were removed by ApplyAccessRights: the copy is no longer whole.
    bool FPruned = false;
};

// Holds one user's access state in a database: clears it on entry and again
// on exit, whatever way the scope ends. Take it under the database's lock and
// end it before releasing the lock.
class TAccessStateScope {
  public:
    explicit TAccessStateScope(TPassFile& database) noexcept : database_(database) {
        database_.ClearAccessState();
    }
    ~TAccessStateScope() { database_.ClearAccessState(); }
    TAccessStateScope(const TAccessStateScope&) = delete;
    TAccessStateScope& operator=(const TAccessStateScope&) = delete;

  private:
    TPassFile& database_;
};

}  // namespace cv
