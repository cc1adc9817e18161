#pragma once
// The sign-in parts beyond the password: the second factor, the Windows
// password check, single sign-on and token sign-in. The server owns one and
// gives it to the password sign-in as its checks; the other roads then reuse
// that sign-in's shared steps.

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "server/handlers/signin.h"
#include "server/handlers/two_factor.h"

namespace cv {

class SsoLogin;
class TcvNTLMAuthenticator;
class TIdentityConnectors;
class TokenLogin;
class TRequestDispatcher;
class TSignIn;
struct HandlerEnv;

class TSignInFactors final : public SignInChecks {
  public:
    // Both must outlive this object.
    TSignInFactors(HandlerEnv& env, TIdentityConnectors& connectors);
    ~TSignInFactors() override;
    TSignInFactors(const TSignInFactors&) = delete;
    TSignInFactors& operator=(const TSignInFactors&) = delete;

    // The second factor under the storage's settings now. The sign-in alone
    // exempts the local console, as its setting says, so every road follows
    // the same rule.
    TSecondFactorAnswer CheckSecondFactor(TCVContext& context, TCRVUserObject& account,
                                          TCSDataPacket& packet) override;
    void WriteQRCode(TCRVUserObject& account, TCSDataPacket& packet) override;
    // False while no checker is configured.
    bool CheckWindowsAccount(std::string_view domain, std::string_view user,
                             std::string_view password) override;

    // Makes the single sign-on and token roads over the sign-in and
    // registers them before the session gate. The sign-in must outlive this
    // object.
    void RegisterHandlers(TSignIn& signIn, TRequestDispatcher& dispatcher);

    // A new Windows password checker for the package and target; the old one
    // serves the checks already running. An unknown package leaves no
    // checker (every Windows password is refused) and raises. realmDomains
    // names the Windows domains of realms (ParseRealmDomains) for the
    // password check and single sign-on; single sign-on takes it even when
    // the package is refused.
    void ConfigureWindowsPasswords(int package, std::string target,
                                   std::map<std::string, std::string> realmDomains = {});

    TTwoFactorCheck& TwoFactor() noexcept { return twoFactor_; }
    // The token sign-ins; null before RegisterHandlers.
    TokenLogin* Tokens() noexcept { return tokens_.get(); }

  private:
    HandlerEnv& env_;
    TTwoFactorCheck twoFactor_;
    TIdentityConnectors& connectors_;
    std::atomic<std::shared_ptr<const TcvNTLMAuthenticator>> windowsPasswords_;
    std::unique_ptr<SsoLogin> sso_;
    std::unique_ptr<TokenLogin> tokens_;
};

}  // namespace cv
