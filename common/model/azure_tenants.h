#pragma once
// The Entra ID tenants registered with the server: the application
// registration and the tokens obtained for it.

#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "common/model/shared_collection.h"
#include "common/passfile/properties.h"
#include "platform/datetime.h"
#include "platform/secure.h"

namespace cv {

class TAzureTenant : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // Replaces the node's attributes by the non-empty texts, in the order
    // TenantId, ClientId, ClientSecret, AccessToken, RefreshToken,
    // DisplayName, then LastAccessed when it is greater than 1. The secrets
    // are written too: views that leave the server must use another writer.
    void SaveToXML(pugi::xml_node node) const;
    // Each text from its attribute (empty when missing); LastAccessed 0 when
    // missing or no number.
    void LoadFromXML(const pugi::xml_node& node);

    const std::string& TenantId() const noexcept { return FTenantId; }
    void SetTenantId(std::string_view value) { FTenantId = value; }
    const std::string& ClientId() const noexcept { return FClientId; }
    void SetClientId(std::string_view value) { FClientId = value; }
    std::string_view ClientSecret() const noexcept { return FClientSecret; }
    void SetClientSecret(std::string_view value) { Store(FClientSecret, value); }
    std::string_view AccessToken() const noexcept { return FAccessToken; }
    void SetAccessToken(std::string_view value) { Store(FAccessToken, value); }
    std::string_view RefreshToken() const noexcept { return FRefreshToken; }
    void SetRefreshToken(std::string_view value) { Store(FRefreshToken, value); }
    const std::string& DisplayName() const noexcept { return FDisplayName; }
    void SetDisplayName(std::string_view value) { FDisplayName = value; }
    TDateTime LastAccessed() const noexcept { return FLastAccessed; }
    void SetLastAccessed(TDateTime value) noexcept { FLastAccessed = value; }

  private:
    static void Store(SecureString& field, std::string_view value) {
        field.assign(value.begin(), value.end());
    }

    std::string FTenantId;
    std::string FClientId;
    SecureString FClientSecret;
    SecureString FAccessToken;
    SecureString FRefreshToken;
    std::string FDisplayName;
    TDateTime FLastAccessed = 0;
};

// The tenants' list elements, in the settings file and in the server's replies.
inline constexpr char kTenantListElement[] = "AzureTenants";
inline constexpr char kTenantElement[] = "Tenant";

class TAzureTenants : public TSharedCollection<TAzureTenant> {
  public:
    // The first tenant whose TenantId equals the text without regard to ASCII
    // case, or null.
    std::shared_ptr<TAzureTenant> FindByTenantId(std::string_view tenantId) const;

    // Adds the child "AzureTenants" with one "Tenant" per tenant.
    void SaveToXML(pugi::xml_node node) const;
    // Empties the collection and reads one tenant per element below
    // "AzureTenants".
    void LoadFromXML(const pugi::xml_node& node);
};

}  // namespace cv
