/*
 * Signs a user in at an OpenID Connect provider and checks the tokens that come back. LoadConfig
 * fills the endpoints and the issuer from the discovery document, and the steps that need them
 * call it first. Login tries a refresh, then the browser, and only collects tokens; ValidateTokens
 * has to follow, and either checks a token here or asks the userinfo endpoint. The steps talk
 * through members: tokens, nonce_ and tokensFromProvider_ carry state onwards, and LastError
 * carries messages. Both provider documents pass through file caches, and the limit on key fetches
 * is shared by the whole process. The Entra class brings its own issuer, audience and claim rules.
 */
#include "common/oidc/oidc_connector.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <map>
#include <mutex>

#include "common/oidc/sign_in_window.h"
#include "common/passfile/encodings.h"
#include "common/passfile/outside_json.h"
#include "platform/random.h"
#include "platform/safe_write.h"
#include "platform/text.h"

namespace cv {

namespace {

// Bounds what ReadCache allocates; a larger file counts as no cache, and the document is fetched
// instead.
constexpr std::size_t kMaxCacheSize = 1024 * 1024;
constexpr auto kCacheLifetime = std::chrono::hours(24);

// 32 bytes become 43 characters of the URL alphabet. They need no escaping in an address, and 43
// is the shortest length PKCE accepts for a code verifier.
std::string RandomText() {
    std::array<std::uint8_t, 32> bytes{};
    RandomBytes(bytes);
    return jose::Base64UrlEncode(bytes);
}

// The cached text when the file is a regular file of this user, written less
// than a day ago; none otherwise. Links are not followed: the folder is
// private, and a planted link must not lend another file's content.
std::optional<std::string> ReadCache(const std::filesystem::path& path) {
    // An empty path means that nothing is cached; WriteCache treats it likewise.
    if (path.empty()) {
        return std::nullopt;
    }
    // The checks that follow ask the open descriptor rather than the path, so the file that is
    // checked is also the one that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        static_cast<std::size_t>(info.st_size) <= kMaxCacheSize) {
        const auto written = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
        const auto age = std::chrono::system_clock::now() - written;
        // A file stamped a little in the future still counts, which tolerates small clock changes.
        // One stamped two hours ahead has an age of minus two hours and is refused; otherwise it
        // would stay fresh for 26 hours.
        if (age < kCacheLifetime && age > -std::chrono::minutes(5)) {
            std::string content(static_cast<std::size_t>(info.st_size), '\0');
            std::size_t done = 0;
            // read may deliver less than was asked for, so it is repeated. If the file ends early
            // or fails, done falls short and the partial text is dropped.
            while (done < content.size()) {
                const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
                if (got <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(got);
            }
            if (done == content.size()) {
                text = std::move(content);
            }
        }
    }
    ::close(fd);
    return text;
}

// Replaces the cache file as a whole, so that readers and other writers never
// see a half-written one. A cache that cannot be written is only a cost.
void WriteCache(const std::filesystem::path& path, std::string_view text) {
    if (path.empty()) {
        return;
    }
    try {
        // Mode 0600 keeps the file to its owner, which ReadCache also looks for when it compares
        // the user.
        SafeWriteFile(
            path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0600);
    } catch (const std::exception&) {
    }
}

// When each key set file was last fetched, so that tokens naming unknown key
// ids cannot make the server fetch again and again.
class KeyFetchTimes {
  public:
    // Only asks; the caller has to report a request through Fetched. A file not seen before may be
    // fetched at once. The steady clock keeps the interval true when the system time is set.
    bool MayFetch(const std::string& file) {
        const std::lock_guard lock(mutex_);
        const auto it = times_.find(file);
        return it == times_.end() ||
               std::chrono::steady_clock::now() - it->second >= kKeyRefreshInterval;
    }
    void Fetched(const std::string& file) {
        const std::lock_guard lock(mutex_);
        times_[file] = std::chrono::steady_clock::now();
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> times_;
};

// One object for the process, made on first use, so connectors that share a key file also share
// its limit.
KeyFetchTimes& FetchTimes() {
    static KeyFetchTimes times;
    return times;
}

// The key of that id in a JWKS text; none when absent or unreadable.
std::optional<jose::PublicKey> FindKey(const std::string& text, std::string_view keyId) {
    const nlohmann::json set = ParseOutsideJson(text, JsonFailure::Discard);
    if (!set.is_object() || !set.contains("keys") || !set["keys"].is_array()) {
        return std::nullopt;
    }
    // The first entry with the id decides: when it cannot be read as a key, the search ends and
    // later entries with the same id are not tried.
    for (const nlohmann::json& entry : set["keys"]) {
        if (!entry.is_object()) {
            continue;
        }
        // Entries without a text id are passed over, so a set that gives no ids yields nothing,
        // even if it holds a single key.
        const auto kid = entry.find("kid");
        if (kid != entry.end() && kid->is_string() && SameText(kid->get<std::string>(), keyId)) {
            try {
                return jose::PublicKey::FromJwk(entry);
            } catch (const jose::EJoseError&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// Tells a proper set that lacks the wanted key from a text that is no key set at all. FindKey
// answers none in both cases, but LoadPublicKey must treat them differently.
bool IsKeySet(const std::string& text) {
    const nlohmann::json set = ParseOutsideJson(text, JsonFailure::Discard);
    return set.is_object() && set.contains("keys") && set["keys"].is_array();
}

// Removes every slash at the end, so that a path beginning with a slash can be appended without
// doubling it.
std::string TrimSlash(std::string text) {
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// The claim may be one text or a list of texts, and one match in a list is enough. Values that are
// not text do not match.
bool HasAudience(const nlohmann::json& aud, const std::vector<std::string>& allowed) {
    const auto fits = [&allowed](const nlohmann::json& value) {
        if (!value.is_string()) {
            return false;
        }
        const std::string text = value.get<std::string>();
        for (const std::string& one : allowed) {
            // An unset client id or API address arrives as empty text and must not match an empty
            // audience in a token.
            if (!one.empty() && text == one) {
                return true;
            }
        }
        return false;
    };
    if (aud.is_array()) {
        for (const nlohmann::json& one : aud) {
            if (fits(one)) {
                return true;
            }
        }
        return false;
    }
    return fits(aud);
}

}  // namespace

// Tries the path as one member name first, then as steps through nested objects. The result points
// into object, so it is valid only while object lives unchanged.
const nlohmann::json* FindClaim(const nlohmann::json& object, std::string_view path) {
    if (!object.is_object() || path.empty()) {
        return nullptr;
    }
    // A claim whose own name has dots (a URL) is found as it is.
    if (const auto it = object.find(std::string(path)); it != object.end()) {
        return &*it;
    }
    const nlohmann::json* node = &object;
    // Takes one name off the front in each round. For "realm.roles", node moves to "realm" and
    // path becomes "roles", then node moves to "roles" and the empty path ends the loop. Arrays
    // cannot be stepped into.
    while (!path.empty()) {
        const std::size_t dot = path.find('.');
        const std::string name(path.substr(0, dot));
        if (!node->is_object()) {
            return nullptr;
        }
        const auto it = node->find(name);
        if (it == node->end()) {
            return nullptr;
        }
        node = &*it;
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return node;
}

// Keeps two results apart: answered means a JSON object came with a success status and without an
// error text, while error may still be set beside it when the expected token is absent.
// TokenRequest relies on this difference.
TokenAnswer ReadTokenAnswer(const HttpResponse& answer, bool application) {
    TokenAnswer read;
    if (answer.body.empty()) {
        read.error = answer.StatusMessage();
        return read;
    }
    const nlohmann::json json = ParseOutsideJson(answer.body, JsonFailure::Discard);
    if (!json.is_object()) {
        read.error = answer.Success() ? "The token endpoint's answer is not a JSON object."
                                      : answer.StatusMessage();
        return read;
    }
    // Looked at before the status, so the provider's own words win over a bare status line and an
    // error sent with a success status is still noticed. The description comes first because it
    // says more than the code.
    for (const char* name : {"error_description", "error"}) {
        if (const auto it = json.find(name); it != json.end() && it->is_string()) {
            read.error = it->get<std::string>();
            return read;
        }
    }
    if (!answer.Success()) {
        read.error = answer.StatusMessage();
        return read;
    }
    read.answered = true;
    const auto take = [&json](const char* name, SecureString& field) {
        if (const auto it = json.find(name); it != json.end() && it->is_string()) {
            // Read by reference, so no further ordinary string holds the token before it reaches
            // the SecureString.
            const std::string& text = it->get_ref<const std::string&>();
            field.assign(text.begin(), text.end());
        }
    };
    take("access_token", read.accessToken);
    // An application has no user, so the access token alone counts; a refresh token, ID token or
    // scope in the answer is left unread.
    if (application) {
        if (read.accessToken.empty()) {
            read.error = "The token endpoint sent no access token.";
        }
        return read;
    }
    take("refresh_token", read.refreshToken);
    take("id_token", read.idToken);
    // The field is set only when the provider named a scope, so TokenRequest can leave the earlier
    // one standing otherwise.
    if (const auto it = json.find("scope"); it != json.end() && it->is_string()) {
        read.scope = it->get<std::string>();
    }
    if (read.idToken.empty() && read.accessToken.empty()) {
        read.error = "The token endpoint sent no token.";
    }
    return read;
}

// A non-empty error is the sign of failure for UserInfo. A claim that is absent is not an error
// here; its text is just empty.
UserInfoAnswer ReadUserInfoAnswer(const HttpResponse& answer, std::string_view userNameClaim,
                                  std::string_view userIdClaim) {
    UserInfoAnswer read;
    if (!answer.Success() && answer.body.empty()) {
        read.error = answer.StatusMessage();
        return read;
    }
    const nlohmann::json info = ParseOutsideJson(answer.body, JsonFailure::Discard);
    if (!info.is_object()) {
        read.error = "The userinfo answer is not a JSON object.";
        return read;
    }
    if (!answer.Success()) {
        // By default dump throws on text that is not valid UTF-8; this handler writes a
        // replacement character, so the provider's message still gets through.
        read.error = info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return read;
    }
    read.userName = ClaimText(info, userNameClaim);
    read.userId = ClaimText(info, userIdClaim);
    return read;
}

// Gives text as it is and writes numbers and booleans as JSON does: 42 becomes "42" and true
// becomes "true". Missing, null, array and object values give empty text, so a caller cannot tell
// them apart.
std::string ClaimText(const nlohmann::json& object, std::string_view path) {
    const nlohmann::json* value = FindClaim(object, path);
    if (value == nullptr || value->is_array() || value->is_object() || value->is_null()) {
        return {};
    }
    return value->is_string() ? value->get<std::string>() : value->dump();
}

TOidcConnector::TOidcConnector(HttpOptions http) : http_(std::move(http)) {}

TOidcConnector::~TOidcConnector() = default;

// Only the API address and the two claim names keep the class's values when the record's are
// empty; the other fields, scopes included, are replaced regardless. configLoaded_ is not reset,
// so this has to run before the first LoadConfig.
void TOidcConnector::Assign(const TOidcProvider& provider) {
    DiscoveryEndpoint = provider.FDiscoveryEndpoint;
    ClientId = provider.FClientId;
    RedirectURI = provider.FRedirectURI;
    ClientSecret = provider.FClientSecret;
    // A record without its own address keeps the class's (Entra's Graph).
    if (!provider.FBaseAPI.empty()) {
        BaseAPI = provider.FBaseAPI;
    }
    Scopes = provider.FScopes;
    ResponseTypes = provider.FResponseTypes;
    if (!provider.FUserIdClaim.empty()) {
        UserIdClaim = provider.FUserIdClaim;
    }
    if (!provider.FUserNameClaim.empty()) {
        UserNameClaim = provider.FUserNameClaim;
    }
}

// Used for cached and fetched text alike, so a cached document passes the same checks again. The
// fields are written while reading, so after a false they may hold parts of the refused document;
// configLoaded_ is what tells that they may be used.
bool TOidcConnector::ParseConfig(const std::string& text) {
    const nlohmann::json config = ParseOutsideJson(text, JsonFailure::Discard);
    if (!config.is_object()) {
        LastError = "The discovery document is not a JSON object.";
        return false;
    }
    // A member that is absent or not text leaves the field as it was.
    const auto take = [&config](const char* name, std::string& field) {
        if (const auto it = config.find(name); it != config.end() && it->is_string()) {
            field = it->get<std::string>();
        }
    };
    take("authorization_endpoint", authorization_endpoint);
    take("token_endpoint", token_endpoint);
    take("jwks_uri", jwks_uri);
    take("end_session_endpoint", end_session_endpoint);
    take("userinfo_endpoint", userinfo_endpoint);
    take("issuer", issuer_);
    if (const auto it = config.find("scopes_supported"); it != config.end() && it->is_array()) {
        supportedScopes_.clear();
        for (const nlohmann::json& scope : *it) {
            if (scope.is_string()) {
                supportedScopes_.push_back(scope.get<std::string>());
            }
        }
    }
    if (const auto it = config.find("token_endpoint_auth_methods_supported");
        it != config.end() && it->is_array()) {
        // Basic authentication is the default of the standard; the body only
        // for providers that offer nothing else.
        const bool basic = std::find(it->begin(), it->end(), "client_secret_basic") != it->end();
        const bool post = std::find(it->begin(), it->end(), "client_secret_post") != it->end();
        // A list with "client_secret_post" alone selects the body. A list with both, or with
        // neither, selects Basic. Without a list the member keeps its value.
        basicAuth_ = basic || !post;
    }
    // The authorization endpoint and the issuer are the only members required here; the other
    // endpoints may stay empty.
    if (authorization_endpoint.empty()) {
        LastError = "The discovery document names no authorization endpoint.";
        return false;
    }
    if (issuer_.empty()) {
        LastError = "The discovery document names no issuer.";
        return false;
    }
    // Ties the document to the address it was asked from: the issuer, without its closing slashes
    // and with the well-known path added, must equal DiscoveryEndpoint exactly. CheckToken later
    // measures tokens against this issuer, so a foreign one must not get in.
    if (IssuerMatchesAddress() &&
        TrimSlash(issuer_) + "/.well-known/openid-configuration" != DiscoveryEndpoint) {
        LastError = "The discovery document's issuer \"" + issuer_ + "\" is not its address's.";
        return false;
    }
    return true;
}

// Returns at once after the first success, so methods can call it whenever they need an endpoint.
// Go by the result, not by LastError: if the cached text is refused and the fetch then succeeds,
// the old message is still there.
bool TOidcConnector::LoadConfig() {
    if (configLoaded_) {
        return true;
    }
    try {
        if (const auto cached = ReadCache(ConfigFile); cached && ParseConfig(*cached)) {
            configLoaded_ = true;
            return true;
        }
        const HttpResponse answer = http_.Get(DiscoveryEndpoint, {{"Accept", "application/json"}});
        if (!answer.Success()) {
            LastError = answer.StatusMessage();
            return false;
        }
        // Written to the cache only after it has passed, so a refused document does not come back
        // from there for a day.
        if (ParseConfig(answer.body)) {
            configLoaded_ = true;
            WriteCache(ConfigFile, answer.body);
        }
    } catch (const std::exception& e) {
        LastError = e.what();
    }
    return configLoaded_;
}

// Looks in the cached set first and asks the provider when the id is not there, which is how a
// newly introduced signing key is found before the cache expires.
std::optional<jose::PublicKey> TOidcConnector::LoadPublicKey(std::string_view keyId) {
    try {
        const auto cached = ReadCache(PublicKeysFile);
        if (cached) {
            if (auto key = FindKey(*cached, keyId)) {
                return key;
            }
        }
        // Without a cache file, the key set's address serves as the name under which the fetch
        // time is kept.
        const std::string fileKey = PublicKeysFile.empty() ? jwks_uri : PublicKeysFile.string();
        // The limit applies only while a readable set is at hand to answer from. With no cache, or
        // a damaged one, the fetch goes ahead.
        if (cached && IsKeySet(*cached) && !FetchTimes().MayFetch(fileKey)) {
            LastError = "The key \"" + std::string(keyId) + "\" is not among the provider's keys.";
            return std::nullopt;
        }
        if (!LoadConfig()) {
            return std::nullopt;
        }
        // Noted before the request, so an attempt that fails counts against the interval too.
        FetchTimes().Fetched(fileKey);
        const HttpResponse answer = http_.Get(jwks_uri, {{"Accept", "application/json"}});
        if (!answer.Success()) {
            LastError = answer.StatusMessage();
            return std::nullopt;
        }
        // Checked before writing, so an error page sent with a success status cannot replace a
        // good cached set.
        if (!IsKeySet(answer.body)) {
            LastError = "The provider's key set is not a JSON Web Key Set.";
            return std::nullopt;
        }
        WriteCache(PublicKeysFile, answer.body);
        if (auto key = FindKey(answer.body, keyId)) {
            return key;
        }
        LastError = "The key \"" + std::string(keyId) + "\" is not among the provider's keys.";
    } catch (const std::exception& e) {
        LastError = e.what();
    }
    return std::nullopt;
}

// The claims are not needed here. An empty result makes CheckToken refuse the token.
std::string TOidcConnector::ExpectedIssuer(const nlohmann::json&) const {
    return issuer_;
}

void TOidcConnector::AddApplicationScope(std::string&) const {}

void TOidcConnector::TakeClaims(const nlohmann::json&) {}

// Either entry may be empty, and HasAudience then skips it.
std::vector<std::string> TOidcConnector::AccessTokenAudiences() const {
    return {ClientId, BaseAPI};
}

// Claims come first and the signature last. Up to Verify the claims can only cause a refusal, so
// reading them unverified does no harm, and a token for someone else costs no key request. The
// user's fields are filled only after the signature holds.
bool TOidcConnector::CheckToken(std::string_view token, bool idToken) {
    // Cleared before anything else, so a refused token does not leave the former user's identity
    // behind.
    UserName.clear();
    user_id.clear();
    tenant_id.clear();
    const std::string invalid = idToken ? "Invalid ID Token. " : "Invalid Access Token. ";
    if (token.empty()) {
        LastError = idToken ? "Empty ID Token." : "Empty Access Token.";
        return false;
    }
    try {
        const jose::CompactJws jws = jose::ParseCompactJws(token);
        const std::string alg = jws.Algorithm();
        if (alg.empty()) {
            LastError = "Signature algorithm header (alg) not set.";
            return false;
        }
        if (!jose::IsSupportedAlgorithm(alg)) {
            LastError = "Signing algorithm (" + alg + ") is not supported.";
            return false;
        }
        // The standard requires a token to be refused when it marks an extension as critical that
        // the reader does not know; this code handles none.
        if (jws.header.contains("crit")) {
            LastError = invalid + "The token names critical extensions.";
            return false;
        }
        if (!LoadConfig()) {
            return false;
        }
        const nlohmann::json& claims = jws.claims;
        const auto iss = claims.find("iss");
        const std::string expectedIssuer = ExpectedIssuer(claims);
        // The empty test matters: an issuer that could not be worked out would otherwise equal an
        // empty "iss".
        if (iss == claims.end() || !iss->is_string() || expectedIssuer.empty() ||
            *iss != expectedIssuer) {
            LastError = invalid + "The issuer is not the provider.";
            return false;
        }
        const auto aud = claims.find("aud");
        // An ID token is meant for the client itself; an access token may also name the API it was
        // issued for.
        const std::vector<std::string> audiences =
            idToken ? std::vector<std::string>{ClientId} : AccessTokenAudiences();
        if (aud == claims.end() || !HasAudience(*aud, audiences)) {
            LastError = invalid + "The token is not for this client.";
            return false;
        }
        // With several audiences, the party the token was issued to must be us.
        if (idToken && aud->is_array() && aud->size() > 1 && ClaimText(claims, "azp") != ClientId) {
            LastError = invalid + "The token is not for this client.";
            return false;
        }
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // The expiry is required and must be a number. The token still passes at the second exp
        // plus the skew and is refused one second later. Comparing as double also takes fractional
        // times.
        const auto exp = claims.find("exp");
        if (exp == claims.end() || !exp->is_number() ||
            exp->get<double>() + static_cast<double>(kTokenClockSkew.count()) <
                static_cast<double>(now)) {
            LastError = invalid + "The token has expired.";
            return false;
        }
        // This claim may be missing, but when it is there it has to be a number. The skew works
        // the other way, admitting a token slightly before its time.
        if (const auto nbf = claims.find("nbf");
            nbf != claims.end() &&
            (!nbf->is_number() ||
             nbf->get<double>() - static_cast<double>(kTokenClockSkew.count()) >
                 static_cast<double>(now))) {
            LastError = invalid + "The token is not valid yet.";
            return false;
        }
        // Login sets nonce_ for a browser sign-in and clears it after a refresh, so tokens that
        // came by another way are not measured against it.
        if (idToken && !nonce_.empty() && ClaimText(claims, "nonce") != nonce_) {
            LastError = invalid + "The nonce is not the sign-in's.";
            return false;
        }
        // LoadPublicKey may go to the network, which is why it waits until the claims have passed;
        // on failure it has set LastError itself.
        const auto key = LoadPublicKey(jws.KeyId());
        if (!key) {
            return false;
        }
        // Throws when the algorithm does not fit the key, for example ES256 with an RSA key; the
        // handler below turns that into a refusal.
        if (!key->Verify(alg, jws.signingInput, jws.signature)) {
            LastError = invalid + "The signature does not verify.";
            return false;
        }
        UserName = ClaimText(claims, UserNameClaim);
        user_id = ClaimText(claims, UserIdClaim);
        TakeClaims(claims);
        return true;
    } catch (const std::exception& e) {
        // An exception may come after some fields were filled, so they are emptied again.
        UserName.clear();
        user_id.clear();
        tenant_id.clear();
        LastError = e.what();
        return false;
    }
}

bool TOidcConnector::ValidateIdToken() {
    return CheckToken(id_token, true);
}

bool TOidcConnector::ValidateAccessToken() {
    return CheckToken(access_token, false);
}

// The access token is not examined here; the provider judges it by answering. ValidateTokens
// therefore comes here only for tokens fetched from the token endpoint.
bool TOidcConnector::UserInfo() {
    UserName.clear();
    user_id.clear();
    tenant_id.clear();
    if (access_token.empty()) {
        LastError = "Empty Access Token.";
        return false;
    }
    try {
        if (!LoadConfig()) {
            return false;
        }
        const HttpResponse answer = http_.Get(
            userinfo_endpoint, {{"Accept", "application/json"},
                                {"Authorization", "Bearer " + std::string(access_token)}});
        UserInfoAnswer info = ReadUserInfoAnswer(answer, UserNameClaim, UserIdClaim);
        if (!info.error.empty()) {
            LastError = std::move(info.error);
            return false;
        }
        UserName = std::move(info.userName);
        user_id = std::move(info.userId);
        return true;
    } catch (const std::exception& e) {
        LastError = e.what();
        return false;
    }
}

// The order decides which check counts. When the ID token was asked for but is missing,
// ValidateIdToken fails with its own message rather than falling back to the access token.
bool TOidcConnector::ValidateTokens() {
    if ((ResponseTypes & (1u << rtIdToken)) != 0 || !id_token.empty()) {
        return ValidateIdToken();
    }
    // A token straight from the token endpoint may be opaque, so the provider is asked about it.
    if (!access_token.empty() && tokensFromProvider_) {
        return UserInfo();
    }
    // A token handed in from elsewhere is checked here with its audience, since a userinfo answer
    // would not show which client it was issued for.
    if (!access_token.empty()) {
        return ValidateAccessToken();
    }
    LastError = "Unsupported OIDC response type.";
    return false;
}

// Reads the ID token when there is one, without verifying anything. A parse error comes back as
// the text itself, so the result is for showing, not for deciding.
std::string TOidcConnector::GetClaims() {
    try {
        return jose::ParseCompactJws(id_token.empty() ? access_token : id_token).claims.dump();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Shared by the three grants. body is taken by value, so it can be extended and wiped here, and
// must already hold a parameter, because further ones are appended with a leading &. An
// application request replaces the access token alone.
bool TOidcConnector::TokenRequest(std::string body, bool application) {
    try {
        if (!LoadConfig()) {
            return false;
        }
        HttpHeaders headers{{"Accept", "application/json"}};
        // A client without a secret, or one whose provider takes no Basic authentication, names
        // itself in the body instead.
        if (!ClientSecret.empty() && basicAuth_) {
            // Both parts form-encoded first, as the standard has it.
            const std::string pair =
                FormEncode(ClientId) + ":" +
                FormEncode(std::string_view(ClientSecret.data(), ClientSecret.size()));
            headers.emplace_back(
                "Authorization",
                "Basic " + EncodeBase64(std::span(
                               reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size())));
        } else {
            body += "&client_id=" + FormEncode(ClientId);
            if (!ClientSecret.empty()) {
                body += "&client_secret=" +
                        FormEncode(std::string_view(ClientSecret.data(), ClientSecret.size()));
            }
        }
        const HttpResponse answer =
            http_.Post(token_endpoint, body, "application/x-www-form-urlencoded", headers);
        // The body may hold the client secret, a code or a refresh token. The handler repeats
        // this, since the request can throw before it gets here.
        SecureZero(body.data(), body.size());
        TokenAnswer read = ReadTokenAnswer(answer, application);
        // Moved before the test, so a good answer also empties an older message.
        LastError = std::move(read.error);
        if (!read.answered) {
            return false;
        }
        // Up to here a failed request has left the tokens untouched.
        access_token = std::move(read.accessToken);
        if (application) {
            return LastError.empty();
        }
        refresh_token = std::move(read.refreshToken);
        id_token = std::move(read.idToken);
        if (!LastError.empty()) {
            return false;
        }
        if (read.scope) {
            grantedScope_ = std::move(*read.scope);
        }
        // ValidateTokens reads this to choose the userinfo endpoint for an access token.
        tokensFromProvider_ = true;
        return true;
    } catch (const std::exception& e) {
        SecureZero(body.data(), body.size());
        LastError = e.what();
        return false;
    }
}

bool TOidcConnector::GetAccessToken() {
    if (code_.empty()) {
        return false;
    }
    // The redirect address must repeat the one from the authorization request, so the loopback
    // address of Login wins over the configured one.
    std::string body =
        "grant_type=authorization_code&code=" + FormEncode(code_) +
        "&redirect_uri=" + FormEncode(loginRedirect_.empty() ? RedirectURI : loginRedirect_);
    // Present after Login, which sent only its hash; the provider compares the two.
    if (!codeVerifier_.empty()) {
        body += "&code_verifier=" + FormEncode(codeVerifier_);
    }
    // A code works once. Clearing it makes a second call return false instead of sending it again.
    code_.clear();
    return TokenRequest(std::move(body), false);
}

// Without a refresh token this is a quiet false, which Login takes as the sign to open the
// browser. GetScopeParam returns encoded text, whereas grantedScope_ is stored raw and is encoded
// here.
bool TOidcConnector::RefreshToken() {
    if (refresh_token.empty()) {
        return false;
    }
    // A refresh may not ask for more than was granted (a provider drops
    // offline_access without a consent prompt, for one), so the scope the
    // provider named wins over the configured one.
    std::string body =
        "grant_type=refresh_token&refresh_token=" +
        FormEncode(std::string_view(refresh_token.data(), refresh_token.size())) +
        "&scope=" + (grantedScope_.empty() ? GetScopeParam() : FormEncode(grantedScope_));
    return TokenRequest(std::move(body), false);
}

// Asks for a token for the program itself, with no user involved. AddApplicationScope appends
// whatever the connector's class needs.
bool TOidcConnector::GetApplicationToken() {
    std::string body = "grant_type=client_credentials";
    if (!BaseAPI.empty()) {
        body += "&audience=" + FormEncode(BaseAPI);
    }
    AddApplicationScope(body);
    return TokenRequest(std::move(body), true);
}

// ResponseTypes is a bit set indexed by the enumerators. With the bits of rtCode and rtIdToken the
// text is "code id_token" before encoding, in this fixed order.
std::string TOidcConnector::GetResponseTypeParam() const {
    std::string text;
    for (const auto& [type, name] : {std::pair{rtCode, "code"}, std::pair{rtIdToken, "id_token"},
                                     std::pair{rtToken, "token"}}) {
        if ((ResponseTypes & (1u << type)) != 0) {
            text += text.empty() ? name : std::string(" ") + name;
        }
    }
    return FormEncode(text);
}

// Empty entries are skipped, so no double blanks arise: "openid", "" and "email" give "openid
// email". The result is already encoded and must not be encoded again.
std::string TOidcConnector::GetScopeParam() const {
    std::string text;
    for (const std::string& scope : Scopes) {
        if (!scope.empty()) {
            text += text.empty() ? scope : " " + scope;
        }
    }
    return FormEncode(text);
}

// True means that tokens arrived, not that they are valid.
bool TOidcConnector::Login(SignInBrowser& browser, std::chrono::seconds timeout) {
    // The old tokens go first, so a failed sign-in leaves none behind; the refresh token stays for
    // the attempt below.
    id_token.clear();
    access_token.clear();
    loggedIn_ = false;
    if (RefreshToken()) {
        // A refreshed ID token need not carry the nonce of an earlier browser sign-in, and
        // CheckToken would compare it with a leftover one.
        nonce_.clear();
        loggedIn_ = true;
        return true;
    }
    // The refresh failed, so its token and granted scope are dropped and a new sign-in starts from
    // the configured scopes.
    refresh_token.clear();
    grantedScope_.clear();
    if (!LoadConfig()) {
        return false;
    }
    try {
        // Created before the address is built, because its redirect address is part of it.
        LoopbackRedirectListener listener;
        // state ties the answer to this request and nonce ties the ID token to it. The verifier
        // stays here until the code is redeemed, so a code caught on the way is of no use without
        // it.
        state_ = RandomText();
        nonce_ = RandomText();
        codeVerifier_ = RandomText();
        std::array<std::uint8_t, SHA256_DIGEST_LENGTH> challenge{};
        SHA256(reinterpret_cast<const unsigned char*>(codeVerifier_.data()), codeVerifier_.size(),
               challenge.data());
        loginRedirect_ = listener.RedirectUri();
        // The endpoint may already carry a query, in which case the parameters join with &. state,
        // nonce and challenge need no encoding, being made of the URL alphabet.
        const std::string url =
            authorization_endpoint +
            (authorization_endpoint.find('?') == std::string::npos ? "?" : "&") +
            "client_id=" + FormEncode(ClientId) +
            "&response_type=code&redirect_uri=" + FormEncode(loginRedirect_) +
            "&scope=" + GetScopeParam() + "&state=" + state_ + "&nonce=" + nonce_ +
            "&code_challenge=" + jose::Base64UrlEncode(challenge) + "&code_challenge_method=S256";
        if (!browser.Open(url)) {
            // Names the endpoint alone and leaves this sign-in's state and nonce out of the
            // message.
            LastError = "Error opening \"" + authorization_endpoint + "\"";
            return false;
        }
        const auto answer = listener.Wait(state_, timeout);
        if (!answer) {
            LastError = "The sign-in at the provider was not completed in time.";
            return false;
        }
        // An answer that names its sender must name this provider: another
        // provider the user also signs in with could otherwise pass its
        // code off as this one's (mix-up). Tenant templates name no single
        // issuer to compare with.
        if (!answer->issuer.empty() && IssuerMatchesAddress() && answer->issuer != issuer_) {
            LastError = "The answer to the sign-in came from another provider.";
            return false;
        }
        switch (answer->outcome) {
            case RedirectAnswer::Outcome::Error:
                LastError = answer->error;
                return false;
            case RedirectAnswer::Outcome::Code:
                code_ = answer->code;
                // Redeems the code at once, while loginRedirect_ and codeVerifier_ still belong to
                // it.
                loggedIn_ = GetAccessToken();
                break;
            case RedirectAnswer::Outcome::IdToken:
                id_token = answer->idToken;
                loggedIn_ = true;
                break;
            // Neither brings a token, so loggedIn_ keeps the false it got at the start.
            case RedirectAnswer::Outcome::None:
            case RedirectAnswer::Outcome::Consent:
                break;
        }
    } catch (const std::exception& e) {
        LastError = e.what();
        loggedIn_ = false;
    }
    return loggedIn_;
}

// The local tokens are dropped whether or not the browser opens or the provider names an address
// for signing out.
void TOidcConnector::Logout(SignInBrowser& browser) {
    if (!end_session_endpoint.empty()) {
        browser.Open(end_session_endpoint);
    }
    id_token.clear();
    access_token.clear();
    refresh_token.clear();
    grantedScope_.clear();
    loggedIn_ = false;
}

// Set after the base class's defaults; Assign keeps it unless the record names its own claim.
TAuth0OidcConnector::TAuth0OidcConnector(HttpOptions http) : TOidcConnector(std::move(http)) {
    UserNameClaim = "name";
}

// Entra's "oid" is the same for a user in all applications of a tenant, while "sub" differs by
// application.
TEntraOidcConnector::TEntraOidcConnector(HttpOptions http) : TOidcConnector(std::move(http)) {
    UserIdClaim = "oid";
    UserNameClaim = "name";
    Scopes.emplace_back("User.Read");
    Scopes.emplace_back("Directory.Read.All");
    BaseAPI = GraphAddress + "/v1.0/";
}

// The discovery document for several tenants has a placeholder in its issuer, which the token's
// own tenant id fills. An issuer without one is returned as it is, though the id must still be
// well formed.
std::string TEntraOidcConnector::ExpectedIssuer(const nlohmann::json& claims) const {
    const std::string tid = ClaimText(claims, "tid");
    // A tenant id is a GUID; anything else must not be pasted into the issuer.
    if (tid.empty() || tid.size() > 36 ||
        tid.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos) {
        // CheckToken refuses a token whose expected issuer is empty.
        return {};
    }
    std::string issuer = issuer_;
    if (const std::size_t at = issuer.find("{tenantid}"); at != std::string::npos) {
        // 10 is the length of "{tenantid}" with its braces.
        issuer.replace(at, 10, tid);
    }
    return issuer;
}

// Entra takes this scope for application tokens; it stands for the permissions already granted to
// the application.
void TEntraOidcConnector::AddApplicationScope(std::string& body) const {
    body += "&scope=" + FormEncode(GraphAddress + "/.default");
}

// CheckToken calls this after the signature has held, so the tenant id is a verified one.
void TEntraOidcConnector::TakeClaims(const nlohmann::json& claims) {
    tenant_id = ClaimText(claims, "tid");
}

// Unlike the base class it leaves BaseAPI out, so a token issued for Graph is not accepted as one
// for this client.
std::vector<std::string> TEntraOidcConnector::AccessTokenAudiences() const {
    return {ClientId, "api://" + ClientId};
}

namespace {

// Gives each class a plain function of one signature, so that a constant table can hold their
// addresses.
template <typename T>
std::unique_ptr<TOidcConnector> Make(HttpOptions http) {
    return std::make_unique<T>(std::move(http));
}

// A new connector class becomes available through a row here, with the array's size raised to
// match.
constexpr std::array<OidcConnectorClass, 4> kConnectorClasses{{
    {"OIDC", &Make<TCustomOidcConnector>},
    {"PingIdentity", &Make<TPingOidcConnector>},
    {"Auth0", &Make<TAuth0OidcConnector>},
    {"Entra ID", &Make<TEntraOidcConnector>},
}};

}  // namespace

// The span views the static table and stays valid for the life of the program.
std::span<const OidcConnectorClass> OidcConnectorClasses() {
    return kConnectorClasses;
}

// An unknown name gives null, which the caller has to test. http is moved only once a row matches.
std::unique_ptr<TOidcConnector> MakeOidcConnector(std::string_view name, HttpOptions http) {
    for (const OidcConnectorClass& kind : kConnectorClasses) {
        if (SameText(kind.name, name)) {
            return kind.make(std::move(http));
        }
    }
    return nullptr;
}

}  // namespace cv
