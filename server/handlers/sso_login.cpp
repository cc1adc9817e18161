/*
 * Signs a user in by an exchange of security tokens spread over several requests on one
 * connection. The first step finds and checks the account, makes the first server token and parks
 * the authenticator in the connection's context; each continuing step takes it up again from
 * there. Once the authenticator reports it is done, the proven identity is compared with the
 * account named at the start, the account rules are checked again, and the second factor and the
 * shared completion follow. Failures drop the parked exchange and are answered through the shared
 * sign-in object.
 */
#include "server/handlers/sso_login.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "common/model/server_settings_storage.h"
#include "common/model/sspi_authenticator.h"
#include "common/model/users.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "server/core/cv_context.h"
#include "server/core/server_settings.h"
#include "server/core/sso_exchange.h"
#include "server/handlers/signin.h"

namespace cv {

namespace {

// The account rules of the first step, checked again when the exchange ends
// because the account may have changed in between.
void CheckAccount(const TSignIn& signIn, TCRVUserObject& account, bool controlPanel) {
    // The account stays locked for all three checks, so they judge one consistent state; a raise
    // releases it through the guard.
    const std::lock_guard lock(account);
    if (controlPanel && !account.CanAccessServerManager()) {
        throw Exception(signIn.Text("IDS_53"));
    }
    if (account.Disabled()) {
        RaiseOSError(kErrAccountDisabled);
    }
    if ((account.AuthMode() & amSingleSignOn) == 0) {
        throw Exception(signIn.Text("IDS_239"));
    }
}

// The server step on the client's token; the answer becomes the reply's data.
void ServerStep(TSSPIAuthenticator& authenticator, TCSDataPacket& packet) {
    // The packet's data block serves both directions: the client's token has to be handed to the
    // authenticator before the server's token replaces it in the last line.
    MemoryStream clientToken(
        std::span<const std::uint8_t>(packet.lpData.data(), packet.lpData.size()));
    authenticator.SetClientContext(clientToken);
    MemoryStream serverToken;
    authenticator.GetServerContext(serverToken);
    packet.SetDataFromStream(serverToken);
}

}  // namespace

SsoLogin::SsoLogin(TSignIn& signIn, SsoLoginOptions options)
    : signIn_(signIn), options_(std::move(options)) {}

void SsoLogin::SetRealmDomains(std::map<std::string, std::string> realmDomains) {
    // The map is swapped whole and not changed in place, so a first step loading it at the same
    // moment sees either the old map or the new one.
    realmDomains_.store(std::make_shared<const RealmDomains>(std::move(realmDomains)));
}

bool SsoLogin::StartSspiLogin(TCVContext& context, TCSDataPacket& packet) {
    const std::uint32_t code = packet.dwRequestType;
    const bool controlPanel = code == rqSspiLoginServerManager;
    TSignInAttempt attempt;
    attempt.peerAddress = context.PeerAddress;
    attempt.context = &context;
    // A new first step ends whatever exchange the connection had.
    context.ClearPendingSso();
    bool started = false;
    try {
        signIn_.BeforeLogin();
        // The first step carries no text at all. The two data blocks may hold up to the limit
        // itself: 65535 bytes pass, 65536 raise.
        if (packet.dwTextSize() != 0 || packet.dwDataSize() > kMaxSignInField ||
            packet.dwDataSize2() > kMaxSignInField) {
            RaiseOSError(kErrBadLength);
        }
        if (controlPanel) {
            signIn_.CheckConsolePort(context);
        }
        // The account name travels in the second data block, since the first one holds the
        // client's token.
        const std::string accountName = packet.GetData2Text();
        std::string domain;
        TSignIn::SplitAccountName(accountName, attempt.userName, domain);

        const auto storage = signIn_.Storage();
        const TServerSettings& options = signIn_.Settings();
        std::shared_ptr<TCRVUserObject> account;
        {
            // FindAccount needs the storage's lock held by its caller. The block ends before the
            // account's own lock is taken, so the two are not held together here.
            const std::shared_lock lock(*storage);
            if (!storage->UseSingleSignOn) {
                throw Exception(signIn_.Text("IDS_237"));
            }
            // The Server Manager does not depend on the platform switches. A client code passes
            // only with its own switch on, so a Windows CE start is refused while SupportWindowsCE
            // is off, even if SupportWindows is on.
            const bool platformAllowed =
                controlPanel || (code == rqSspiLoginWindows && storage->SupportWindows) ||
                (code == rqSspiLoginWindowsCE && storage->SupportWindowsCE);
            if (!platformAllowed) {
                throw Exception(signIn_.Text("IDS_248"));
            }
            account = TSignIn::FindAccount(*storage, accountName, options.ADStrictNaming);
        }
        if (account == nullptr) {
            // An unknown name gets the same error code as a finished exchange that proves a
            // different user. The candidate is still null here, so the failure is answered without
            // an account.
            RaiseOSError(kErrInvalidLogonType);
        }
        attempt.candidate = account;
        CheckAccount(signIn_, *account, controlPanel);
        signIn_.CheckUserIP(attempt.peerAddress, *account);
        {
            const std::lock_guard lock(*account);
            // From here on the records use the stored name instead of the user part the client
            // sent.
            attempt.userName = account->Name();
        }

        // The exchange stays local until the first server step has succeeded; if anything raises
        // before SetPendingSso, it is destroyed with this scope and the connection is left without
        // one.
        auto exchange = std::make_unique<SsoExchange>();
        exchange->authenticator =
            options_.gssLayer != nullptr
                ? std::make_unique<TSSPIAuthenticator>(options.SSPIPackage, *options_.gssLayer)
                : std::make_unique<TSSPIAuthenticator>(options.SSPIPackage);
        // The pointer is null until SetRealmDomains has been called once; the authenticator then
        // keeps its own defaults.
        if (const auto realmDomains = realmDomains_.load()) {
            exchange->authenticator->SetRealmDomains(*realmDomains);
        }
        ServerStep(*exchange->authenticator, packet);
        exchange->account = account;
        exchange->startCode = code;
        exchange->userName = attempt.userName;
        context.SetPendingSso(std::move(exchange));

        // The first data block already holds the server's token from ServerStep; only the result,
        // the text and the second block remain to be set.
        packet.dwResult = rcOK;
        packet.SetText("OK");
        packet.ClearData2();
        started = true;
    } catch (const EAbort&) {
        // An abort is passed on without a reply from here, unlike the failures below.
        context.ClearPendingSso();
        throw;
    } catch (const std::exception& e) {
        context.ClearPendingSso();
        // A first step is a sign-in attempt like any other: counting it keeps
        // an address from probing account names without limit.
        // Recorded as a client sign-in whatever the code: the console kind is
        // known only once the exchange has proven the account.
        signIn_.AnswerFailure(attempt, packet, false, {}, e);
    }
    signIn_.SendSignInReply(context, packet, started);
    return started;
}

bool SsoLogin::ContinueSspiLogin(TCVContext& context, TCSDataPacket& packet) {
    const std::uint32_t code = packet.dwRequestType;
    const bool controlPanel = code == rqSspiContinueServerManager;
    // The context owns the exchange and this is only a borrowed pointer. Name and account are
    // copied into the attempt because ClearPendingSso runs before the second factor and the
    // completion, which still need them.
    SsoExchange* const exchange = context.PendingSso();
    TSignInAttempt attempt;
    attempt.peerAddress = context.PeerAddress;
    attempt.context = &context;
    if (exchange != nullptr) {
        attempt.userName = exchange->userName;
        attempt.candidate = exchange->account;
    }
    const std::shared_ptr<TCRVUserObject> account = attempt.candidate;
    std::string description;
    bool keepOpen = false;
    try {
        if (packet.dwTextSize() > kMaxSignInField || packet.dwDataSize() > kMaxSignInField ||
            packet.dwDataSize2() != 0) {
            RaiseOSError(kErrBadLength);
        }
        signIn_.BeforeLogin();
        // Read before the exchange is checked, so that a later failure is recorded with the
        // client's description too.
        description = signIn_.ClientDescription(packet.GetText());
        // The continuing code must belong to the same kind of sign-in as the
        // first step, or a client session could finish as a console one.
        if (exchange == nullptr || account == nullptr || code != exchange->startCode + 1) {
            throw Exception("No single sign-on exchange is in progress.");
        }
        TSSPIAuthenticator& authenticator = *exchange->authenticator;
        ServerStep(authenticator, packet);
        // The exchange needs another round: the server's token goes back in the data block, the
        // exchange stays parked, and the connection stays open although nobody is signed in yet.
        if (!authenticator.IsDone()) {
            packet.dwResult = rcSspiContinue;
            packet.ClearText();
            packet.ClearData2();
            keepOpen = true;
        } else {
            std::string sam;
            std::string upn;
            std::string name;
            {
                // The names are copied under the lock so that the comparisons below run without
                // holding it.
                const std::lock_guard lock(*account);
                sam = account->Sam();
                upn = account->Upn();
                name = account->Name();
            }
            bool same = false;
            // The first name the account has decides alone, with no fallback: an account with both
            // a SAM name and a UPN is refused when the SAM name differs, even if the UPN would
            // match.
            if (!sam.empty()) {
                same = authenticator.CheckUserNameSam(sam);
            } else if (!upn.empty()) {
                same = authenticator.CheckUserPrincipalName(upn);
            } else if (signIn_.Settings().ADStrictNaming) {
                // Strict naming allows no comparison by plain name, so an account with neither a
                // SAM name nor a UPN cannot finish.
                RaiseOSError(kErrLogonTypeNotGranted);
            } else {
                same = authenticator.CheckUserName(name);
            }
            if (!same) {
                // The authenticator's detail goes to the debug log only; the error raised for the
                // client is the general one.
                signIn_.DebugLog("ContinueSspiLogin", authenticator.LastError());
                RaiseOSError(kErrInvalidLogonType);
            }
            CheckAccount(signIn_, *account, controlPanel);
            // The exchange is over whatever the second factor says: a refused
            // client starts anew on a new connection.
            context.ClearPendingSso();
            // On false the packet already holds the refusal; keepOpen is still false, so the reply
            // is sent and the connection closed.
            if (signIn_.CheckSecondFactor(attempt, *account, packet, controlPanel)) {
                signIn_.CompleteSignIn(
                    context, packet,
                    {.account = account,
                     .controlPanel = controlPanel,
                     .clientType =
                         code == rqSspiContinueWindowsCE ? rqLoginWindowsCE : rqLoginWindows,
                     .authType = atIntegrated,
                     .clientReplyText = "OK",
                     .serverManagerSeverity = 6,
                     .auditUser = attempt.userName,
                     .description = description,
                     .keepClientData = true});
                keepOpen = true;
            }
        }
    } catch (const EAbort&) {
        context.ClearPendingSso();
        throw;
    } catch (const std::exception& e) {
        context.ClearPendingSso();
        signIn_.AnswerFailure(attempt, packet, controlPanel, description, e);
        keepOpen = false;
    }
    signIn_.SendSignInReply(context, packet, keepOpen);
    return keepOpen;
}

}  // namespace cv
