/*
 * Turns a client's proof of identity into an access token and checks that token on later requests.
 * Login reads the inputs, authenticates by password or identity token, applies the address and
 * second-factor checks, then issues a token and stores it on the account. AuthorizeApiRequest and
 * Logout both go through Verify, which resolves a request to its user and binds the connection to
 * that user. The account's stored token, address and last activity are the state these paths
 * share; they are read and written under the account's lock, while the storage's lock is held just
 * for short lookups and copies.
 */
#include "server/rest/rest_auth.h"

#include <openssl/crypto.h>

#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/outside_json.h"
#include "common/passfile/passfile.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/file_utils.h"
#include "server/core/ip_checker.h"
#include "server/core/server_log.h"
#include "server/core/text_store.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/sign_in_factors.h"
#include "server/handlers/signin.h"
#include "server/handlers/token_login.h"
#include "server/handlers/two_factor.h"
#include "server/rest/rest_errors.h"
#include "server/rest/tdm_rest.h"
#include "server/store/alerts.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

constexpr int kAuthSignInFacility = 4;
constexpr std::uint16_t kAuthEventSignIn = 101;
constexpr std::uint16_t kAuthEventSignOut = 102;
// TDateTime counts in days. The floating divisor keeps the fraction: 43200 seconds would give 0.5,
// where an integer division would give 0.
constexpr TDateTime kAuthIdleDays = kRestTokenSeconds / 86400.0;

std::string_view View(const SecureString& text) {
    return {text.data(), text.size()};
}

// The lengths must match first, because CRYPTO_memcmp reads the same number of bytes from both
// sides. Its running time does not depend on where the contents differ, so response times do not
// tell how much of a guessed token was right.
bool SameSecret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Yields the text after the seven characters of the scheme, so "bearer abc" gives "abc". Another
// scheme or a shorter header gives an empty string, not an error; Verify then hands that empty
// token to the token check.
std::string BearerToken(std::string_view header) {
    constexpr std::string_view kScheme = "bearer ";
    if (header.size() < kScheme.size() || !SameText(header.substr(0, kScheme.size()), kScheme)) {
        return {};
    }
    return std::string(TrimText(header.substr(kScheme.size())));
}

}  // namespace

// A non-empty body decides alone: the headers are not consulted even when it fails to parse or
// lacks a member. Bad input is not reported here but shows up as empty fields.
SignInInputs ReadSignInInputs(const RestRequest& request) {
    SignInInputs inputs;
    // Generic because the targets are both std::string and SecureString.
    const auto assign = [](auto& target, std::string_view value) {
        target.assign(value.begin(), value.end());
    };
    if (!request.body.empty()) {
        nlohmann::json body;
        try {
            body = ParseOutsideJson(request.body);
        } catch (const nlohmann::json::exception&) {
            return inputs;
        }
        if (!body.is_object()) {
            return inputs;
        }
        // The returned view points into the parsed body, so it has to be copied before that string
        // is wiped or the body goes out of scope.
        const auto text = [&](const char* key) -> std::string_view {
            const auto found = body.find(key);
            return found != body.end() && found->is_string()
                       ? std::string_view(found->get_ref<const std::string&>())
                       : std::string_view();
        };
        assign(inputs.user, text("user"));
        assign(inputs.pass, text("pass"));
        assign(inputs.idToken, text("id_token"));
        assign(inputs.idp, text("idp"));
        assign(inputs.code, text("tfacode"));
        // Wipes the parsed password through a mutable reference. This has to follow the
        // assignments above, which copy from these same bytes.
        if (auto found = body.find("pass"); found != body.end() && found->is_string()) {
            auto& value = found->get_ref<std::string&>();
            SecureZero(value.data(), value.size());
        }
        return inputs;
    }
    assign(inputs.user, request.Header("user"));
    assign(inputs.pass, request.Header("pass"));
    assign(inputs.idToken, request.Header("id_token"));
    assign(inputs.idp, request.Header("idp"));
    assign(inputs.code, request.Header("tfacode"));
    return inputs;
}

RestAuth::RestAuth(HandlerEnv& env, TSignIn& signIn, TSignInFactors& factors, TdmREST& rest)
    : env_(env), signIn_(signIn), factors_(factors), rest_(rest) {}

// The clock gives local time, which is shifted to UTC before the conversion. Issuing, verifying
// and revoking tokens all use this value, so their times stay comparable.
std::int64_t RestAuth::UnixNow() const {
    return DateTimeToUnix(LocalToUTC(env_.clock.Now()));
}

// Returns a copy, so the storage's lock is released before the caller works with the secret or
// locks an account.
SecureString RestAuth::Secret() const {
    const auto storage = env_.data.Storage();
    const std::shared_lock lock(*storage);
    return storage->JWTSecret;
}

// Holds the user's lock just while building the URI; the image is drawn and written without it. A
// standard exception ends in a debug log entry and an empty path, so Login still answers that the
// second factor is not activated, with an empty message.
std::string RestAuth::MakeTotpQrImage(TCRVUserObject& user) {
    try {
        SecureString uri;
        {
            const std::lock_guard lock(user);
            uri = TTwoFactorCheck::EnrolmentUri(user.Name(), user.TwoFactorSecret());
        }
        std::vector<std::uint8_t> png = GenerateQRCodePng(View(uri));
        std::string path;
        try {
            path = rest_.AddTempImage(png);
        } catch (...) {
            // The image is wiped on failure too, before the outer handler turns the exception into
            // an empty path.
            SecureZero(png.data(), png.size());
            throw;
        }
        // The image encodes the secret.
        SecureZero(png.data(), png.size());
        return path;
    } catch (const std::exception& e) {
        env_.log.DebugLog(std::string("TdmREST.MakeTotpQrImage: ") + e.what());
        return {};
    }
}

// The order of the checks matters: identity, super administrator, address, second factor, and then
// the token. The account is not marked connected here until all have passed. Two-factor answers
// leave through their own handlers unchanged; other standard exceptions are recorded and become
// ECVNotAuthorized.
void RestAuth::Login(RestConnection& connection, const RestRequest& request,
                     RestResponse& response) {
    SignInInputs inputs = ReadSignInInputs(request);
    const std::string& peer = request.remoteAddress;
    // Declared outside the try block so that the failure handler can still read what was learned
    // before the exception.
    TSignInAttempt attempt;
    attempt.peerAddress = peer;
    attempt.userName = inputs.user;
    std::shared_ptr<TCRVUserObject> account;
    TAuthenticationType authType = atPasswordOnly;
    try {
        const auto storage = env_.data.Storage();
        if (!inputs.idToken.empty()) {
            {
                // A non-empty idp selects OpenID Connect, an empty one Azure, and each has its own
                // switch in the settings. The lock ends with this block, before the token is
                // examined.
                const std::shared_lock lock(*storage);
                const bool oidc = !inputs.idp.empty();
                if (oidc && !storage->UseOidcTokens) {
                    throw Exception(env_.texts.Text("IDS_592"));
                }
                if (!oidc && !storage->UseAzureTokens) {
                    throw Exception(env_.texts.Text("IDS_448"));
                }
            }
            TokenLogin* tokens = factors_.Tokens();
            if (tokens == nullptr) {
                RaiseOSError(kErrLogonFailure);
            }
            if (!inputs.idp.empty()) {
                attempt.objectId = inputs.idp;
                account = tokens->AuthenticateUserOidc(nullptr, inputs.idp, View(inputs.idToken),
                                                       false, &attempt.candidate);
                authType = atOidc;
            } else {
                account = tokens->AuthenticateUserAzure(nullptr, View(inputs.idToken), true, false,
                                                        &attempt.candidate);
                authType = atAzure;
            }
            const std::lock_guard lock(*account);
            // The token itself never goes into a record: the account's name does.
            attempt.userName = account->Name();
            if (account->Disabled()) {
                RaiseOSError(kErrAccountDisabled);
            }
        } else {
            account = signIn_.AuthenticateUser(attempt, inputs.user, View(inputs.pass), false);
        }
        if (!account) {
            RaiseOSError(kErrLogonFailure);
        }
        {
            const std::lock_guard lock(*account);
            // Correct credentials do not help here: the refusal goes to the general handler and is
            // recorded as a failed sign-in.
            if (account->IsSuperAdmin()) {
                throw Exception(env_.texts.Text("strRSP_NO_ADMIN"));
            }
        }
        signIn_.CheckUserIP(peer, *account);
        // Copied under the lock, so the code check works on a consistent set of settings without
        // holding up the storage.
        TTwoFactorSettings settings;
        {
            const std::shared_lock lock(*storage);
            settings = TTwoFactorSettings::From(*storage);
        }
        try {
            factors_.TwoFactor().CheckTwoFA(*account, settings, {}, View(inputs.code), {}, false,
                                            peer);
        } catch (const ETwoFactorWrongCode& e) {
            // A wrong code counts like a wrong password, so codes cannot be
            // tried at leisure; at the account's limit this raises.
            signIn_.CountFailedAttempt(attempt, *account);
            // The outer handler for ECVTwoFactorCodeRequired only rethrows, so the address's
            // failure is counted here. If CountFailedAttempt raises another standard exception,
            // this line is skipped and the general handler below does the counting.
            env_.ipChecker.LoginFailed(peer);
            throw ECVTwoFactorCodeRequired(e.what());
        } catch (const ETwoFactorBadCode& e) {
            // Gives the client the same answer as a wrong code but counts no failed attempt here.
            throw ECVTwoFactorCodeRequired(e.what());
        } catch (const ETwoFactorNotActivated&) {
            throw ECVTwoFactorNotActivated(MakeTotpQrImage(*account));
        }

        std::string id;
        std::string token;
        // The secret is read before the account is locked: the storage's
        // lock comes first wherever both are held.
        const SecureString secret = Secret();
        {
            const std::lock_guard lock(*account);
            id = account->ID();
            // Verify later compares requests with these values: the token and address for the
            // header pair, the last activity for the idle limit. Setting them under one lock keeps
            // a parallel request from seeing the new token with the old address.
            token = RestTokens::Issue(id, View(secret), UnixNow());
            account->SetConnected(true);
            account->SetControlPanel(false);
            account->SetCurrentIP(peer);
            account->SetFailedAttempts(0);
            account->SetAuthType(authType);
            account->SetAccessToken(token);
            account->SetLastActivity(env_.clock.Now());
        }
        connection.client = account;
        connection.userName = attempt.userName;
        const nlohmann::ordered_json answer = {
            {"value", token}, {"access_token", token}, {"client_id", id}};
        // The replace handler substitutes invalid UTF-8, where the default one would throw after
        // the account was already marked connected.
        response.body =
            answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        response.SetHeader("access_token", token);
        response.SetHeader("client_id", id);
        // Has to come after the body and headers are filled, because they are built from this
        // string.
        SecureZero(token.data(), token.size());
        env_.audit.SysLog({.user = attempt.userName,
                           .address = peer,
                           .facility = kAuthSignInFacility,
                           .severity = 6,
                           .eventId = kAuthEventSignIn});
        env_.alerts.EnumAlerts(account.get(), taConnectUser,
                               "Web Client logged in (IP: " + peer + ")");
    } catch (const ECVTwoFactorCodeRequired&) {
        // A request for a code bypasses the failure record, the address count and the alert below.
        throw;
    } catch (const ECVTwoFactorNotActivated&) {
        throw;
    } catch (const std::exception& e) {
        env_.ipChecker.LoginFailed(peer);
        env_.audit.SysLog({.user = attempt.userName,
                           .address = peer,
                           .facility = kAuthSignInFacility,
                           .severity = 3,
                           .eventId = kAuthEventSignIn,
                           .objectId = attempt.objectId,
                           .reason = e.what()});
        if (connection.client) {
            const std::lock_guard lock(*connection.client);
            connection.client->SetCurrentIP(peer);
        }
        env_.alerts.EnumAlerts(attempt.candidate.get(), taFailedConnectClient, e.what());
        throw ECVNotAuthorized(e.what());
    }
}

// Authorises first, so a request without a valid token ends in ECVNotAuthorized before anything is
// revoked. The second Verify supplies the claims, which AuthorizeApiRequest does not return.
void RestAuth::Logout(RestConnection& connection, const RestRequest& request,
                      RestResponse& response) {
    AuthorizeApiRequest(connection, request);
    // Written before the connection is cleared, as the user's name comes from there.
    env_.audit.SysLog({.user = connection.userName,
                       .address = request.remoteAddress,
                       .facility = 1,
                       .severity = 6,
                       .eventId = kAuthEventSignOut});
    try {
        const Verified verified = Verify(connection, request);
        tokens_.Revoke(verified.claims, UnixNow());
        {
            const std::lock_guard lock(*verified.user);
            verified.user->SetConnected(false);
            // With no stored token, the header pair fails in Verify with "Authentication
            // required."
            verified.user->SetAccessToken({});
        }
    } catch (const std::exception&) {
        // Authorised a moment ago: nothing left to undo.
    }
    // Runs even when the block above raised a standard exception, so the connection stops acting
    // for the user either way.
    connection.client.reset();
    connection.userName.clear();
    response.status = 200;
    response.body.clear();
}

void RestAuth::SendOidcProviders(RestResponse& response) {
    const auto storage = env_.data.Storage();
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    {
        // The lock covers just the filling of the JSON object; serialising works on that local
        // object.
        const std::shared_lock lock(*storage);
        storage->OidcProviders().SaveToJSON(answer);
    }
    response.body = answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Finds the user in one of two ways, then applies the same account checks to both. A non-empty
// authorization header selects the first way, and the header pair is then not tried as a fallback.
// The connection is bound at the very end, so a failed call leaves it as it was.
RestAuth::Verified RestAuth::Verify(RestConnection& connection, const RestRequest& request) {
    const auto storage = env_.data.Storage();
    const SecureString secret = Secret();
    const std::int64_t now = UnixNow();
    Verified result;
    std::string carried;
    const std::string_view authorization = request.Header("authorization");
    if (!authorization.empty()) {
        carried = BearerToken(authorization);
        result.claims = tokens_.Verify(carried, View(secret), now);
        {
            const std::shared_lock lock(*storage);
            // The subject serves as the user's ID, so the lookup has to wait until the token has
            // been verified.
            result.user = storage->Users().FindByID(result.claims.subject);
        }
        if (!result.user) {
            throw Exception("Invalid client_id");
        }
    } else {
        const std::string_view clientId = request.Header("client_id");
        const std::string_view accessToken = request.Header("access_token");
        if (clientId.empty()) {
            throw Exception("client_id required.");
        }
        if (accessToken.empty()) {
            throw Exception("access_token required.");
        }
        {
            const std::shared_lock lock(*storage);
            result.user = storage->Users().FindByID(clientId);
        }
        if (!result.user) {
            throw Exception("Invalid client_id");
        }
        std::string stored;
        std::string currentIP;
        {
            // Copied under the lock and compared after its release, since a Login or Logout on
            // another connection may change both values.
            const std::lock_guard lock(*result.user);
            stored = std::string(result.user->AccessToken());
            currentIP = result.user->CurrentIP();
        }
        if (stored.empty()) {
            throw Exception("Authentication required.");
        }
        const bool same = SameSecret(stored, accessToken);
        // Wiped before the result is examined, so the rejecting path is covered too.
        SecureZero(stored.data(), stored.size());
        if (!same) {
            throw Exception("Invalid access token.");
        }
        // Ties the pair to the address recorded at sign-in; a client whose address has changed
        // must sign in again.
        if (!SameText(request.remoteAddress, currentIP)) {
            throw Exception("Invalid Peer Address.");
        }
        carried = std::string(accessToken);
        // Matching the stored text is not enough: the token is also checked against the secret and
        // the current time, and its subject must be the given client_id.
        result.claims = tokens_.Verify(carried, View(secret), now);
        if (!SameText(result.claims.subject, clientId)) {
            throw Exception("Invalid access token.");
        }
    }
    SecureZero(carried.data(), carried.size());
    bool disabled = false;
    TDateTime lastActivity = 0;
    std::string name;
    {
        const std::lock_guard lock(*result.user);
        disabled = result.user->Disabled();
        lastActivity = result.user->LastActivity();
        name = result.user->Name();
    }
    if (disabled) {
        throw Exception(SysErrorMessage(kErrAccountDisabled));
    }
    // Both sides are in days, and a request exactly at the limit still passes. This method does
    // not renew the last activity; NoteActivity does.
    if (env_.clock.Now() > lastActivity + kAuthIdleDays) {
        throw Exception("Access token expired.");
    }
    // While the user stays the same, the name that Login recorded is kept.
    if (!connection.client || connection.client != result.user) {
        connection.client = result.user;
        connection.userName = name;
    }
    return result;
}

// On failure the connection forgets its client, so a reused connection cannot go on acting for an
// earlier request's user. The cause is appended to the message, for example "Authorization request
// failed. client_id=7; access_token=; Invalid client_id".
void RestAuth::AuthorizeApiRequest(RestConnection& connection, const RestRequest& request) {
    try {
        Verify(connection, request);
    } catch (const std::exception& e) {
        connection.client.reset();
        connection.userName.clear();
        // The carried token is never repeated: answers pass through proxies
        // and their logs.
        const std::string clientId = request.HasHeader("authorization")
                                         ? std::string()
                                         : std::string(request.Header("client_id"));
        throw ECVNotAuthorized("Authorization request failed. client_id=" + clientId +
                               "; access_token=; " + e.what());
    }
}

// Does nothing for a connection without a client, such as one whose authorisation has just failed.
void RestAuth::NoteActivity(const RestConnection& connection) const {
    if (!connection.client) {
        return;
    }
    const std::lock_guard lock(*connection.client);
    connection.client->SetLastActivity(env_.clock.Now());
}

}  // namespace cv
