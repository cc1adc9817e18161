#pragma once
// The sign-in parts beyond the password: the second factor, the Windows
// password check, single sign-on and token sign-in. The server owns one and
// hands the password sign-in its hooks; the other roads then reuse that
// sign-in's shared steps.

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "server/core/two_factor.h"

namespace cv {

class ServerLog;
class SsoLogin;
class TcvNTLMAuthenticator;
class TextStore;
class TIdentityConnectors;
class TokenLogin;
class TRequestDispatcher;
class TSignIn;
struct TSignInServices;

class TSignInFactors {
  public:
    // The texts and the log must outlive this object. Without connectors
    // every token is refused.
    TSignInFactors(const TextStore& texts, ServerLog& log, TTwoFactorServices twoFactor,
                   std::shared_ptr<TIdentityConnectors> connectors = nullptr);
    ~TSignInFactors();
    TSignInFactors(const TSignInFactors&) = delete;
    TSignInFactors& operator=(const TSignInFactors&) = delete;

    // Fills the second-factor, enrolment image and Windows password hooks
    // that are still empty. The services' storage must be set already.
    void FillServices(TSignInServices& services);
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

  private:
    ServerLog& log_;
    TTwoFactorCheck twoFactor_;
    std::shared_ptr<TIdentityConnectors> connectors_;
    std::atomic<std::shared_ptr<const TcvNTLMAuthenticator>> windowsPasswords_;
    std::unique_ptr<SsoLogin> sso_;
    std::unique_ptr<TokenLogin> tokens_;
};

}  // namespace cv
