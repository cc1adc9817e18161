#pragma once
// The OpenID Connect identity providers a server offers for sign-in. The
// server keeps them in its settings storage and the console keeps the last
// list it received in its own settings file; both store them as published
// properties. The XML and JSON forms exchanged over the wire belong with the
// connectors and are added there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/passfile/properties.h"
#include "platform/datetime.h"
#include "platform/owned_collection.h"

namespace cv {

class TOidcProviders;

// Answer kinds asked of a provider; TResponseTypes is a set of them in one byte.
enum TResponseType : std::uint8_t { rtCode = 0, rtIdToken = 1, rtToken = 2 };
extern const TEnumInfo kResponseTypeInfo;
inline constexpr std::uint8_t kDefaultResponseTypes = (1u << rtCode) | (1u << rtIdToken);

class TOidcProvider : public TCollectionItem<TOidcProviders>, public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // A new provider with a new identifier and the default claims, scopes
    // and answer kinds.
    TOidcProvider();

    std::string Id;
    std::string DiscoveryEndpoint;
    std::string DisplayName;  // unique within the collection
    std::string UserIdClaim = "sub";
    std::string ClientId;
    std::string ClientSecret;
    std::string RedirectURI;
    TDateTime LastAccessed = 0;
    std::string UserNameClaim = "sub";
    std::string BaseAPI;
    std::string ProviderName = "OIDC";  // the connector kind
    std::vector<std::string> Scopes{"openid", "profile", "offline_access"};
    std::uint8_t ResponseTypes = kDefaultResponseTypes;  // bits of TResponseType
};

class TOidcProviders {
  public:
    using Items = TOwnedCollection<TOidcProviders, TOidcProvider>;

    TOidcProviders() = default;
    TOidcProviders(const TOidcProviders&) = delete;
    TOidcProviders& operator=(const TOidcProviders&) = delete;

    TOidcProvider& Add() { return items_.Add(); }
    std::size_t Count() const noexcept { return items_.Count(); }
    TOidcProvider& operator[](std::size_t index) { return items_[index]; }
    const TOidcProvider& operator[](std::size_t index) const { return items_[index]; }
    void Delete(std::size_t index) { items_.Delete(index); }
    void Clear() noexcept { items_.Clear(); }

    // The first provider with that identifier, ignoring ASCII letter case.
    TOidcProvider* FindById(std::string_view id) noexcept;

    Items::iterator begin() noexcept { return items_.begin(); }
    Items::iterator end() noexcept { return items_.end(); }
    Items::const_iterator begin() const noexcept { return items_.begin(); }
    Items::const_iterator end() const noexcept { return items_.end(); }

  private:
    Items items_{this};
};

}  // namespace cv
