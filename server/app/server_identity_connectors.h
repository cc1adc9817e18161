#pragma once
// The connectors the server's token sign-in uses: Entra ID for the system's
// own application and one per configured OpenID Connect provider, with their
// caches in the server's OIDC folder.

#include <filesystem>

#include "common/model/identity_connectors.h"

namespace cv {

struct TServerSettings;

class ServerIdentityConnectors final : public TIdentityConnectors {
  public:
    // Both must outlive this object; the settings are read at each call.
    ServerIdentityConnectors(const TServerSettings& settings, std::filesystem::path cacheFolder);

    std::unique_ptr<TIdentityConnector> NewGraphConnector() override;
    std::unique_ptr<TIdentityConnector> NewOidcConnector(const TOidcProvider& provider) override;

  private:
    const TServerSettings& settings_;
    std::filesystem::path cacheFolder_;
};

}  // namespace cv
