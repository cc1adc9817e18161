#include "common/model/fido2_authenticator.h"

#include <mutex>
#include <utility>

#include "platform/host_info.h"

namespace cv {

namespace {

constexpr std::size_t kMaxRelyingPartyId = 260;
constexpr std::string_view kUnavailable = "Passkeys are not available on this server.";

// Stands in until the identity module registers the real authenticator.
class TUnavailableAuthenticator final : public Fido2Ceremonies {
  public:
    void SetRelyingParty(std::string_view, std::string_view) override {}
    void SetUserVerification(TFido2Option) override {}
    void SetResidentKey(TFido2Option) override {}
    void InitUser(std::string_view, std::string_view, std::string_view, std::string_view,
                  std::string_view) override {}
    std::string StartClientRegistration() override { return {}; }
    std::string StartClientAssertion() override { return {}; }
    bool FinalizeClientRegistration(std::span<const std::uint8_t>) override { return false; }
    bool FinalizeClientAssertion(std::span<const std::uint8_t>) override { return false; }
    std::string CredId() const override { return {}; }
    std::string CredPk() const override { return {}; }
    std::string LastError() const override { return std::string(kUnavailable); }
};

struct Registry {
    std::mutex lock;
    TFido2AuthenticatorFactory factory;
    std::string relyingPartyId;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

void SetFido2AuthenticatorFactory(TFido2AuthenticatorFactory factory) {
    Registry& r = TheRegistry();
    const std::lock_guard guard(r.lock);
    r.factory = std::move(factory);
}

std::unique_ptr<Fido2Ceremonies> NewFido2Authenticator() {
    TFido2AuthenticatorFactory factory;
    {
        Registry& r = TheRegistry();
        const std::lock_guard guard(r.lock);
        factory = r.factory;
    }
    if (factory) {
        if (auto authenticator = factory()) {
            return authenticator;
        }
    }
    return std::make_unique<TUnavailableAuthenticator>();
}

void SetFido2RelyingPartyId(std::string_view id) {
    Registry& r = TheRegistry();
    const std::lock_guard guard(r.lock);
    r.relyingPartyId = id.substr(0, kMaxRelyingPartyId);
}

std::string Fido2RelyingPartyId() {
    {
        Registry& r = TheRegistry();
        const std::lock_guard guard(r.lock);
        if (!r.relyingPartyId.empty()) {
            return r.relyingPartyId;
        }
    }
    return FullyQualifiedDnsName().substr(0, kMaxRelyingPartyId);
}

}  // namespace cv
