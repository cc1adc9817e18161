#pragma once
// Token sign-in's view of a connector (TIdentityConnector): the token a
// client sends is checked as an ID token or as an access token of the
// provider, never by asking the provider whom it belongs to.

#include <filesystem>
#include <memory>
#include <string>

#include "common/model/identity_connectors.h"
#include "common/oidc/oidc_connector.h"

namespace cv {

std::unique_ptr<TIdentityConnector> AsIdentityConnector(std::unique_ptr<TOidcConnector> connector);

// Where the connectors of one host keep their caches and whom they trust.
struct OidcConnectorPlace {
    // A folder of this user only (0700).
    std::filesystem::path cacheFolder;
    HttpOptions http;
};

// A connector for the provider record: its kind from ProviderName, its
// settings copied, its caches named after the record's id, its discovery
// document loaded. Raises "Unregistered OIDC Connector." for an unknown kind
// and "Could not load Identity Provider configuration." (both caches
// removed) when the document cannot be had.
std::unique_ptr<TOidcConnector> InitializeOidcConnector(const TOidcProvider& provider,
                                                        const OidcConnectorPlace& place);

// The Entra ID connector of the system's own application for tokens of any
// organisation: the discovery document of "organizations" at the authority
// (normally https://login.microsoftonline.com), loaded. Raises as above.
std::unique_ptr<TOidcConnector> InitializeEntraConnector(const std::string& clientId,
                                                         const std::string& authority,
                                                         const OidcConnectorPlace& place);

}  // namespace cv
