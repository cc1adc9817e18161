#pragma once
// The client of the identity platform and of the Graph service for Entra ID
// tenants: the tenant's tokens and its directory (users, groups,
// memberships, deleted objects, the organization). One instance must not be
// used by two threads at once.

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

struct TAzureObject {
    virtual ~TAzureObject() = default;
    std::string id;
    std::string onPremisesSamAccountName;
    std::string onPremisesSecurityIdentifier;
    // The ids of the groups the object directly belongs to.
    std::vector<std::string> MemberOf;
};

template <typename T>
class AzureCollection : public OidcCollection<T> {
  public:
    T* FindByAzureId(std::string_view azureId) const { return this->FindByObjectId(azureId); }
};

struct TAzureUser : TAzureObject {
    bool accountEnabled = true;
    std::string department;
    std::string displayName;
    std::string givenName;
    std::string mail;
    std::string mobilePhone;
    std::string surname;
    std::string userPrincipalName;
    std::string userType;
};

struct TAzureGroup;
using TAzureUsers = AzureCollection<TAzureUser>;
using TAzureGroups = AzureCollection<TAzureGroup>;

struct TAzureGroup : TAzureObject {
    std::string displayName;
    std::string description;
    std::string mail;
    bool securityEnabled = false;
    TAzureUsers Members;
    TAzureGroups SubGroups;
};

struct TAzureOrganization {
    std::string id;
    std::string displayName;
};

// Graph JSON into the objects: each key only when present; null into a text
// empties it, null into a Boolean leaves it.
void ReadAzureUser(const nlohmann::json& json, TAzureUser& user);
void ReadAzureGroup(const nlohmann::json& json, TAzureGroup& group);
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
    std::string TokenEndpoint() const { return IdentityAddress + "/common/oauth2/v2.0/token"; }

    // The discovery document and key set caches of the tenant (a folder of
    // this user only); empty: nothing cached.
    std::filesystem::path ConfigFile;
    std::filesystem::path PublicKeysFile;
    // The nonce the ID token must carry (the sign-in's); empty: none.
    std::string nonce;
    // The user of the last accepted ID token; emptied when one is refused.
    TAzureUser Me;
    // Checks id_token with the tenant's published keys (tenant_id, else
    // "organizations"): RSA signature, issuer of the token's own tenant,
    // audience client_id, expiry, not-before and nonce. True fills Me and
    // tenant_id; false leaves the reason in LastError. Access tokens are no
    // proof of identity here: any application the user consented to holds one.
    bool ValidateIdToken();

    // The token requests; false with LastError. Tokens change only with a
    // successful answer; a refresh answer without a new refresh token keeps
    // the old one.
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
    HttpClient http_;
    std::vector<std::string> scopes_;
};

}  // namespace cv
