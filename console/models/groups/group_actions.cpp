/*
 * Runs the group actions of the console: each checks the session's rights, looks its groups up by
 * id, asks through the prompts and sends through the group requests. Adding, editing and
 * duplicating send one request and report a refusal as a warning. An edit works on copies, so that
 * the state it started from can be compared with the refreshed model before saving. Deleting and
 * synchronizing share RunBatch, which continues after a refusal and sums up at the end. Before a
 * deletion, the session is searched for the members and databases it would affect, so the user can
 * decide.
 */
#include "console/models/groups/group_actions.h"

#include <algorithm>

#include <pugixml.hpp>

#include "common/model/file_objects.h"
#include "common/model/request_documents.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/utils.h"
#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/client/group_requests.h"
#include "console/client/reply_loaders.h"
#include "console/models/common/batch_loop.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/wait_dialog.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {
namespace {

// What the server admits for adding and deleting groups.
bool AdministersGroups(const ConsoleSession& s) {
    return s.loggedIn && (s.isAdmin || s.isUserAdmin);
}
bool EditsGroups(const ConsoleSession& s) {
    return s.loggedIn && (s.isAdmin || s.isUserAdmin || s.isGroupAdmin);
}

// The group's own relative name ("CN=Sales" of "LDAP://dc/CN=Sales,OU=Sales")
// renamed when it holds the old name; the containers keep theirs.
std::string RenamedGroupPath(std::string_view adsPath, std::string_view oldName,
                             std::string_view newName) {
    const std::size_t slash = adsPath.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t equals = adsPath.find('=', start);
    if (equals == std::string_view::npos) {
        return std::string(adsPath);
    }
    std::size_t end = equals + 1;
    while (end < adsPath.size() && adsPath[end] != ',') {
        // A backslash escapes the character after it, so "\," does not end the name. Stepping by
        // two can pass the end of a path that ends in a backslash, which is why the result is
        // clamped below.
        end += adsPath[end] == '\\' ? 2 : 1;
    }
    end = std::min(end, adsPath.size());
    if (!SameText(adsPath.substr(equals + 1, end - equals - 1), oldName)) {
        return std::string(adsPath);
    }
    std::string path(adsPath.substr(0, equals + 1));
    path += newName;
    path += adsPath.substr(end);
    return path;
}

std::string ReplaceFirst(std::string text, std::string_view from, std::string_view to) {
    if (const auto at = text.find(from); at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::string GroupOutcomeSummary(const GroupOutcome& outcome) {
    if (outcome.Complete()) {
        return {};
    }
    // The header line comes from one of two texts, depending on whether the batch was cancelled,
    // and each failure follows on a line of its own.
    std::string text = ReplaceFirst(
        ReplaceFirst(ConsoleText(outcome.cancelled ? "groupBatchCancelled" : "groupBatchDone"),
                     "%done", std::to_string(outcome.done)),
        "%total", std::to_string(outcome.total));
    for (const GroupFailure& failure : outcome.failed) {
        text += "\n" + failure.name + ": " + failure.message;
    }
    return text;
}

namespace {

// Ids are compared with SameText here, so use this instead of a plain find when matching ids.
bool AnyOf(const std::vector<std::string>& ids, std::string_view id) {
    return std::any_of(ids.begin(), ids.end(),
                       [id](const std::string& one) { return SameText(one, id); });
}

// Whether the account opens the database through its own permission or one
// of its groups' (the deleted groups left out); a deny of access wins.
bool OpensDatabase(const TCRVFileObject& database, const TCrvAdObject& account,
                   const std::vector<std::string>& gone) {
    std::uint32_t allow = 0;
    std::uint32_t deny = 0;
    for (const TCRVAccessRights& permission : database.AccessUsers()) {
        const bool own = SameText(permission.UserID, account.ID());
        // A deleted group's entry counts neither as allow nor as deny. It still counts when the
        // entry names the account itself.
        const bool throughGroup =
            AnyOf(account.MemberOfGroups(), permission.UserID) && !AnyOf(gone, permission.UserID);
        if (own || throughGroup) {
            allow |= permission.Attr;
            deny |= permission.AttrDeny;
        }
    }
    // Bits are collected over all matching entries before the deny is applied, so the order of
    // entries does not matter: a deny from one group beats an allow from the account's own entry.
    return ((allow & ~deny) & arOpenDatabase) != 0;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

GroupDeletion WhatDeletingTakes(const ConsoleSession& session,
                                std::span<const std::shared_ptr<TCRVGroupObject>> groups) {
    GroupDeletion deletion;
    std::vector<std::string> gone;
    // All ids are gathered before any member is looked at, so that a group nested in another group
    // of the same selection is not reported as an affected member.
    for (const auto& group : groups) {
        deletion.groups.push_back(group->Name());
        gone.push_back(group->ID());
    }
    std::vector<std::shared_ptr<TCrvAdObject>> members;
    for (const auto& group : groups) {
        for (const std::string& id : group->Members()) {
            auto member = FindUserOrGroupByID(session, id);
            // Members are told apart by object, not by name: one object belonging to two of the
            // groups is listed once, while two accounts sharing a name are both listed.
            if (member != nullptr && !AnyOf(gone, member->ID()) &&
                std::find(members.begin(), members.end(), member) == members.end()) {
                // The name has to be read before the pointer is moved away on the next line.
                deletion.members.push_back(member->Name());
                members.push_back(std::move(member));
            }
        }
    }
    for (const TCRVFileObject& database : session.databases) {
        // Any entry naming a deleted group counts, even one that only denies.
        const bool held = std::any_of(
            database.AccessUsers().begin(), database.AccessUsers().end(),
            [&](const TCRVAccessRights& permission) { return AnyOf(gone, permission.UserID); });
        if (held) {
            deletion.databases.push_back(database.Name());
        }
    }
    for (const auto& member : members) {
        if (dynamic_cast<const TCRVUserObject*>(member.get()) == nullptr) {
            continue;
        }
        // Compares access over all databases with and without the deleted groups. A user who opens
        // A through a deleted group and B through their own entry is not listed, as after is still
        // true; one who opened nothing before is not listed either.
        bool before = false;
        bool after = false;
        for (const TCRVFileObject& database : session.databases) {
            before = before || OpensDatabase(database, *member, {});
            after = after || OpensDatabase(database, *member, gone);
        }
        if (before && !after) {
            deletion.leftWithoutDatabase.push_back(member->Name());
        }
    }
    return deletion;
}

std::string GroupDeletionDetails(const GroupDeletion& deletion) {
    std::string text;
    // Empty lists add nothing, and the blank line is put only between parts, so the text is empty
    // when the deletion affects nobody and no database.
    const auto part = [&](std::string_view key, const std::vector<std::string>& names) {
        if (!names.empty()) {
            text += (text.empty() ? "" : "\n\n") + ConsoleTextWith(key, JoinNames(names));
        }
    };
    part("groupDeleteMembers", deletion.members);
    part("groupDeleteDatabases", deletion.databases);
    part("groupDeleteNoDatabase", deletion.leftWithoutDatabase);
    return text;
}

std::shared_ptr<TCRVGroupObject> CopyOfGroup(const TCRVGroupObject& group) {
    auto copy = std::make_shared<TCRVGroupObject>();
    copy->Assign(group);
    // Cleared after Assign so that the copy starts out unmodified whatever the source's flag was.
    copy->SetChanged(false);
    return copy;
}

// Keeps what CopyOfGroup took over, members included, but under a new id. The identifiers cleared
// at the end belong to the source, and two groups must not share them.
std::shared_ptr<TCRVGroupObject> DuplicateOfGroup(const TCRVGroupObject& source,
                                                  std::string newName) {
    auto copy = CopyOfGroup(source);
    copy->SetID(NewGUIDString());
    copy->SetAdsPath(RenamedGroupPath(source.AdsPath(), source.Name(), newName));
    copy->SetName(newName);
    copy->SetGUID({});
    copy->SetAzureId({});
    copy->SetDN({});
    return copy;
}

// Ids without a group are skipped, so the result may be shorter than the selection or empty. The
// shared pointers keep the groups alive if a request reloads the list during a batch.
std::vector<std::shared_ptr<TCRVGroupObject>> GroupActions::Resolve(
    std::span<const std::string> ids) const {
    std::vector<std::shared_ptr<TCRVGroupObject>> groups;
    for (const std::string& id : ids) {
        if (auto group = FindGroupByID(session_, id)) {
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

bool GroupActions::Add() {
    if (!AdministersGroups(session_)) {
        return false;
    }
    TCRVGroupObject group;
    bool membersChanged = false;
    if (!prompts_.EditGroup(group, true, membersChanged)) {
        return false;
    }
    return SendOrWarn(prompts_, [&] {
        // The member list is passed only when the dialog reports a change to it; nullopt leaves it
        // out of the request.
        requests_.AddGroup(group.Name(), GroupRequestDocument(group),
                           membersChanged ? MemberList(group.Members()) : std::nullopt);
    });
}

bool GroupActions::Edit(std::string_view id) {
    const auto source = FindGroupByID(session_, id);
    if (!EditsGroups(session_) || source == nullptr) {
        return false;
    }
    // Two separate copies: the dialog changes the second, while the first stays as the state to
    // compare with before saving.
    return EditCopy(CopyOfGroup(*source), CopyOfGroup(*source), false);
}

bool GroupActions::Resume(KeptGroupEdit kept) {
    if (!EditsGroups(session_)) {
        return false;
    }
    // The refresh comes before the lookup, so a group deleted in the meantime is noticed before
    // the dialog opens. The kept starting state, not the refreshed one, goes on to EditCopy;
    // changes made by others since then are therefore still detected.
    requests_.Refresh(nsGroups);
    if (FindGroupByID(session_, kept.started->ID()) == nullptr) {
        prompts_.Warn(ConsoleTextWith("msgKeptEditGone", kept.started->Name()));
        return false;
    }
    return EditCopy(std::move(kept.started), std::move(kept.edited), kept.membersChanged);
}

bool GroupActions::EditCopy(std::shared_ptr<TCRVGroupObject> opened,
                            std::shared_ptr<TCRVGroupObject> group, bool membersChanged) {
    bool membersEdited = false;
    if (!prompts_.EditGroup(*group, false, membersEdited)) {
        if (prompts_.KeptLostEdit()) {
            // Keeps both copies for Resume. The member flag combines this round with earlier ones,
            // as a resumed dialog may report no member change although the kept group already
            // contains one.
            kept_ = KeptGroupEdit{.started = std::move(opened),
                                  .edited = std::move(group),
                                  .membersChanged = membersChanged || membersEdited};
        }
        return false;
    }
    membersChanged = membersChanged || membersEdited;
    // Another administrator may have changed the group or its members while
    // the dialog was open.
    requests_.Refresh(nsGroups);
    // Must follow the refresh, or the comparison would use the old state. A null result means the
    // group is gone, which is put to the user in the same way as a conflicting change.
    const auto now = FindGroupByID(session_, group->ID());
    if (!MaySave(prompts_, opened->Name(),
                 now != nullptr ? GroupChanges(*opened, *now) : GoneFromServer())) {
        return false;
    }
    if (!SendOrWarn(prompts_, [&] {
            requests_.ModifyGroup(group->ID(), GroupRequestDocument(*group),
                                  membersChanged ? MemberList(group->Members()) : std::nullopt);
        })) {
        return false;
    }
    return true;
}

bool GroupActions::Duplicate(std::string_view id) {
    const auto source = FindGroupByID(session_, id);
    // Stricter than Add: a user administrator who may add groups cannot duplicate one.
    if (!session_.loggedIn || !session_.isAdmin || source == nullptr) {
        return false;
    }
    const auto copy = DuplicateOfGroup(*source, session_.groups.GetUniqueName(source->Name()));
    return SendOrWarn(prompts_, [&] {
        // The members are always sent here, since the new group has none on the server yet.
        requests_.AddGroup(copy->Name(), GroupRequestDocument(*copy), copy->Members());
    });
}

// Calls send once per group, in order. A refusal is recorded and the loop goes on, so with 5
// groups and one refusal, done is 4, failed holds one entry and total is 5. Groups skipped by a
// cancel are in neither done nor failed.
template <class Send>
GroupOutcome GroupActions::RunBatch(const std::vector<std::shared_ptr<TCRVGroupObject>>& groups,
                                    std::string_view progressKey, Send&& send) {
    GroupOutcome outcome;
    outcome.total = groups.size();
    {
        const BatchMarker batch(session_);
        const WaitScope shown(wait_);
        const int total = static_cast<int>(groups.size());
        for (int i = 0; i < total; ++i) {
            const TCRVGroupObject& group = *groups[static_cast<std::size_t>(i)];
            wait_.Update(ConsoleTextWith(progressKey, group.Name()), i, total);
            // Checked after the progress update and before the request, so a cancel stops the next
            // group from being sent; those already done stay done.
            if (wait_.Cancelled() || session_.terminating) {
                outcome.cancelled = true;
                break;
            }
            try {
                send(group);
                ++outcome.done;
            } catch (const EAbort&) {
                throw;
            } catch (const std::exception& e) {
                outcome.failed.push_back({group.Name(), e.what()});
            }
        }
        if (!outcome.cancelled) {
            wait_.Update({}, total, total);
        }
    }
    // Outside the block, so the batch marker and the wait scope have ended before the warning
    // appears.
    if (const std::string summary = GroupOutcomeSummary(outcome); !summary.empty()) {
        prompts_.Warn(summary);
    }
    return outcome;
}

GroupOutcome GroupActions::Delete(std::span<const std::string> ids) {
    const auto groups = Resolve(ids);
    // The order matters: without rights or groups the user is not asked, and the effects are
    // worked out while the session still holds the groups. Each of these cases, like a declined
    // question, returns an empty outcome.
    if (!AdministersGroups(session_) || groups.empty() ||
        !prompts_.ConfirmDelete(WhatDeletingTakes(session_, groups))) {
        return {};
    }
    return RunBatch(groups, "groupDeleting",
                    [this](const TCRVGroupObject& group) { requests_.DeleteGroup(group.ID()); });
}

GroupOutcome GroupActions::Synchronize(std::span<const std::string> ids) {
    const auto groups = Resolve(ids);
    if (!AdministersGroups(session_) || groups.empty()) {
        return {};
    }
    return RunBatch(groups, "groupSynchronizing", [this](const TCRVGroupObject& group) {
        requests_.SynchronizeGroup(group.ID());
    });
}

}  // namespace cv
