#include "common/oidc/token_validator.h"

#include <system_error>

#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {

namespace {

class ConnectorAdapter final : public TIdentityConnector {
  public:
    explicit ConnectorAdapter(std::unique_ptr<TOidcConnector> connector)
        : connector_(std::move(connector)) {}

    bool ValidateIdToken(std::string_view token) override {
        connector_->id_token.assign(token.begin(), token.end());
        return connector_->ValidateIdToken();
    }
    bool ValidateAccessToken(std::string_view token) override {
        connector_->access_token.assign(token.begin(), token.end());
        return connector_->ValidateAccessToken();
    }
    std::string UserId() const override { return connector_->user_id; }
    std::string TenantId() const override { return connector_->tenant_id; }
    std::string LastError() const override { return connector_->LastError; }

  private:
    std::unique_ptr<TOidcConnector> connector_;
};

// Characters that may not stand in a file name become "_"; the id of a
// record is a GUID, but records come from documents.
std::string CacheBase(std::string_view id) {
    std::string name = LowerCaseAscii(id);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) {
            c = '_';
        }
    }
    return name.empty() ? "_" : name;
}

void LoadOrRaise(TOidcConnector& connector) {
    if (!connector.LoadConfig()) {
        std::error_code ignored;
        std::filesystem::remove(connector.ConfigFile, ignored);
        std::filesystem::remove(connector.PublicKeysFile, ignored);
        throw Exception("Could not load Identity Provider configuration.\r\n" +
                        connector.LastError);
    }
}

}  // namespace

std::unique_ptr<TIdentityConnector> AsIdentityConnector(std::unique_ptr<TOidcConnector> connector) {
    return std::make_unique<ConnectorAdapter>(std::move(connector));
}

std::unique_ptr<TOidcConnector> InitializeOidcConnector(const TOidcProvider& provider,
                                                        const OidcConnectorPlace& place) {
    std::unique_ptr<TOidcConnector> connector =
        MakeOidcConnector(provider.FProviderName, place.http);
    if (connector == nullptr) {
        throw Exception("Unregistered OIDC Connector.");
    }
    connector->Assign(provider);
    const std::string base = CacheBase(provider.FId);
    connector->ConfigFile = place.cacheFolder / (base + "_config.json");
    connector->PublicKeysFile = place.cacheFolder / (base + "_keys.json");
    LoadOrRaise(*connector);
    return connector;
}

std::unique_ptr<TOidcConnector> InitializeEntraConnector(const std::string& clientId,
                                                         const std::string& authority,
                                                         const OidcConnectorPlace& place) {
    if (clientId.empty()) {
        throw Exception("No Entra ID application is configured.");
    }
    auto connector = std::make_unique<TEntraOidcConnector>(place.http);
    connector->ClientId = clientId;
    std::string base = authority;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    connector->DiscoveryEndpoint = base + "/organizations/v2.0/.well-known/openid-configuration";
    connector->Scopes.push_back("Directory.Read.All");
    connector->ConfigFile = place.cacheFolder / "organizations_config.json";
    connector->PublicKeysFile = place.cacheFolder / "organizations_keys.json";
    LoadOrRaise(*connector);
    return connector;
}

}  // namespace cv
