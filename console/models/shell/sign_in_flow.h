#pragma once
// Connecting and signing in: the hello and its version gate, the four ways
// to prove who the administrator is, and the second factors. Every attempt
// runs on a new connection; a second factor the server asks for is answered
// through the prompts and then a whole new attempt starts with it, until
// the server signs the administrator in, refuses, or the user cancels.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/oidc/http_client.h"
#include "console/client/console_client.h"
#include "platform/secure.h"

namespace cv {

class GssLayer;
class MachineSettingsStore;
class SignInBrowser;
class TOidcConnector;
class TSettingsContainer;
class WebAuthnPlatform;

// How the administrator proves who they are.
enum TLoginMode : int {
    lmSingleSignOn = 0,
    lmStandard = 1,
    lmEntraId = 2,
    lmOidc = 3,
};

// The hint after a failed secure connection, in the console's language.
std::string BadSslText();
// The failure of an identity provider sign-in that is not set up.
std::string OidcInitFailedText();
inline constexpr std::string_view kMinServerVersion = "18.0.0";

// The server is older than this console supports.
std::string ServerTooOldText(std::string_view minimum);
// This console is older than the server accepts.
std::string ConsoleTooOldText(std::string_view minimum);

// The questions a sign-in asks the user; the dialogs implement them.
// A prompt that cannot ask declines: each question's body answers no (or
// cancel) and a notice's shows nothing, so a stand-in overrides only what
// its test meets.
class SignInPrompts {
  public:
    virtual ~SignInPrompts() = default;
    // The one-time code; trust starts as the offer (when trustOffered) and
    // comes back as the user's choice. False when cancelled.
    virtual bool ShowTwoFactorCodeDialog(const std::string& /*prompt*/, bool /*trustOffered*/,
                                         std::string& /*code*/, bool& /*trust*/) {
        return false;
    }
    // The enrolment: the QR image (PNG) and the secret in text, and the
    // code that confirms it (may be empty). False when cancelled.
    virtual bool ShowTwoFactorActivateDialog(std::span<const std::uint8_t> /*png*/,
                                             const std::string& /*secret*/, std::string& /*code*/) {
        return false;
    }
    // A failed sign-in.
    virtual void ShowWarning(const std::string& /*text*/) {}
    // A server that could not be reached: the text in plain words, the
    // library's own text as details.
    virtual void ShowProblem(const std::string& text, const std::string& details) {
        ShowWarning(text + "\n\n" + details);
    }
};

// The console's own security-key ceremonies, for a desktop without a
// platform passkey service. Empty when the ceremony ended without an
// answer; the sign-in then ends without a message.
class SecurityKeyWizard {
  public:
    virtual ~SecurityKeyWizard() = default;
    virtual std::optional<std::string> RunFido2Registration(
        std::span<const std::uint8_t> options) = 0;
    virtual std::optional<std::string> RunFido2Assertion(std::span<const std::uint8_t> options) = 0;
};

// What the console says about itself in every sign-in.
struct ClientIdentity {
    // The random token of this installation that a trusted device presents.
    std::string deviceToken;
    // The computer's short name.
    std::string description;
    // not translated: the platform's name the server records
    std::string platform = "Linux";
    // "major.minor.release".
    std::string version;
};

struct SignInSettings {
    int loginMode = lmStandard;
    // The port when the port text is not a number.
    std::uint16_t defaultPort = 5033;
    ClientIdentity identity;
    // The single sign-on name; empty: the desktop user's.
    std::string logonName;
    // OpenID Connect: the provider (by id, from the server's list).
    std::string oidcId;
    // Entra ID: the tenant ("organizations" when empty), the console's
    // registered application and the identity platform's address.
    std::string azureTenant;
    std::string entraClientId;
    std::string entraAuthority;
    // Where the identity providers' documents are cached (0700); empty: no cache.
    std::filesystem::path oidcFolder;
    HttpOptions http;
    // How long the browser sign-in may take.
    std::chrono::seconds browserTimeout{300};
    // Where the certificates the user trusted are kept per server; none:
    // only for this run.
    const MachineSettingsStore* knownServers = nullptr;
};

// What a sign-in through an identity provider learned, for the settings.
struct SignedInIdentity {
    std::string name;
    std::string userId;
    std::string tenant;
};

// This installation as it introduces itself: its trusted-device token (made
// on first use; the caller saves the settings), the computer's short name
// and the program's version.
ClientIdentity ThisConsole(TSettingsContainer& settings);
// Keeps who signed in through an identity provider in the settings, for the
// next sign-in card. Nothing secret is kept.
void RememberIdentity(TSettingsContainer& settings, int loginMode,
                      const SignedInIdentity& identity);

// The token an OpenID Connect sign-in hands the server: the ID token when
// the provider was asked for one or gave one, else the access token when a
// code was asked for or one came, else none.
const SecureString& ChooseOidcToken(std::uint8_t responseTypes, const SecureString& idToken,
                                    const SecureString& accessToken);

class SignInFlow {
  public:
    SignInFlow(ConsoleClient& client, ConsoleSession& session, SignInPrompts& prompts,
               CertificatePrompt& certificates, WebAuthnPlatform& webauthn,
               SecurityKeyWizard& wizard, SignInBrowser& browser);
    ~SignInFlow();
    SignInFlow(const SignInFlow&) = delete;
    SignInFlow& operator=(const SignInFlow&) = delete;

    SignInSettings& Settings() noexcept { return settings_; }
    // The server's authority. The certificates the user confirmed are kept
    // per server (host and port): for this run, and in the known servers'
    // settings when there are such.
    TrustSettings& Trust() noexcept { return trust_; }
    // The fingerprint confirmed for the server; empty when none was.
    std::string KnownFingerprint(std::string_view server, std::uint16_t port) const;

    // Signs in and loads everything; false when it failed (after the
    // warning) or was cancelled. The password is wiped in every case.
    bool ProcessLogin(std::string_view server, std::string_view port, std::string_view user,
                      SecureString& password, std::string code = {}, bool trustDevice = true);
    // The identity providers the server offers, read into the session
    // without signing in; false on any failure, which shows nothing.
    bool GetOidcProviders(std::string_view server, std::string_view port);

    // The client information of a sign-in request (JSON text).
    SecureString GetClientInfo(std::string_view code, bool trust) const;

    // What answers a server's security-key request when the desktop has no
    // platform passkey service.
    SecurityKeyWizard& KeyWizard() noexcept { return wizard_; }

    // The security library single sign-on runs over (the system's by default).
    void SetGssLayer(GssLayer& layer) noexcept { gss_ = &layer; }

    // After a sign-in through an identity provider.
    const SignedInIdentity& Identity() const noexcept { return identity_; }
    // Single sign-on exchanges in the last attempt (first step included).
    int SspiRounds() const noexcept { return sspiRounds_; }

  private:
    // One attempt on a new connection; raises on failure.
    void Attempt(std::string_view server, std::string_view port, std::string_view user,
                 const SecureString& password, std::string_view code, bool trust);
    void Open(std::string_view server, std::string_view port);
    void ProcessServerQuery(std::string_view helloText);
    void SingleSignOn(std::string_view code, bool trust);
    void EntraSignIn(std::string_view code, bool trust);
    void OidcSignIn(std::string_view code, bool trust);
    // LoadConfig, with the cached documents dropped when it fails.
    void LoadConnectorConfig(TOidcConnector& connector);

    ConsoleClient& client_;
    ConsoleSession& session_;
    SignInPrompts& prompts_;
    CertificatePrompt& certificates_;
    WebAuthnPlatform& webauthn_;
    SecurityKeyWizard& wizard_;
    SignInBrowser& browser_;
    GssLayer* gss_;
    SignInSettings settings_;
    TrustSettings trust_;
    // Confirmed in this run, by KnownServerName.
    std::map<std::string, std::string> confirmed_;
    SignedInIdentity identity_;
    int sspiPackage_ = 1;
    std::string sspiTarget_;
    int sspiRounds_ = 0;
};

}  // namespace cv
