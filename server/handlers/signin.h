#pragma once
// Sign-in by user name and password for every client kind and the Server
// Manager, and the steps every sign-in road shares: account look-up, the
// client-platform gate, Server Manager rights, one session per account, the
// allowed client addresses, the success record and the failure answer.
//
// A connection is bound to its account only once a sign-in has fully
// succeeded; until then the account found is kept in the attempt, for the
// audit record and the alerts of a failure.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/model/users.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/secure.h"
#include "server/handlers/signin_guard.h"

namespace cv {

class TCVContext;
class TCRVServerSettingsStorage;
class TRequestDispatcher;
class TIpChecker;
class TextStore;
class AuditLog;
class ServerLog;
struct HandlerEnv;
struct TServerSettings;
struct TCSDataPacket;

// The longest text or data block a sign-in request may carry.
inline constexpr std::uint32_t kMaxSignInField = 0xFFFF;

// The alerts a sign-in raises; the alert service maps them to its kinds
// (taConnectUser, taConnectAdmin, taFailedConnectClient, taFailedConnectAdmin,
// taUserDisabled).
enum class TSignInAlert {
    ConnectUser,
    ConnectAdmin,
    FailedConnectClient,
    FailedConnectAdmin,
    UserDisabled
};

// The second factor's answer: 0 lets the sign-in go on; any other value is
// the result of the reply, whose blocks the check has filled. wrongCode: a
// code was given and was wrong, which counts as a failed sign-in.
struct TSecondFactorAnswer {
    TSecondFactorAnswer(std::uint32_t replyResult = 0, bool wrong = false) noexcept  // NOLINT
        : result(replyResult), wrongCode(wrong) {}
    std::uint32_t result;
    bool wrongCode;
};

// The checks a sign-in asks of the factors beyond the stored password;
// TSignInFactors answers them in the server.
class SignInChecks {
  public:
    virtual ~SignInChecks() = default;
    // The second factor; reads the client JSON from the packet's text. May
    // instead raise one of the ETwoFactor exceptions.
    virtual TSecondFactorAnswer CheckSecondFactor(TCVContext& context, TCRVUserObject& account,
                                                  TCSDataPacket& packet) = 0;
    // Puts the authenticator enrolment image into the reply's data (result 22).
    virtual void WriteQRCode(TCRVUserObject& account, TCSDataPacket& packet) = 0;
    // The Windows password check: domain, account name, password.
    virtual bool CheckWindowsAccount(std::string_view domain, std::string_view user,
                                     std::string_view password) = 0;
};

// The download that follows the combined sign-in and download request.
class SignInDownload {
  public:
    virtual ~SignInDownload() = default;
    // Fills the reply to the download on the signed-in session; raises on
    // failure.
    virtual void DownloadDatabase(TCVContext& context, TCSDataPacket& packet) = 0;
};

// One sign-in in progress.
struct TSignInAttempt {
    std::string peerAddress;
    // The name as typed, then the account's name once found.
    std::string userName;
    // The account found so far; kept for the audit record and alerts.
    std::shared_ptr<TCRVUserObject> candidate;
    // The connection, for the duplicate-session check; null for sign-ins
    // that have none (REST).
    TCVContext* context = nullptr;
    // The audit record's object of a failure (the provider of a token).
    std::string objectId;
};

// A console sign-in on a port that takes no console requests. It is refused
// before any credential is looked at, so it counts as no failed attempt.
class EConsolePort : public Exception {
  public:
    using Exception::Exception;
};

// How one road signs an account in.
struct TSignInSuccess {
    std::shared_ptr<TCRVUserObject> account;
    bool controlPanel = false;
    std::uint32_t clientType = 0;
    TAuthenticationType authType = atPasswordOnly;
    // The key derived from the password; none keeps the account's key.
    const TKey256* key = nullptr;
    std::string clientReplyText = "OK";
    int serverManagerSeverity = 6;
    std::string auditUser;
    std::string description;
    // Result 23 instead of 0 for a client whose account must change its password.
    bool mustChangePassword = false;
    // A client reply keeps the data the road put there (the last server
    // token of a single sign-on exchange).
    bool keepClientData = false;
};

class TSignIn {
  public:
    // Everything given must outlive this object.
    TSignIn(HandlerEnv& env, SignInChecks& checks, SignInDownload& download);
    TSignIn(const TSignIn&) = delete;
    TSignIn& operator=(const TSignIn&) = delete;

    // The password sign-ins, the combined sign-in and download and the
    // provider list, all before the session gate.
    void RegisterHandlers(TRequestDispatcher& dispatcher);

    // 0x18001, 0x18023, 0x1802A..0x1802E: true when signed in.
    bool LoginWithPassword(TCVContext& context, TCSDataPacket& packet);
    // 0x18113: the password sign-in and, when it succeeded, the download.
    void LoginAndSendDatabase(TCVContext& context, TCSDataPacket& packet);
    // 0x18630.
    bool SendOidcProviders(TCVContext& context, TCSDataPacket& packet);

    // Looks the account up and checks the password; raises on every failure
    // with attempt.candidate set to the account found (if any).
    std::shared_ptr<TCRVUserObject> AuthenticateUser(TSignInAttempt& attempt,
                                                     std::string_view userName,
                                                     std::string_view password, bool controlPanel);
    // The account of that name: by Upn with "@", by Name without "\", else
    // by Sam; then, unless strict naming, by Name of the user part. The
    // caller holds the storage's lock.
    static std::shared_ptr<TCRVUserObject> FindAccount(const TCRVServerSettingsStorage& storage,
                                                       std::string_view name, bool strictNaming);
    static void SplitAccountName(std::string_view name, std::string& user, std::string& domain);
    static std::string GetClientDescription(std::string_view json) noexcept;

    // Raises when another session of the account refuses this one; closes
    // the sessions this one replaces.
    void CheckDuplicateLogin(TCVContext& context, TCRVUserObject& account, bool controlPanel);
    // Raises EConsolePort, naming the console's port, when a console signs
    // in on another port of the listener.
    void CheckConsolePort(const TCVContext& context) const;
    // Raises when the address is outside the account's allowed address or range.
    void CheckUserIP(std::string_view peerAddress, TCRVUserObject& account) const;
    void BeforeLogin() {}

    // Counts a failed password check; always raises the plain failure,
    // whatever the count reached.
    [[noreturn]] void DoLoginFailed(TSignInAttempt& attempt, TCRVUserObject& account);
    // Counts a failed check against the account within its window (the
    // setting UserLockoutMinutes, or 30 minutes when that is 0); raises the
    // announcement when the account is locked or the administrator's address
    // blocked. Callers whose caller gave the right password pass it on.
    void CountFailedAttempt(TSignInAttempt& attempt, TCRVUserObject& account);

    // The second factor of every road, once the first factor has passed.
    // True when the sign-in goes on; false when the packet holds the reply
    // (a refusal the client can answer). A wrong code counts as a failed
    // sign-in for the address and for the account, and raises once the
    // account reaches its failure limit.
    bool CheckSecondFactor(TSignInAttempt& attempt, TCRVUserObject& account, TCSDataPacket& packet,
                           bool serverManager);

    // The end of every successful road: account state, binding the
    // connection, the reply, the audit record and the alerts.
    void CompleteSignIn(TCVContext& context, TCSDataPacket& packet, const TSignInSuccess& success);
    // The answer to a failed sign-in: result, blocks, block list, audit
    // record and alerts. The caller sends the reply and closes.
    void AnswerFailure(const TSignInAttempt& attempt, TCSDataPacket& packet, bool serverManager,
                       const std::string& description, const std::exception& error);

    // Sends the reply of a sign-in and closes the connection unless it
    // signed in. Never raises.
    void SendSignInReply(TCVContext& context, TCSDataPacket& packet, bool signedIn);

    // The built-in administrator's address blocks of the account counter.
    bool IsAdminBlocked(std::string_view address) const;
    void BlockAdminAddress(std::string_view address, TDateTime until);
    void UnblockAdminAddress(std::string_view address);
    // Lifts every block of the administrator; answers how many there were.
    std::size_t UnblockAllAdminAddresses();

    // The texts with %s and %d filled in order.
    static std::string FormatText(std::string text, std::initializer_list<std::string> args);

    // The storage now.
    std::shared_ptr<TCRVServerSettingsStorage> Storage() const;
    // The settings file in effect.
    const TServerSettings& Settings() const;
    HandlerEnv& Env() const noexcept { return env_; }
    std::string Text(std::string_view key) const;
    std::string ClientDescription(std::string_view json) const {
        return GetClientDescription(json);
    }
    // One line for the debug log. Never raises.
    void DebugLog(std::string_view handler, std::string_view message) const noexcept;

  private:
    // Ends a lockout made by failed sign-ins once UserLockoutMinutes have
    // passed (never when that is 0): the account is enabled, its count
    // cleared and the event logged. True when the account is enabled now.
    bool LiftExpiredLockout(TCRVUserObject& account);
    // The refusal of a sign-in under the name waits longer the more often
    // the name failed lately; the connection's thread does not wait.
    void DelayFailure(TCVContext& context, std::string_view typedName);

    void Audit(std::string_view user, std::string_view address, int severity, std::uint16_t eventId,
               std::string_view reason, std::string_view objectId = {}) const;
    void Alert(TSignInAlert kind, const std::shared_ptr<TCRVUserObject>& account,
               const std::string& text) const;

    HandlerEnv& env_;
    SignInChecks& checks_;
    SignInDownload& download_;
    SignInGuard guard_;
    mutable std::mutex blockedMutex_;
    std::map<std::string, TDateTime, std::less<>> blockedIPs_;
};

// The sign-in codes whose session is a Server Manager session.
bool IsServerManagerSignIn(std::uint32_t code) noexcept;

}  // namespace cv
