#pragma once
// The second factor of a sign-in: a code from an authenticator app, a code
// sent by e-mail, or a passkey, per account or by the server's default, and
// the trusted-device tokens that stand in for it for a while. Every sign-in
// road (password, single sign-on, identity tokens, REST) runs it once the
// first factor has been accepted.
//
// The exchange is stateless across connections: a refusal tells the client
// what is missing, the connection is closed, and the client signs in anew
// with the code, token or passkey response in the JSON text of its request.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "platform/secure.h"

namespace cv {

class TCRVUserObject;
class TCRVServerSettingsStorage;
class TextStore;
class RequestCommit;
struct HandlerEnv;
struct TCSDataPacket;

// The server-wide second-factor settings, copied for one check so that the
// settings object may be replaced meanwhile.
struct TTwoFactorSettings {
    bool Enabled = false;            // TwoFactorEnabled
    std::int32_t Mode = 0;           // TwoFactorMode (TServerTwoFactorMode)
    std::int32_t TokenExpiry = 480;  // TwoFactorTokenExpiry, hours; 0 or less: no trusted devices
    std::int32_t CodeExpiry = 10;    // TwoFactorCodeExpiry, minutes
    std::int32_t AuthDelta = 3;      // authenticator time steps accepted either side of now

    // The caller holds whatever lock guards the storage's settings.
    static TTwoFactorSettings From(const TCRVServerSettingsStorage& storage);
};

// The sign-in as the second factor sees it.
struct TTwoFactorSignIn {
    std::string_view Json;         // the request's text: the client's JSON object
    std::string_view PeerAddress;  // the connection's peer address
    bool ServerManager = false;    // the sign-in makes a console session
};

// Either the sign-in goes on (Passed), or the reply the client gets.
struct TTwoFactorOutcome {
    bool Passed = true;
    std::uint32_t Result = 0;  // rcTwoFactor... (or 9 when passkey options could not be made)
    std::string Text;
    SecureBytes Data;
    SecureBytes Data2;
    // A code was given and was wrong: the sign-in counts a failed attempt for
    // the peer address and for the account, as for a wrong password.
    bool FailedSignIn = false;

    // Result, text, data and data2 of the reply; nothing when Passed.
    void ApplyTo(TCSDataPacket& reply) const;
};

class TTwoFactorCheck {
  public:
    // Longest sign-in JSON text, in bytes.
    static constexpr std::size_t kMaxJsonSize = 0xFFFF;
    // Trusted-device tokens shorter than this are neither accepted nor
    // stored: the client makes them, and a short one could be guessed.
    static constexpr std::size_t kMinTokenLength = 16;
    // A sign-in without a code mails a new e-mail code only when none was
    // mailed to the account within this time; the earlier code stays valid.
    static constexpr std::chrono::seconds kCodeResendInterval{60};

    // The environment must outlive this object. Codes go out through its
    // alerts' mail queue, state changes mark its data modified, and the
    // time is its clock's.
    explicit TTwoFactorCheck(HandlerEnv& env);
    TTwoFactorCheck(const TTwoFactorCheck&) = delete;
    TTwoFactorCheck& operator=(const TTwoFactorCheck&) = delete;

    // The sign-in roads' entry: passes a console sign-in from the local
    // machine at once, else runs CheckLoginTwoFA and turns the second-factor
    // refusals into the client's reply. Every other failure (bad JSON, mail
    // or passkey failures, a lock time-out) raises and ends the sign-in as an
    // ordinary failed one.
    TTwoFactorOutcome CheckLogin(TCRVUserObject& account, const TTwoFactorSettings& settings,
                                 const TTwoFactorSignIn& signIn);

    // Reads "token", "code", "description" and "trust" from the sign-in JSON
    // and calls CheckTwoFA. A text above kMaxJsonSize raises error 24, one
    // that is not a JSON object error 12.
    // A passkey answer is accepted only from the peer address the ceremony
    // was started for.
    void CheckLoginTwoFA(TCRVUserObject& account, const TTwoFactorSettings& settings,
                         std::string_view json, std::string_view peer = {});

    // Returns when the second factor is satisfied or not needed; otherwise
    // raises ETwoFactorBadCode (code missing, or a code was mailed),
    // ETwoFactorWrongCode (code given and wrong), ETwoFactorNotActivated,
    // ETwoFactorFido2Registration, ETwoFactorFido2Assertion, or Exception.
    void CheckTwoFA(TCRVUserObject& account, const TTwoFactorSettings& settings,
                    std::string_view token, std::string_view code, std::string_view description,
                    bool trustDevice, std::string_view peer = {});

    // data := the PNG image of the account's enrolment URI, data2 := its
    // authenticator secret. A failure to make the image goes to the debug log
    // and leaves data empty.
    void WriteQRCode(TCRVUserObject& account, TCSDataPacket& reply) const;

    // "otpauth://totp/Corvane:<name>?secret=<secret>&issuer=Corvane", name and
    // secret percent-encoded (UTF-8 bytes outside A-Z a-z 0-9 - . _ ~).
    static SecureString EnrolmentUri(std::string_view name, std::string_view secret);

  private:
    TDateTime NowLocal() const;
    // CheckTwoFA under the account's monitor; sets modified when the
    // account's stored state changed, also when it then raises.
    void CheckFactor(TCRVUserObject& account, const TTwoFactorSettings& settings,
                     std::string_view token, std::string_view code, std::string_view description,
                     bool trustDevice, std::string_view peer, bool& modified);
    // Waits until the account's change is in the settings journal; false
    // when the disk refused it, and it was then taken back.
    bool MakeDurable(TCRVUserObject& account, RequestCommit& commit);
    // Each sets modified when the account's stored state changed, also when
    // it then raises.
    void CheckTotp(TCRVUserObject& account, const TTwoFactorSettings& settings,
                   std::string_view token, std::string_view code, std::string_view description,
                   bool trustDevice, bool& modified);
    void CheckEmail(TCRVUserObject& account, const TTwoFactorSettings& settings,
                    std::string_view token, std::string_view code, std::string_view description,
                    bool trustDevice, bool& modified);
    void CheckFido2(TCRVUserObject& account, std::string_view code, std::string_view peer,
                    bool& modified);
    // Adds or renews the device's token when asked and allowed; true when it did.
    bool TrustDevice(TCRVUserObject& account, const TTwoFactorSettings& settings,
                     std::string_view token, std::string_view description, bool trustDevice);
    void MailCode(TCRVUserObject& account, const TTwoFactorSettings& settings);

    HandlerEnv& env_;
    const TextStore& texts_;
    std::mutex mailedMutex_;
    std::map<std::string, TDateTime, std::less<>> mailedAt_;  // account ID -> last code mailed
};

}  // namespace cv
