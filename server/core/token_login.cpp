/*
 * Signs users in with a token from Entra ID or an OpenID Connect provider. Both request kinds run
 * through one Login routine, which takes the token from the packet, has an identity connector
 * validate it and looks up the account by issuer and user id. Rights, the disabled flag and, where
 * required, the second factor are checked next, and then the session is bound. Refusals travel as
 * exceptions to a single handler in Login, and both outcomes end in the same closing call.
 */
#include "server/core/token_login.h"

#include <mutex>
#include <shared_mutex>

#include "common/model/identity_connectors.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/request_codes.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/secure.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/cv_context.h"
#include "server/core/file_utils.h"
#include "server/core/sign_in_road.h"
#include "server/core/text_store.h"

namespace cv {

namespace {

// Largest size accepted for each of the packet's three fields: 65535 passes, 65536 makes Login
// raise error 24.
constexpr std::uint32_t kMaxField = 0xFFFF;

// The account with the object id at the tenant or provider that may sign in
// with such tokens; null when none. Object ids are unique only within their
// issuer, so both must match.
std::shared_ptr<TCRVUserObject> FindTokenAccount(std::string_view issuer, std::string_view userId,
                                                 std::uint32_t modeBit) {
    const auto storage = ServerSettings();
    // Empty ids are turned away before the lookup, so a token without an id cannot match an
    // account whose id fields are blank.
    if (storage == nullptr || issuer.empty() || userId.empty()) {
        return nullptr;
    }
    const std::shared_lock lock(*storage);
    auto account = storage->Users().FindByAzureId(issuer, userId);
    // An account without the mode bit looks the same to the caller as no account at all, so both
    // end in the same error.
    if (account != nullptr && (account->AuthMode() & modeBit) == 0) {
        return nullptr;
    }
    return account;
}

std::shared_ptr<TOidcProvider> FindProvider(std::string_view id) {
    const auto storage = ServerSettings();
    if (storage == nullptr) {
        return nullptr;
    }
    const std::shared_lock lock(*storage);
    const TOidcProviders& providers = storage->OidcProviders();
    for (std::size_t i = 0; i < providers.Count(); ++i) {
        if (SameText(providers[i].FId, id)) {
            return providers.Item(i);
        }
    }
    return nullptr;
}

[[noreturn]] void RaiseNoSuchUser(std::string_view userId) {
    throw EOSError(1317, SysErrorMessage(1317) + "\r\nUser ID: " + std::string(userId));
}

}  // namespace

TokenLogin::TokenLogin(const SignInRoads& roads, TIdentityConnectors& connectors)
    : roads_(roads), connectors_(connectors) {}

void TokenLogin::Accepted(TCVContext& context, TCRVUserObject& account, bool controlPanel) {
    {
        // The lock covers just the counter and is released before the services run, since
        // checkDuplicateLogin is handed the same account.
        const std::lock_guard lock(account);
        account.SetFailedAttempts(0);
    }
    if (roads_.Services().clearBlockedAddresses) {
        roads_.Services().clearBlockedAddresses();
    }
    roads_.Services().checkDuplicateLogin(context, account, controlPanel);
}

std::shared_ptr<TCRVUserObject> TokenLogin::AuthenticateUserAzure(
    TCVContext& context, std::string_view token, bool idToken, bool controlPanel,
    std::shared_ptr<TCRVUserObject>* found) {
    const std::unique_ptr<TIdentityConnector> connector = connectors_.NewGraphConnector();
    if (connector == nullptr) {
        RaiseOSError(1326);
    }
    // Validation has to come before the connector is asked for its user and tenant ids. The
    // caller's flag picks a single token kind, with no second try as the other.
    const bool valid =
        idToken ? connector->ValidateIdToken(token) : connector->ValidateAccessToken(token);
    if (!valid) {
        roads_.DebugLog("AuthenticateUserAzure", connector->LastError());
        RaiseOSError(1326);
    }
    const std::string userId = connector->UserId();
    if (userId.empty()) {
        RaiseOSError(1317);
    }
    auto account = FindTokenAccount(connector->TenantId(), userId, amEntraId);
    if (account == nullptr) {
        RaiseOSError(1317);
    }
    // Handed out before Accepted, which may still throw, so that Login's failure record can name
    // the account. After a refused token it stays as the caller set it.
    if (found != nullptr) {
        *found = account;
    }
    Accepted(context, *account, controlPanel);
    return account;
}

std::shared_ptr<TCRVUserObject> TokenLogin::AuthenticateUserOidc(
    TCVContext& context, std::string_view providerId, std::string_view token, bool controlPanel,
    std::shared_ptr<TCRVUserObject>* found) {
    const auto provider = FindProvider(providerId);
    if (provider == nullptr) {
        throw Exception("Unknown Identity Provider.\r\nProvider Id: " + std::string(providerId));
    }
    const std::unique_ptr<TIdentityConnector> connector = connectors_.NewOidcConnector(*provider);
    if (connector == nullptr) {
        RaiseOSError(1326);
    }
    // No flag tells the token's kind here, so it is tried as an ID token and, if that fails, as an
    // access token.
    if (!connector->ValidateIdToken(token) && !connector->ValidateAccessToken(token)) {
        roads_.DebugLog("AuthenticateUserOidc", connector->LastError());
        RaiseOSError(1326);
    }
    const std::string userId = connector->UserId();
    if (userId.empty()) {
        RaiseNoSuchUser(userId);
    }
    // The issuer is the configured provider's own id, so the same user id at another provider does
    // not lead to this account.
    auto account = FindTokenAccount(provider->FId, userId, amOidc);
    if (account == nullptr) {
        RaiseNoSuchUser(userId);
    }
    if (found != nullptr) {
        *found = account;
    }
    Accepted(context, *account, controlPanel);
    return account;
}

bool TokenLogin::LoginWithAzure(TCVContext& context, TCSDataPacket& packet) {
    return Login(context, packet, false);
}

bool TokenLogin::LoginWithOidc(TCVContext& context, TCSDataPacket& packet) {
    return Login(context, packet, true);
}

bool TokenLogin::Login(TCVContext& context, TCSDataPacket& packet, bool oidc) {
    const SignInServices& services = roads_.Services();
    const std::uint32_t code = packet.dwRequestType;
    const bool controlPanel = code == (oidc ? rqOidcLoginServerManager : rqAzureLoginServerManager);
    const bool idToken = code == rqAzureLoginWindows || code == rqAzureLoginWindowsCE ||
                         code == rqAzureLoginServerManager;
    const std::string peer = context.PeerAddress;
    // Declared outside the try block because the handler reports whatever had been filled in by
    // the time of the exception.
    std::shared_ptr<TCRVUserObject> account;
    std::string objectId;
    std::string description;
    bool signedIn = false;
    try {
        if (packet.dwTextSize() > kMaxField || packet.dwDataSize() > kMaxField ||
            packet.dwDataSize2() > kMaxField) {
            RaiseOSError(24);
        }
        roads_.BeforeLogin();
        const auto storage = ServerSettings();
        if (!oidc && (storage == nullptr || !storage->UseAzureTokens)) {
            throw Exception(roads_.Texts().Text("IDS_448"));
        }
        if (oidc && (storage == nullptr || !storage->UseOidcTokens)) {
            throw Exception(roads_.Texts().Text("IDS_592"));
        }
        // For OIDC this text is the provider id that selects the connector; for Azure it just goes
        // into the failure record.
        objectId = packet.GetDataText();
        const SecureString token(packet.lpData2.begin(), packet.lpData2.end());
        description = roads_.ClientDescription(packet.GetText());

        if (oidc) {
            AuthenticateUserOidc(context, objectId, token, controlPanel, &account);
        } else {
            AuthenticateUserAzure(context, token, idToken, controlPanel, &account);
        }
        if (controlPanel && !account->CanAccessServerManager()) {
            throw Exception(roads_.Texts().Text("IDS_53"));
        }
        if (account->Disabled()) {
            RaiseOSError(1331);
        }
        // Only a control panel on the local host skips the second factor; a remote one, or another
        // client on the same machine, goes through it. The call's result is not used, so a refusal
        // has to come as an exception.
        if (!(controlPanel && IsLocalHost(peer))) {
            services.checkSecondFactor(context, packet, *account);
        }
        {
            const std::lock_guard lock(*account);
            account->SetConnected(true);
            account->SetAuthType(oidc ? atOidc : atAzure);
            account->SetFailedAttempts(0);
            account->SetCurrentIP(peer);
            if (!oidc) {
                account->SetConnectedAt(Now());
            }
        }
        // The session is bound under the plain login codes: these three map to rqLoginWindowsCE
        // and the rest, control panel included, to rqLoginWindows.
        const bool windowsCE = code == rqAzureLoginWindowsCE ||
                               code == rqAzureAccessLoginWindowsCE || code == rqOidcLoginWindowsCE;
        services.bindSession(context, account, windowsCE ? rqLoginWindowsCE : rqLoginWindows,
                             account->Name());

        SignInSuccess success;
        success.controlPanel = controlPanel;
        success.userName = account->Name();
        success.description = description;
        success.clientText = oidc ? account->AzureId() : account->TenantId();
        success.serverManagerSeverity = oidc ? 5 : 6;
        roads_.Succeeded(context, packet, *account, success);
        // The second data field held the token, so it is emptied before the packet goes on to
        // Finish.
        packet.ClearData2();
        signedIn = true;
    } catch (const std::exception& e) {
        // Exceptions that SecondFactorReply takes care of are not recorded as failures, though
        // signedIn stays false for them too. The account passed is null if the token was not
        // accepted.
        if (!roads_.SecondFactorReply(e, packet, account.get(), true)) {
            SignInFailure failure;
            failure.controlPanel = controlPanel;
            // The account's name once the token was accepted, nothing before:
            // the token itself never goes into a record.
            const std::string userName = account != nullptr ? account->Name() : std::string();
            failure.userName = userName;
            failure.description = description;
            failure.objectId = objectId;
            failure.account = account.get();
            roads_.Failed(context, packet, e.what(), failure);
        }
    }
    roads_.Finish(context, packet, signedIn, oidc ? "LoginWithOidc" : "LoginWithAzure");
    return signedIn;
}

}  // namespace cv
