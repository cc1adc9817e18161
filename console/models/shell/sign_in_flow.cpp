/*
 * Signs the console in to a server by password, single sign-on, Entra ID or an OpenID Connect
 * provider. One attempt connects, checks the versions in the server's hello, runs the chosen mode
 * and loads the account's data; it reports failure by throwing. The outer loop reads the server's
 * result code from the shared session, asks for a second factor if one is wanted, and starts a
 * whole new attempt with the answer. Because a disconnect empties session data, whatever a prompt
 * needs is copied out first. Confirmed certificate fingerprints are kept in memory and, where
 * possible, in the settings store, so that later connections can pin them.
 */
#include "console/models/shell/sign_in_flow.h"

#include <algorithm>
#include <thread>

#include "common/model/gss_layer.h"
#include "common/model/sspi_authenticator.h"
#include "common/oidc/oidc_connector.h"
#include "common/oidc/sign_in_window.h"
#include "common/wire/client_description.h"
#include "common/wire/result_codes.h"
#include "common/wire/server_hello.h"
#include "console/client/server_requests.h"
#include "console/client/sign_in_requests.h"
#include "console/models/common/console_env.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/connection_problem.h"
#include "console/models/shell/console_settings.h"
#include "console/models/shell/program_options.h"
#include "console/models/shell/webauthn_bridge.h"
#include "platform/numformat.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "platform/user_desktop.h"

namespace cv {

namespace {

// The time a server has to accept the connection.
constexpr std::chrono::milliseconds kConnectTimeout{20000};

// A server that keeps asking for more tokens is not completing Kerberos or
// Negotiate; those finish in two or three exchanges.
constexpr int kMaxSspiRounds = 16;

// The password the caller passed in is overwritten however the sign-in ends.
struct WipeOnExit {
    // A reference, so that the caller's own string is overwritten and not a copy.
    SecureString& text;
    ~WipeOnExit() {
        // Filled before it is cleared, because clear only resets the length and leaves the
        // characters in the buffer.
        std::fill(text.begin(), text.end(), '\0');
        text.clear();
    }
};

// Accepts 1 to 65535; "0", "70000" and a text that is no number give the fallback.
std::uint16_t PortOf(std::string_view text, std::uint16_t fallback) {
    std::int64_t number = 0;
    if (TryStrToInt64(text, number) && number > 0 && number <= 0xFFFF) {
        return static_cast<std::uint16_t>(number);
    }
    return fallback;
}

// Gives the first token when no server token has been set yet; in later rounds SetServerContext
// must come first.
SecureBytes NextClientToken(TSSPIAuthenticator& authenticator) {
    MemoryStream token;
    authenticator.GetClientContext(token);
    return SecureBytes(token.Bytes().begin(), token.Bytes().end());
}

// An empty path means no file was set. The error_code overload keeps a failed removal from
// replacing the error that the caller is about to throw.
void RemoveIfPresent(const std::filesystem::path& file) {
    if (!file.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

}  // namespace

std::string BadSslText() {
    return ConsoleText("signBadSsl");
}

std::string OidcInitFailedText() {
    return ConsoleText("signOidcInitFailed");
}

std::string ServerTooOldText(std::string_view minimum) {
    return ConsoleTextWith("signServerTooOld", minimum);
}

std::string ConsoleTooOldText(std::string_view minimum) {
    return ConsoleTextWith("signConsoleTooOld", minimum);
}

// The version given here is what ProcessServerQuery compares with the oldest console the server
// accepts. The platform keeps the default of ClientIdentity.
ClientIdentity ThisConsole(TSettingsContainer& settings) {
    ClientIdentity me;
    me.deviceToken = settings.TrustedDeviceToken();
    me.description = GetLocalComputerName();
    me.version = GetExeVersionString();
    return me;
}

// Modes other than these two leave the remembered identities as they are. Only Entra ID has a
// tenant to keep.
void RememberIdentity(TSettingsContainer& settings, int loginMode,
                      const SignedInIdentity& identity) {
    if (loginMode == lmEntraId) {
        settings.AzureName = identity.name;
        settings.AzureUserId = identity.userId;
        settings.AzureTenant = identity.tenant;
    } else if (loginMode == lmOidc) {
        settings.OidcUserName = identity.name;
        settings.OidcUserId = identity.userId;
    }
}

SignInFlow::SignInFlow(ConsoleClient& client, ConsoleSession& session, SignInPrompts& prompts,
                       CertificatePrompt& certificates, WebAuthnPlatform& webauthn,
                       SecurityKeyWizard& wizard, SignInBrowser& browser)
    : client_(client),
      session_(session),
      prompts_(prompts),
      certificates_(certificates),
      webauthn_(webauthn),
      wizard_(wizard),
      browser_(browser),
      gss_(&SystemGssLayer()) {}

SignInFlow::~SignInFlow() = default;

// Packs the second-factor code and the trust choice together with the device token and the
// console's description, so a repeated attempt delivers the user's answer as part of the sign-in
// itself.
SecureString SignInFlow::GetClientInfo(std::string_view code, bool trust) const {
    const ClientIdentity& me = settings_.identity;
    return EncodeSignInDetails(
        {.token = SecureString(me.deviceToken.begin(), me.deviceToken.end()),
         .code = SecureString(code.begin(), code.end()),
         .trust = trust,
         .client = {
             .version = me.version, .platform = me.platform, .description = me.description}});
}

// True once signed in. False means that the user cancelled or that the problem has already been
// shown, so the caller need not report it again.
bool SignInFlow::ProcessLogin(std::string_view server, std::string_view port, std::string_view user,
                              SecureString& password, std::string code, bool trustDevice) {
    // Stands outside the loop because each new attempt uses the password again; wiping it per
    // attempt would leave the second one with an empty password.
    const WipeOnExit wipe{password};
    // Each second factor is answered by a whole new attempt; a loop rather
    // than a call into itself, so wrong codes do not deepen the stack.
    for (;;) {
        std::string message;
        std::string details;
        bool silent = false;
        try {
            Attempt(server, port, user, password, code, trustDevice);
            return true;
        } catch (const EAbort&) {
            // The server closed the connection, or the user ended the wait.
            silent = session_.abortRequested;
            // Shown only when the user did not ask for the abort. Resetting the result to rcOK
            // sends the switch to its default branch, so an earlier code cannot open a
            // second-factor prompt.
            message = BadSslText();
            session_.lastServerResult = rcOK;
        } catch (const EConnectionProblem& e) {
            message = e.what();
            details = e.Details();
        } catch (const std::exception& e) {
            message = e.what();
        }
        // What the prompts need, taken before the disconnect empties the session.
        const std::uint32_t result = session_.lastServerResult;
        const bool trustOffered = session_.trustDeviceOffered;
        // Activation data arrives in lastServerData, the security key request in startFido2. This
        // is a copy, as are the values around it, because the disconnect below comes before the
        // prompts.
        const SecureBytes serverData =
            result == rcTwoFactorNotActivated ? session_.lastServerData : session_.startFido2;
        const std::string secret = session_.lastServerResponse;
        session_.loggedIn = false;
        client_.ForceDisconnect();
        if (silent) {
            return false;
        }
        switch (result) {
            case rcTwoFactorBadCode: {
                std::string entered;
                // The choice starts out as the server's offer, and the dialog may change it.
                bool trust = trustOffered;
                if (!prompts_.ShowTwoFactorCodeDialog(message, trustOffered, entered, trust)) {
                    return false;
                }
                code = std::move(entered);
                // Both are needed: if the server did not offer trust, the device is not trusted
                // whatever the dialog returned.
                trustDevice = trustOffered && trust;
                continue;
            }
            case rcTwoFactorNotActivated: {
                std::string entered;
                // Passes on the server's data and response text, from which the user sets up the
                // second factor. The code entered goes out with the next attempt, without trusting
                // the device.
                if (!prompts_.ShowTwoFactorActivateDialog(serverData, secret, entered)) {
                    return false;
                }
                code = std::move(entered);
                trustDevice = false;
                continue;
            }
            case rcTwoFactorFido2Registration:
            case rcTwoFactorFido2Assertion: {
                const bool registration = result == rcTwoFactorFido2Registration;
                std::optional<std::string> answer;
                try {
                    // The platform's own WebAuthn support is preferred and the wizard is the
                    // fallback. Either one yields a text that travels in the place of a typed
                    // code.
                    if (webauthn_.WebAuthnAvailable()) {
                        answer = registration ? WebAuthnMakeCredential(webauthn_, serverData)
                                              : WebAuthnGetAssertion(webauthn_, serverData);
                    } else {
                        answer = registration ? wizard_.RunFido2Registration(serverData)
                                              : wizard_.RunFido2Assertion(serverData);
                    }
                } catch (const std::exception& e) {
                    // A failed key operation ends the sign-in; there is no new attempt.
                    prompts_.ShowWarning(e.what());
                    return false;
                }
                // No answer means that the user gave up, so nothing more is shown.
                if (!answer) {
                    return false;
                }
                code = std::move(*answer);
                trustDevice = false;
                continue;
            }
            // Any other result ends the sign-in with one message. Only connection problems carry
            // details; an exception without text falls back to the general connection message.
            default:
                if (!details.empty()) {
                    prompts_.ShowProblem(message, details);
                } else {
                    prompts_.ShowWarning(message.empty() ? BadSslText() : message);
                }
                return false;
        }
    }
}

// Looks at this run's confirmations first, which also covers a fingerprint that could not be
// stored. Empty when neither place has one.
std::string SignInFlow::KnownFingerprint(std::string_view server, std::uint16_t port) const {
    if (const auto found = confirmed_.find(KnownServerName(server, port));
        found != confirmed_.end()) {
        return found->second;
    }
    if (settings_.knownServers != nullptr) {
        // An unreadable settings file only means asking again.
        try {
            return LoadServerFingerprint(*settings_.knownServers, server, port);
        } catch (const std::exception&) {
        }
    }
    return {};
}

// Connects without signing in. The address is checked before any network use, and a transport
// failure becomes an EConnectionProblem with a readable text and the technical message as details.
// Both ProcessLogin and GetOidcProviders connect through here.
void SignInFlow::Open(std::string_view server, std::string_view port) {
    if (const std::string problem = ServerAddressProblem(server); !problem.empty()) {
        throw EConnectionProblem(problem, {});
    }
    const std::uint16_t number = PortOf(port, settings_.defaultPort);
    // Must be set before Connect, which is the step it limits.
    client_.Transport().Limits().connect = kConnectTimeout;
    // Only the certificate confirmed for this server stands in for
    // verification; another one it shows is asked about as a change.
    TrustSettings trust = trust_;
    // Set on a local copy, so one server's pin does not stay in trust_ for the next server.
    trust.pinnedFingerprint = KnownFingerprint(server, number);
    try {
        client_.Connect(server, number, trust, certificates_);
    } catch (const ETransportError& e) {
        throw EConnectionProblem(ConnectionProblemText(e.Failure(), server, number), e.what());
    }
    const std::string& confirmed = client_.Transport().ConfirmedFingerprint();
    // Empty: this connection brought no confirmation to remember.
    if (confirmed.empty()) {
        return;
    }
    // Kept in memory before the store is tried. A second-factor retry reconnects at once and finds
    // the pin here even if saving fails.
    confirmed_[KnownServerName(server, number)] = confirmed;
    if (settings_.knownServers != nullptr) {
        // Not kept: the question comes again at the next start, nothing worse.
        try {
            SaveServerFingerprint(*settings_.knownServers, server, number, confirmed);
        } catch (const std::exception&) {
        }
    }
}

// Makes one complete try on a fresh connection. Normal return means signed in with the account's
// data loaded; every failure leaves as an exception, which ProcessLogin interprets along with
// lastServerResult.
void SignInFlow::Attempt(std::string_view server, std::string_view port, std::string_view user,
                         const SecureString& password, std::string_view code, bool trust) {
    // The old connection and the previous account's id and roles go first, so that a failed try
    // cannot leave them in the session.
    client_.ForceDisconnect();
    session_.loggedIn = false;
    session_.myId.clear();
    session_.SetRoles(0);
    session_.abortRequested = false;
    session_.connectionLost = false;
    // Only a reply of this attempt decides what follows its failure.
    session_.lastServerResult = rcOK;
    session_.lastServerResponse.clear();
    sspiRounds_ = 0;

    Open(server, port);
    // Has to come before the sign-in: it refuses unsuitable versions and supplies the package and
    // target that SingleSignOn uses.
    ProcessServerQuery(ServerQuery(client_));

    switch (settings_.loginMode) {
        case lmSingleSignOn:
            SingleSignOn(code, trust);
            break;
        case lmEntraId:
            EntraSignIn(code, trust);
            break;
        case lmOidc:
            OidcSignIn(code, trust);
            break;
        default:
            // The only mode that uses the password; the others ignore it.
            session_.SignedIn(PasswordSignIn(client_, GetClientInfo(code, trust), user, password));
            break;
    }
    // Reached only if the chosen mode did not throw. Should GetAllInfo then fail, ProcessLogin
    // sets the flag back to false.
    session_.loggedIn = true;
    client_.GetAllInfo();
}

// Each field of the hello is optional: a missing version skips its check, and a missing package or
// target keeps the value held before. Only an older version is refused; one equal to the minimum
// passes.
void SignInFlow::ProcessServerQuery(std::string_view helloText) {
    const ServerHello hello = DecodeServerHello(helloText);
    if (hello.serverVersion && CompareVersionStrings(*hello.serverVersion, kMinServerVersion) < 0) {
        throw Exception(ServerTooOldText(kMinServerVersion));
    }
    if (hello.minClientVersion &&
        CompareVersionStrings(settings_.identity.version, *hello.minClientVersion) < 0) {
        throw Exception(ConsoleTooOldText(*hello.minClientVersion));
    }
    if (hello.sspiPackage) {
        sspiPackage_ = *hello.sspiPackage;
    }
    if (hello.sspiTarget) {
        sspiTarget_ = *hello.sspiTarget;
    }
}

// Exchanges tokens until the server reports the step finished. The first message carries the user
// name and a token; the client details, with any second-factor code, go with the continuations.
void SignInFlow::SingleSignOn(std::string_view code, bool trust) {
    TSSPIAuthenticator authenticator(sspiPackage_, *gss_);
    authenticator.SetTarget(sspiTarget_);
    const std::string name = settings_.logonName.empty() ? GetLogonUserName() : settings_.logonName;
    sspiRounds_ = 1;
    SspiStep step = SspiSignIn(client_, name, NextClientToken(authenticator));
    while (!step.finished) {
        // Counts the tokens sent, the first included. After the 16th, a server that still wants
        // more gets an exception instead of a 17th.
        if (sspiRounds_ >= kMaxSspiRounds) {
            throw Exception(ConsoleText("signSspiEndless"));
        }
        // With at most 15 continuations these pauses add up to about 150 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        MemoryStream serverToken{std::span<const std::uint8_t>(step.serverToken)};
        // The server's token must be in place before NextClientToken, because the next client
        // token answers it.
        authenticator.SetServerContext(serverToken);
        ++sspiRounds_;
        step = SspiContinue(client_, GetClientInfo(code, trust), NextClientToken(authenticator));
    }
    session_.SignedIn(step.account);
    session_.loggedIn = true;
}

// When loading fails, both files are removed before the throw, so the next sign-in does not start
// from the same contents.
void SignInFlow::LoadConnectorConfig(TOidcConnector& connector) {
    if (!connector.LoadConfig()) {
        RemoveIfPresent(connector.ConfigFile);
        RemoveIfPresent(connector.PublicKeysFile);
        throw Exception(connector.LastError);
    }
}

// Signs in through the browser first and then hands the resulting token to the server. Each
// attempt makes a new connector, so a second-factor retry goes through Login again.
void SignInFlow::EntraSignIn(std::string_view code, bool trust) {
    if (settings_.entraAuthority.empty() || settings_.entraClientId.empty()) {
        throw Exception(OidcInitFailedText());
    }
    // Without a configured tenant the endpoint for any organization's accounts is used.
    const std::string tenant =
        settings_.azureTenant.empty() ? std::string("organizations") : settings_.azureTenant;
    // not translated: the connector's class name
    auto connector = MakeOidcConnector("Entra ID", settings_.http);
    std::string authority = settings_.entraAuthority;
    while (!authority.empty() && authority.back() == '/') {
        authority.pop_back();
    }
    connector->DiscoveryEndpoint =
        authority + "/" + tenant + "/v2.0/.well-known/openid-configuration";
    connector->ClientId = settings_.entraClientId;
    connector->Scopes = {"openid", "profile"};
    if (!settings_.oidcFolder.empty()) {
        // The files are kept per tenant, in lower case: "TenantA" gives "tenanta_config.json" and
        // "tenanta_keys.json".
        const std::string stem = LowerCaseAscii(tenant);
        connector->ConfigFile = settings_.oidcFolder / (stem + "_config.json");
        connector->PublicKeysFile = settings_.oidcFolder / (stem + "_keys.json");
    }
    LoadConnectorConfig(*connector);
    // The token is validated only after a successful login, and nothing is sent to the server
    // unless both succeed.
    if (!connector->Login(browser_, settings_.browserTimeout) || !connector->ValidateIdToken()) {
        throw Exception(connector->LastError);
    }
    // Set before the server answers, so it may be filled even though the sign-in is refused
    // afterwards.
    identity_ = {connector->UserName, connector->user_id, connector->tenant_id};
    // The cv:: is needed: inside the class the plain name finds this method and not the request
    // function.
    session_.SignedIn(cv::EntraSignIn(client_, GetClientInfo(code, trust), connector->user_id,
                                      connector->id_token));
}

// The provider must already be in the session's list, where it is looked up by the configured id.
void SignInFlow::OidcSignIn(std::string_view code, bool trust) {
    const auto provider = session_.signInProviders.FindById(settings_.oidcId);
    std::unique_ptr<TOidcConnector> connector;
    if (provider != nullptr) {
        connector = MakeOidcConnector(provider->FProviderName, settings_.http);
    }
    // Covers both an id that is not in the list and a provider name for which no connector can be
    // made.
    if (connector == nullptr) {
        throw Exception(OidcInitFailedText());
    }
    connector->Assign(*provider);
    if (!settings_.oidcFolder.empty()) {
        const std::string stem = LowerCaseAscii(provider->FDisplayName);
        connector->ConfigFile = settings_.oidcFolder / (stem + "_config.json");
        connector->PublicKeysFile = settings_.oidcFolder / (stem + "_keys.json");
    }
    LoadConnectorConfig(*connector);
    // Scopes the provider does not list would make it refuse the request.
    const auto& supported = connector->SupportedScopes();
    // An empty list says nothing about what is allowed, so all scopes stay. If the provider lists
    // "openid" and "email", a requested "profile" is dropped.
    if (!supported.empty()) {
        std::erase_if(connector->Scopes, [&](const std::string& scope) {
            return std::find(supported.begin(), supported.end(), scope) == supported.end();
        });
    }
    if (!connector->Login(browser_, settings_.browserTimeout) || !connector->ValidateTokens()) {
        throw Exception(connector->LastError);
    }
    identity_ = {connector->UserName, connector->user_id, {}};
    // Refers to a token inside the connector or to a static empty one; the connector lives until
    // the request has been made.
    const SecureString& token =
        ChooseOidcToken(connector->ResponseTypes, connector->id_token, connector->access_token);
    session_.SignedIn(cv::OidcSignIn(client_, GetClientInfo(code, trust), provider->FId, token));
}

// The ID token wins if it was requested or is present, even beside an access token. With only
// rtCode set and no ID token, the access token is returned. A requested ID token that is empty is
// still returned, as an empty text.
const SecureString& ChooseOidcToken(std::uint8_t responseTypes, const SecureString& idToken,
                                    const SecureString& accessToken) {
    // Static so that the returned reference stays valid after the call.
    static const SecureString none;
    if ((responseTypes & (1u << rtIdToken)) != 0 || !idToken.empty()) {
        return idToken;
    }
    if ((responseTypes & (1u << rtCode)) != 0 || !accessToken.empty()) {
        return accessToken;
    }
    return none;
}

// Fetches the provider list over a connection of its own, without signing in. Failure is reported
// only by the return value. A certificate confirmed here is remembered by Open, so the sign-in
// that follows can pin it.
bool SignInFlow::GetOidcProviders(std::string_view server, std::string_view port) {
    bool done = false;
    try {
        client_.ForceDisconnect();
        Open(server, port);
        GetSignInProviders(client_);
        done = true;
    } catch (const std::exception&) {
        done = false;
    }
    // Runs after success and failure alike, so the connection does not stay open without a
    // signed-in user.
    client_.ForceDisconnect();
    return done;
}

}  // namespace cv
