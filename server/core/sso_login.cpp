/*
 * Signs a client in through an SSPI token exchange spread over several packets on one connection.
 * StartSspiLogin looks up the named account, checks it and answers the first token;
 * ContinueSspiLogin answers the later ones and, once the authenticator is done, proves the client
 * is that account and binds the session. Between packets the state lives in the connection's
 * FSsoExchange, which a new first step, a failure or a completed sign-in clears. Both steps turn
 * exceptions into a reply through SignInRoads and finish by sending it.
 */
#include "server/core/sso_login.h"

#include <memory>
#include <mutex>

#include "common/model/server_settings_storage.h"
#include "common/model/sspi_authenticator.h"
#include "common/model/users.h"
#include "common/passfile/request_codes.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "server/core/cv_context.h"
#include "server/core/file_utils.h"
#include "server/core/server_settings.h"
#include "server/core/sign_in_road.h"
#include "server/core/sso_exchange.h"
#include "server/core/text_store.h"

namespace cv {

namespace {

// The largest size accepted for a packet field: 65535 bytes pass, 65536 raise an error before the
// token is used.
constexpr std::uint32_t kMaxField = 0xFFFF;

// The account rules of the first step, checked again when the exchange ends
// because the account may have changed in between.
void CheckAccount(const SignInRoads& roads, const TCRVUserObject& account, bool controlPanel) {
    // The first rule broken decides the error: a disabled account without console access gets
    // IDS_53 on a console sign-in, but error 1331 on a client sign-in.
    if (controlPanel && !account.CanAccessServerManager()) {
        throw Exception(roads.Texts().Text("IDS_53"));
    }
    if (account.Disabled()) {
        RaiseOSError(1331);
    }
    // Tested as a bit, so an account that allows other sign-in modes as well still passes.
    if ((account.AuthMode() & amSingleSignOn) == 0) {
        throw Exception(roads.Texts().Text("IDS_239"));
    }
}

// The server step on the client's token; the answer becomes the reply's data.
void ServerStep(TSSPIAuthenticator& authenticator, TCSDataPacket& packet) {
    // The client's token arrives in the same field that carries the answer back, so the
    // authenticator must have taken it before SetDataFromStream replaces the data.
    MemoryStream clientToken(
        std::span<const std::uint8_t>(packet.lpData.data(), packet.lpData.size()));
    authenticator.SetClientContext(clientToken);
    MemoryStream serverToken;
    authenticator.GetServerContext(serverToken);
    packet.SetDataFromStream(serverToken);
}

}  // namespace

SsoLogin::SsoLogin(const SignInRoads& roads, SsoLoginOptions options)
    : roads_(roads), options_(std::move(options)) {}

// Returns true when the exchange is under way, which keeps the connection open but signs nobody
// in: the session is bound only in ContinueSspiLogin, even if this first token were enough for the
// authenticator.
bool SsoLogin::StartSspiLogin(TCVContext& context, TCSDataPacket& packet) {
    const SignInServices& services = roads_.Services();
    const std::uint32_t code = packet.dwRequestType;
    const bool controlPanel = code == rqSspiLoginServerManager;
    std::string userName;
    std::shared_ptr<TCRVUserObject> account;
    // A new first step ends whatever exchange the connection had.
    context.FSsoExchange.reset();
    bool started = false;
    try {
        roads_.BeforeLogin();
        // The first packet has no text: data holds the client's token and data2 the account name.
        if (packet.dwTextSize() != 0 || packet.dwDataSize() > kMaxField ||
            packet.dwDataSize2() > kMaxField) {
            RaiseOSError(24);
        }
        const std::string accountName = packet.GetData2Text();
        std::string domain;
        // Until the account is found, a failure is reported under the user part as typed; further
        // down userName becomes the account's own name.
        services.splitAccountName(accountName, userName, domain);

        // Missing settings count as single sign-on switched off.
        const auto storage = ServerSettings();
        if (storage == nullptr || !storage->UseSingleSignOn) {
            throw Exception(roads_.Texts().Text("IDS_237"));
        }
        // The console needs no platform switch; each client code needs its own, so a Windows CE
        // client is refused when only SupportWindows is on.
        const bool platformAllowed = controlPanel ||
                                     (code == rqSspiLoginWindows && storage->SupportWindows) ||
                                     (code == rqSspiLoginWindowsCE && storage->SupportWindowsCE);
        if (!platformAllowed) {
            throw Exception(roads_.Texts().Text("IDS_248"));
        }

        account = services.findAccount(accountName);
        if (account == nullptr) {
            RaiseOSError(1380);
        }
        CheckAccount(roads_, *account, controlPanel);
        services.checkUserIP(context, *account);
        userName = account->Name();

        // Built locally and handed to the connection only after the server step has succeeded, so
        // a token that raises leaves no half-made exchange to continue.
        auto exchange = std::make_unique<SsoExchange>();
        exchange->authenticator =
            options_.gssLayer != nullptr
                ? std::make_unique<TSSPIAuthenticator>(roads_.Settings().SSPIPackage,
                                                       *options_.gssLayer)
                : std::make_unique<TSSPIAuthenticator>(roads_.Settings().SSPIPackage);
        exchange->authenticator->SetRealmDomains(options_.realmDomains);
        ServerStep(*exchange->authenticator, packet);
        exchange->account = account;
        exchange->startCode = code;
        exchange->userName = userName;
        context.FSsoExchange = std::move(exchange);

        packet.dwResult = rcOK;
        packet.SetText("OK");
        // Data2 still holds the account name the client sent; the reply carries only the server's
        // token.
        packet.ClearData2();
        started = true;
    } catch (const std::exception& e) {
        context.FSsoExchange.reset();
        // A first step is a sign-in attempt like any other: counting it keeps
        // an address from probing account names without limit.
        SignInFailure failure;
        failure.userName = userName;
        failure.account = account.get();
        roads_.Failed(context, packet, e.what(), failure);
    }
    roads_.Finish(context, packet, started, "StartSspiLogin");
    return started;
}

// Returns true while the exchange goes on and after a completed sign-in; false means the
// connection is closed after the reply.
bool SsoLogin::ContinueSspiLogin(TCVContext& context, TCSDataPacket& packet) {
    const SignInServices& services = roads_.Services();
    const std::uint32_t code = packet.dwRequestType;
    const bool controlPanel = code == rqSspiContinueServerManager;
    const std::string peer = context.PeerAddress;
    SsoExchange* const exchange = context.FSsoExchange.get();
    // Name and account are copied because the success path and the catch block both use them after
    // FSsoExchange, which owns the originals, has been reset.
    const std::string userName = exchange != nullptr ? exchange->userName : std::string();
    const std::shared_ptr<TCRVUserObject> account =
        exchange != nullptr ? exchange->account : nullptr;
    std::string description;
    bool keepOpen = false;
    try {
        if (packet.dwTextSize() > kMaxField || packet.dwDataSize() > kMaxField ||
            packet.dwDataSize2() != 0) {
            RaiseOSError(24);
        }
        roads_.BeforeLogin();
        description = roads_.ClientDescription(packet.GetText());
        // The continuing code must belong to the same kind of sign-in as the
        // first step, or a client session could finish as a console one.
        if (exchange == nullptr || account == nullptr || code != exchange->startCode + 1) {
            throw Exception("No single sign-on exchange is in progress.");
        }
        TSSPIAuthenticator& authenticator = *exchange->authenticator;
        ServerStep(authenticator, packet);
        // Not done yet: the exchange stays on the connection for another packet with the same
        // code. Clearing the text affects only this reply, and the second-factor check reads the
        // client JSON of the last packet.
        if (!authenticator.IsDone()) {
            packet.dwResult = rcSspiContinue;
            packet.ClearText();
            packet.ClearData2();
            keepOpen = true;
        } else {
            bool same = false;
            // The first name the account has decides alone: with both Sam and Upn set, only Sam is
            // compared, and a mismatch is not retried with Upn. The plain name counts only when
            // ADStrictNaming is off.
            if (!account->Sam().empty()) {
                same = authenticator.CheckUserNameSam(account->Sam());
            } else if (!account->Upn().empty()) {
                same = authenticator.CheckUserPrincipalName(account->Upn());
            } else if (roads_.Settings().ADStrictNaming) {
                RaiseOSError(1385);
            } else {
                same = authenticator.CheckUserName(account->Name());
            }
            if (!same) {
                roads_.DebugLog("ContinueSspiLogin", authenticator.LastError());
                RaiseOSError(1380);
            }
            CheckAccount(roads_, *account, controlPanel);
            // Only a proven client may close the account's other sessions.
            services.checkDuplicateLogin(context, *account, controlPanel);
            // Only a console on the server itself skips the second factor; a remote console and a
            // client session on the local host are both checked.
            if (!(controlPanel && IsLocalHost(peer))) {
                services.checkSecondFactor(context, packet, *account);
            }
            {
                // Reached only after every check has passed, so a refused second factor does not
                // reset the failed attempts here. The block releases the account's lock before the
                // session is bound.
                const std::lock_guard lock(*account);
                account->SetConnected(true);
                account->SetAuthType(atIntegrated);
                account->SetFailedAttempts(0);
                account->SetCurrentIP(peer);
            }
            // A console session is bound as rqLoginWindows too; only the Windows CE code gives
            // rqLoginWindowsCE.
            services.bindSession(
                context, account,
                code == rqSspiContinueWindowsCE ? rqLoginWindowsCE : rqLoginWindows,
                account->Name());
            // From here on exchange and authenticator point to freed memory; the rest uses the
            // copies taken at the start.
            context.FSsoExchange.reset();

            SignInSuccess success;
            success.controlPanel = controlPanel;
            success.userName = userName;
            success.description = description;
            success.clientText = "OK";
            success.serverManagerSeverity = 6;
            roads_.Succeeded(context, packet, *account, success);
            packet.ClearData2();
            keepOpen = true;
        }
    } catch (const std::exception& e) {
        // A second-factor answer ends the exchange as well, so the client must begin again with a
        // first step. It does not reach Failed, which tells the block list.
        context.FSsoExchange.reset();
        if (!roads_.SecondFactorReply(e, packet, account.get(), false)) {
            SignInFailure failure;
            failure.controlPanel = controlPanel;
            failure.userName = userName;
            failure.description = description;
            failure.account = account.get();
            roads_.Failed(context, packet, e.what(), failure);
        }
        keepOpen = false;
    }
    roads_.Finish(context, packet, keepOpen, "ContinueSspiLogin");
    return keepOpen;
}

}  // namespace cv
