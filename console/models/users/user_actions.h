#pragma once
// The actions on user accounts: add, edit (one or many), duplicate, delete,
// disconnect, reset the second factor and synchronise. Each sends one
// request per account through AccountRequests; a batch shows the wait dialog
// with n of total, stops before the next account on Cancel, goes on after a
// refusal, and ends with what was done and what failed with the server's
// text. No flow reads a list again: what its requests changed is read once
// on the road of ConsoleClient::FollowChanges when the action has ended.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/models/common/batch_loop.h"
#include "console/models/common/edit_conflict.h"
#include "console/models/common/kept_edit.h"

namespace cv {

struct ConsoleSession;
class TCRVUserObject;
class AccountRequests;
class WaitDialog;

// What the actions ask the administrator; the Qt layer shows boxes and the
// properties dialog, the tests answer from a script.
// A prompt that cannot ask declines: each question's body answers no (or
// cancel) and a notice's shows nothing, so a stand-in overrides only what
// its test meets.
class UserActionPrompts : public EditConflictPrompt {
  public:
    virtual ~UserActionPrompts() = default;
    // The properties dialog for a new account; true on OK.
    virtual bool EditNewUser(const std::shared_ptr<TCRVUserObject>& /*user*/) { return false; }
    // The properties dialog for the accounts (copies the dialog may change);
    // true on OK.
    virtual bool EditUsers(std::span<const std::shared_ptr<TCRVUserObject>> /*users*/) {
        return false;
    }
    // The accounts' names, so that the question says what goes.
    virtual bool ConfirmDelete(std::span<const std::string> /*names*/) { return false; }
    virtual bool ConfirmResetTwoFactor() { return false; }
    // A warning that needs no answer.
    virtual void Warn(std::string_view /*text*/) {}
    // The end of a batch that did not go through as asked.
    virtual void Report(std::string_view /*text*/) {}
};

// A faithful working copy of an account, as the request document carries
// it: the dialog changes the copy, the list keeps what the server has.
std::shared_ptr<TCRVUserObject> CopyOfUser(const TCRVUserObject& user);
// The copy Duplicate sends: no password, pass hash, passkey, second-factor
// secret or directory identity; a new identifier, a name the list does not
// hold yet, the leading name of the directory path renamed alike.
std::shared_ptr<TCRVUserObject> DuplicateOf(const TCRVUserObject& source, std::string newName);
// The directory path with the value of its first relative name replaced
// when it is the old name ("LDAP://dc/CN=jsmith,OU=Staff" to CN=jsmith2).
std::string RenamedAdsPath(std::string_view adsPath, std::string_view oldName,
                           std::string_view newName);

class UserActions {
  public:
    UserActions(ConsoleSession& session, AccountRequests& requests, WaitDialog& wait,
                UserActionPrompts& prompts)
        : session_(session), requests_(requests), wait_(wait), prompts_(prompts) {}

    // Sent accounts are named by id; ids the list no longer holds are
    // skipped. True when the request went through.
    bool Add();
    BatchOutcome Edit(std::span<const std::string> ids);
    // Opens the editor again on an edit a lost connection closed: accounts
    // no longer on the server are named and left out, and the save is
    // compared with the copies the edit started from.
    BatchOutcome Resume(KeptUserEdit kept);
    // The edit that the last Edit or Resume kept when the connection was
    // lost under it.
    std::optional<KeptUserEdit> TakeKeptEdit() { return std::exchange(kept_, std::nullopt); }
    BatchOutcome Delete(std::span<const std::string> ids);
    bool Duplicate(std::string_view id);
    BatchOutcome Disconnect(std::span<const std::string> ids);
    BatchOutcome ResetTwoFactor(std::span<const std::string> ids);
    BatchOutcome Synchronize(std::span<const std::string> ids);

  private:
    std::vector<std::shared_ptr<TCRVUserObject>> Resolve(std::span<const std::string> ids) const;
    // The editor on the copies, then the comparison with the opened ones
    // and the save.
    BatchOutcome EditCopies(std::vector<std::shared_ptr<TCRVUserObject>> opened,
                            std::vector<std::shared_ptr<TCRVUserObject>> copies);
    // One request per account under the wait dialog.
    template <class Send>
    BatchOutcome RunBatch(const std::vector<std::shared_ptr<TCRVUserObject>>& users,
                          std::string_view progressKey, Send&& send);
    void Finish(const BatchOutcome& outcome);

    ConsoleSession& session_;
    AccountRequests& requests_;
    WaitDialog& wait_;
    UserActionPrompts& prompts_;
    std::optional<KeptUserEdit> kept_;
};

}  // namespace cv
