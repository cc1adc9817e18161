#pragma once
// The Active Directory side of the import run (console/models/
// directory_import.h): objects read from the directory become records,
// accounts are linked by their directory GUID key, and the run's picks come
// from the explorer (groups and organizational units opened, then users) or
// the search (groups with their members to any depth). Also the scan for
// server accounts whose directory objects were deleted, and the not-found
// page's list.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/directory/ads_utils.h"
#include "console/models/imports/ad_connection.h"
#include "console/models/imports/ad_explorer.h"
#include "console/models/imports/directory_import.h"

namespace cv {

struct ConsoleSession;

class AdImportSource final : public ImportSource {
  public:
    explicit AdImportSource(const AdConnection& connection);

    // Reads a user or group for the run; none when it is gone, has no GUID
    // or is of another class. A down-level name that cannot be found leaves
    // the account's as it is and is noted in the row; raises EDirectory when
    // the directory fails.
    std::optional<ImportRecord> Read(std::string_view dn);

    std::shared_ptr<TCRVUserObject> FindUser(const TCRVUserObjects& users,
                                             std::string_view key) const override;
    std::shared_ptr<TCRVGroupObject> FindGroup(const TCRVGroupObjects& groups,
                                               std::string_view key) const override;
    std::string KeyOf(const TCrvAdObject& account) const override;
    bool Owns(const TCRVGroupObject& group) const override;
    void ApplyUser(const ImportRecord& record, TCRVUserObject& user, bool isNew) override;
    void ApplyGroup(const ImportRecord& record, TCRVGroupObject& group, bool isNew) override;
    std::vector<ImportRecord> Members(const ImportRecord& group) override;
    std::optional<ImportRecord> ReadKnown(const TCrvAdObject& account, bool isGroup) override;

  private:
    struct Object {
        DirectoryEntry entry;
        std::optional<std::string> sam;
    };
    void ApplyCommon(const Object& object, TCrvAdObject& account) const;
    const Object& ObjectOf(const ImportRecord& record) const;

    const AdConnection& connection_;
    NameTranslator translator_;
    // By lower-case key.
    std::map<std::string, Object> objects_;
    // Group name (lower case) to its key; empty: no such group.
    std::map<std::string, std::string> groupKeys_;
};

// The records of the explorer's checked nodes: checked groups and
// organizational units are opened first (their children start checked, and
// are taken too), containers only with what they show; groups come before
// users. Raises what the directory raised.
std::vector<ImportRecord> ExplorerRecords(AdExplorer& explorer, AdImportSource& source,
                                          WaitDialog& wait);
// The records of the checked search rows, in their order.
std::vector<ImportRecord> SearchRecords(const std::vector<AdSearchRow>& rows,
                                        AdImportSource& source, WaitDialog& wait);

// Accounts of the older provider (a "WinNT://host/name" path and no GUID;
// users with Windows sign-in, groups kept in step with the directory) get
// the GUID of the directory object the path names, so that the import that
// follows finds and updates them; nothing is sent to the server. An account
// whose name cannot be translated or bound keeps its empty GUID. Returns how
// many accounts were linked.
std::size_t ConvertWinNTObjects(const AdConnection& connection, ConsoleSession& session,
                                WaitDialog& wait);

// GUID keys (lower case) of the deleted users and groups in the domain's
// deleted-objects container, read from the wizard's own server. A failing
// scan gives what it found so far.
std::set<std::string> DeletedObjectKeys(const AdConnection& connection);

// Directory-linked accounts (AdsSync and a GUID) whose object is deleted:
// groups, then users, each with the server's synchronisation action.
std::vector<NotFoundEntry> ListNotFound(const ConsoleSession& session,
                                        const std::set<std::string>& deletedKeys,
                                        NotFoundAction action);

// The not-found list's columns: Name, Type, Department, Description, Action.
inline constexpr int kNotFoundColumns = 5;
std::string NotFoundText(const ConsoleSession& session, const NotFoundEntry& entry, int column);
// Groups before users ascending (after them descending), then the column's
// text with the locale's case-sensitive order.
void SortNotFound(std::vector<NotFoundEntry>& entries, const ConsoleSession& session, int column,
                  int direction);

}  // namespace cv
