#pragma once
// The OpenID Connect client: one connector per provider and task. It reads
// the provider's discovery document and key set (each cached for a day in a
// private folder), signs a user in through the system browser, asks the
// token endpoint for tokens and checks ID and access tokens. No token is
// ever written to a log.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/oidc_providers.h"
#include "common/oidc/http_client.h"
#include "common/oidc/jose.h"
#include "common/oidc/oidc_directory.h"
#include "platform/secure.h"

namespace cv {

class SignInBrowser;

// The clock tolerance of expiry and not-before.
inline constexpr std::chrono::seconds kTokenClockSkew{120};
// A key id missing from the cached key set fetches the set again at most this
// often per cache file.
inline constexpr std::chrono::seconds kKeyRefreshInterval{60};

class TOidcConnector {
  public:
    explicit TOidcConnector(HttpOptions http = {});
    virtual ~TOidcConnector();
    TOidcConnector(const TOidcConnector&) = delete;
    TOidcConnector& operator=(const TOidcConnector&) = delete;

    // The name of the connector class, a key of OidcConnectorClasses.
    virtual std::string_view DisplayName() const { return "OIDC"; }

    // Copies the provider's settings; claims the record leaves empty keep the
    // class's own.
    void Assign(const TOidcProvider& provider);

    // Settings.
    std::string DiscoveryEndpoint;
    std::string ClientId;
    std::string RedirectURI;
    SecureString ClientSecret;
    std::string UserIdClaim = "sub";
    std::string UserNameClaim = "preferred_username";
    std::string BaseAPI;
    std::vector<std::string> Scopes{"openid", "profile", "offline_access"};
    std::uint8_t ResponseTypes = (1u << rtCode) | (1u << rtIdToken);
    // The cache files; their folder must be private to this user (0700). Empty:
    // nothing is cached.
    std::filesystem::path ConfigFile;
    std::filesystem::path PublicKeysFile;

    // Tokens of the last answer, or set by a caller before a validation.
    SecureString id_token;
    SecureString access_token;
    SecureString refresh_token;
    // Results of the last accepted validation; cleared at the start of each.
    std::string tenant_id;
    std::string UserName;
    std::string user_id;
    std::string LastError;

    // Endpoints of the discovery document.
    const std::string& Issuer() const noexcept { return issuer_; }
    const std::string& AuthorizationEndpoint() const noexcept { return authorization_endpoint; }
    const std::string& TokenEndpoint() const noexcept { return token_endpoint; }
    const std::string& JwksUri() const noexcept { return jwks_uri; }
    const std::string& EndSessionEndpoint() const noexcept { return end_session_endpoint; }
    const std::vector<std::string>& SupportedScopes() const noexcept { return supportedScopes_; }
    bool LoggedIn() const noexcept { return loggedIn_; }

    // True when the discovery document is at hand and names an authorization
    // endpoint and an issuer that fits its address. Never raises.
    bool LoadConfig();
    // The provider's signing key with that id (ids compare without case);
    // none with LastError set. A key id missing from a cached set fetches the
    // set anew, at most once per kKeyRefreshInterval. Never raises.
    std::optional<jose::PublicKey> LoadPublicKey(std::string_view keyId);

    // The token requests; false with LastError. Never raise.
    bool GetAccessToken();
    bool RefreshToken();
    bool GetApplicationToken();

    // The checks of a token in id_token / access_token; true fills user_id,
    // UserName (and tenant_id where the provider has tenants). The ID token
    // must carry the nonce of this connector's last browser sign-in when
    // there was one. An access token must be a signed token of the provider
    // for this client (or BaseAPI): a token only the userinfo endpoint
    // knows could have been issued to any other application.
    bool ValidateIdToken();
    bool ValidateAccessToken();
    // The nonce an ID token must carry (Login sets its own); empty: none.
    void SetNonce(std::string nonce) { nonce_ = std::move(nonce); }
    // After Login: the ID token when there is one, else the access token this
    // connector obtained itself, checked at the userinfo endpoint.
    bool ValidateTokens();
    // The claims of id_token (else access_token) as JSON text, unchecked.
    std::string GetClaims();

    // Sign-in in the browser: a refresh first, else the authorization page
    // opened by the browser, the answer caught by a one-shot listener on
    // 127.0.0.1, its state compared and its code exchanged with the PKCE
    // verifier. Requires LoadConfig. Gives up after the time-out.
    bool Login(SignInBrowser& browser, std::chrono::seconds timeout = std::chrono::minutes(5));
    // Opens the provider's sign-out page when it has one; forgets the tokens.
    void Logout(SignInBrowser& browser);

    // "response_type" and "scope" of the authorization request, encoded.
    std::string GetResponseTypeParam() const;
    std::string GetScopeParam() const;

    // The directory of the management API at BaseAPI (ending in "/"), read
    // with access_token. The single and list reads give null with LastError;
    // the membership reads raise EOidcDirectoryError and give false when the
    // provider has no such read. Paged reads follow the answers' next links
    // only on BaseAPI's own scheme, host and port.
    virtual std::unique_ptr<TOidcUser> GetUser(std::string_view id);
    virtual std::unique_ptr<TOidcUsers> GetUsers(std::string_view params);
    virtual std::unique_ptr<TOidcGroup> GetGroup(std::string_view id);
    virtual std::unique_ptr<TOidcGroups> GetGroups(std::string_view params);
    // Replaces MemberOf with the ids of the object's direct parent groups.
    virtual bool GetMemberOf(TOidcObject& object);
    // Replace the group's Members / SubGroups; on failure they stay as they were.
    virtual bool GetMemberUsers(TOidcGroup& group);
    virtual bool GetSubGroups(TOidcGroup& group);
    virtual void ReadUser(const nlohmann::json& json, TOidcUser& user) const;
    virtual void ReadGroup(const nlohmann::json& json, TOidcGroup& group) const;
    // Called after each page of a paged read.
    std::function<void()> OnProgress;
    // The status of the last failed single read (404: the object is gone);
    // 0 when it had no answer or succeeded.
    long LastStatus = 0;

  protected:
    // What a failed directory answer is reported as.
    enum class ReadKind { single, list, memberOf, members };
    HttpHeaders RequestHeaders() const;
    // The answer object of a single read; raises EOidcDirectoryError.
    nlohmann::json GetObject(const std::string& path, ReadKind kind);
    // The entries of the array at listPath of every page, the first at
    // BaseAPI + path, the next at the text at nextPath; raises.
    nlohmann::json GetPages(const std::string& path, std::string_view listPath,
                            std::string_view nextPath, ReadKind kind);
    virtual std::string ErrorText(const HttpResponse& answer, ReadKind kind) const;
    // Entries must be objects; the first that is not ends the walk.
    void ReadUsers(const nlohmann::json& array, TOidcUsers& users) const;
    void ReadGroups(const nlohmann::json& array, TOidcGroups& groups) const;
    // What the single and list reads share: the object at BaseAPI + path as a
    // new TOidcUser or TOidcGroup, or the entries of every page of a list as a
    // new TOidcUsers or TOidcGroups; null with LastError on failure.
    template <class Object>
    std::unique_ptr<Object> SingleRead(const std::string& path);
    template <class List>
    std::unique_ptr<List> ListRead(const std::string& path, std::string_view listPath,
                                   std::string_view nextPath);

    // The issuer the token must name; the discovery document's unless a class
    // knows better (tenant templates).
    virtual std::string ExpectedIssuer(const nlohmann::json& claims) const;
    // Whether the discovery document's issuer must be the prefix of its
    // address (OpenID Connect Discovery); providers with tenant templates
    // cannot meet that.
    virtual bool IssuerMatchesAddress() const { return true; }
    // Extra pairs of the client-credentials request.
    virtual void AddApplicationScope(std::string& body) const;
    // Reads tenant and other class-specific claims of an accepted token.
    virtual void TakeClaims(const nlohmann::json& claims);
    // The audiences an access token may name.
    virtual std::vector<std::string> AccessTokenAudiences() const;

    const HttpClient& Http() const noexcept { return http_; }
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string jwks_uri;
    std::string end_session_endpoint;
    std::string userinfo_endpoint;
    std::string issuer_;

  private:
    bool ParseConfig(const std::string& text);
    bool CheckToken(std::string_view token, bool idToken);
    bool TokenRequest(std::string body, bool application);
    bool UserInfo();
    void Fail(std::string message) { LastError = std::move(message); }
    HttpClient http_;
    bool configLoaded_ = false;
    bool loggedIn_ = false;
    bool basicAuth_ = true;
    // Set by the token requests; the userinfo check applies only to tokens
    // this connector received itself.
    bool tokensFromProvider_ = false;
    std::vector<std::string> supportedScopes_;
    // The scope of the last token answer that named one.
    std::string grantedScope_;
    std::string code_;
    std::string codeVerifier_;
    std::string loginRedirect_;
    std::string nonce_;
    std::string state_;
};

// The connectors of the four provider kinds.
class TCustomOidcConnector : public TOidcConnector {
  public:
    using TOidcConnector::TOidcConnector;
};

class TPingOidcConnector : public TOidcConnector {
  public:
    using TOidcConnector::TOidcConnector;
    std::string_view DisplayName() const override { return "PingIdentity"; }
    // params of GetUsers / GetGroups: a name prefix.
    std::unique_ptr<TOidcUser> GetUser(std::string_view id) override;
    std::unique_ptr<TOidcUsers> GetUsers(std::string_view params) override;
    std::unique_ptr<TOidcGroup> GetGroup(std::string_view id) override;
    std::unique_ptr<TOidcGroups> GetGroups(std::string_view params) override;
    bool GetMemberOf(TOidcObject& object) override;
    bool GetMemberUsers(TOidcGroup& group) override;
    bool GetSubGroups(TOidcGroup& group) override;
    void ReadUser(const nlohmann::json& json, TOidcUser& user) const override;
    void ReadGroup(const nlohmann::json& json, TOidcGroup& group) const override;

  protected:
    std::string ErrorText(const HttpResponse& answer, ReadKind kind) const override;
};

class TAuth0OidcConnector : public TOidcConnector {
  public:
    explicit TAuth0OidcConnector(HttpOptions http = {});
    std::string_view DisplayName() const override { return "Auth0"; }
    // params of GetUsers: a user-name prefix. Its pages are read until one
    // is not full; the management API pages a query's first 1,000 users.
    // Groups are not read.
    static constexpr std::size_t kPageSize = 100;
    static constexpr std::size_t kMaxPages = 10;
    std::unique_ptr<TOidcUser> GetUser(std::string_view id) override;
    std::unique_ptr<TOidcUsers> GetUsers(std::string_view params) override;
    // Raises EOidcDirectoryError "Groups are not supported.".
    std::unique_ptr<TOidcGroups> GetGroups(std::string_view params) override;
    void ReadUser(const nlohmann::json& json, TOidcUser& user) const override;

  protected:
    std::string ErrorText(const HttpResponse& answer, ReadKind kind) const override;
};

// Entra ID: one discovery document for all tenants, whose issuer holds the
// place "{tenantid}" for the token's "tid".
class TEntraOidcConnector : public TOidcConnector {
  public:
    explicit TEntraOidcConnector(HttpOptions http = {});
    std::string_view DisplayName() const override { return "Entra ID"; }
    // The base of the Graph service; its "/.default" is the application scope.
    std::string GraphAddress = "https://graph.microsoft.com";
    // params of GetUsers / GetGroups: a further query ("$filter=...").
    std::unique_ptr<TOidcUser> GetUser(std::string_view id) override;
    std::unique_ptr<TOidcUsers> GetUsers(std::string_view params) override;
    std::unique_ptr<TOidcGroup> GetGroup(std::string_view id) override;
    std::unique_ptr<TOidcGroups> GetGroups(std::string_view params) override;
    bool GetMemberOf(TOidcObject& object) override;
    bool GetMemberUsers(TOidcGroup& group) override;
    bool GetSubGroups(TOidcGroup& group) override;
    void ReadUser(const nlohmann::json& json, TOidcUser& user) const override;
    void ReadGroup(const nlohmann::json& json, TOidcGroup& group) const override;
    static constexpr std::string_view kUserSelect =
        "$select=accountEnabled,displayName,id,department,givenName,mail,mobilePhone,surname,"
        "userPrincipalName,userType";
    static constexpr std::string_view kGroupSelect =
        "$select=description,displayName,id,groupTypes,securityEnabled,securityIdentifier";

  protected:
    std::string ErrorText(const HttpResponse& answer, ReadKind kind) const override;
    std::string ExpectedIssuer(const nlohmann::json& claims) const override;
    bool IssuerMatchesAddress() const override { return false; }
    void AddApplicationScope(std::string& body) const override;
    void TakeClaims(const nlohmann::json& claims) override;
    std::vector<std::string> AccessTokenAudiences() const override;
};

// The registry: the connector kinds by name, in a fixed order.
struct OidcConnectorClass {
    std::string_view name;
    std::unique_ptr<TOidcConnector> (*make)(HttpOptions http);
};
std::span<const OidcConnectorClass> OidcConnectorClasses();
// The connector of the named kind (without regard to case); null when none.
std::unique_ptr<TOidcConnector> MakeOidcConnector(std::string_view name, HttpOptions http = {});

// A token endpoint's answer, read (bounded, never raising): the tokens it
// sent as strings, the scope it granted when it named one, or why it was
// refused (error set). answered: a successful JSON object without an error
// member, whose tokens (maybe none) replace those held. application: a
// client-credentials answer, which must carry an access token; otherwise an
// ID or an access token is needed.
struct TokenAnswer {
    bool answered = false;
    SecureString idToken;
    SecureString accessToken;
    SecureString refreshToken;
    std::optional<std::string> scope;
    std::string error;
};
TokenAnswer ReadTokenAnswer(const HttpResponse& answer, bool application);

// A userinfo endpoint's answer, read: the user's name and id from the named
// claims of a JSON object, or why it was refused (error set, both empty).
struct UserInfoAnswer {
    std::string userName;
    std::string userId;
    std::string error;
};
UserInfoAnswer ReadUserInfoAnswer(const HttpResponse& answer, std::string_view userNameClaim,
                                  std::string_view userIdClaim);

// The value at a dot path ("name.given") of a JSON object; null when absent.
const nlohmann::json* FindClaim(const nlohmann::json& object, std::string_view path);
// The claim as text: strings as they are, numbers and true/false written out;
// empty for absent claims, arrays and objects.
std::string ClaimText(const nlohmann::json& object, std::string_view path);

}  // namespace cv
