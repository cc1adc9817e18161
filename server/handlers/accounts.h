#pragma once
// The user-account requests: add and change an account from its XML form,
// delete it, close its connections, reset its second factor, and a user's
// change of its own password.
//
// Who may change whom: a server administrator any account (the built-in
// administrator only itself); a user administrator any account that holds
// neither the server- nor the user-administrator role; a group administrator
// itself and the accounts of the groups it administers, and it only moves
// accounts into or out of such groups. Only server administrators change
// roles, and the credentials (password, second factor, directory identity,
// the address codes are mailed to) of an account that holds any role. Identifiers are made by the
// server and never change; a password changes only when the document carries it, and the server
// derives the hash and the key from it.

#include <memory>
#include <string>
#include <string_view>

#include "platform/secure.h"

namespace cv {

class RequestCommit;
class SettingsChanges;

class HandlerKit;
class TCRVServerSettingsStorage;
class TCRVUserObject;
class TCRVUserObjects;
class TRequestDispatcher;
struct AuditFields;
struct HandlerEnv;

// Re-keys the databases under the administrator key after the built-in
// administrator's password changed; raises with the first failure once
// every database was tried. The caller holds no storage lock.
class AdminKeyChanger {
  public:
    virtual void ChangeAdminPassword(std::string_view userName, std::string_view userAddress,
                                     const TKey256& oldKey, const TKey256& newKey) = 0;

  protected:
    ~AdminKeyChanger() = default;
};

class AccountHandlers {
  public:
    // All three must outlive the object.
    AccountHandlers(HandlerEnv& env, HandlerKit& kit, AdminKeyChanger& keys)
        : env_(env), kit_(kit), keys_(keys) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // Who asks, read once from the signed-in account.
    struct Actor {
        std::string id;
        std::string name;
        std::string address;
        std::uint32_t roles = 0;
    };
    static Actor ActorOf(TCRVUserObject& user, std::string_view address);

    // The operations take the storage lock themselves (SaveUser releases it
    // while databases are re-keyed) or run under the lock of their row.

    // Adds (add: text is the new name) or changes (text is the id) an
    // account from the XML form; returns the account's id. Raises 1316 for
    // a name taken, 1317 for an unknown id, 1371 for the built-in
    // administrator changed by another, 5 for an account the actor may not
    // change or whose credentials it may not change, 87 for credentials that
    // do not agree.
    // The account is named in the commit (with a private database made for
    // it, committed with it); a change of the built-in administrator's
    // password, which re-keys the databases, writes the whole settings file.
    std::string SaveUser(const Actor& actor, bool add, std::string_view text, std::string_view xml,
                         AuditFields& audit, RequestCommit& commit);
    // Raises 87 for a name no account may take (RequireAdObjectName), 1316
    // when the name of an account other than the one with the id reads as
    // it (SameObjectName).
    static void CheckNameFree(const TCRVUserObjects& users, std::string_view name,
                              std::string_view id);
    // Adds an account the caller prepared (its identifier made by the
    // server): the name must be free (1316), and its private database is
    // made, without which the account is not added. Both are named in
    // changes; a refused private database takes the account back too. The
    // caller holds the storage lock exclusively.
    void AddAccount(TCRVServerSettingsStorage& storage,
                    const std::shared_ptr<TCRVUserObject>& account, SettingsChanges& changes);
    // After the built-in administrator's password changed: the file of the
    // first password goes, and the event log says whether it went.
    void ForgetInitialPasswordFile() noexcept;
    // The alerts of an account added or changed by the actor (may be null).
    void ReportAccountSaved(const TCRVUserObject* actor, bool add, std::string_view name,
                            bool storageLocked);
    // The caller holds the storage lock exclusively.
    void DeleteUser(const Actor& actor, std::string_view id, AuditFields& audit,
                    SettingsChanges& changes);
    // The caller holds the storage lock (shared).
    void DisconnectUser(const Actor& actor, std::string_view id, AuditFields& audit);
    // The caller holds the storage lock exclusively.
    void ResetTwoFactor(const Actor& actor, std::string_view id, AuditFields& audit,
                        SettingsChanges& changes);
    // Text is the old and the new password, each EncryptText'ed, joined by a
    // line feed. A wrong old password or a missing line feed raises
    // ERequestFailed and counts as a failed attempt; a restricted account
    // raises 1327. The caller holds the storage lock exclusively.
    void ChangeOwnPassword(TCRVUserObject& user, std::string_view text, SettingsChanges& changes);

  private:
    // Raises 5 unless the actor may change the account.
    void CheckMayChange(const Actor& actor, TCRVUserObject& target) const;
    // Raises 5 unless the actor may also change how the account signs in.
    void CheckMayChangeCredentials(const Actor& actor, TCRVUserObject& target) const;

    HandlerEnv& env_;
    HandlerKit& kit_;
    AdminKeyChanger& keys_;
};

}  // namespace cv
