/*
 * Builds connectors for Entra ID and for single OpenID Connect providers. Both ways put the cache
 * folder and the CA file into a place, hand it to the matching initializer and wrap the result for
 * the account model. The settings are read at each call, so a change reaches the next connector.
 */
#include "server/app/server_identity_connectors.h"

#include "common/oidc/token_validator.h"
#include "server/core/server_settings.h"

namespace cv {

ServerIdentityConnectors::ServerIdentityConnectors(const TServerSettings& settings,
                                                   std::filesystem::path cacheFolder)
    : settings_(settings), cacheFolder_(std::move(cacheFolder)) {}

std::unique_ptr<TIdentityConnector> ServerIdentityConnectors::NewGraphConnector() {
    const OidcConnectorPlace place{.cacheFolder = cacheFolder_,
                                   .http = {.caFile = settings_.IdentityCAFile}};
    return AsIdentityConnector(
        InitializeEntraConnector(settings_.EntraClientId, settings_.EntraAuthority, place));
}

std::unique_ptr<TIdentityConnector> ServerIdentityConnectors::NewOidcConnector(
    const TOidcProvider& provider) {
    const OidcConnectorPlace place{.cacheFolder = cacheFolder_,
                                   .http = {.caFile = settings_.IdentityCAFile}};
    return AsIdentityConnector(InitializeOidcConnector(provider, place));
}

}  // namespace cv
