#include "common/model/oidc_providers.h"

#include "common/passfile/utils.h"

namespace cv {

TOidcProvider::TOidcProvider() : FId(GenerateGUID()) {}

const TClassInfo& TOidcProvider::StaticClassInfo() {
    using T = TOidcProvider;
    static const TClassInfo info =
        TClassBuilder<T>("TOidcProvider")
            .String("Id", &T::FId)
            .String("DiscoveryEndpoint", &T::FDiscoveryEndpoint)
            .String("DisplayName", &T::FDisplayName)
            .String("UserIdClaim", &T::FUserIdClaim)
            .String("ClientId", &T::FClientId)
            .String(
                "ClientSecret", [](const T& p) -> std::string_view { return p.FClientSecret; },
                [](T& p, std::string_view v) { p.FClientSecret.assign(v.begin(), v.end()); })
            .String("RedirectURI", &T::FRedirectURI)
            .DateTime("LastAccessed", &T::FLastAccessed)
            .String("UserNameClaim", &T::FUserNameClaim)
            .String("BaseAPI", &T::FBaseAPI)
            .String("ProviderName", &T::FProviderName)
            .Strings("Scopes", &T::FScopes)
            .Set("ResponseTypes", kResponseTypesInfo, &T::FResponseTypes)
            .Build();
    return info;
}

}  // namespace cv
