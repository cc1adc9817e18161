#include "common/model/oidc_providers.h"

#include "common/passfile/utils.h"
#include "platform/text.h"

namespace cv {

namespace {
constexpr std::string_view kResponseTypeNames[] = {"rtCode", "rtIdToken", "rtToken"};
}  // namespace

const TEnumInfo kResponseTypeInfo{"TResponseTypes", kResponseTypeNames};

TOidcProvider::TOidcProvider() : Id(GenerateGUID()) {}

const TClassInfo& TOidcProvider::StaticClassInfo() {
    using T = TOidcProvider;
    static const TClassInfo info = TClassBuilder<T>("TOidcProvider")
                                       .String("Id", &T::Id)
                                       .String("DiscoveryEndpoint", &T::DiscoveryEndpoint)
                                       .String("DisplayName", &T::DisplayName)
                                       .String("UserIdClaim", &T::UserIdClaim)
                                       .String("ClientId", &T::ClientId)
                                       .String("ClientSecret", &T::ClientSecret)
                                       .String("RedirectURI", &T::RedirectURI)
                                       .DateTime("LastAccessed", &T::LastAccessed)
                                       .String("UserNameClaim", &T::UserNameClaim)
                                       .String("BaseAPI", &T::BaseAPI)
                                       .String("ProviderName", &T::ProviderName)
                                       .Strings("Scopes", &T::Scopes)
                                       .Set("ResponseTypes", kResponseTypeInfo, &T::ResponseTypes)
                                       .Build();
    return info;
}

TOidcProvider* TOidcProviders::FindById(std::string_view id) noexcept {
    for (TOidcProvider& p : items_) {
        if (SameText(p.Id, id)) {
            return &p;
        }
    }
    return nullptr;
}

}  // namespace cv
