#pragma once
// Stand-ins for the parts of sign-in that tests and benchmarks do without:
// the download that follows the combined sign-in, and the identity
// providers' token checks.

#include <memory>
#include <string>
#include <string_view>

#include "common/model/identity_connectors.h"
#include "platform/syserror.h"
#include "server/handlers/signin.h"

namespace cv::test {

// The download refused as not supported.
class NoDatabaseDownload final : public SignInDownload {
  public:
    void DownloadDatabase(TCVContext&, TCSDataPacket&) override {
        constexpr std::uint32_t kNotSupported = 50;
        RaiseOSError(kNotSupported);
    }
};

// Every token refused.
class RefusingIdentityConnectors final : public TIdentityConnectors {
  public:
    std::unique_ptr<TIdentityConnector> NewGraphConnector() override {
        return std::make_unique<Refusing>();
    }
    std::unique_ptr<TIdentityConnector> NewOidcConnector(const TOidcProvider&) override {
        return std::make_unique<Refusing>();
    }

  private:
    class Refusing final : public TIdentityConnector {
      public:
        bool ValidateIdToken(std::string_view) override { return false; }
        bool ValidateAccessToken(std::string_view) override { return false; }
        std::string UserId() const override { return {}; }
        std::string TenantId() const override { return {}; }
        std::string LastError() const override { return "Token validation is not available."; }
    };
};

}  // namespace cv::test
