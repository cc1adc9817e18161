/*
 * Fits the server's FIDO2 authenticator to the ceremony interface that the account model works
 * with. Options are translated into libfido2's own type and the relying party's texts are copied
 * into strings; the other calls are handed on as they come. Each call of the factory makes an
 * object with an authenticator of its own.
 */
#include "server/app/passkey_ceremonies.h"

#include "common/identity/fido2_server.h"

namespace cv {

namespace {

// Every value other than False and True becomes omit, so the option is left unstated rather than
// refused.
fido_opt_t FidoOption(TFido2Option value) {
    switch (value) {
        case TFido2Option::False:
            return FIDO_OPT_FALSE;
        case TFido2Option::True:
            return FIDO_OPT_TRUE;
        default:
            return FIDO_OPT_OMIT;
    }
}

// Finalizing passes on nothing but the response, so the set-up, the start and the finalizing of a
// ceremony belong on the same object, whose fido_ carries the state between them.
class ServerPasskeyCeremonies final : public Fido2Ceremonies {
  public:
    void SetRelyingParty(std::string_view id, std::string_view name) override {
        fido_.SetRelyingPartyId(std::string(id));
        fido_.SetRelyingPartyName(std::string(name));
    }
    void SetUserVerification(TFido2Option value) override {
        fido_.SetUserVerification(FidoOption(value));
    }
    void SetResidentKey(TFido2Option value) override { fido_.SetResidentKey(FidoOption(value)); }
    void InitUser(std::string_view displayName, std::string_view userName, std::string_view userId,
                  std::string_view credId, std::string_view credPk) override {
        fido_.InitUser(displayName, userName, userId, credId, credPk);
    }
    std::string StartClientRegistration() override { return fido_.StartClientRegistration(); }
    std::string StartClientAssertion() override { return fido_.StartClientAssertion(); }
    bool FinalizeClientRegistration(std::span<const std::uint8_t> response) override {
        return fido_.FinalizeClientRegistration(response);
    }
    bool FinalizeClientAssertion(std::span<const std::uint8_t> response) override {
        return fido_.FinalizeClientAssertion(response);
    }
    std::string CredId() const override { return fido_.CredId(); }
    std::string CredPk() const override { return fido_.CredPk(); }
    std::string LastError() const override { return fido_.LastError(); }
    void SetSignCount(std::uint32_t count) override { fido_.SetSignCount(count); }
    std::uint32_t SignCount() const override { return fido_.SignCount(); }

  private:
    TFido2ServerAuthenticator fido_;
};

}  // namespace

std::unique_ptr<Fido2Ceremonies> NewServerPasskeyCeremonies() {
    return std::make_unique<ServerPasskeyCeremonies>();
}

}  // namespace cv
