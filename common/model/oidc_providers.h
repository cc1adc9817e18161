#pragma once
// The OpenID Connect providers configured on the server: the record of each
// and their collection, held by the settings storage and by the console's
// settings container. The connectors that talk to a provider belong to the
// identity module, which builds on these records.

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>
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

    // The provider as the attributes of the element (its old ones removed);
    // the secret in plain text, for the enciphered containers only.
    void SaveToXML(pugi::xml_node node) const;
    // Raises when "Scopes" is missing or "ResponseTypes" is no number.
    void LoadFromXML(const pugi::xml_node& node);
    // Id, connector kind, name, discovery address, client id, redirect address,
    // scopes and response types; never the secret.
    nlohmann::ordered_json ToJSON() const;
};

// The answer names ("code id_token") of a response-type mask, in order.
std::string ResponseTypeNames(std::uint8_t mask);

class TOidcProviders : public TSharedCollection<TOidcProvider> {
  public:
    // The first provider whose id, client id or display name equals the
    // text without regard to ASCII case; null when none does.
    std::shared_ptr<TOidcProvider> FindById(std::string_view id) const;
    std::shared_ptr<TOidcProvider> FindByClientId(std::string_view clientId) const;
    std::shared_ptr<TOidcProvider> FindByName(std::string_view name) const;
    // "<base>_<n>" for the smallest n from 1 that no provider is named.
    std::string GetUniqueName(std::string_view base) const;

    // Appends "OidcProviders" with one "OidcProvider" per provider.
    void SaveToXML(pugi::xml_node node) const;
    // Refills the collection from the child "OidcProviders" (none: empty).
    // All elements are read before the collection changes, so a bad one
    // raises and leaves it as it was.
    void LoadFromXML(const pugi::xml_node& node);
    // Adds the pair "providers": one object per provider.
    void SaveToJSON(nlohmann::ordered_json& json) const;
};

inline constexpr const char* kOidcProvidersElement = "OidcProviders";

// Which fields of a provider the server's list sends; never the client secret.
enum class OidcProviderView : std::uint8_t {
    // Everything else: the console of a signed-in administrator.
    Console,
    // Only what a client needs to start a sign-in (identity, endpoint,
    // client id, redirect, scopes, answer kinds): the list sent before
    // sign-in.
    PreSignIn,
};

// Appends "OidcProviders" with one "OidcProvider" per provider, carrying the
// view's fields.
void WriteOidcProviderList(pugi::xml_node node, const TOidcProviders& providers,
                           OidcProviderView view);
// Refills providers from a list written above; an absent field takes the
// provider's initial value, and the secret is never taken. Every element is
// read before the collection changes, so a value that raises leaves it as it
// was.
void ReadOidcProviderList(const pugi::xml_node& list, TOidcProviders& providers);

}  // namespace cv
