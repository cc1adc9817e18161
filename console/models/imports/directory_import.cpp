/*
 * Carries out a directory import against the server: Run takes the picked records, groups before
 * users, finds or creates the matching session object for each, sends it as a request and leaves
 * one result row per object. The rows double as the memory of what was handled, which stops
 * repeats, ends group cycles and protects imported objects from the not-found actions. Groups pull
 * in their members, either as the directory reports them or as the console already knows them.
 * Memberships naming a group the server does not have yet are put aside and linked once the main
 * pass is over. Cancelling travels as an exception that Run turns into a flag in the outcome.
 */
#include "console/models/imports/directory_import.h"

#include <algorithm>

#include "common/model/request_documents.h"
#include "console/client/console_session.h"
#include "console/client/group_requests.h"
#include "console/client/reply_loaders.h"
#include "console/models/common/batch_loop.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/wait_dialog.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {
namespace {

// Ends a run at Cancel; never leaves ImportRun.
class ImportCancelled : public EAbort {};

// The import links memberships from the members' side.
const MemberList kMembersUnchanged;

// Keys that differ only in ASCII case share one row, so "AB-1" and "ab-1" count as the same
// object.
std::string LowerKey(std::string_view key) {
    return LowerCaseAscii(key);
}

}  // namespace

// Entries already done do not count: two Delete entries, one of them done, plus one Disable give
// 1.
std::size_t CountDeletes(std::span<const NotFoundEntry> entries) {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(),
                      [](const auto& e) { return !e.done && e.action == NotFoundAction::Delete; }));
}

ImportRun::ImportRun(ConsoleSession& session, ImportRequests& requests, WaitDialog& wait,
                     ImportSource& source)
    : session_(session), requests_(requests), wait_(wait), source_(source) {}

// An empty key matches nothing, so objects without a key are not taken for duplicates of each
// other.
const ImportRow* ImportRun::FindRow(std::string_view key) const {
    if (key.empty()) {
        return nullptr;
    }
    const auto it = rowIndex_.find(LowerKey(key));
    return it == rowIndex_.end() ? nullptr : &rows_[it->second];
}

// Also makes the new row the current one, which is where Run writes the error text if the object's
// request fails. Callers reset current_ once the object is finished.
ImportRow& ImportRun::AddRow(const ImportRecord& record) {
    ImportRow& row = rows_.emplace_back();
    row.key = record.key;
    row.name = record.name;
    row.typeText = record.typeText;
    row.isGroup = record.isGroup;
    if (!record.key.empty()) {
        // The index stores a position, not a pointer, so it stays right while rows_ grows.
        rowIndex_.emplace(LowerKey(record.key), rows_.size() - 1);
    }
    current_ = rows_.size() - 1;
    return row;
}

// Called between requests, so a request already under way is finished before the run stops.
void ImportRun::CheckCancel() const {
    if (wait_.Cancelled()) {
        throw ImportCancelled();
    }
}

// Ignore leaves the switch, so a value outside the enumeration also ends up with the ignore text.
std::string NotFoundActionText(NotFoundAction action) {
    switch (action) {
        case NotFoundAction::Disable:
            return ConsoleText("impDisable");
        case NotFoundAction::Delete:
            return ConsoleText("acUserDelete");
        case NotFoundAction::Ignore:
            break;
    }
    return ConsoleText("impIgnore");
}

void ImportRun::NoteRead(std::size_t count) {
    read_ += count;
    CheckCancel();
}

// Runs before the object is touched: the written count does not yet include the object named, and
// a cancel here leaves that object unsent. With 12 read and 3 written, "%1" becomes 12 and "%2"
// becomes 3.
void ImportRun::Step(std::string_view phaseKey, std::string_view name) {
    std::string counts = ConsoleText("impWaitCounts");
    for (const auto& [mark, value] :
         {std::pair{std::string_view("%1"), read_}, std::pair{std::string_view("%2"), written_}}) {
        if (const auto at = counts.find(mark); at != std::string::npos) {
            counts.replace(at, mark.size(), std::to_string(value));
        }
    }
    wait_.Update(ConsoleText(phaseKey) + "\n" + std::string(name) + "\n" + counts, 0, 0);
    CheckCancel();
}

// Rebuilds the account's group list in place and returns true when a group in the record is not on
// the server yet. Only groups the source owns are replaced. An account in L (not owned) and A
// (owned) whose record names B ends up in L and B. An empty list therefore removes all owned
// groups, unlike a missing one.
bool ImportRun::SyncMemberOf(const ImportRecord& record, TCrvAdObject& account) const {
    // Memberships the directory could not tell are kept as they are: a
    // passing read error must not cost the account its groups.
    if (!record.memberOf) {
        return false;
    }
    bool unresolved = false;
    auto& ids = account.MemberOfGroups();
    std::erase_if(ids, [&](const std::string& id) {
        const auto group = session_.groups.FindByID(id);
        // An id the session cannot resolve is kept, since its owner cannot be told.
        return group != nullptr && source_.Owns(*group);
    });
    for (const std::string& key : *record.memberOf) {
        const auto group = source_.FindGroup(session_.groups, key);
        if (group == nullptr) {
            // An account naming itself as its group is neither added nor reported as unresolved.
            unresolved = true;
        } else if (!SameText(group->ID(), account.ID())) {
            account.AddMemberOf(group->ID());
        }
    }
    return unresolved;
}

// Must follow the main pass, when the groups to be imported have been added to the session. For a
// user in G1 (known) and G2 (imported later), the first request carries G1 only and this one
// carries both. No row is current here, so an error is reported for the run without overwriting a
// finished row, and written_ stays as it is because the object was already counted.
void ImportRun::LinkLateGroups() {
    // A group imported after an object that is its member: the object is
    // sent once more now that the group has its server id.
    for (const ImportRecord& record : late_) {
        const std::shared_ptr<TCrvAdObject> account =
            record.isGroup
                ? std::shared_ptr<TCrvAdObject>(source_.FindGroup(session_.groups, record.key))
                : std::shared_ptr<TCrvAdObject>(source_.FindUser(session_.users, record.key));
        if (account == nullptr) {
            continue;
        }
        // A copy, because SyncMemberOf edits the account's own list.
        const std::vector<std::string> before = account->MemberOfGroups();
        SyncMemberOf(record, *account);
        // The missing group never arrived, so a second request would tell the server nothing new.
        if (account->MemberOfGroups() == before) {
            continue;
        }
        Step(record.isGroup ? "impImportingGroups" : "impImportingUsers", record.name);
        if (record.isGroup) {
            requests_.ModifyGroup(
                account->ID(), GroupRequestDocument(static_cast<const TCRVGroupObject&>(*account)),
                kMembersUnchanged);
        } else {
            requests_.ModifyUser(account->ID(),
                                 UserRequestDocument(static_cast<const TCRVUserObject&>(*account),
                                                     UserSecrets::Left));
        }
    }
    late_.clear();
}

void ImportRun::NoteLate(const ImportRecord& record, bool unresolved) {
    if (unresolved) {
        late_.push_back(record);
    }
}

// Memberships are synced before the document is built, since the request carries them. A disabled
// user the server does not know is skipped and not counted as written, while a known one is still
// updated.
void ImportRun::ImportUser(const ImportRecord& record, ImportRow& row) {
    if (const auto user = source_.FindUser(session_.users, record.key)) {
        source_.ApplyUser(record, *user, false);
        NoteLate(record, SyncMemberOf(record, *user));
        row.description = user->Description();
        requests_.ModifyUser(user->ID(), UserRequestDocument(*user, UserSecrets::Left));
        row.status = ConsoleText("impUpdated");
    } else if (record.disabled) {
        row.status = ConsoleText("impSkippedDisabled");
        return;
    } else {
        auto created = std::make_shared<TCRVUserObject>();
        source_.ApplyUser(record, *created, true);
        NoteLate(record, SyncMemberOf(record, *created));
        row.description = created->Description();
        const std::string id =
            requests_.AddUser(created->Name(), UserRequestDocument(*created, UserSecrets::Left));
        // The server makes the id; later memberships must name its one.
        if (!id.empty()) {
            created->SetID(id);
        }
        // Appended only after the request went through, so a failed add leaves no user in the
        // session that the server lacks.
        session_.users.Append(created);
        row.status = ConsoleText("impAdded");
    }
    ++written_;
}

// Unlike users, a disabled group that is new to the server is still added.
void ImportRun::ImportGroup(const ImportRecord& record, ImportRow& row) {
    if (const auto group = source_.FindGroup(session_.groups, record.key)) {
        source_.ApplyGroup(record, *group, false);
        NoteLate(record, SyncMemberOf(record, *group));
        row.description = group->Description();
        requests_.ModifyGroup(group->ID(), GroupRequestDocument(*group), kMembersUnchanged);
        row.status = ConsoleText("impUpdated");
    } else {
        auto created = std::make_shared<TCRVGroupObject>();
        source_.ApplyGroup(record, *created, true);
        NoteLate(record, SyncMemberOf(record, *created));
        row.description = created->Description();
        const std::string id =
            requests_.AddGroup(created->Name(), GroupRequestDocument(*created), kMembersUnchanged);
        if (!id.empty()) {
            created->SetID(id);
        }
        // From here FindGroup can resolve this group, which later records and LinkLateGroups rely
        // on for its id.
        session_.groups.Append(created);
        row.status = ConsoleText("impAdded");
    }
    ++written_;
}

// The first record with a given key wins and later ones are dropped, including those of a user
// skipped as disabled, because that user has a row too.
void ImportRun::ImportOne(const ImportRecord& record) {
    if (FindRow(record.key) != nullptr) {
        return;
    }
    Step(record.isGroup ? "impImportingGroups" : "impImportingUsers", record.name);
    const std::size_t index = rows_.size();
    AddRow(record);
    if (record.isGroup) {
        ImportGroup(record, rows_[index]);
    } else {
        ImportUser(record, rows_[index]);
    }
    if (!record.note.empty()) {
        rows_[index].status += " " + record.note;
    }
    // Reset before the members are walked, so that an error while reading one of them is not
    // written over this group's finished status.
    current_.reset();
    if (record.isGroup) {
        UpdateKnownMembers(record);
    }
}

// Refreshes members the console already knows, level by level through a queue. ImportOne calls
// back into here for a member group, and that inner call only queues the key. If A holds B and B
// holds user u, the queue grows from A to A, B, and u is reached in the second round.
void ImportRun::UpdateKnownMembers(const ImportRecord& group) {
    knownQueue_.push_back(group.key);
    if (walkingKnown_) {
        return;
    }
    walkingKnown_ = true;
    // Resets the walk on an exception too; otherwise a later call would only queue its key and
    // return.
    struct Done {
        ImportRun& run;
        ~Done() {
            run.walkingKnown_ = false;
            run.knownQueue_.clear();
        }
    } done{*this};
    // Goes by index because the queue grows inside the loop, which would invalidate iterators.
    for (std::size_t next = 0; next < knownQueue_.size(); ++next) {
        const auto server = source_.FindGroup(session_.groups, knownQueue_[next]);
        if (server == nullptr) {
            continue;
        }
        // Copied: importing a member changes the memberships they come from.
        const std::vector<std::string> members = server->Members();
        // Groups first, so that the member users find their groups already on the server.
        for (const bool groups : {true, false}) {
            for (const std::string& id : members) {
                const std::shared_ptr<TCrvAdObject> account =
                    groups ? std::shared_ptr<TCrvAdObject>(session_.groups.FindByID(id))
                           : std::shared_ptr<TCrvAdObject>(session_.users.FindByID(id));
                // Accounts without a DN are passed over, as are those this run has already
                // handled.
                if (account == nullptr || account->DN().empty() ||
                    FindRow(source_.KeyOf(*account)) != nullptr) {
                    continue;
                }
                if (auto record = source_.ReadKnown(*account, groups)) {
                    NoteRead();
                    // A member group joins the queue through ImportOne.
                    ImportOne(*record);
                }
            }
        }
    }
}

void ImportRun::ImportWithMembers(const ImportRecord& group) {
    // A group that already has a row was walked when it got it (or is being
    // walked further up): descending again would never end on groups that
    // contain each other.
    if (FindRow(group.key) != nullptr) {
        return;
    }
    // The group gets its row before its members are read. With A in B and B in A, the second visit
    // to A finds that row and returns.
    ImportOne(group);
    const std::vector<ImportRecord> members = source_.Members(group);
    NoteRead(members.size());
    for (const ImportRecord& member : members) {
        if (member.isGroup) {
            ImportWithMembers(member);
        } else {
            ImportOne(member);
        }
    }
}

// Works from the last entry to the first. An entry is marked done only after its request succeeded
// or when nothing is left to do, so after an error or a cancel the remaining entries stay open for
// another run.
void ImportRun::ApplyNotFound(std::span<NotFoundEntry> entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        NotFoundEntry& entry = *it;
        if (entry.done) {
            continue;
        }
        const std::shared_ptr<TCrvAdObject> account =
            entry.isGroup ? std::shared_ptr<TCrvAdObject>(session_.groups.FindByID(entry.id))
                          : std::shared_ptr<TCrvAdObject>(session_.users.FindByID(entry.id));
        // Gone since it was listed: nothing left to act on.
        if (account == nullptr || entry.action == NotFoundAction::Ignore) {
            entry.done = true;
            continue;
        }
        Step("impProcessingDeleted", account->Name());
        // An object this run imported is in the directory after all.
        const std::string key = source_.KeyOf(*account);
        if (FindRow(key) != nullptr ||
            (entry.action == NotFoundAction::Disable && account->Disabled())) {
            entry.done = true;
            continue;
        }
        ImportRecord record;
        record.isGroup = entry.isGroup;
        record.key = key;
        record.name = account->Name();
        record.typeText = ConsoleText(entry.isGroup ? "impTypeGroup" : "impTypeUser");
        // Makes this row current, so if the request fails, the status set below is replaced by the
        // error text.
        ImportRow& row = AddRow(record);
        row.description = account->Description();
        if (entry.action == NotFoundAction::Disable) {
            row.status = ConsoleText(entry.isGroup ? "impGroupDisabled" : "impUserDisabled");
            account->SetDisabled(true);
            if (entry.isGroup) {
                requests_.ModifyGroup(
                    entry.id, GroupRequestDocument(static_cast<const TCRVGroupObject&>(*account)),
                    kMembersUnchanged);
            } else {
                requests_.ModifyUser(
                    entry.id, UserRequestDocument(static_cast<const TCRVUserObject&>(*account),
                                                  UserSecrets::Left));
            }
        } else {
            row.status = ConsoleText(entry.isGroup ? "impGroupDeleted" : "impUserDeleted");
            if (entry.isGroup) {
                requests_.DeleteGroup(entry.id);
                // Removed from the session only after the server accepted the deletion; the shared
                // pointer keeps the object alive until the end of this round.
                session_.groups.Remove(static_cast<const TCRVGroupObject*>(account.get()));
            } else {
                requests_.DeleteUser(entry.id);
                session_.users.Remove(static_cast<const TCRVUserObject*>(account.get()));
            }
        }
        current_.reset();
        entry.done = true;
        ++written_;
    }
}

ImportOutcome ImportRun::Run(std::span<const ImportRecord> records, bool withMembers,
                             std::span<NotFoundEntry> notFound) {
    rows_.clear();
    rowIndex_.clear();
    late_.clear();
    // The members the console knew before this run changed any membership.
    if (session_.groups.Count() > 0) {
        (void)session_.groups[0].Members();
    }
    current_.reset();
    // The caller has already read these records, so they count from the start; members found later
    // are added by NoteRead.
    read_ = records.size();
    written_ = 0;
    ImportOutcome outcome;
    // Without a current row, as when reading a group's members fails, the text goes into the
    // outcome alone.
    const auto failed = [&](const std::exception& error) {
        if (current_) {
            rows_[*current_].status = error.what();
            current_.reset();
        }
        return std::string(error.what());
    };
    {
        const WaitScope waiting(wait_);
        const BatchMarker batch(session_);
        try {
            // Groups go first so that users can be linked to them in their first request.
            for (const bool groups : {true, false}) {
                for (const ImportRecord& record : records) {
                    if (record.isGroup != groups) {
                        continue;
                    }
                    if (groups && withMembers) {
                        ImportWithMembers(record);
                    } else {
                        ImportOne(record);
                    }
                }
            }
            LinkLateGroups();
        } catch (const ImportCancelled&) {
            // This handler has to come before the one for EAbort, its base class, or the user's
            // cancel would leave Run as an exception.
            outcome.cancelled = true;
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception& error) {
            outcome.error = failed(error);
        }
        // Not-found actions need a complete import. ApplyNotFound spares objects that have a row,
        // and after an interrupted pass some objects still in the directory would have none and
        // could be disabled or deleted.
        if (!outcome.cancelled && outcome.error.empty()) {
            try {
                ApplyNotFound(notFound);
            } catch (const ImportCancelled&) {
                outcome.cancelled = true;
            } catch (const EAbort&) {
                throw;
            } catch (const std::exception& error) {
                outcome.notFoundError = failed(error);
            }
        }
    }
    // The two counts can differ: three user records, one of them disabled and unknown to the
    // server, give 3 read and 2 written.
    outcome.read = read_;
    outcome.written = written_;
    return outcome;
}

}  // namespace cv
