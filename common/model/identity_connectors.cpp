/*
 * Hands out connectors that accept no token: both factory methods make a new object whose two
 * checks return false, whose user and tenant stay empty, and whose LastError gives one fixed
 * reason.
 */
#include "common/model/identity_connectors.h"

namespace cv {

namespace {

class RefusingConnector final : public TIdentityConnector {
  public:
    bool ValidateIdToken(std::string_view) override { return false; }
    bool ValidateAccessToken(std::string_view) override { return false; }
    std::string UserId() const override { return {}; }
    std::string TenantId() const override { return {}; }
    std::string LastError() const override { return "Token validation is not available."; }
};

}  // namespace

std::unique_ptr<TIdentityConnector> TRefusingIdentityConnectors::NewGraphConnector() {
    return std::make_unique<RefusingConnector>();
}

// The provider is left unread, so its settings cannot change the answer.
std::unique_ptr<TIdentityConnector> TRefusingIdentityConnectors::NewOidcConnector(
    const TOidcProvider&) {
    return std::make_unique<RefusingConnector>();
}

}  // namespace cv
