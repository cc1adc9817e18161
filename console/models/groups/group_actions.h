#pragma once
// The actions on groups: add, edit, duplicate, delete and synchronise. Each
// sends its requests through GroupRequests; a batch (delete, synchronise)
// shows the wait dialog with n of total, stops before the next group on
// Cancel, goes on after a refusal and ends with what failed with the
// server's text; the lists are read again after the action
// (ConsoleClient::FollowChanges). A dialog edits a copy of the group, so a refused
// change leaves the list as the server has it.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "console/client/group_requests.h"
#include "console/models/common/edit_conflict.h"
#include "console/models/common/kept_edit.h"

namespace cv {

struct ConsoleSession;
class TCRVGroupObject;
class WaitDialog;

// What the actions ask the administrator; the Qt layer shows boxes and the
// properties dialog, the tests answer from a script.
// What deleting groups takes with it, named for the question before it.
struct GroupDeletion {
    std::vector<std::string> groups;
    // The groups' direct members.
    std::vector<std::string> members;
    // The databases on which the groups hold a permission.
    std::vector<std::string> databases;
    // Members who open some database now and none once the groups are gone.
    std::vector<std::string> leftWithoutDatabase;
};
GroupDeletion WhatDeletingTakes(const ConsoleSession& session,
                                std::span<const std::shared_ptr<TCRVGroupObject>> groups);
// The lists of the deletion, each under its heading; empty when the groups
// have no members and no permissions.
std::string GroupDeletionDetails(const GroupDeletion& deletion);

// A prompt that cannot ask declines: each question's body answers no (or
// cancel) and a notice's shows nothing, so a stand-in overrides only what
// its test meets.
class GroupActionPrompts : public EditConflictPrompt {
  public:
    virtual ~GroupActionPrompts() = default;
    // The properties dialog on the group (a copy); true on OK with
    // something to send. membersChanged: the member list was edited.
    virtual bool EditGroup(TCRVGroupObject& /*group*/, bool /*adding*/, bool& /*membersChanged*/) {
        return false;
    }
    virtual bool ConfirmDelete(const GroupDeletion& /*deletion*/) { return false; }
    // A warning that needs no answer (a refusal with the server's text).
    virtual void Warn(std::string_view /*text*/) {}
};

struct GroupFailure {
    std::string name;
    std::string message;
};

struct GroupOutcome {
    std::size_t total = 0;
    std::size_t done = 0;
    std::vector<GroupFailure> failed;
    bool cancelled = false;
    bool Complete() const noexcept { return !cancelled && failed.empty(); }
};

// "2 of 3 groups done." and one line per failure with the server's text;
// empty for a batch that went through.
std::string GroupOutcomeSummary(const GroupOutcome& outcome);

// A working copy with members and administrators.
std::shared_ptr<TCRVGroupObject> CopyOfGroup(const TCRVGroupObject& group);
// The copy Duplicate sends: a new identifier, the name given, and no
// directory identity (two groups must not claim one directory object); the
// group's own relative name in the directory path is renamed alike
// ("LDAP://dc/CN=Sales,OU=Sales" to CN=Sales2,OU=Sales).
std::shared_ptr<TCRVGroupObject> DuplicateOfGroup(const TCRVGroupObject& source,
                                                  std::string newName);

class GroupActions {
  public:
    GroupActions(ConsoleSession& session, GroupRequests& requests, WaitDialog& wait,
                 GroupActionPrompts& prompts)
        : session_(session), requests_(requests), wait_(wait), prompts_(prompts) {}

    // True when a request went through. A refusal is shown through Warn; a
    // lost connection (EAbort) reaches the caller.
    bool Add();
    bool Edit(std::string_view id);
    // Opens the editor again on an edit a lost connection closed; a group
    // no longer on the server is named instead. The save is compared with
    // the copy the edit started from.
    bool Resume(KeptGroupEdit kept);
    // The edit that the last Edit or Resume kept when the connection was
    // lost under it.
    std::optional<KeptGroupEdit> TakeKeptEdit() { return std::exchange(kept_, std::nullopt); }
    bool Duplicate(std::string_view id);
    // Groups are named by id, in the order of the view; ids the list no
    // longer holds are skipped. The summary goes to Warn.
    GroupOutcome Delete(std::span<const std::string> ids);
    GroupOutcome Synchronize(std::span<const std::string> ids);

  private:
    std::vector<std::shared_ptr<TCRVGroupObject>> Resolve(std::span<const std::string> ids) const;
    // The editor on the copy, then the comparison with the opened one and
    // the save; membersChanged: the kept edit had changed the members.
    bool EditCopy(std::shared_ptr<TCRVGroupObject> opened, std::shared_ptr<TCRVGroupObject> group,
                  bool membersChanged);
    template <class Send>
    GroupOutcome RunBatch(const std::vector<std::shared_ptr<TCRVGroupObject>>& groups,
                          std::string_view progressKey, Send&& send);

    ConsoleSession& session_;
    GroupRequests& requests_;
    WaitDialog& wait_;
    GroupActionPrompts& prompts_;
    std::optional<KeptGroupEdit> kept_;
};

}  // namespace cv
