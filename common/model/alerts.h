#pragma once
// Alert definitions: whom the server notifies when an event of one kind
// happens, optionally only for chosen databases, users or entries.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/crv_items.h"
#include "common/passfile/passfile_fwd.h"
#include "platform/owned_collection.h"
#include "platform/stream.h"

namespace cv {

class TCRVAlertObject;

// One chosen entry or folder of a definition.
class TCRVAlertEntry : public TCollectionItem<TCRVAlertObject>, public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    void Assign(const TCRVAlertEntry& source);

    const std::string& ID() const noexcept { return FID; }
    void SetID(std::string_view value) { FID = value; }
    const std::string& Name() const noexcept { return FName; }
    void SetName(std::string_view value) { FName = value; }
    bool IsGroup() const noexcept { return FIsGroup; }
    void SetIsGroup(bool value) noexcept { FIsGroup = value; }
    const std::string& DB() const noexcept { return FDB; }
    void SetDB(std::string_view value) { FDB = value; }

  private:
    std::string FID;  // the entry's or folder's fingerprint
    std::string FName;
    bool FIsGroup = false;
    std::string FDB;  // the database it belongs to, for display
};

class TCRVAlertEntries : public CollectionFacade<TCRVAlertObject, TCRVAlertEntry> {
  public:
    explicit TCRVAlertEntries(TCRVAlertObject* owner) noexcept : CollectionFacade(owner) {}

    // The index of the first entry whose ID equals id without regard to ASCII
    // case, or -1.
    std::int32_t FindEntry(std::string_view id) const;
};

class TCRVAlertObject : public TCRVItem {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    TCRVAlertObject() = default;

    // The base copy, then the kind, parameter, flags and copies of the lists.
    void AssignTo(TCRVItem& dest) const override;
    void SaveToXML(pugi::xml_node node) const override;
    // An error in the definition's own attributes (an AlertType that is no
    // number, say) ends the reading silently; what was not read yet keeps
    // its value.
    void LoadFromXML(const pugi::xml_node& node) override;

    // A TAlertType value.
    std::int32_t AlertType() const noexcept { return FAlertType; }
    void SetAlertType(std::int32_t value) noexcept { FAlertType = value; }
    const std::string& Params() const noexcept { return FParams; }
    void SetParams(std::string_view value) { FParams = value; }
    bool WriteJournal() const noexcept { return FWriteJournal; }
    void SetWriteJournal(bool value) noexcept { FWriteJournal = value; }
    bool UseSelFiles() const noexcept { return FUseSelFiles; }
    void SetUseSelFiles(bool value) noexcept { FUseSelFiles = value; }
    bool UseSelUsers() const noexcept { return FUseSelUsers; }
    void SetUseSelUsers(bool value) noexcept { FUseSelUsers = value; }
    bool UseSelEntries() const noexcept { return FUseSelEntries; }
    void SetUseSelEntries(bool value) noexcept { FUseSelEntries = value; }

    // E-mail addresses, database identifiers, user or group identifiers.
    std::vector<std::string>& Recipients() noexcept { return FRecipients; }
    const std::vector<std::string>& Recipients() const noexcept { return FRecipients; }
    std::vector<std::string>& SelectedFiles() noexcept { return FSelectedFiles; }
    const std::vector<std::string>& SelectedFiles() const noexcept { return FSelectedFiles; }
    std::vector<std::string>& SelectedUsers() noexcept { return FSelectedUsers; }
    const std::vector<std::string>& SelectedUsers() const noexcept { return FSelectedUsers; }
    TCRVAlertEntries& SelectedEntries() noexcept { return FSelectedEntries; }
    const TCRVAlertEntries& SelectedEntries() const noexcept { return FSelectedEntries; }

  private:
    std::int32_t FAlertType = 0;
    std::string FParams;
    std::vector<std::string> FRecipients;
    bool FWriteJournal = false;
    bool FUseSelFiles = false;
    std::vector<std::string> FSelectedFiles;
    bool FUseSelUsers = false;
    std::vector<std::string> FSelectedUsers;
    bool FUseSelEntries = false;
    TCRVAlertEntries FSelectedEntries{this};
};

class TCRVAlertObjects : public TCRVItemsOf<TCRVAlertObject> {
  public:
    // Adds the child "Alerts" with one "Alert" per definition.
    void SaveToXML(pugi::xml_node node) const;
    // Empties the collection and reads one definition per element below
    // "Alerts".
    void LoadFromXML(const pugi::xml_node& node);
};

// The entry tree of a database in its unencrypted XML form (from the
// stream's position), for the console's entry pickers: the "passwords"
// element below "data", elements with a "name" attribute as groups, others
// as entries with their name, kind, user name, address and fingerprint.
// Null when the stream holds no such tree or cannot be read; nothing raises.
std::unique_ptr<TPassFile> PassFileFromEntryXml(Stream& stream);

}  // namespace cv
