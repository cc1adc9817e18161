/*
 * Joins the second-factor check, the Windows password check and the single sign-on and token
 * requests in one object. The dispatcher's calls pass through small lambdas to the login objects
 * that RegisterHandlers makes, so it has to run before those requests can be served. The Windows
 * checker sits behind an atomic pointer, because it can be replaced while other threads are
 * checking passwords.
 */
#include "server/handlers/sign_in_factors.h"

#include <shared_mutex>

#include "common/model/identity_connectors.h"
#include "common/model/server_settings_storage.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/server_log.h"
#include "server/core/windows_password.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/signin.h"
#include "server/handlers/sso_login.h"
#include "server/handlers/token_login.h"
#include "server/store/server_data.h"

namespace cv {

TSignInFactors::TSignInFactors(HandlerEnv& env, TIdentityConnectors& connectors)
    : env_(env), twoFactor_(env), connectors_(connectors) {}

// Defined here because the header only declares SsoLogin and TokenLogin, and their unique_ptr
// members need the complete types to destroy them.
TSignInFactors::~TSignInFactors() = default;

TSecondFactorAnswer TSignInFactors::CheckSecondFactor(TCVContext& context, TCRVUserObject& account,
                                                      TCSDataPacket& packet) {
    TTwoFactorSettings settings;
    {
        // The shared lock ends with this block, so CheckLogin runs on the settings taken here
        // without holding up a writer of the storage.
        const auto storage = env_.data.Storage();
        const std::shared_lock lock(*storage);
        settings = TTwoFactorSettings::From(*storage);
    }
    const std::string json = packet.GetText();
    const TTwoFactorOutcome outcome = twoFactor_.CheckLogin(
        account, settings,
        {.Json = json, .PeerAddress = context.PeerAddress, .ServerManager = false});
    // A pass leaves the packet untouched and returns the default answer; otherwise the outcome
    // writes its reply into the packet first.
    if (outcome.Passed) {
        return {};
    }
    outcome.ApplyTo(packet);
    return {outcome.Result, outcome.FailedSignIn};
}

void TSignInFactors::WriteQRCode(TCRVUserObject& account, TCSDataPacket& packet) {
    twoFactor_.WriteQRCode(account, packet);
}

bool TSignInFactors::CheckWindowsAccount(std::string_view domain, std::string_view user,
                                         std::string_view password) {
    // The loaded pointer shares ownership, so this checker lives to the end of the call even if
    // ConfigureWindowsPasswords stores another meanwhile.
    const auto checker = windowsPasswords_.load();
    if (!checker) {
        return false;
    }
    std::string error;
    const bool passed = checker->checkWindowsAccount(domain, user, password, &error);
    // The caller learns only true or false; the reason for a refusal goes to the debug log.
    if (!passed && !error.empty()) {
        env_.log.DebugLog("TdmServer.checkWindowsAccount: " + error);
    }
    return passed;
}

void TSignInFactors::RegisterHandlers(TSignIn& signIn, TRequestDispatcher& dispatcher) {
    // Made before any route is registered, since the lambdas below dereference these members when
    // a request arrives.
    sso_ = std::make_unique<SsoLogin>(signIn);
    tokens_ = std::make_unique<TokenLogin>(signIn, connectors_);
    const auto start = [this](TCVContext& context, TCSDataPacket& packet) {
        return sso_->StartSspiLogin(context, packet);
    };
    const auto proceed = [this](TCVContext& context, TCSDataPacket& packet) {
        return sso_->ContinueSspiLogin(context, packet);
    };
    const auto azure = [this](TCVContext& context, TCSDataPacket& packet) {
        return tokens_->LoginWithAzure(context, packet);
    };
    const auto oidc = [this](TCVContext& context, TCSDataPacket& packet) {
        return tokens_->LoginWithOidc(context, packet);
    };
    for (const std::uint32_t code :
         {rqSspiLoginWindows, rqSspiLoginWindowsCE, rqSspiLoginServerManager}) {
        dispatcher.Register(*this, code, start);
    }
    for (const std::uint32_t code :
         {rqSspiContinueWindows, rqSspiContinueWindowsCE, rqSspiContinueServerManager}) {
        dispatcher.Register(*this, code, proceed);
    }
    for (const std::uint32_t code :
         {rqAzureLoginWindows, rqAzureAccessLoginWindows, rqAzureLoginWindowsCE,
          rqAzureAccessLoginWindowsCE, rqAzureLoginServerManager}) {
        dispatcher.Register(*this, code, azure);
    }
    for (const std::uint32_t code :
         {rqOidcLoginWindows, rqOidcLoginWindowsCE, rqOidcLoginServerManager}) {
        dispatcher.Register(*this, code, oidc);
    }
}

void TSignInFactors::ConfigureWindowsPasswords(int package, std::string target,
                                               std::map<std::string, std::string> realmDomains) {
    // Cleared first, so an exception further down cannot leave the former checker in use; a
    // password check arriving before the final store is refused.
    windowsPasswords_.store(nullptr);
    if (sso_) {
        // Passed without a move, as the checker below still needs the map.
        sso_->SetRealmDomains(realmDomains);
    }
    auto checker = std::make_shared<TcvNTLMAuthenticator>(package);
    checker->SetTarget(std::move(target));
    checker->SetRealmDomains(std::move(realmDomains));
    // Published only once target and domains are set, so no check sees a half-configured one.
    windowsPasswords_.store(std::move(checker));
}

}  // namespace cv
