#pragma once
// The OpenID Connect providers configured on the server: the record of each
// and their collection, held by the settings storage and by the console's
// settings container. The connectors that talk to a provider belong to the
// identity module, which builds on these records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/shared_collection.h"
#include "common/passfile/properties.h"
#include "platform/datetime.h"
#include "platform/secure.h"

namespace cv {

// The answer kinds a provider is asked for, as bits of TResponseTypes.
enum TResponseType : std::uint8_t { rtCode = 0, rtIdToken = 1, rtToken = 2 };
inline constexpr std::string_view kResponseTypeNames[] = {"rtCode", "rtIdToken", "rtToken"};
inline constexpr TEnumInfo kResponseTypesInfo{"TResponseTypes", kResponseTypeNames};

class TOidcProvider : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // A new identifier, the claims "sub", the connector "OIDC", the scopes
    // openid, profile and offline_access, and the code and id-token answers.
    TOidcProvider();

    std::string FId;
    std::string FDiscoveryEndpoint;
    std::string FDisplayName;
    std::string FUserIdClaim = "sub";
    std::string FClientId;
    SecureString FClientSecret;
    std::string FRedirectURI;
    TDateTime FLastAccessed = 0;
    std::string FUserNameClaim = "sub";
    std::string FBaseAPI;
    std::string FProviderName = "OIDC";
    std::vector<std::string> FScopes{"openid", "profile", "offline_access"};
    std::uint8_t FResponseTypes = (1u << rtCode) | (1u << rtIdToken);
};

class TOidcProviders : public TSharedCollection<TOidcProvider> {};

}  // namespace cv
