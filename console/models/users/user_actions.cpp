/*
 * Carries out the administrator's actions on accounts: check the session's rights, resolve ids to
 * the accounts in the session's list, ask through the prompts, send requests, report the outcome.
 * Editing works on copies, so the list objects stay as the server sent them until it is read
 * again. Edit and Resume differ only in how they obtain their copies and meet in EditCopies, which
 * also fills kept_ when the connection is lost under the dialog. The batch actions share RunBatch
 * and Finish.
 */
#include "console/models/users/user_actions.h"

#include <pugixml.hpp>

#include "common/model/request_documents.h"
#include "common/passfile/utils.h"
#include "console/client/account_requests.h"
#include "console/client/console_session.h"
#include "console/client/reply_dispatcher.h"
#include "console/client/reply_loaders.h"
#include "console/models/common/batch_loop.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/wait_dialog.h"
#include "platform/text.h"

namespace cv {
namespace {

// Group administrators pass here, so they can add, edit and resume; deleting, disconnecting,
// resetting and synchronising use the narrower test below.
bool MayManageUsers(const ConsoleSession& s) {
    return s.loggedIn && (s.isAdmin || s.isUserAdmin || s.isGroupAdmin);
}
// What the server lets only server and user administrators do.
bool IsUserAdministrator(const ConsoleSession& s) {
    return s.loggedIn && (s.isAdmin || s.isUserAdmin);
}
}  // namespace

// Copies by writing the account to XML and reading it into a new object, so the copy holds just
// what the XML form carries. The changed flag is cleared last, after loading, so the copy starts
// as unmodified.
std::shared_ptr<TCRVUserObject> CopyOfUser(const TCRVUserObject& user) {
    pugi::xml_document document;
    pugi::xml_node node = document.append_child("ROZazavaInfo");
    user.SaveToXML(node);
    auto copy = std::make_shared<TCRVUserObject>();
    copy->LoadFromXML(node);
    copy->SetChanged(false);
    return copy;
}

std::string RenamedAdsPath(std::string_view adsPath, std::string_view oldName,
                           std::string_view newName) {
    // The first relative name follows the "provider://server/" part.
    std::size_t start = 0;
    if (const auto scheme = adsPath.find("://"); scheme != std::string_view::npos) {
        start = scheme + 3;
        const auto slash = adsPath.find('/', start);
        // With no slash after the server there is no relative name; starting at the end makes the
        // search for '=' fail.
        start = slash == std::string_view::npos ? adsPath.size() : slash + 1;
    }
    const auto equals = adsPath.find('=', start);
    if (equals == std::string_view::npos) {
        return std::string(adsPath);
    }
    const std::size_t valueStart = equals + 1;
    std::size_t valueEnd = valueStart;
    // A comma escaped with a backslash belongs to the value.
    while (valueEnd < adsPath.size() && adsPath[valueEnd] != ',') {
        valueEnd += adsPath[valueEnd] == '\\' ? 2 : 1;
    }
    // A backslash as the last character steps two places and past the end, where substr would
    // throw.
    valueEnd = std::min(valueEnd, adsPath.size());
    if (!AnsiSameText(adsPath.substr(valueStart, valueEnd - valueStart), oldName)) {
        return std::string(adsPath);
    }
    std::string renamed(adsPath.substr(0, valueStart));
    renamed += newName;
    renamed += adsPath.substr(valueEnd);
    return renamed;
}

std::shared_ptr<TCRVUserObject> DuplicateOf(const TCRVUserObject& source, std::string newName) {
    auto copy = CopyOfUser(source);
    // The copy takes over the source's ID through the XML, so it needs a fresh one to be told
    // apart from the source.
    copy->SetID(NewGUIDString());
    copy->SetName(newName);
    // The old name comes from the source, since the copy has already been renamed.
    copy->SetAdsPath(RenamedAdsPath(source.AdsPath(), source.Name(), newName));
    // One password, passkey or directory account must never open two
    // accounts: the copy gets none of them.
    copy->SetPassword({});
    copy->SetPassHash({});
    copy->SetFido2CredentialId({});
    copy->SetFido2CredentialPk({});
    copy->SetTwoFactorSecret({});
    copy->SetTwoFactorSecretActivated(false);
    copy->SetTwoFactorEmailActivated(false);
    copy->SetTwoFactorFido2Activated(false);
    copy->SetAzureId({});
    copy->SetAzureUpn({});
    copy->SetGUID({});
    copy->SetSam({});
    copy->SetUpn({});
    copy->SetDN({});
    copy->SetPrivateDB({});
    // Only the super administrator bit is removed; the other server roles go along with the copy.
    copy->SetServerRoles(copy->ServerRoles() & ~static_cast<std::uint32_t>(srSuperAdmin));
    return copy;
}

// Keeps the order of the ids. The pointers are those of the session's list, so callers that change
// an account must copy it first.
std::vector<std::shared_ptr<TCRVUserObject>> UserActions::Resolve(
    std::span<const std::string> ids) const {
    std::vector<std::shared_ptr<TCRVUserObject>> users;
    for (const std::string& id : ids) {
        if (auto user = FindUserByID(session_, id)) {
            users.push_back(std::move(user));
        }
    }
    return users;
}

template <class Send>
BatchOutcome UserActions::RunBatch(const std::vector<std::shared_ptr<TCRVUserObject>>& users,
                                   std::string_view progressKey, Send&& send) {
    return RunBatchLoop(session_, wait_, users, progressKey, std::forward<Send>(send));
}

// An empty summary means there is nothing to tell, and no box appears.
void UserActions::Finish(const BatchOutcome& outcome) {
    if (const std::string summary = BatchSummary(outcome); !summary.empty()) {
        prompts_.Report(summary);
    }
}

bool UserActions::Add() {
    if (!MayManageUsers(session_)) {
        return false;
    }
    // A new account signs in with its own credentials unless the dialog
    // says otherwise.
    const auto user = std::make_shared<TCRVUserObject>();
    user->SetAuthMode(amPassword);
    // The dialog fills in this same object, so its fields are read for the request only after OK.
    if (!prompts_.EditNewUser(user)) {
        return false;
    }
    requests_.AddUser(user->Name(), UserRequestDocument(*user, UserSecrets::Sent));
    return true;
}

BatchOutcome UserActions::Edit(std::span<const std::string> ids) {
    if (!MayManageUsers(session_)) {
        return {};
    }
    // Two separate copies per account: the dialog changes one, the other stays as the state the
    // edit began from, for the comparison before saving.
    std::vector<std::shared_ptr<TCRVUserObject>> copies;
    std::vector<std::shared_ptr<TCRVUserObject>> opened;
    for (const auto& user : Resolve(ids)) {
        copies.push_back(CopyOfUser(*user));
        opened.push_back(CopyOfUser(*user));
    }
    return EditCopies(std::move(opened), std::move(copies));
}

BatchOutcome UserActions::Resume(KeptUserEdit kept) {
    if (!MayManageUsers(session_)) {
        return {};
    }
    // The list is read again first, so that the look-up below tells which accounts the server
    // still has.
    requests_.Refresh(nsUsers);
    std::vector<std::shared_ptr<TCRVUserObject>> copies;
    std::vector<std::shared_ptr<TCRVUserObject>> opened;
    // The two lists belong together by index, so an account that is gone is left out of both. The
    // name is read before its entry is moved away.
    for (std::size_t i = 0; i < kept.started.size() && i < kept.edited.size(); ++i) {
        if (FindUserByID(session_, kept.started[i]->ID()) == nullptr) {
            prompts_.Warn(ConsoleTextWith("msgKeptEditGone", kept.started[i]->Name()));
            continue;
        }
        opened.push_back(std::move(kept.started[i]));
        copies.push_back(std::move(kept.edited[i]));
    }
    return EditCopies(std::move(opened), std::move(copies));
}

// Both lists must have the same length and order, since opened[i] is the state copies[i] began
// from.
BatchOutcome UserActions::EditCopies(std::vector<std::shared_ptr<TCRVUserObject>> opened,
                                     std::vector<std::shared_ptr<TCRVUserObject>> copies) {
    if (copies.empty()) {
        return {};
    }
    if (!prompts_.EditUsers(copies)) {
        // A dialog closed by a lost connection also answers false. Both lists are then kept, so
        // that a later Resume still compares with the original state and not with a newer one.
        if (prompts_.KeptLostEdit()) {
            kept_ = KeptUserEdit{.started = std::move(opened), .edited = std::move(copies)};
        }
        return {};
    }
    // Another administrator may have changed an account while the dialog
    // was open: the server's copy now against the one the dialog started
    // from.
    requests_.Refresh(nsUsers);
    std::vector<std::shared_ptr<TCRVUserObject>> kept;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const auto now = FindUserByID(session_, copies[i]->ID());
        // An account that has vanished is passed to MaySave as a change of its own kind, so it
        // goes through the same decision as one that was altered. Accounts turned down here are
        // dropped from the batch and the others still go out.
        if (MaySave(prompts_, opened[i]->Name(),
                    now != nullptr ? UserChanges(*opened[i], *now) : GoneFromServer())) {
            kept.push_back(copies[i]);
        }
    }
    // From here copies no longer matches opened by index.
    copies = std::move(kept);
    if (copies.empty()) {
        return {};
    }
    BatchOutcome outcome = RunBatch(copies, "progUpdatingUser", [&](const TCRVUserObject& user) {
        requests_.ModifyUser(user.ID(), UserRequestDocument(user, UserSecrets::Sent));
    });
    Finish(outcome);
    return outcome;
}

// The names are gathered before the question so that it can list them. The built-in administrator
// is taken out only after the confirmation, with a warning, and the rest of the selection is still
// deleted.
BatchOutcome UserActions::Delete(std::span<const std::string> ids) {
    std::vector<std::shared_ptr<TCRVUserObject>> users = Resolve(ids);
    std::vector<std::string> names;
    for (const auto& user : users) {
        names.push_back(user->Name());
    }
    if (!IsUserAdministrator(session_) || users.empty() || !prompts_.ConfirmDelete(names)) {
        return {};
    }
    std::erase_if(users, [&](const auto& user) {
        if (!IsBuiltInAdmin(*user)) {
            return false;
        }
        prompts_.Warn(ConsoleTextWith("msgBuiltInNoDelete", user->Name()));
        return true;
    });
    const BatchOutcome outcome =
        RunBatch(users, "progDeletingUser",
                 [&](const TCRVUserObject& user) { requests_.DeleteUser(user.ID()); });
    Finish(outcome);
    return outcome;
}

// Narrower than Add: only a server administrator may duplicate. The new name is made from the
// source's against the session's user list.
bool UserActions::Duplicate(std::string_view id) {
    if (!session_.loggedIn || !session_.isAdmin) {
        return false;
    }
    const auto source = FindUserByID(session_, id);
    if (!source) {
        return false;
    }
    const auto copy = DuplicateOf(*source, session_.users.GetUniqueName(source->Name()));
    requests_.AddUser(copy->Name(), UserRequestDocument(*copy, UserSecrets::Sent));
    return true;
}

BatchOutcome UserActions::Disconnect(std::span<const std::string> ids) {
    std::vector<std::shared_ptr<TCRVUserObject>> users = Resolve(ids);
    if (!IsUserAdministrator(session_) || users.empty()) {
        return {};
    }
    // The built-in administrator's own console stays connected.
    std::erase_if(users, [](const auto& user) { return IsBuiltInAdmin(*user); });
    BatchOutcome outcome =
        RunBatch(users, "progDisconnectingUser",
                 [&](const TCRVUserObject& user) { requests_.DisconnectUser(user.ID()); });
    Finish(outcome);
    return outcome;
}

BatchOutcome UserActions::ResetTwoFactor(std::span<const std::string> ids) {
    const std::vector<std::shared_ptr<TCRVUserObject>> users = Resolve(ids);
    // The tests run left to right, so the question comes up only when the right is there and at
    // least one account was found. One answer covers the whole batch.
    if (!IsUserAdministrator(session_) || users.empty() || !prompts_.ConfirmResetTwoFactor()) {
        return {};
    }
    BatchOutcome outcome = RunBatch(users, "progResettingUser", [&](const TCRVUserObject& user) {
        requests_.ResetTwoFactor(user.ID());
    });
    Finish(outcome);
    return outcome;
}

BatchOutcome UserActions::Synchronize(std::span<const std::string> ids) {
    const std::vector<std::shared_ptr<TCRVUserObject>> users = Resolve(ids);
    if (!IsUserAdministrator(session_) || users.empty()) {
        return {};
    }
    BatchOutcome outcome =
        RunBatch(users, "progSynchronizingUser",
                 [&](const TCRVUserObject& user) { requests_.SynchronizeUser(user.ID()); });
    Finish(outcome);
    return outcome;
}

}  // namespace cv
