/*
 * Signs a user in by a token from Microsoft Entra ID or from a configured OpenID Connect provider.
 * Both request kinds run through one shared routine, which checks sizes and settings, takes the
 * token out of the packet, has a connector validate it and maps the proven issuer and user id to
 * an account. Account state and second factor are checked after that, and then the shared
 * completion binds the connection. The two authenticate methods also work without a connection, in
 * which case the duplicate-session check is left out.
 */
#include "server/handlers/token_login.h"

#include <mutex>
#include <shared_mutex>

#include "common/model/identity_connectors.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/datetime.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/secure.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/cv_context.h"
#include "server/handlers/signin.h"

namespace cv {

namespace {

// The account with the object id at the tenant or provider that may sign in
// with such tokens; null when none. Object ids are unique only within their
// issuer, so both must match.
std::shared_ptr<TCRVUserObject> FindTokenAccount(const TSignIn& signIn, std::string_view issuer,
                                                 std::string_view userId, std::uint32_t modeBit) {
    // Empty ids end here without a look-up, so they cannot match an account whose stored ids are
    // empty as well.
    if (issuer.empty() || userId.empty()) {
        return nullptr;
    }
    const auto storage = signIn.Storage();
    std::shared_ptr<TCRVUserObject> account;
    {
        const std::shared_lock lock(*storage);
        account = storage->Users().FindByAzureId(issuer, userId);
    }
    if (account == nullptr) {
        return nullptr;
    }
    // The storage's lock is already released; the shared pointer keeps the account alive. A
    // missing mode bit gives null just like an unknown id, so callers answer both cases with the
    // same error.
    const std::lock_guard lock(*account);
    return (account->AuthMode() & modeBit) == 0 ? nullptr : account;
}

std::shared_ptr<TOidcProvider> FindProvider(const TSignIn& signIn, std::string_view id) {
    const auto storage = signIn.Storage();
    const std::shared_lock lock(*storage);
    return storage->OidcProviders().FindById(id);
}

[[noreturn]] void RaiseNoSuchUser(std::string_view userId) {
    // Raised with its own text instead of through RaiseOSError, so that the system message is
    // followed by a line with the user id while the error code is kept.
    throw EOSError(kErrNoSuchUser,
                   SysErrorMessage(kErrNoSuchUser) + "\r\nUser ID: " + std::string(userId));
}

}  // namespace

TokenLogin::TokenLogin(TSignIn& signIn, TIdentityConnectors& connectors)
    : signIn_(signIn), connectors_(connectors) {}

std::shared_ptr<TCRVUserObject> TokenLogin::AuthenticateUserAzure(
    TCVContext* context, std::string_view token, bool idToken, bool controlPanel,
    std::shared_ptr<TCRVUserObject>* found) {
    const std::unique_ptr<TIdentityConnector> connector = connectors_.NewGraphConnector();
    if (connector == nullptr) {
        RaiseOSError(kErrLogonFailure);
    }
    // The request code has settled which kind of token this is, so only that one validation is
    // tried, unlike the OIDC road, which tries both.
    const bool valid =
        idToken ? connector->ValidateIdToken(token) : connector->ValidateAccessToken(token);
    if (!valid) {
        signIn_.DebugLog("AuthenticateUserAzure", connector->LastError());
        RaiseOSError(kErrLogonFailure);
    }
    const std::string userId = connector->UserId();
    if (userId.empty()) {
        RaiseOSError(kErrNoSuchUser);
    }
    auto account = FindTokenAccount(signIn_, connector->TenantId(), userId, amEntraId);
    if (account == nullptr) {
        RaiseOSError(kErrNoSuchUser);
    }
    // Handed out before the duplicate check, because a raise there loses the return value and the
    // caller still needs the account for the failure's record.
    if (found != nullptr) {
        *found = account;
    }
    if (context != nullptr) {
        signIn_.CheckDuplicateLogin(*context, *account, controlPanel);
    }
    return account;
}

std::shared_ptr<TCRVUserObject> TokenLogin::AuthenticateUserOidc(
    TCVContext* context, std::string_view providerId, std::string_view token, bool controlPanel,
    std::shared_ptr<TCRVUserObject>* found) {
    const auto provider = FindProvider(signIn_, providerId);
    // The provider id comes from the client, so an unknown one is an ordinary failure; it is
    // refused before a connector is made.
    if (provider == nullptr) {
        throw Exception("Unknown Identity Provider.\r\nProvider Id: " + std::string(providerId));
    }
    const std::unique_ptr<TIdentityConnector> connector = connectors_.NewOidcConnector(*provider);
    if (connector == nullptr) {
        RaiseOSError(kErrLogonFailure);
    }
    // Either kind of token will do: the access token check runs only after the id token check has
    // failed, and the sign-in is refused only when both have.
    if (!connector->ValidateIdToken(token) && !connector->ValidateAccessToken(token)) {
        signIn_.DebugLog("AuthenticateUserOidc", connector->LastError());
        RaiseOSError(kErrLogonFailure);
    }
    const std::string userId = connector->UserId();
    if (userId.empty()) {
        RaiseNoSuchUser(userId);
    }
    // The issuer half of the look-up is the id of the stored provider, not a value read from the
    // token.
    auto account = FindTokenAccount(signIn_, provider->FId, userId, amOidc);
    if (account == nullptr) {
        RaiseNoSuchUser(userId);
    }
    if (found != nullptr) {
        *found = account;
    }
    if (context != nullptr) {
        signIn_.CheckDuplicateLogin(*context, *account, controlPanel);
    }
    return account;
}

bool TokenLogin::LoginWithAzure(TCVContext& context, TCSDataPacket& packet) {
    return Login(context, packet, false);
}

bool TokenLogin::LoginWithOidc(TCVContext& context, TCSDataPacket& packet) {
    return Login(context, packet, true);
}

bool TokenLogin::Login(TCVContext& context, TCSDataPacket& packet, bool oidc) {
    const std::uint32_t code = packet.dwRequestType;
    const bool controlPanel = code == (oidc ? rqOidcLoginServerManager : rqAzureLoginServerManager);
    // Codes left out here, such as rqAzureAccessLoginWindowsCE, carry an access token. The flag
    // has no effect on the OIDC road.
    const bool idToken = code == rqAzureLoginWindows || code == rqAzureLoginWindowsCE ||
                         code == rqAzureLoginServerManager;
    TSignInAttempt attempt;
    attempt.peerAddress = context.PeerAddress;
    attempt.context = &context;
    std::string description;
    bool signedIn = false;
    try {
        if (packet.dwTextSize() > kMaxSignInField || packet.dwDataSize() > kMaxSignInField ||
            packet.dwDataSize2() > kMaxSignInField) {
            RaiseOSError(kErrBadLength);
        }
        signIn_.BeforeLogin();
        if (controlPanel) {
            // Runs before the token is read, so a console on the wrong port is refused without any
            // validation.
            signIn_.CheckConsolePort(context);
        }
        {
            const auto storage = signIn_.Storage();
            // This lock must end with the block: the authentication below locks the storage again
            // on the same thread, and validating a token should not hold up writers.
            const std::shared_lock lock(*storage);
            if (!oidc && !storage->UseAzureTokens) {
                throw Exception(signIn_.Text("IDS_448"));
            }
            if (oidc && !storage->UseOidcTokens) {
                throw Exception(signIn_.Text("IDS_592"));
            }
        }
        // For OIDC this is the provider's id, used for the look-up and as the audit object; on the
        // Azure road it serves only the record.
        attempt.objectId = packet.GetDataText();
        description = signIn_.ClientDescription(packet.GetText());
        std::shared_ptr<TCRVUserObject> account;
        {
            // The token is copied out before the packet's block is cleared, and the copy ends with
            // this scope, ahead of the account checks and the second factor.
            const SecureString token(packet.lpData2.begin(), packet.lpData2.end());
            packet.ClearData2();
            if (oidc) {
                AuthenticateUserOidc(&context, attempt.objectId, token, controlPanel,
                                     &attempt.candidate);
            } else {
                AuthenticateUserAzure(&context, token, idToken, controlPanel, &attempt.candidate);
            }
            // The result arrives through the out parameter, which puts the account into the
            // attempt even when the duplicate check raises. Past this point it is not null, since
            // every other outcome has raised.
            account = attempt.candidate;
        }
        std::string clientText;
        {
            // Name, rights, state and reply text are read under one lock, which is released before
            // the second factor takes over.
            const std::lock_guard lock(*account);
            // The account's name once the token was accepted, nothing before:
            // the token itself never goes into a record.
            attempt.userName = account->Name();
            if (controlPanel && !account->CanAccessServerManager()) {
                throw Exception(signIn_.Text("IDS_53"));
            }
            if (account->Disabled()) {
                RaiseOSError(kErrAccountDisabled);
            }
            // The client is sent the account's user id on the OIDC road and its tenant id on the
            // Azure road.
            clientText = oidc ? account->AzureId() : account->TenantId();
        }
        // On false the packet already holds the refusal; signedIn stays false, so the reply below
        // also closes the connection.
        if (signIn_.CheckSecondFactor(attempt, *account, packet, controlPanel)) {
            const bool windowsCE = code == rqAzureLoginWindowsCE ||
                                   code == rqAzureAccessLoginWindowsCE ||
                                   code == rqOidcLoginWindowsCE;
            signIn_.CompleteSignIn(context, packet,
                                   {.account = account,
                                    .controlPanel = controlPanel,
                                    .clientType = windowsCE ? rqLoginWindowsCE : rqLoginWindows,
                                    .authType = oidc ? atOidc : atAzure,
                                    .clientReplyText = clientText,
                                    .serverManagerSeverity = oidc ? 5 : 6,
                                    .auditUser = attempt.userName,
                                    .description = description,
                                    .keepClientData = true});
            signedIn = true;
        }
    } catch (const EAbort&) {
        // An abort skips the failure answer, but the data blocks are emptied first so that nothing
        // of the request goes back in the reply; then the connection is closed and the abort
        // passed on.
        packet.ClearData();
        packet.ClearData2();
        signIn_.SendSignInReply(context, packet, false);
        throw;
    } catch (const std::exception& e) {
        signIn_.AnswerFailure(attempt, packet, controlPanel, description, e);
    }
    signIn_.SendSignInReply(context, packet, signedIn);
    return signedIn;
}

}  // namespace cv
