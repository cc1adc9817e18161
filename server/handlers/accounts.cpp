/*
 * Carries out the requests that create, change, delete and disconnect accounts, reset their second
 * factor and change a user's own password. Each route passes a snapshot of the caller or the
 * signed-in account itself to a method that checks rights, announces the change to SettingsChanges
 * and then alters the live account. SaveUser locks the storage itself and works on a staged copy;
 * the other requests expect the caller to hold the storage lock. Where both locks are needed, the
 * storage lock comes before an account's monitor.
 */
#include "server/handlers/accounts.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/model/object_xml.h"
#include "common/model/policy_container.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/kdf.h"
#include "common/passfile/textcipher.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/file_utils.h"
#include "server/core/server_connections.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/core/user_session.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/alerts.h"
#include "server/store/server_data.h"
#include "server/store/server_warnings.h"

namespace cv {

namespace {

// Roles that only a server administrator may touch the holder of.
inline constexpr std::uint32_t kProtectedRoles = srSuperAdmin | srServerAdmin | srUserAdmin;

// Goes by identifier and not by name, so renaming the account does not change its standing.
bool IsBuiltInAdmin(std::string_view id) {
    return SameText(id, AdminUserID);
}

bool IdListHas(const std::vector<std::string>& list, std::string_view text) {
    return std::any_of(list.begin(), list.end(),
                       [text](const std::string& line) { return SameText(line, text); });
}

// Whether the group, or a group it belongs to (directly or not), names the
// account among its administrators.
bool Administers(const TCRVGroupObjects& groups, const TCRVGroupObject& group,
                 std::string_view adminId) {
    if (IdListHas(group.Admins(), adminId)) {
        return true;
    }
    const auto reached = groups.GetMemberOfAll(group.MemberOfGroups());
    return std::any_of(reached.begin(), reached.end(), [adminId](const auto& parent) {
        return IdListHas(parent->Admins(), adminId);
    });
}

// The counterpart of Administers for an account: there is no group to start from, so the search
// begins with the groups on its membership list.
bool AdministeredThrough(const TCRVGroupObjects& groups, const std::vector<std::string>& memberOf,
                         std::string_view adminId) {
    const auto reached = groups.GetMemberOfAll(memberOf);
    return std::any_of(reached.begin(), reached.end(), [adminId](const auto& group) {
        return IdListHas(group->Admins(), adminId);
    });
}

// The groups in one list and not in the other, both ways.
std::vector<std::string> ChangedGroups(const std::vector<std::string>& before,
                                       const std::vector<std::string>& after) {
    // From {A, B} to {B, C} gives {C, A}: what was joined comes first, then what was left.
    std::vector<std::string> changed;
    for (const std::string& id : after) {
        if (!IdListHas(before, id)) {
            changed.push_back(id);
        }
    }
    for (const std::string& id : before) {
        if (!IdListHas(after, id)) {
            changed.push_back(id);
        }
    }
    return changed;
}

// Whether the two forms of an account sign in and receive codes alike: the
// password, the second factor, the directory identity and the address that
// codes are mailed to. Read in place, so no secret is copied.
bool SameCredentials(const TCRVUserObject& a, const TCRVUserObject& b) {
    return a.StoredPassword() == b.StoredPassword() && SameText(a.PassHash(), b.PassHash()) &&
           a.TwoFactorMode() == b.TwoFactorMode() && a.AuthMode() == b.AuthMode() &&
           a.WinAuth() == b.WinAuth() && a.Upn() == b.Upn() && a.Sam() == b.Sam() &&
           a.AzureUpn() == b.AzureUpn() && a.AzureId() == b.AzureId() &&
           a.TenantId() == b.TenantId() && a.AdsPath() == b.AdsPath() && a.GUID() == b.GUID() &&
           a.StoredDN() == b.StoredDN() && a.Email() == b.Email();
}

bool SameHashExact(std::string_view a, std::string_view b) noexcept {
    // The sizes must be compared first, because CRYPTO_memcmp reads the same number of bytes from
    // both. Its running time does not depend on where the hashes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// SaveUser and ChangeOwnPassword both derive the key here, so that it is made with the same
// settings whichever way the password was changed.
TKey256 UserKeyOf(std::string_view password) {
    return DeriveFileKey(password, nullptr, kdfLMD, {}, kDefaultKDFIterations);
}

void CheckAgainstPolicy(const TServerData& data, std::string_view password) {
    const auto policy = data.PolicyContainer();
    // Without a policy, or with an inactive one, any password passes.
    if (policy && policy->Active) {
        policy->CheckPassword(password, nullptr);
    }
}

// The account as a document would change it, taken from the live account
// so that what the document leaves out stays.
std::shared_ptr<TCRVUserObject> StagedCopy(TCRVUserObject& target) {
    auto staged = std::make_shared<TCRVUserObject>();
    // Only the source is locked; the copy is not yet visible to another thread. The mobile number
    // and the private database are carried over separately, beside AssignTo.
    const std::lock_guard lock(target);
    target.AssignTo(*staged);
    staged->SetTelephoneMobile(target.TelephoneMobile());
    staged->SetPrivateDB(target.PrivateDB());
    return staged;
}

// Copies what a save may change into the live account.
void CommitAccount(const TCRVUserObject& staged, TCRVUserObject& target) {
    // Sessions read the account under this monitor, so they see it either before or after the
    // whole copy. The private database is not copied back explicitly here.
    const std::lock_guard lock(target);
    staged.AssignTo(target);
    target.SetTelephoneMobile(staged.TelephoneMobile());
}

[[noreturn]] void RaiseAccountError(std::uint32_t code, std::string_view detail) {
    throw EOSError(code, SysErrorMessage(code) + " " + std::string(detail));
}

// The plain text of an EncryptText form, held in wiped memory only.
SecureString DecryptedSecret(std::string_view stored) {
    std::string plain = DecryptText(stored);
    SecureString result(plain.begin(), plain.end());
    // An ordinary string would leave the password in freed memory; OPENSSL_cleanse is a wipe that
    // the compiler does not drop.
    OPENSSL_cleanse(plain.data(), plain.size());
    return result;
}

std::string_view SecureView(const SecureString& text) noexcept {
    return {text.data(), text.size()};
}

}  // namespace

// Copies what the rights checks need, so that they never hold the caller's monitor together with
// the target's, which may be the same account. The roles are those held when the request began.
AccountHandlers::Actor AccountHandlers::ActorOf(TCRVUserObject& user, std::string_view address) {
    const std::lock_guard lock(user);
    return {user.ID(), user.Name(), std::string(address), user.ServerRoles()};
}

void AccountHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    // Makes the handlers for adding and modifying, which differ in one flag. The inner lambda
    // holds the flag by value, as it outlives this call.
    const auto save = [this](bool add) {
        return [this, add](HandlerCall& call) {
            const Actor actor = ActorOf(*call.user, call.context.PeerAddress);
            const std::string id = SaveUser(actor, add, call.packet.GetText(),
                                            call.packet.GetDataText(), call.audit, call.commit);
            // The reply carries the identifier, which a client that added an account does not know
            // yet. The document is cleared, so a password in it is not sent back.
            call.packet.SetText(id);
            call.packet.ClearData();
            call.packet.ClearData2();
        };
    };
    kit_.Route(*this, dispatcher, rqAddUser, save(true));
    kit_.Route(*this, dispatcher, rqModifyUser, save(false));
    kit_.Route(*this, dispatcher, rqDeleteUser, [this](HandlerCall& call) {
        DeleteUser(ActorOf(*call.user, call.context.PeerAddress), call.packet.GetText(), call.audit,
                   call.commit.Settings());
        call.packet.ClearText();
        call.packet.ClearData();
        call.packet.ClearData2();
    });
    kit_.Route(*this, dispatcher, rqDisconnectUser, [this](HandlerCall& call) {
        DisconnectUser(ActorOf(*call.user, call.context.PeerAddress), call.packet.GetText(),
                       call.audit);
        call.packet.ClearData();
        call.packet.ClearData2();
    });
    kit_.Route(*this, dispatcher, rqResetTwoFactor, [this](HandlerCall& call) {
        ResetTwoFactor(ActorOf(*call.user, call.context.PeerAddress), call.packet.GetText(),
                       call.audit, call.commit.Settings());
        call.packet.ClearData();
        call.packet.ClearData2();
    });
    kit_.Route(*this, dispatcher, rqChangePassword, [this](HandlerCall& call) {
        // Takes the signed-in account itself and no identifier from the packet, so this request
        // cannot be aimed at another account.
        ChangeOwnPassword(*call.user, call.packet.GetText(), call.commit.Settings());
        // The passwords are not sent back, not even enciphered.
        call.packet.ClearText();
    });
}

// Stricter than CheckMayChange: unless the actor is a server administrator, the target may hold no
// role at all. A user administrator may therefore edit the holder of a lesser role but not reset
// that holder's second factor.
void AccountHandlers::CheckMayChangeCredentials(const Actor& actor, TCRVUserObject& target) const {
    CheckMayChange(actor, target);
    if ((actor.roles & (srSuperAdmin | srServerAdmin)) != 0) {
        return;
    }
    const std::lock_guard lock(target);
    if (target.ServerRoles() != 0) {
        RaiseOSError(kErrAccessDenied);
    }
}

// The order of the tests is the rule. Server administrators pass at once; a target with a
// protected role is then closed to everyone else, even to itself; user administrators may change
// the rest. An actor without these roles may change its own account and the accounts in groups it
// administers, directly or through parent groups.
void AccountHandlers::CheckMayChange(const Actor& actor, TCRVUserObject& target) const {
    if ((actor.roles & (srSuperAdmin | srServerAdmin)) != 0) {
        return;
    }
    std::uint32_t targetRoles = 0;
    std::vector<std::string> memberOf;
    std::string targetId;
    {
        // The fields are copied and the monitor released before the groups are searched, which
        // keeps other sessions of the target from waiting.
        const std::lock_guard lock(target);
        targetRoles = target.ServerRoles();
        memberOf = target.MemberOfGroups();
        targetId = target.ID();
    }
    if ((targetRoles & kProtectedRoles) != 0) {
        RaiseOSError(kErrAccessDenied);
    }
    if ((actor.roles & srUserAdmin) != 0) {
        return;
    }
    const auto storage = env_.data.Storage();
    if (SameText(targetId, actor.id) ||
        AdministeredThrough(storage->Groups(), memberOf, actor.id)) {
        return;
    }
    RaiseOSError(kErrAccessDenied);
}

// Adds or modifies an account from an XML document. The document is loaded into a staged copy, the
// fields it may not decide are put back, and the remaining changes are checked against the actor's
// rights. An exception up to that point leaves the live account untouched. The copy is then
// committed under the same storage lock, except when the built-in administrator's password
// changes: the databases are moved to the new key first, without that lock.
std::string AccountHandlers::SaveUser(const Actor& actor, bool add, std::string_view text,
                                      std::string_view xml, AuditFields& audit,
                                      RequestCommit& commit) {
    SettingsChanges& changes = commit.Settings();
    // Held for the whole method, because root is only a handle into this document.
    const auto document = ParseXmlDocument(xml);
    const pugi::xml_node root = document->document_element();
    if (!root) {
        RaiseAccountError(kErrInvalidParameter, "The account document is empty.");
    }
    const auto storage = env_.data.Storage();
    const bool actorIsAdmin = (actor.roles & (srSuperAdmin | srServerAdmin)) != 0;
    const bool actorIsUserAdmin = actorIsAdmin || (actor.roles & srUserAdmin) != 0;

    std::shared_ptr<TCRVUserObject> target;
    std::shared_ptr<TCRVUserObject> staged;
    bool builtIn = false;
    bool credentialsChanged = false;
    std::string oldAdminHash;
    TKey256 oldAdminKey{};
    std::shared_ptr<TCRVUserObject> actorUser;
    {
        const std::unique_lock lock(*storage);
        // Kept as a shared pointer for the alert, which is raised after the storage lock is gone.
        actorUser = storage->Users().FindByID(actor.id);
        if (add) {
            // A name refused by the rule is refused as such, before it is
            // compared with those taken.
            CheckNameFree(storage->Users(), text, {});
            staged = std::make_shared<TCRVUserObject>();
            staged->SetName(text);
        } else {
            // The same packet text is the new name when adding and the identifier when modifying.
            target = storage->Users().FindByID(text);
            if (target == nullptr) {
                RaiseOSError(kErrNoSuchUser);
            }
            builtIn = IsBuiltInAdmin(target->ID());
            // The built-in administrator's account can be changed by itself alone, whatever roles
            // another actor holds.
            if (builtIn && !IsBuiltInAdmin(actor.id)) {
                RaiseOSError(kErrSpecialAccount);
            }
            CheckMayChange(actor, *target);
            staged = StagedCopy(*target);
        }
        // Taken before the document is loaded over the copy; these values are later restored or
        // compared with what the document brought.
        const std::string id = staged->ID();
        const std::string name = staged->Name();
        const std::uint32_t roles = staged->ServerRoles();
        const std::vector<std::string> memberOf = staged->MemberOfGroups();
        const std::string storedPassword(staged->StoredPassword());
        const std::string passHash(staged->PassHash());
        const std::string fido2Id = staged->Fido2CredentialId();
        const std::string fido2Pk = staged->Fido2CredentialPk();
        const std::vector<std::string> currentFiles = staged->CurrentFiles();
        const std::string currentIp = staged->CurrentIP();

        staged->LoadFromXML(root);

        // Identifiers are the server's: a document cannot move its changes
        // onto another account, the built-in administrator least of all.
        staged->SetID(id);
        // A document without a name keeps the present one, or on adding the name from the packet.
        if (staged->Name().empty()) {
            staged->SetName(name);
        }
        if (staged->Name().empty()) {
            RaiseAccountError(kErrInvalidParameter, "An account needs a name.");
        }
        // Checked again because the document may have brought a different name from the one looked
        // at above.
        CheckNameFree(storage->Users(), staged->Name(), id);
        // What the sign-in and the server keep is not the document's.
        staged->SetFido2CredentialId(fido2Id);
        staged->SetFido2CredentialPk(fido2Pk);
        staged->CurrentFiles() = currentFiles;
        staged->SetCurrentIP(currentIp);
        if (!add) {
            // A document can neither attach a database to an account nor detach one; for a new
            // account AddAccount sees to it.
            staged->SetPrivateDB(target->PrivateDB());
        } else {
            staged->SetPrivateDB({});
        }

        // Whoever could take over a role holder's sign-in would hold its role.
        if (!add && !actorIsAdmin && roles != 0) {
            const std::lock_guard targetLock(*target);
            if (!SameCredentials(*staged, *target)) {
                RaiseOSError(kErrAccessDenied);
            }
        }

        // Roles in the document count only if a server administrator sent it; otherwise the old
        // ones stay, which for a new account are those of an empty object. The super administrator
        // bit follows the built-in account: it is restored there if the document drops it, and
        // removed from any other account.
        std::uint32_t newRoles = actorIsAdmin ? staged->ServerRoles() : roles;
        newRoles = builtIn ? (newRoles | srSuperAdmin) : (newRoles & ~srSuperAdmin);
        staged->SetServerRoles(newRoles);

        if (!actorIsUserAdmin) {
            // Joining and leaving both need administration of the group concerned. A group that
            // cannot be found is refused too, since nobody can be shown to administer it.
            for (const std::string& groupId : ChangedGroups(memberOf, staged->MemberOfGroups())) {
                const auto group = storage->Groups().FindByID(groupId);
                if (group == nullptr || !Administers(storage->Groups(), *group, actor.id)) {
                    RaiseOSError(kErrAccessDenied);
                }
            }
        }

        // A password changes only with the password itself: the hash and the
        // key are derived here, never taken from the document.
        credentialsChanged =
            staged->StoredPassword() != storedPassword || !SameText(staged->PassHash(), passHash);
        if (credentialsChanged) {
            const SecureString plain = staged->StoredPassword().empty()
                                           ? SecureString()
                                           : DecryptedSecret(staged->StoredPassword());
            // Read from the document itself. If only the hash was altered, the text is still the
            // old password, its hash does not match and the save is refused. Clearing the stored
            // password is refused as well, because the text is then empty.
            const auto documentHash = XmlAttr(root, "PassHash");
            const std::string_view password = SecureView(plain);
            if (password.empty() ||
                (documentHash && !SameText(*documentHash, PassHashOf(password)))) {
                RaiseAccountError(kErrInvalidParameter,
                                  "A new password needs its text, and its hash "
                                  "must belong to it.");
            }
            CheckAgainstPolicy(env_.data, password);
            staged->SetPassHash(PassHashOf(password));
            staged->SetKey(UserKeyOf(password));
        }

        if (builtIn) {
            staged->SetDisabled(false);
        }
        // The count must not survive re-enabling: with a limit of 5 and 5 failures on record, the
        // next wrong password would make 6 and disable the account again.
        if (!staged->Disabled()) {
            staged->SetFailedAttempts(0);
        }
        staged->SetLastModified(env_.clock.Now());

        // A new password for the built-in administrator is not committed here. Its old key and
        // hash are noted while the lock is held, for the re-keying that follows.
        if (builtIn && !SameText(staged->PassHash(), storage->AdminHash())) {
            oldAdminKey = storage->AdminKey();
            oldAdminHash = std::string(storage->AdminHash());
        } else if (add) {
            // On adding, the staged object itself becomes the live account; it is not copied.
            target = staged;
            AddAccount(*storage, staged, changes);
        } else {
            // Announced before the live account is altered, an order that the other methods keep
            // too.
            changes.Changing(*storage, SettingsChanges::Kind::Account, target->ID());
            CommitAccount(*staged, *target);
        }
    }

    if (!oldAdminHash.empty()) {
        // The databases move to the new key first; the account and the
        // administrator key follow only when every one of them moved.
        keys_.ChangeAdminPassword(actor.name, actor.address, oldAdminKey, staged->Key());
        {
            // Taken again for the commit, since the re-keying ran without it. The account and the
            // storage's administrator credentials change under one lock, so nobody holding it sees
            // one without the other.
            const std::unique_lock lock(*storage);
            // Kept whatever the journal says: the databases hold its new key.
            changes.Keeping(SettingsChanges::Kind::Account, target->ID());
            CommitAccount(*staged, *target);
            storage->SetAdminCredentials(staged->Key(), staged->PassHash());
            // The settings file holds the databases' new key already: the
            // account that opens them joins it there whole.
            commit.WriteWholeSettingsNow(env_.data);
        }
        commit.RestampClientPolicy(env_.data);
        ForgetInitialPasswordFile();
    }

    // The staged copy is this request's own: the live account may already
    // be changing again.
    audit.objectId = staged->ID();
    audit.objectName = staged->Name();
    // The storage lock has been released by now, hence false for the last argument.
    ReportAccountSaved(actorUser.get(), add, audit.objectName, false);
    return audit.objectId;
}

// Does not let a failed removal fail the request: the password has already changed by then, so the
// failure becomes a warning in the log.
void AccountHandlers::ForgetInitialPasswordFile() noexcept {
    // The file would go on handing out a password that opens nothing, and
    // the next one to read it would take it for the administrator's.
    const std::filesystem::path folder = env_.data.DataFolder();
    const std::string file = (folder / kInitialAdminPasswordFile).string();
    try {
        // False means that nothing was removed, and nothing is logged.
        if (RemoveInitialAdminPasswordFile(folder)) {
            env_.log.LogMessage(
                FormatText(env_.texts.Text("strInitialPasswordFileRemoved"), {file}),
                EventType::Information, EventCategory::Settings, kEventIdInformation);
        }
    } catch (const std::exception& e) {
        env_.log.LogMessage(
            FormatText(env_.texts.Text("strInitialPasswordFileKept"), {file, e.what()}),
            EventType::Warning, EventCategory::Settings, kEventIdWarning);
    }
}

// Throws if the name breaks the naming rule or is taken. The comparison with the present name is
// exact, so even a change of case is checked as a new name. SaveUser passes an empty identifier
// before a new account exists.
void AccountHandlers::CheckNameFree(const TCRVUserObjects& users, std::string_view name,
                                    std::string_view id) {
    // A name kept as it is stays allowed, whatever a later rule says of it.
    if (const auto self = users.FindByID(id); self != nullptr && self->Name() == name) {
        return;
    }
    RequireAdObjectName(name);
    if (users.FindNameTaken(name, id) != nullptr) {
        RaiseOSError(kErrUserExists);
    }
}

// Alters the account list without locking, so the caller must hold the storage lock exclusively,
// as SaveUser does.
void AccountHandlers::AddAccount(TCRVServerSettingsStorage& storage,
                                 const std::shared_ptr<TCRVUserObject>& account,
                                 SettingsChanges& changes) {
    CheckNameFree(storage.Users(), account->Name(), account->ID());
    changes.Changing(storage, SettingsChanges::Kind::Account, account->ID());
    storage.Users().Append(account);
    try {
        env_.data.Databases().CreatePrivateDB(*account, &changes);
    } catch (...) {
        // The account was appended before its private database was created; if that fails, it is
        // taken out again and the error goes on to the caller.
        storage.Users().Remove(account.get());
        throw;
    }
}

// The actor may be null when its account was no longer found. The last argument tells the alerts
// whether the caller already holds the storage lock.
void AccountHandlers::ReportAccountSaved(const TCRVUserObject* actor, bool add,
                                         std::string_view name, bool storageLocked) {
    const std::string message =
        FormatText(env_.texts.Text(add ? "IDS_197" : "IDS_198"), {std::string(name)});
    env_.alerts.EnumAlerts(actor, add ? taUserAdded : taUserModified, message, nullptr, {}, {},
                           storageLocked);
}

void AccountHandlers::DeleteUser(const Actor& actor, std::string_view id, AuditFields& audit,
                                 SettingsChanges& changes) {
    const auto storage = env_.data.Storage();
    const auto target = storage->Users().FindByID(id);
    if (target == nullptr) {
        RaiseOSError(kErrNoSuchUser);
    }
    // Refused to every actor, the built-in administrator included.
    if (IsBuiltInAdmin(target->ID())) {
        RaiseOSError(kErrSpecialAccount);
    }
    CheckMayChange(actor, *target);
    // Noted before the removal, because the session search, the alert and the audit still need
    // them.
    audit.objectId = target->ID();
    audit.objectName = target->Name();
    // Every session counts, not only the latest sign-in's: each holds the
    // account until its connection ends.
    env_.connections.ForEachSessionOf(
        audit.objectId, [this](TCVContext& context) { DropConnection(context, true, &env_.log); });
    // Looked up before the removal, so that it is found even when an actor deletes its own
    // account.
    const auto actorUser = storage->Users().FindByID(actor.id);
    changes.Changing(*storage, SettingsChanges::Kind::Account, target->ID());
    // Only the list lets go of the account; the shared pointer keeps it valid for the database
    // removal that follows.
    storage->Users().Remove(target.get());
    // A private database removed with the account goes with it, or neither.
    env_.data.Databases().DeletePrivateDB(*target, &changes);
    env_.alerts.EnumAlerts(actorUser.get(), taUserDeleted,
                           FormatText(env_.texts.Text("IDS_136"), {audit.objectName}), nullptr, {},
                           {}, true);
}

void AccountHandlers::DisconnectUser(const Actor& actor, std::string_view id, AuditFields& audit) {
    const auto storage = env_.data.Storage();
    const auto target = storage->Users().FindByID(id);
    if (target == nullptr) {
        RaiseOSError(kErrNoSuchUser);
    }
    CheckMayChange(actor, *target);
    audit.objectId = target->ID();
    audit.objectName = target->Name();
    env_.connections.ForEachSessionOf(
        audit.objectId, [this](TCVContext& context) { DropConnection(context, true, &env_.log); });
    // Taken after the loop and not around it, because a session that ends takes the same monitor
    // in TUserSession::Disconnected.
    const std::lock_guard lock(*target);
    target->CurrentFiles().clear();
}

void AccountHandlers::ResetTwoFactor(const Actor& actor, std::string_view id, AuditFields& audit,
                                     SettingsChanges& changes) {
    const auto storage = env_.data.Storage();
    const auto target = storage->Users().FindByID(id);
    if (target == nullptr) {
        RaiseOSError(kErrNoSuchUser);
    }
    // The stricter check applies, since clearing the second factor leaves less between a stranger
    // and the account's roles.
    CheckMayChangeCredentials(actor, *target);
    audit.objectId = target->ID();
    audit.objectName = target->Name();
    changes.Changing(*storage, SettingsChanges::Kind::Account, target->ID());
    {
        const std::lock_guard lock(*target);
        // Tokens, activation flags and the FIDO2 credential go together, so that no part of the
        // old enrolment goes on counting.
        target->TwoFactorTokens().Clear();
        target->SetTwoFactorSecretActivated(false);
        target->SetTwoFactorEmailActivated(false);
        target->SetTwoFactorFido2Activated(false);
        target->SetFido2CredentialId({});
        target->SetFido2CredentialPk({});
    }
    // Replaces the old secret, so an authenticator set up with it does not fit a later enrolment.
    target->GenerateSecret();
}

// Changes the signed-in user's password after proving knowledge of the current one. Accounts that
// may not change it, or do not sign in with one, are refused first. A wrong current password
// counts as a failed sign-in and can disable the account; a right one replaces key and hash
// together.
void AccountHandlers::ChangeOwnPassword(TCRVUserObject& user, std::string_view text,
                                        SettingsChanges& changes) {
    {
        const std::lock_guard lock(user);
        if (user.IsSuperAdmin() || user.CannotChangePass() || (user.AuthMode() & amPassword) == 0) {
            RaiseOSError(kErrAccountRestriction);
        }
    }
    // The text is the old and the new password, each enciphered, with a line feed between them. If
    // the feed is at index 5, the old one is characters 0 to 4 and the new one starts at 6.
    const auto feed = text.find('\n');
    if (feed == std::string_view::npos) {
        throw ERequestFailed(SysErrorMessage(kErrWrongPassword));
    }
    const SecureString oldPassword = DecryptedSecret(text.substr(0, feed));
    const SecureString newPassword = DecryptedSecret(text.substr(feed + 1));
    // Comes before the current password is compared, so an exception raised here leaves the
    // failure count as it was.
    CheckAgainstPolicy(env_.data, SecureView(newPassword));

    const std::string oldHash = PassHashOf(SecureView(oldPassword));
    bool matches = false;
    std::int32_t failed = 0;
    {
        // Comparing and counting happen under one lock, so wrong guesses from two sessions at once
        // count as two.
        const std::lock_guard lock(user);
        matches = SameHashExact(oldHash, user.PassHash());
        if (!matches) {
            failed = user.FailedAttempts() + 1;
            user.SetFailedAttempts(failed);
        }
    }
    if (!matches) {
        // Guessing the current password from a live session costs the
        // account as a failed sign-in does.
        if (env_.settings.UserFailedLogins > 0 && failed >= env_.settings.UserFailedLogins) {
            {
                // With UserFailedLogins at 3, the third wrong password brings the count to 3 and
                // disables the account; a limit of 0 switches this off.
                const std::lock_guard lock(user);
                user.SetDisabled(true);
            }
            const std::string message =
                FormatText(env_.texts.Text("IDS_241"), {std::to_string(failed)});
            env_.alerts.EnumAlerts(&user, taUserDisabled, message, nullptr, {}, {}, true);
        }
        // The count stays although the request fails: a kill must not give
        // the guesser tries back.
        changes.Keeping(SettingsChanges::Kind::Account, user.ID());
        throw ERequestFailed(SysErrorMessage(kErrWrongPassword));
    }
    const std::string_view password = SecureView(newPassword);
    // Derived before the monitor is taken: the many iterations are slow by design, and other
    // sessions of the account would have to wait.
    const TKey256 key = UserKeyOf(password);
    const std::string hash = PassHashOf(password);
    changes.Changing(*env_.data.Storage(), SettingsChanges::Kind::Account, user.ID());
    // Held until the end, so a sign-in that reads the account under its monitor finds the old key
    // and hash or the new ones, not a mixture.
    const std::lock_guard lock(user);
    user.SetKey(key);
    user.SetPassHash(hash);
    // The old password must not stay recoverable from the stored form.
    user.SetPassword({});
    user.SetMustChangePass(false);
    user.SetFailedAttempts(0);
}

}  // namespace cv
