#pragma once
// What sign-in needs of the identity connectors: a token issued by Entra ID
// or by an OpenID Connect provider is validated and names the user it was
// issued for. The connectors that talk to the providers implement these
// interfaces (the OpenID Connect module).

#include <memory>
#include <string>
#include <string_view>

namespace cv {

class TOidcProvider;

// One connector serves one sign-in and is not shared between threads.
class TIdentityConnector {
  public:
    virtual ~TIdentityConnector() = default;

    // Checks an ID token: signature with the provider's published key,
    // issuer, audience, expiry and not-before. True fills UserId and
    // TenantId; false leaves the reason in LastError.
    virtual bool ValidateIdToken(std::string_view token) = 0;
    // Asks the provider whom the access token belongs to; the same results.
    virtual bool ValidateAccessToken(std::string_view token) = 0;

    // The user the last accepted token names: the object id at Entra ID, the
    // user-id claim at an OpenID Connect provider.
    virtual std::string UserId() const = 0;
    // The Entra tenant of the last accepted token; empty for other providers.
    virtual std::string TenantId() const = 0;
    virtual std::string LastError() const = 0;
};

// Makes the connectors sign-in uses; called from any connection thread.
class TIdentityConnectors {
  public:
    virtual ~TIdentityConnectors() = default;

    // A Microsoft Graph connector with the server's own application id, its
    // configuration loaded for "organizations". May raise (network, cache).
    virtual std::unique_ptr<TIdentityConnector> NewGraphConnector() = 0;
    // A connector for the provider, of the kind its ProviderName names. May raise.
    virtual std::unique_ptr<TIdentityConnector> NewOidcConnector(const TOidcProvider& provider) = 0;
};

}  // namespace cv
