/*
 * Signs in at the Microsoft identity platform and reads users, groups and the organization from
 * Microsoft Graph over HTTP. LoginAsUser and LoginAsApp fill the token members; the directory
 * reads then send access_token as a bearer token, so a sign-in comes before them. LoadConfig may
 * replace the default endpoints, while ValidateIdToken and ValidateAccessToken turn a checked
 * token into Me and tenant_id. Most operations report failure by false or null with the reason in
 * LastError, but GetMemberOf, GetMemberUsers and GetSubGroups let exceptions reach the caller.
 */
#include "common/oidc/graph_connector.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "common/oidc/jose.h"
#include "common/oidc/oidc_connector.h"
#include "common/oidc/sign_in_window.h"
#include "common/passfile/outside_json.h"
#include "platform/exceptions.h"
#include "platform/random.h"

namespace cv {

namespace {

// Tells a missing key from a null one: a missing key keeps what the field held, null empties it,
// and a value of another type, such as a number, leaves the field as it was. Callers that want no
// leftovers pass a fresh object.
void GraphText(const nlohmann::json& json, const char* key, std::string& field) {
    const auto it = json.find(key);
    if (it == json.end()) {
        return;
    }
    if (it->is_string()) {
        field = it->get<std::string>();
    } else if (it->is_null()) {
        field.clear();
    }
}

// Graph's failed answer: the status text when it has no body, else the body.
std::string GraphErrorText(const HttpResponse& answer) {
    if (answer.body.empty()) {
        return answer.StatusMessage();
    }
    // A body that is no JSON object, such as a gateway's HTML page, is of no use as a message, so
    // the status text and number stand in for it, ending for instance in "(502)".
    const nlohmann::json body = ParseOutsideJson(answer.body, JsonFailure::Discard);
    if (!body.is_object()) {
        return answer.StatusMessage() + " (" + std::to_string(answer.status) + ")";
    }
    return body.dump();
}

// Serves for the state, the nonce and the PKCE code verifier alike. 32 bytes make 43 characters of
// unpadded base64url, the shortest verifier PKCE accepts, so the array must not shrink. The
// base64url alphabet also lets callers put the text into a URL without encoding it.
std::string GraphRandomText() {
    std::array<std::uint8_t, 32> bytes{};
    RandomBytes(bytes);
    return jose::Base64UrlEncode(bytes);
}

// A tenant id is a GUID.
bool IsTenantId(std::string_view text) {
    // Looks at length and alphabet: 32 hexadecimal digits and 4 hyphens make 36 characters. An
    // empty text or an alias such as "common" fails on the length.
    return text.size() == 36 &&
           text.find_first_not_of("0123456789abcdefABCDEF-") == std::string_view::npos;
}

// Runs a read and turns an exception into LastError plus an empty result: false for a bool, null
// for a unique_ptr. The error is cleared before the read, not after it, so a read that sets its
// own text and returns false keeps that text.
template <typename Read>
auto CatchGraphRead(std::string& lastError, Read read) -> decltype(read()) {
    try {
        lastError.clear();
        return read();
    } catch (const std::exception& e) {
        lastError = e.what();
        return {};
    }
}

}  // namespace

void ReadAzureOrganization(const nlohmann::json& json, TAzureOrganization& organization) {
    GraphText(json, "id", organization.id);
    GraphText(json, "displayName", organization.displayName);
}

// Appends to the collection and throws at the first entry that is no object, leaving the earlier
// ones added. Callers therefore read into a local collection and hand it over once it is complete.
void ReadAzureUsers(const nlohmann::json& array, TAzureUsers& users) {
    for (const nlohmann::json& entry : array) {
        if (!entry.is_object()) {
            throw EOidcDirectoryError("A directory entry is not a JSON object.");
        }
        ReadAzureUser(entry, users.Add());
    }
}

// Appends and throws in the same way as ReadAzureUsers, with the same need for a local collection.
void ReadAzureGroups(const nlohmann::json& array, TAzureGroups& groups) {
    for (const nlohmann::json& entry : array) {
        if (!entry.is_object()) {
            throw EOidcDirectoryError("A directory entry is not a JSON object.");
        }
        ReadAzureGroup(entry, groups.Add());
    }
}

// The platform issues a refresh token when "offline_access" is asked for, and an ID token for
// "openid"; without the first, RefreshToken would have nothing to work with after a browser
// sign-in.
TCVGraphConnector::TCVGraphConnector(HttpOptions http) : http_(std::move(http)) {
    for (const char* scope : {"User.Read", "offline_access", "openid", "profile"}) {
        AddScope(scope);
    }
}

// Keeps scopes_ sorted by lower-cased letters, which the binary search relies on. The
// constructor's four scopes end up as offline_access, openid, profile, User.Read.
void TCVGraphConnector::AddScope(std::string_view scope) {
    const auto before = [](const std::string& a, std::string_view b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) {
                                                // std::tolower is undefined for negative values
                                                // other than EOF, hence the casts to unsigned char.
                                                return std::tolower(static_cast<unsigned char>(x)) <
                                                       std::tolower(static_cast<unsigned char>(y));
                                            });
    };
    // The search yields the first entry not less than the new scope, so a duplicate can be at this
    // one place only. Adding "openid" again lands on the existing entry and inserts nothing.
    const auto at = std::lower_bound(scopes_.begin(), scopes_.end(), scope, before);
    if (at == scopes_.end() || !SameText(*at, scope)) {
        scopes_.insert(at, std::string(scope));
    }
}

// The result is already form-encoded, and callers append it as it is. The "+" stands for a space
// in a form; scopes are encoded one by one because encoding the joined text would turn the
// separators into "%2B".
std::string TCVGraphConnector::GetScopeParam() const {
    std::string param;
    for (const std::string& scope : scopes_) {
        if (!param.empty()) {
            param += '+';
        }
        param += FormEncode(scope);
    }
    return param;
}

// An address taken over by LoadConfig wins; until then the multi-tenant "common" path under
// IdentityAddress is used, so a sign-in also works without LoadConfig.
std::string TCVGraphConnector::Endpoint(const std::string& loaded, std::string_view path) const {
    return loaded.empty() ? IdentityAddress + std::string(path) : loaded;
}

std::string TCVGraphConnector::AuthorizationEndpoint() const {
    return Endpoint(authorization_endpoint_, "/common/oauth2/v2.0/authorize");
}

std::string TCVGraphConnector::TokenEndpoint() const {
    return Endpoint(token_endpoint_, "/common/oauth2/v2.0/token");
}

std::string TCVGraphConnector::JwksUri() const {
    return Endpoint(jwks_uri_, "/common/discovery/v2.0/keys");
}

std::string TCVGraphConnector::EndSessionEndpoint() const {
    return Endpoint(end_session_endpoint_, "/common/oauth2/v2.0/logout");
}

// Loads the endpoints of one tenant and remembers which tenant they belong to; asking again for
// the same tenant costs no request. Another tenant causes a new load.
bool TCVGraphConnector::LoadConfig(std::string_view tenant) {
    if (configLoaded_ && SameText(configTenant_, tenant)) {
        return true;
    }
    TEntraOidcConnector platform(http_.Options());
    platform.DiscoveryEndpoint =
        IdentityAddress + "/" + PercentEncode(tenant) + "/v2.0/.well-known/openid-configuration";
    platform.ConfigFile = ConfigFile;
    platform.PublicKeysFile = PublicKeysFile;
    if (!platform.LoadConfig()) {
        LastError = platform.LastError;
        return false;
    }
    // Reached only after a successful load, so a failed one leaves the endpoints and the
    // remembered tenant of the previous load in force.
    authorization_endpoint_ = platform.AuthorizationEndpoint();
    token_endpoint_ = platform.TokenEndpoint();
    jwks_uri_ = platform.JwksUri();
    end_session_endpoint_ = platform.EndSessionEndpoint();
    configTenant_ = std::string(tenant);
    configLoaded_ = true;
    return true;
}

// Tries the refresh token first and opens the browser only if that fails. False means that the
// browser did not open or the code exchange failed; a timeout, or an answer with neither code nor
// ID token, raises EAbort. LastError is set before each of these exits.
bool TCVGraphConnector::LoginAsUser(SignInBrowser& browser, std::chrono::seconds timeout) {
    if (RefreshToken()) {
        // A refreshed ID token carries no nonce of a browser sign-in.
        nonce.clear();
        return true;
    }
    // The listener supplies the redirect URI, so it has to exist before the URL is built and live
    // until the answer has arrived.
    LoopbackRedirectListener listener;
    // The state ties the browser's answer to this attempt through Wait. The nonce is kept for
    // ValidateIdToken, which compares it with the one in the ID token.
    state_ = GraphRandomText();
    nonce = GraphRandomText();
    // The verifier stays in the process until GetAccessToken sends it. The redirect URI is kept as
    // well, since the token request has to repeat the one used here.
    codeVerifier_ = GraphRandomText();
    redirectUri_ = listener.RedirectUri();
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> challenge{};
    // PKCE with S256: the browser's URL carries just the hash of the verifier, so a code picked up
    // from the redirect cannot be exchanged without the verifier itself.
    SHA256(reinterpret_cast<const unsigned char*>(codeVerifier_.data()), codeVerifier_.size(),
           challenge.data());
    const std::string endpoint = AuthorizationEndpoint();
    // A loaded endpoint may already have a query: one ending in "authorize?p=x" continues with
    // "&client_id=", one without a query with "?client_id=".
    const std::string url = endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") +
                            "client_id=" + FormEncode(client_id) +
                            "&response_type=code&redirect_uri=" + FormEncode(redirectUri_) +
                            "&scope=" + GetScopeParam() + "&state=" + state_ + "&nonce=" + nonce +
                            "&code_challenge=" + jose::Base64UrlEncode(challenge) +
                            "&code_challenge_method=S256";
    if (!browser.Open(url)) {
        LastError = "Error opening \"" + endpoint + "\"";
        return false;
    }
    const auto answer = listener.Wait(state_, timeout);
    if (!answer) {
        LastError = "The sign-in at the identity platform was not completed in time.";
        throw EAbort();
    }
    switch (answer->outcome) {
        case RedirectAnswer::Outcome::Code:
            code_ = answer->code;
            return GetAccessToken();
        case RedirectAnswer::Outcome::IdToken:
            // This answer brings no code to exchange, so access_token and refresh_token stay as
            // they were and directory reads gain no new token from it.
            id_token = answer->idToken;
            return true;
        case RedirectAnswer::Outcome::Error:
            LastError = answer->error;
            break;
        default:
            LastError = "The identity platform's answer holds no token.";
            break;
    }
    // Reached by the two cases that leave the switch with break, after they have set LastError.
    throw EAbort();
}

// Gets an administrator's consent in the browser, then a token for the application itself. Unlike
// LoginAsUser, it reports a timeout by false, not by EAbort.
bool TCVGraphConnector::LoginAsApp(std::string_view tenant, SignInBrowser& browser,
                                   std::chrono::seconds timeout) {
    // ReadMe tests the held token with a real request, since a token's presence does not show
    // whether it has expired. On success it also replaces Me.
    if (!access_token.empty() && ReadMe()) {
        return true;
    }
    LoopbackRedirectListener listener;
    state_ = GraphRandomText();
    redirectUri_ = listener.RedirectUri();
    // No nonce and no code challenge are sent, because neither a code nor a token comes back
    // through the browser; the token is fetched afterwards with the client secret.
    const std::string url = IdentityAddress + "/" + PercentEncode(tenant) +
                            "/adminconsent?client_id=" + FormEncode(client_id) +
                            "&redirect_uri=" + FormEncode(redirectUri_) + "&state=" + state_;
    if (!browser.Open(url)) {
        LastError = "Error opening \"" + url + "\"";
        return false;
    }
    const auto answer = listener.Wait(state_, timeout);
    if (!answer || answer->outcome != RedirectAnswer::Outcome::Consent) {
        LastError = !answer ? "The consent was not given in time."
                    : answer->outcome == RedirectAnswer::Outcome::Error
                        ? answer->error
                        : "The identity platform's answer holds no consent.";
        return false;
    }
    // The answer names the tenant; it may only narrow an alias to a tenant.
    const bool alias = SameText(tenant, "common") || SameText(tenant, "organizations");
    // With "common" or "organizations" the answer may name whichever tenant consented, as long as
    // it has the form of a tenant id. With a specific tenant the answer must repeat it.
    if (alias ? !IsTenantId(answer->tenant) : !SameText(answer->tenant, tenant)) {
        LastError = "The consent is for another tenant.";
        return false;
    }
    // Must be set before the call below, which builds the token address from tenant_id.
    tenant_id = answer->tenant;
    return GetApplicationToken();
}

// The tokens are dropped whether or not the browser opened. Me, tenant_id and the loaded endpoints
// stay.
void TCVGraphConnector::Logout(SignInBrowser& browser) {
    browser.Open(EndSessionEndpoint());
    id_token.clear();
    access_token.clear();
    refresh_token.clear();
}

// Exchanges the code of LoginAsUser for tokens. The code and the verifier are wiped before the
// request is sent, so a second call without a new sign-in, even after a network failure, ends at
// the check for an empty code.
bool TCVGraphConnector::GetAccessToken() {
    if (code_.empty()) {
        LastError = "There is no authorization code to exchange.";
        return false;
    }
    std::string body = "client_id=" + FormEncode(client_id) + "&code=" + FormEncode(code_) +
                       "&redirect_uri=" + FormEncode(redirectUri_) +
                       "&grant_type=authorization_code&scope=" + GetScopeParam() +
                       "&code_verifier=" + FormEncode(codeVerifier_);
    // Both are good for this one exchange only.
    SecureZero(code_.data(), code_.size());
    code_.clear();
    SecureZero(codeVerifier_.data(), codeVerifier_.size());
    codeVerifier_.clear();
    try {
        LastError.clear();
        const nlohmann::json answer = TokenAnswer(TokenEndpoint(), body);
        // The body holds copies of the code and the verifier, so it is wiped here and again in the
        // handler, where a failed request ends up.
        SecureZero(body.data(), body.size());
        const auto take = [&answer](const char* name, SecureString& field) {
            field = SecureString(ClaimText(answer, name));
        };
        // All three fields are overwritten, so tokens of an earlier sign-in do not mix with the
        // new ones. They are stored before the access token is checked: a false result for a
        // missing one can leave a new refresh or ID token behind.
        take("refresh_token", refresh_token);
        take("id_token", id_token);
        take("access_token", access_token);
        if (access_token.empty()) {
            LastError = "The token answer holds no access token.";
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        SecureZero(body.data(), body.size());
        LastError = e.what();
        return false;
    }
}

// Posts a form to a token endpoint and returns the JSON object, or throws; the callers turn the
// exception into LastError.
nlohmann::json TCVGraphConnector::TokenAnswer(const std::string& url, const std::string& body) {
    // A fresh header set: no bearer token of a directory read goes along.
    const HttpResponse answer = http_.Post(url, body, "application/x-www-form-urlencoded",
                                           {{"Accept", "application/json"}});
    const nlohmann::json json = ParseOutsideJson(answer.body, JsonFailure::Discard);
    if (json.is_object()) {
        // Checked before the status, because a refusal normally comes with an HTTP error such as
        // 400 and this text says more than the status does.
        if (const std::string text = ClaimText(json, "error_description"); !text.empty()) {
            throw EOidcDirectoryError(text);
        }
    }
    if (!answer.Success()) {
        throw EOidcDirectoryError(answer.StatusMessage() + " (" + std::to_string(answer.status) +
                                  ")");
    }
    if (!json.is_object()) {
        throw EOidcDirectoryError("The token answer is not a JSON object.");
    }
    return json;
}

// Without a refresh token it returns false and leaves LastError alone. A failed attempt changes
// none of the tokens, since they are assigned after the answer has been checked.
bool TCVGraphConnector::RefreshToken() {
    if (refresh_token.empty()) {
        return false;
    }
    return CatchGraphRead(LastError, [&] {
        const nlohmann::json answer = TokenAnswer(
            TokenEndpoint(), "client_id=" + FormEncode(client_id) +
                                 "&refresh_token=" + FormEncode(std::string(refresh_token)) +
                                 "&redirect_uri=" + FormEncode(NativeRedirectUri()) +
                                 "&grant_type=refresh_token&scope=" + GetScopeParam());
        const std::string access = ClaimText(answer, "access_token");
        const std::string id = ClaimText(answer, "id_token");
        // One of the two tokens is enough. Both fields are assigned below, so an answer with just
        // an ID token leaves access_token empty.
        if (access.empty() && id.empty()) {
            LastError = "The token answer holds no token.";
            return false;
        }
        // A rotated refresh token replaces the old one; without one the old
        // one stays valid.
        if (const std::string rotated = ClaimText(answer, "refresh_token"); !rotated.empty()) {
            refresh_token = SecureString(rotated);
        }
        access_token = SecureString(access);
        id_token = SecureString(id);
        return true;
    });
}

// The client-credentials grant for tenant_id, which must be set. The ".default" scope asks for the
// application permissions already granted to the client, so no single scopes are listed.
bool TCVGraphConnector::GetApplicationToken() {
    return CatchGraphRead(LastError, [&] {
        const nlohmann::json answer = TokenAnswer(
            IdentityAddress + "/" + PercentEncode(tenant_id) + "/oauth2/v2.0/token",
            "client_id=" + FormEncode(client_id) +
                "&client_secret=" + FormEncode(std::string(client_secret)) +
                "&grant_type=client_credentials&scope=" + FormEncode(GraphAddress + "/.default"));
        const std::string access = ClaimText(answer, "access_token");
        if (access.empty()) {
            LastError = "The token answer holds no access token.";
            return false;
        }
        // This grant gives no refresh token; one still held would come from a user's sign-in and
        // would make a later RefreshToken replace the application's token with that user's.
        refresh_token = SecureString();
        access_token = SecureString(access);
        return true;
    });
}

// Me is emptied first, so a token that is refused leaves no earlier user behind. The checks
// themselves are done by a temporary connector that gets this object's settings, nonce and token.
bool TCVGraphConnector::ValidateIdToken() {
    Me = TAzureUser{};
    TEntraOidcConnector entra(http_.Options());
    // Before a tenant is known, the discovery document of "organizations" is used. The "tid" claim
    // then sets tenant_id, and later validations use that tenant's own document.
    const std::string tenant = tenant_id.empty() ? std::string("organizations") : tenant_id;
    entra.DiscoveryEndpoint =
        IdentityAddress + "/" + PercentEncode(tenant) + "/v2.0/.well-known/openid-configuration";
    entra.ClientId = client_id;
    entra.ConfigFile = ConfigFile;
    entra.PublicKeysFile = PublicKeysFile;
    entra.SetNonce(nonce);
    entra.id_token = id_token;
    if (!entra.ValidateIdToken()) {
        LastError = entra.LastError.empty() ? "Invalid ID Token." : entra.LastError;
        return false;
    }
    const nlohmann::json claims = ParseOutsideJson(entra.GetClaims(), JsonFailure::Discard);
    if (!claims.is_object()) {
        LastError = "Invalid ID Token.";
        return false;
    }
    Me.userPrincipalName = ClaimText(claims, "preferred_username");
    Me.id = ClaimText(claims, "oid");
    Me.displayName = ClaimText(claims, "name");
    tenant_id = ClaimText(claims, "tid");
    LastError.clear();
    return true;
}

// Works as ValidateIdToken does, but on access_token and without a nonce.
bool TCVGraphConnector::ValidateAccessToken() {
    Me = TAzureUser{};
    TEntraOidcConnector entra(http_.Options());
    const std::string tenant = tenant_id.empty() ? std::string("organizations") : tenant_id;
    entra.DiscoveryEndpoint =
        IdentityAddress + "/" + PercentEncode(tenant) + "/v2.0/.well-known/openid-configuration";
    entra.ClientId = client_id;
    entra.ConfigFile = ConfigFile;
    entra.PublicKeysFile = PublicKeysFile;
    entra.access_token = access_token;
    if (!entra.ValidateAccessToken()) {
        LastError = entra.LastError.empty() ? "Invalid Access Token." : entra.LastError;
        return false;
    }
    // The checked token's own claims (GetClaims reads the ID token first).
    entra.id_token.clear();
    const nlohmann::json claims = ParseOutsideJson(entra.GetClaims(), JsonFailure::Discard);
    if (!claims.is_object()) {
        LastError = "Invalid Access Token.";
        return false;
    }
    Me.userPrincipalName = ClaimText(claims, "preferred_username");
    // Version 1.0 access tokens carry the sign-in name in "upn", version 2.0 ones in
    // "preferred_username".
    if (Me.userPrincipalName.empty()) {
        Me.userPrincipalName = ClaimText(claims, "upn");
    }
    Me.id = ClaimText(claims, "oid");
    Me.displayName = ClaimText(claims, "name");
    tenant_id = ClaimText(claims, "tid");
    LastError.clear();
    return true;
}

// Asks Graph who the token's user is, where the two validations read the claims in the token. Me
// is replaced only after a complete answer and keeps its earlier value on failure.
bool TCVGraphConnector::ReadMe() {
    if (access_token.empty()) {
        LastError = "Empty Access Token.";
        return false;
    }
    return CatchGraphRead(LastError, [&] {
        const HttpResponse answer =
            http_.Get(Api("me"), {{"Accept", "application/json"},
                                  {"Authorization", "Bearer " + std::string(access_token)}});
        if (!answer.Success()) {
            throw EOidcDirectoryError(GraphErrorText(answer));
        }
        const nlohmann::json json = ParseOutsideJson(answer.body, JsonFailure::Discard);
        if (!json.is_object()) {
            throw EOidcDirectoryError("The answer is not a JSON object.");
        }
        TAzureUser me;
        ReadAzureUser(json, me);
        Me = std::move(me);
        return true;
    });
}

// Graph demands the ConsistencyLevel header for advanced directory queries, such as those with
// $search or $count; callers' query parameters may contain these.
HttpHeaders TCVGraphConnector::RequestHeaders() const {
    return {{"Accept", "application/json"},
            {"Authorization", "Bearer " + std::string(access_token)},
            {"ConsistencyLevel", "eventual"}};
}

// Graph puts a page's entries into "value" and the address of the next page into
// "@odata.nextLink". Failures are thrown, not stored in LastError.
nlohmann::json TCVGraphConnector::Pages(const std::string& url) {
    return ReadPages(http_, RequestHeaders(), url, {"value", "@odata.nextLink", GraphAddress},
                     GraphErrorText, OnProgress);
}

nlohmann::json TCVGraphConnector::GetObject(const std::string& url) {
    // Lets a caller tell a refusal by Graph, such as 404 for an object that is gone, from other
    // failures: LastStatus stays 0 on success, when no answer arrives and when the body is no
    // object.
    LastStatus = 0;
    const HttpResponse answer = http_.Get(url, RequestHeaders());
    if (!answer.Success()) {
        LastStatus = answer.status;
        throw EOidcDirectoryError(GraphErrorText(answer));
    }
    const nlohmann::json json = ParseOutsideJson(answer.body, JsonFailure::Discard);
    if (!json.is_object()) {
        throw EOidcDirectoryError("The answer is not a JSON object.");
    }
    return json;
}

std::unique_ptr<TAzureUser> TCVGraphConnector::GetUser(std::string_view azureId) {
    return CatchGraphRead(LastError, [&] {
        auto user = std::make_unique<TAzureUser>();
        // The id is percent-encoded so that a "/" or "?" within it cannot change the path or start
        // the query.
        ReadAzureUser(
            GetObject(Api("users/" + PercentEncode(azureId) + "?") + std::string(kUserSelect)),
            *user);
        return user;
    });
}

std::unique_ptr<TAzureGroup> TCVGraphConnector::GetGroup(std::string_view azureId) {
    return CatchGraphRead(LastError, [&] {
        auto group = std::make_unique<TAzureGroup>();
        ReadAzureGroup(
            GetObject(Api("groups/" + PercentEncode(azureId) + "?") + std::string(kGroupSelect)),
            *group);
        return group;
    });
}

// The params are further query options, joined to the fixed selection by "&". A failure on any
// page gives null, not a shortened list, so callers cannot take missing users for removed ones.
std::unique_ptr<TAzureUsers> TCVGraphConnector::GetUsers(std::string_view params) {
    return CatchGraphRead(LastError, [&] {
        std::string url = Api("users?") + std::string(kUserSelect);
        if (!params.empty()) {
            url += "&" + EncodeQueryText(params);
        }
        auto users = std::make_unique<TAzureUsers>();
        ReadAzureUsers(Pages(url), *users);
        return users;
    });
}

// Has the same contract as GetUsers: the complete list or null.
std::unique_ptr<TAzureGroups> TCVGraphConnector::GetGroups(std::string_view params) {
    return CatchGraphRead(LastError, [&] {
        std::string url = Api("groups?") + std::string(kGroupSelect);
        if (!params.empty()) {
            url += "&" + EncodeQueryText(params);
        }
        auto groups = std::make_unique<TAzureGroups>();
        ReadAzureGroups(Pages(url), *groups);
        return groups;
    });
}

// Reads the direct memberships of a user or, for other objects, of a group. It returns true or
// throws; LastError is not set here.
bool TCVGraphConnector::GetMemberOf(TAzureObject& object) {
    const char* kind = dynamic_cast<TAzureUser*>(&object) != nullptr ? "users/" : "groups/";
    const nlohmann::json entries = Pages(Api(kind + PercentEncode(object.id) + "/memberOf"));
    std::vector<std::string> ids;
    for (const nlohmann::json& entry : entries) {
        if (!entry.is_object()) {
            throw EOidcDirectoryError("A directory entry is not a JSON object.");
        }
        const std::string type = ClaimText(entry, "@odata.type");
        // The relation can also list directory roles and administrative units, which are skipped.
        // An entry that names no type counts as a group.
        if (type.empty() || type == "#microsoft.graph.group") {
            ids.push_back(ClaimText(entry, "id"));
        }
    }
    // Assigned after the whole list has been read, so an exception leaves the object's earlier
    // memberships in place.
    object.MemberOf = std::move(ids);
    return true;
}

// The type at the end of the path limits the answer to direct members that are users; nested
// groups come from GetSubGroups. An exception leaves Members unchanged.
bool TCVGraphConnector::GetMemberUsers(TAzureGroup& group) {
    TAzureUsers members;
    ReadAzureUsers(
        Pages(Api("groups/" + PercentEncode(group.id) + "/members/microsoft.graph.user?") +
              std::string(kUserSelect)),
        members);
    group.Members = std::move(members);
    return true;
}

// The counterpart of GetMemberUsers for members that are groups, one level deep. It throws in the
// same way.
bool TCVGraphConnector::GetSubGroups(TAzureGroup& group) {
    TAzureGroups subGroups;
    ReadAzureGroups(
        Pages(Api("groups/" + PercentEncode(group.id) + "/members/microsoft.graph.group?") +
              std::string(kGroupSelect)),
        subGroups);
    group.SubGroups = std::move(subGroups);
    return true;
}

bool TCVGraphConnector::GetDeletedUsers() {
    // Cleared outside the guarded read, so a failure leaves an empty list, not the one of an
    // earlier call.
    DeletedUsers.Clear();
    return CatchGraphRead(LastError, [&] {
        TAzureUsers users;
        ReadAzureUsers(Pages(Api("/directory/deletedItems/microsoft.graph.user?")), users);
        DeletedUsers = std::move(users);
        return true;
    });
}

bool TCVGraphConnector::GetDeletedGroups() {
    DeletedGroups.Clear();
    return CatchGraphRead(LastError, [&] {
        TAzureGroups groups;
        ReadAzureGroups(Pages(Api("/directory/deletedItems/microsoft.graph.group?")), groups);
        DeletedGroups = std::move(groups);
        return true;
    });
}

// Graph answers with a collection even for the one organization of the tenant, so the first
// element of "value" is taken.
bool TCVGraphConnector::GetOrganization() {
    return CatchGraphRead(LastError, [&] {
        const HttpResponse answer = http_.Get(
            Api("organization"), {{"Accept", "application/json"},
                                  {"Authorization", "Bearer " + std::string(access_token)}});
        if (!answer.Success()) {
            throw EOidcDirectoryError(GraphErrorText(answer));
        }
        const nlohmann::json json = ParseOutsideJson(answer.body, JsonFailure::Discard);
        const nlohmann::json* value = json.is_object() ? FindClaim(json, "value") : nullptr;
        // The order of the tests matters: the type and emptiness checks must come before front(),
        // which is undefined on an empty array.
        if (value == nullptr || !value->is_array() || value->empty() ||
            !value->front().is_object()) {
            throw EOidcDirectoryError("The organization answer lists no organization.");
        }
        // A fresh object, because ReadAzureOrganization keeps fields whose keys are missing;
        // reading straight into the member could leave an earlier organization's name there.
        TAzureOrganization organization;
        ReadAzureOrganization(value->front(), organization);
        Organization = organization;
        return true;
    });
}

}  // namespace cv
