#pragma once
// The client of the identity platform and of the Graph service for Entra ID
// tenants: the tenant's tokens and its directory (users, groups,
// memberships, deleted objects, the organization). One instance must not be
// used by two threads at once.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/oidc/http_client.h"
#include "common/oidc/oidc_directory.h"
#include "platform/secure.h"

namespace cv {

class SignInBrowser;

struct TAzureOrganization {
    std::string id;
    std::string displayName;
};

// Graph JSON into the organization: each key only when present; null into a
// text empties it. ReadAzureUser and ReadAzureGroup are with their objects.
void ReadAzureOrganization(const nlohmann::json& json, TAzureOrganization& organization);
// Raise EOidcDirectoryError at an element that is not an object.
void ReadAzureUsers(const nlohmann::json& array, TAzureUsers& users);
void ReadAzureGroups(const nlohmann::json& array, TAzureGroups& groups);

class TCVGraphConnector {
  public:
    explicit TCVGraphConnector(HttpOptions http = {});

    // Settings: the identity platform's and the Graph service's addresses
    // (scheme and host, no "/" at the end).
    std::string IdentityAddress = "https://login.microsoftonline.com";
    std::string GraphAddress = "https://graph.microsoft.com";
    std::string client_id;
    SecureString client_secret;
    // The tenant id or alias of the tenant URLs.
    std::string tenant_id;
    SecureString id_token;
    SecureString access_token;
    SecureString refresh_token;
    std::string LastError;
    // The status of the last failed single read (404: the object is gone);
    // 0 when it had no answer or succeeded.
    long LastStatus = 0;
    // Sorted without regard to case, each once.
    const std::vector<std::string>& Scopes() const noexcept { return scopes_; }
    void AddScope(std::string_view scope);
    // The scopes joined with "+", each form-encoded.
    std::string GetScopeParam() const;
    std::string NativeRedirectUri() const {
        return IdentityAddress + "/common/oauth2/nativeclient";
    }
    // The identity platform's endpoints: the tenant's discovery document's
    // after LoadConfig, the common ones before.
    std::string AuthorizationEndpoint() const;
    std::string TokenEndpoint() const;
    std::string JwksUri() const;
    std::string EndSessionEndpoint() const;
    // The connection settings of every later request.
    void SetHttpOptions(HttpOptions http) { http_ = HttpClient(std::move(http)); }

    // The discovery document and key set caches of the tenant (a folder of
    // this user only); empty: nothing cached.
    std::filesystem::path ConfigFile;
    std::filesystem::path PublicKeysFile;
    // The nonce the ID token must carry (the sign-in's); empty: none.
    std::string nonce;
    // The user of the last accepted ID token; emptied when one is refused.
    TAzureUser Me;
    // Loads the discovery document of the tenant (id or alias), cached in
    // ConfigFile for a day; another tenant than the last loaded one loads
    // anew. False with LastError.
    bool LoadConfig(std::string_view tenant);

    // Checks id_token with the tenant's published keys (tenant_id, else
    // "organizations"): RSA signature, issuer of the token's own tenant,
    // audience client_id, expiry, not-before and nonce. True fills Me and
    // tenant_id; false leaves the reason in LastError. Access tokens are no
    // proof of identity here: any application the user consented to holds one.
    bool ValidateIdToken();

    // Checks access_token as a token the identity platform issued to this
    // application (client_id or "api://" + client_id): RSA signature with the
    // tenant's keys, issuer of the token's own tenant, expiry and not-before.
    // True fills Me (oid, preferred_username, name) and tenant_id. A token
    // for Graph itself is refused: Graph accepts any application's token of
    // the user, so reading the user with it proves nothing.
    bool ValidateAccessToken();
    // The signed-in user as Graph describes them ("me"), read with
    // access_token into Me; false with LastError. A read, not a check.
    bool ReadMe();

    // Sign-in in the system browser: a refresh first, else the authorization
    // page with a random state and nonce and a PKCE challenge, the answer
    // caught by a one-shot listener on 127.0.0.1 and its code exchanged.
    // Raises EAbort when the user cancels or the time runs out (LastError
    // says which); false with LastError when the exchange fails.
    bool LoginAsUser(SignInBrowser& browser,
                     std::chrono::seconds timeout = std::chrono::minutes(5));
    // An administrator's consent to the application in the tenant, then an
    // application token for it. True at once when Graph already knows the
    // user of access_token. Only the tenant asked for (or, for "common" and
    // "organizations", a tenant id) is taken from the answer.
    bool LoginAsApp(std::string_view tenant, SignInBrowser& browser,
                    std::chrono::seconds timeout = std::chrono::minutes(5));
    // Opens the sign-out page and forgets the three tokens.
    void Logout(SignInBrowser& browser);

    // The token requests; false with LastError. Tokens change only with a
    // successful answer; a refresh answer without a new refresh token keeps
    // the old one. GetAccessToken exchanges the code of the last browser
    // sign-in with its PKCE verifier, once.
    bool GetAccessToken();
    bool RefreshToken();
    bool GetApplicationToken();

    // The directory. Single and list reads give null with LastError; the
    // membership reads raise EOidcDirectoryError and leave their target as it
    // was on failure; the deleted-object and organization reads give false
    // with LastError and an empty target.
    std::unique_ptr<TAzureUser> GetUser(std::string_view azureId);
    std::unique_ptr<TAzureUsers> GetUsers(std::string_view params);
    std::unique_ptr<TAzureGroup> GetGroup(std::string_view azureId);
    std::unique_ptr<TAzureGroups> GetGroups(std::string_view params);
    // Only groups: directory roles and administrative units are left out.
    bool GetMemberOf(TAzureObject& object);
    bool GetMemberUsers(TAzureGroup& group);
    bool GetSubGroups(TAzureGroup& group);
    bool GetDeletedUsers();
    bool GetDeletedGroups();
    bool GetOrganization();

    TAzureUsers DeletedUsers;
    TAzureGroups DeletedGroups;
    TAzureOrganization Organization;
    // Called after each page of a paged read.
    std::function<void()> OnProgress;

    static constexpr std::string_view kUserSelect =
        "$select=accountEnabled,displayName,id,department,givenName,mail,mobilePhone,surname,"
        "userPrincipalName,userType,onPremisesSamAccountName,onPremisesSecurityIdentifier";
    static constexpr std::string_view kGroupSelect =
        "$select=description,displayName,id,groupTypes,onPremisesSamAccountName,"
        "onPremisesSecurityIdentifier,securityEnabled,securityIdentifier";

  private:
    HttpHeaders RequestHeaders() const;
    std::string Api(std::string_view path) const {
        return GraphAddress + "/v1.0/" + std::string(path);
    }
    nlohmann::json Pages(const std::string& url);
    nlohmann::json GetObject(const std::string& url);
    // The answer object of a token request; raises with its error text.
    nlohmann::json TokenAnswer(const std::string& url, const std::string& body);
    // An endpoint of the discovery document, else the common default.
    std::string Endpoint(const std::string& loaded, std::string_view path) const;
    HttpClient http_;
    std::vector<std::string> scopes_;
    bool configLoaded_ = false;
    std::string configTenant_;
    std::string authorization_endpoint_;
    std::string token_endpoint_;
    std::string jwks_uri_;
    std::string end_session_endpoint_;
    // The browser sign-in in progress.
    std::string state_;
    std::string code_;
    std::string codeVerifier_;
    std::string redirectUri_;
};

}  // namespace cv
