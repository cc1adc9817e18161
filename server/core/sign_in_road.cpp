/*
 * Turns the outcome of a sign-in into a reply packet, an audit event and, where a hook is set, an
 * alert. An attempt ends in a success, a second-factor reply or a failure; the matching method
 * fills the packet, and Finish then sends it and decides whether the connection stays, so Finish
 * has to come last. The hooks come from the services given to the constructor: it refuses to work
 * without the ones that carry checks, while the optional ones are tested at each use.
 */
#include "server/core/sign_in_road.h"

#include <mutex>
#include <stdexcept>

#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/request_codes.h"
#include "server/core/audit_log.h"
#include "server/core/cv_context.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/text_store.h"

namespace cv {

namespace {

constexpr std::uint16_t kEventLogOnClient = 101;
constexpr std::uint16_t kEventLogOnServerManager = 601;
// Syslog codes: a lower severity number is more urgent, so a failed sign-in (3) ranks above a
// client's success (6).
constexpr int kFacilitySecurity = 4;
constexpr int kSeverityError = 3;
constexpr int kSeverityInformational = 6;

}  // namespace

// Makes one pass over the format, so a "%s" inside an inserted argument, such as a user name, is
// copied as plain text and takes no further argument. With the arguments "a" and "b", "%s-%s-%s"
// gives "a-b-%s"; surplus arguments are dropped, and "%%" and "%d" stay as they are.
std::string FormatSignInText(std::string_view format,
                             std::initializer_list<std::string_view> args) {
    std::string result;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' &&
            next != args.end()) {
            result += *next++;
            // Skips the "s"; the loop's own step passes the "%".
            ++i;
        } else {
            result += format[i];
        }
    }
    return result;
}

// The test reads the member because the parameter has been moved from. Hooks missing from this
// list may be empty, so each use of them needs its own test.
SignInRoads::SignInRoads(const TServerSettings& settings, const TextStore& texts, AuditLog& audit,
                         ServerLog* log, SignInServices services)
    : settings_(settings), texts_(texts), audit_(audit), log_(log), services_(std::move(services)) {
    // Without these a sign-in would skip a check, so refuse to run at all.
    if (!services_.findAccount || !services_.splitAccountName || !services_.checkDuplicateLogin ||
        !services_.checkUserIP || !services_.checkSecondFactor || !services_.bindSession ||
        !services_.loginFailed) {
        throw std::invalid_argument("SignInRoads: a required sign-in service is missing");
    }
}

void SignInRoads::BeforeLogin() const {
    if (services_.beforeLogin) {
        services_.beforeLogin();
    }
}

std::string SignInRoads::ClientDescription(std::string_view clientJson) const {
    return services_.clientDescription ? services_.clientDescription(clientJson) : std::string();
}

std::string SignInRoads::LoginMessage(std::string_view peer, std::string_view user,
                                      std::string_view description) const {
    return FormatSignInText(texts_.Text("IDS_42"), {peer, user, description});
}

// Fills the reply, then records the event and raises the alert. A control panel gets the account's
// ID and its roles as decimal text; a client gets the text prepared by the caller.
void SignInRoads::Succeeded(TCVContext& context, TCSDataPacket& packet, TCRVUserObject& account,
                            const SignInSuccess& success) const {
    const std::string peer = context.PeerAddress;
    const std::string message = LoginMessage(peer, success.userName, success.description);
    AuditEvent event;
    event.user = success.userName;
    event.address = peer;
    event.facility = kFacilitySecurity;
    event.reason = success.description;
    if (success.controlPanel) {
        packet.SetText(account.ID());
        packet.SetDataText(std::to_string(account.ServerRoles()));
        // Held only to the end of this branch, so the audit and alert calls below run without this
        // lock on the account.
        const std::lock_guard lock(account);
        account.SetControlPanel(true);
        event.severity = success.serverManagerSeverity;
        event.eventId = kEventLogOnServerManager;
    } else {
        packet.SetText(success.clientText);
        const std::lock_guard lock(account);
        account.SetControlPanel(false);
        event.severity = kSeverityInformational;
        event.eventId = kEventLogOnClient;
    }
    packet.dwResult = rcOK;
    audit_.SysLog(event);
    if (services_.raiseAlerts) {
        services_.raiseAlerts(
            success.controlPanel ? SignInAlert::ConnectAdmin : SignInAlert::ConnectUser, &account,
            message);
    }
}

// Returns true when the exception was a second-factor outcome and the packet now holds its reply;
// false leaves the packet untouched for the caller to handle.
bool SignInRoads::SecondFactorReply(const std::exception& e, TCSDataPacket& packet,
                                    TCRVUserObject* account, bool keepData2) const {
    if (dynamic_cast<const ETwoFactorNotActivated*>(&e) != nullptr) {
        packet.dwResult = rcTwoFactorNotActivated;
        packet.SetText(e.what());
        // Cleared before the enrolment hook runs, since clearing afterwards would wipe what the
        // hook writes.
        packet.ClearData();
        packet.ClearData2();
        if (account != nullptr && services_.writeTotpEnrolment) {
            services_.writeTotpEnrolment(packet, *account);
        }
        return true;
    }
    if (dynamic_cast<const ETwoFactorBadCode*>(&e) != nullptr) {
        packet.dwResult = rcTwoFactorBadCode;
        packet.SetText(e.what());
        // "-1": the client may ask to be remembered on this device.
        const auto storage = ServerSettings();
        // Without settings, or with an expiry of 0 or less, the client gets "0".
        const bool tokens = storage != nullptr && storage->TwoFactorTokenExpiry > 0;
        packet.SetDataText(tokens ? "-1" : "0");
        if (!keepData2) {
            packet.ClearData2();
        }
        return true;
    }
    const bool registration = dynamic_cast<const ETwoFactorFido2Registration*>(&e) != nullptr;
    if (registration || dynamic_cast<const ETwoFactorFido2Assertion*>(&e) != nullptr) {
        // Set before the account call below, so that a failure there can still replace the result.
        packet.dwResult = registration ? rcTwoFactorFido2Registration : rcTwoFactorFido2Assertion;
        packet.SetText(e.what());
        packet.ClearData();
        packet.ClearData2();
        if (account != nullptr) {
            // Failures turn the reply into result 9 with their message.
            registration ? account->StartFido2Registration(packet)
                         : account->StartFido2Assertion(packet);
        }
        return true;
    }
    return false;
}

void SignInRoads::Failed(TCVContext& context, TCSDataPacket& packet, std::string_view message,
                         const SignInFailure& failure) const {
    const std::string peer = context.PeerAddress;
    packet.dwResult = rcFailed;
    packet.SetText(message);
    packet.ClearData();
    packet.ClearData2();
    if (failure.tellBlockList) {
        // Called without a test because the constructor guarantees this hook.
        services_.loginFailed(peer);
    }
    AuditEvent event;
    event.user = failure.userName;
    event.address = peer;
    event.facility = kFacilitySecurity;
    event.severity = kSeverityError;
    event.eventId = failure.controlPanel ? kEventLogOnServerManager : kEventLogOnClient;
    event.objectId = failure.objectId;
    event.reason = message;
    audit_.SysLog(event);
    if (services_.raiseAlerts) {
        services_.raiseAlerts(failure.controlPanel ? SignInAlert::FailedConnectAdmin
                                                   : SignInAlert::FailedConnectClient,
                              failure.account,
                              LoginMessage(peer, failure.userName, failure.description));
    }
}

// A reply that cannot be sent overrides keepOpen, so the connection is dropped even when the
// caller wanted to keep it.
void SignInRoads::Finish(TCVContext& context, TCSDataPacket& packet, bool keepOpen,
                         std::string_view handler) const noexcept {
    try {
        SendReply(context, packet);
    } catch (const std::exception& e) {
        DebugLog(handler, e.what());
        keepOpen = false;
    }
    if (!keepOpen) {
        DropConnection(context, false, log_);
    }
}

void SignInRoads::DebugLog(std::string_view handler, std::string_view message) const noexcept {
    if (log_ == nullptr) {
        return;
    }
    // Building the text can throw as well, so it sits inside the try; an exception leaving this
    // noexcept method would end the program.
    try {
        log_->DebugLog("TdmServer." + std::string(handler) + ": " + std::string(message));
    } catch (...) {
        // Logging must not end a sign-in.
    }
}

}  // namespace cv
