#pragma once
// The import run shared by the directory imports (Active Directory, Entra ID,
// OpenID Connect): it turns the objects a wizard picked into server accounts,
// one request per account, and then carries out what the administrator chose
// for the accounts whose directory objects are gone.
//
// A wizard describes each picked object as an ImportRecord and answers the
// questions only it can answer through an ImportSource (which server account
// is linked to an object, which groups are its own, what to write on an
// account). The run owns everything else:
//  - an add or a modify per object, once per run (the result row of an object
//    marks it done), groups before users so that memberships find them;
//  - the id of an added account is the one the server's reply names: the run
//    takes it over before any later request names the account;
//  - memberships: ids of groups present on the server and linked to this
//    source are dropped and then rebuilt from the object's memberOf; every
//    other membership stays; an object whose memberOf could not be read keeps
//    all of its memberships; an object met before one of its groups is sent
//    again once the run has added that group;
//  - the walk of a group's members to any depth, ending on groups that nest
//    each other;
//  - after a group, the members the console knows of it are read again
//    (ImportSource::ReadKnown), so that one who left the group in the
//    directory loses it here too;
//  - the batch marker, the wait dialog with objects read and written, and
//    Cancel between objects (what was sent stays);
//  - the not-found entries, which hold account ids, never pointers.
//
// Everything runs on the GUI thread, one request at a time.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/model/groups.h"
#include "common/model/users.h"
#include "console/client/group_requests.h"

namespace cv {

struct ConsoleSession;
class WaitDialog;

// One directory object picked for the import.
struct ImportRecord {
    bool isGroup = false;
    // The source's matching key (a directory GUID key, an Entra object id).
    std::string key;
    // The result row's Name and Type columns.
    std::string name;
    std::string typeText;
    // Disabled in the directory: a new account is not created for it.
    bool disabled = false;
    // Keys of the groups the object is a direct member of; none when they
    // could not be read.
    std::optional<std::vector<std::string>> memberOf;
    // Said in the row after the status (a value that could not be read).
    std::string note;
};

// What the run asks of the directory it imports from.
class ImportSource {
  public:
    virtual ~ImportSource() = default;
    // The server account linked to the object with this key, or null.
    virtual std::shared_ptr<TCRVUserObject> FindUser(const TCRVUserObjects& users,
                                                     std::string_view key) const = 0;
    virtual std::shared_ptr<TCRVGroupObject> FindGroup(const TCRVGroupObjects& groups,
                                                       std::string_view key) const = 0;
    // The matching key an account carries for this source (empty: none).
    virtual std::string KeyOf(const TCrvAdObject& account) const = 0;
    // A server group linked to this source: its memberships are the
    // directory's to drop and rebuild.
    virtual bool Owns(const TCRVGroupObject& group) const = 0;
    // Writes the directory's values on the account; isNew: created by this
    // run. The run sets nothing of its own but the memberships and the id.
    virtual void ApplyUser(const ImportRecord& record, TCRVUserObject& user, bool isNew) = 0;
    virtual void ApplyGroup(const ImportRecord& record, TCRVGroupObject& group, bool isNew) = 0;
    // The direct members of a group, read when the run walks it.
    virtual std::vector<ImportRecord> Members(const ImportRecord& group) = 0;
    // A member the console knows of a group the run imports, read again so
    // that its memberships follow the directory even when it left the group
    // there; none when the source cannot read one (the default), the object
    // is gone or is not of the kind.
    virtual std::optional<ImportRecord> ReadKnown(const TCrvAdObject& account, bool isGroup) {
        (void)account;
        (void)isGroup;
        return std::nullopt;
    }
};

// One row of the results page.
struct ImportRow {
    std::string key;
    std::string name;
    std::string typeText;
    bool isGroup = false;
    std::string description;
    std::string status;
};

enum class NotFoundAction : int { Ignore = 0, Disable = 1, Delete = 2 };

// The action as the not-found lists show it.
std::string NotFoundActionText(NotFoundAction action);

// A server account whose directory object is gone, and what to do with it.
// It holds the account's id: the console's collections are rebuilt by every
// list reply, and an entry must never reach an account through a pointer.
struct NotFoundEntry {
    bool isGroup = false;
    std::string id;
    NotFoundAction action = NotFoundAction::Ignore;
    // Set once the action was carried out, so that a second run leaves it.
    bool done = false;
};

// The entries the confirmation before a run names (Delete).
std::size_t CountDeletes(std::span<const NotFoundEntry> entries);

struct ImportOutcome {
    std::size_t read = 0;
    std::size_t written = 0;
    bool cancelled = false;
    // The message that ended the run (a refused request); empty otherwise.
    std::string error;
    // A not-found action the server refused; the other actions were done.
    std::string notFoundError;
};

class ImportRun {
  public:
    ImportRun(ConsoleSession& session, ImportRequests& requests, WaitDialog& wait,
              ImportSource& source);

    // Imports the records (groups first, in their order, then users), each
    // group's members too when withMembers, then the not-found actions, under
    // the wait dialog and the batch marker; users and groups (and the
    // databases when the server makes private ones) are read again once
    // the action has ended (ConsoleClient::FollowChanges). The
    // first refused request ends the run and is the outcome's error (its row
    // says it); Cancel ends it before the next object. Rows of earlier runs
    // are dropped. A lost connection (EAbort) leaves the run as it is.
    ImportOutcome Run(std::span<const ImportRecord> records, bool withMembers,
                      std::span<NotFoundEntry> notFound);

    // For a source that reads while the run goes on (the expansion of a
    // container): counts objects read and raises the run's cancel between
    // objects. Only valid inside Run, from the source's calls.
    void NoteRead(std::size_t count = 1);

    const std::vector<ImportRow>& Rows() const noexcept { return rows_; }
    // The row of an object imported by this run, or null.
    const ImportRow* FindRow(std::string_view key) const;

  private:
    void ImportOne(const ImportRecord& record);
    void ImportWithMembers(const ImportRecord& group);
    void UpdateKnownMembers(const ImportRecord& group);
    void ImportUser(const ImportRecord& record, ImportRow& row);
    void ImportGroup(const ImportRecord& record, ImportRow& row);
    // True when a group the object is a member of is not on the server yet.
    bool SyncMemberOf(const ImportRecord& record, TCrvAdObject& account) const;
    void NoteLate(const ImportRecord& record, bool unresolved);
    void LinkLateGroups();
    void ApplyNotFound(std::span<NotFoundEntry> entries);
    void Step(std::string_view phaseKey, std::string_view name);
    void CheckCancel() const;
    ImportRow& AddRow(const ImportRecord& record);

    ConsoleSession& session_;
    ImportRequests& requests_;
    WaitDialog& wait_;
    ImportSource& source_;
    std::vector<ImportRow> rows_;
    // Lower-case key to row: a run of thousands of objects asks it per object.
    std::unordered_map<std::string, std::size_t> rowIndex_;
    // The row of the object being written, which a failure's text goes to.
    std::optional<std::size_t> current_;
    // Objects whose groups came later in the run.
    std::vector<ImportRecord> late_;
    // Groups whose known members are still to be read again; a queue, not
    // recursion, so that deep nesting cannot exhaust the stack.
    std::vector<std::string> knownQueue_;
    bool walkingKnown_ = false;
    std::size_t read_ = 0;
    std::size_t written_ = 0;
};

}  // namespace cv
