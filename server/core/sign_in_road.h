#pragma once
// The steps that the single sign-on and token sign-ins share with the
// password sign-in. The password sign-in owns the account rules (look-up,
// duplicate sessions, address restriction), the second factor, the session
// binding, the block list and the alerts; these roads reach them through
// SignInServices, which the server fills from that code.

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "common/passfile/packet.h"

namespace cv {

class AuditLog;
class ServerLog;
class TCRVUserObject;
class TCVContext;
class TextStore;
struct TServerSettings;

// The alert kinds a sign-in raises (taConnectUser, taConnectAdmin,
// taFailedConnectClient, taFailedConnectAdmin).
enum class SignInAlert { ConnectUser, ConnectAdmin, FailedConnectClient, FailedConnectAdmin };

struct SignInServices {
    // Required. The account for a name as typed: by Upn when it holds "@", by
    // Name when it holds no "\", else by Sam; when none and ADStrictNaming is
    // off, by Name equal to the user part. Null when none.
    std::function<std::shared_ptr<TCRVUserObject>(std::string_view accountName)> findAccount;
    // Required. Cuts a name into its user part and its domain (SplitAccountName).
    std::function<void(std::string_view accountName, std::string& user, std::string& domain)>
        splitAccountName;
    // Required. Raises when a new session of the account must be refused;
    // closes older sessions as the settings say (CheckDuplicateLogin).
    std::function<void(TCVContext& context, TCRVUserObject& account, bool controlPanel)>
        checkDuplicateLogin;
    // Required. Raises when the connection's address is not allowed for the
    // account (CheckUserIP).
    std::function<void(TCVContext& context, const TCRVUserObject& account)> checkUserIP;
    // Required. The second-factor check (CheckLoginTwoFA): returns when the
    // factor is satisfied or not asked for, otherwise raises one of the
    // ETwoFactor* exceptions. Reads the client JSON from the packet's text.
    std::function<void(TCVContext& context, TCSDataPacket& packet, TCRVUserObject& account)>
        checkSecondFactor;
    // Required. Binds the account to the connection as its signed-in account
    // (TCVContext::SetClient with the session object for the account).
    std::function<void(TCVContext& context, const std::shared_ptr<TCRVUserObject>& account,
                       std::uint32_t clientType, std::string userName)>
        bindSession;
    // Required. Tells the address block list of a failed sign-in from the
    // address (LoginFailed). Must not raise.
    std::function<void(std::string_view peerAddress)> loginFailed;
    // Empties the block list of the built-in administrator's addresses
    // (FBlockedIPs) after a sign-in by anyone succeeded.
    std::function<void()> clearBlockedAddresses;
    // The client description of the client JSON (GetClientDescription).
    std::function<std::string(std::string_view clientJson)> clientDescription;
    // Raises the alerts of the kind (EnumAlerts) for the account (may be
    // null) with the message, no database and no entry. Must not raise.
    std::function<void(SignInAlert kind, const TCRVUserObject* account, std::string_view message)>
        raiseAlerts;
    // The authenticator enrolment answer of ETwoFactorNotActivated: the QR
    // image into data, the account's new secret into data2 (WriteQRCode).
    std::function<void(TCSDataPacket& packet, TCRVUserObject& account)> writeTotpEnrolment;
    // The hook every sign-in calls before its checks (BeforeLogin).
    std::function<void()> beforeLogin;
};

// How one road reports a successful sign-in.
struct SignInSuccess {
    bool controlPanel = false;
    std::string_view userName;     // user of the audit record and of the message
    std::string_view description;  // the client's description
    std::string_view clientText;   // reply text of a client session
    int serverManagerSeverity = 6;
};

// How one road reports a failed sign-in that is not a second-factor answer.
struct SignInFailure {
    bool controlPanel = false;
    std::string_view userName;
    std::string_view description;
    std::string_view objectId;  // the audit record's objectID
    const TCRVUserObject* account = nullptr;
    bool tellBlockList = true;
};

class SignInRoads {
  public:
    // Raises std::invalid_argument when a required service is missing. The
    // settings, texts, audit log and server log must outlive the object; the
    // server log may be null.
    SignInRoads(const TServerSettings& settings, const TextStore& texts, AuditLog& audit,
                ServerLog* log, SignInServices services);

    const SignInServices& Services() const noexcept { return services_; }
    const TServerSettings& Settings() const noexcept { return settings_; }
    const TextStore& Texts() const noexcept { return texts_; }

    void BeforeLogin() const;
    std::string ClientDescription(std::string_view clientJson) const;
    // "IDS_42" with the address, the user and the description.
    std::string LoginMessage(std::string_view peer, std::string_view user,
                             std::string_view description) const;

    // The success record and reply: text and data for the session kind, the
    // account's ControlPanel, the audit record and the alerts; result 0.
    void Succeeded(TCVContext& context, TCSDataPacket& packet, TCRVUserObject& account,
                   const SignInSuccess& success) const;
    // The reply of a second-factor answer (results 21, 22, 33, 34); false
    // when the exception is none of them. keepData2 leaves data2 as received
    // on result 21.
    bool SecondFactorReply(const std::exception& e, TCSDataPacket& packet, TCRVUserObject* account,
                           bool keepData2) const;
    // Result 1 with the message, data and data2 cleared, the block list
    // told, the audit record and the alerts.
    void Failed(TCVContext& context, TCSDataPacket& packet, std::string_view message,
                const SignInFailure& failure) const;
    // Sends the reply and, unless the user was signed in, closes the
    // connection. Never raises.
    void Finish(TCVContext& context, TCSDataPacket& packet, bool keepOpen,
                std::string_view handler) const noexcept;

    void DebugLog(std::string_view handler, std::string_view message) const noexcept;

  private:
    const TServerSettings& settings_;
    const TextStore& texts_;
    AuditLog& audit_;
    ServerLog* log_;
    SignInServices services_;
};

// Replaces each "%s" of the text, in order, by the next argument.
std::string FormatSignInText(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace cv
