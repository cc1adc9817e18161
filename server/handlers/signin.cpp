/*
 * Handles password sign-ins from clients and the management console, the sign-in that goes
 * straight on to a database download, and the request for the OpenID provider list shown before
 * signing in. RegisterHandlers ties request codes to handlers. LoginWithPassword then takes a
 * request through length, port, platform, password, address and second-factor checks. Checks
 * mostly refuse by throwing, and the outcome ends in CompleteSignIn or AnswerFailure, which fill
 * the same packet that SendSignInReply sends. Failures are remembered in three places: the
 * account's own counter, the guard's windows and lockouts, and the map of blocked administrator
 * addresses. The storage, each account and that map have separate locks, held for short stretches.
 */
#include "server/handlers/signin.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/model/server_settings_storage.h"
#include "common/passfile/kdf.h"
#include "common/wire/client_description.h"
#include "common/wire/request_codes.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/file_utils.h"
#include "server/core/ip_checker.h"
#include "server/core/server_connections.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/server_state.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/core/user_session.h"
#include "server/handlers/handler_env.h"
#include "server/store/alerts.h"
#include "server/store/commit/request_commit.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/server_data.h"
#include "server/store/views.h"

namespace cv {

namespace {

// Applies separately to the typed name and to the password, in bytes as they arrive: 255 passes,
// 256 is refused. The text field has its own limit, kMaxSignInField.
inline constexpr std::size_t kMaxCredential = 255;
inline constexpr int kSignInFacility = 4;
inline constexpr std::uint16_t kEventClientSignIn = 101;
inline constexpr std::uint16_t kEventServerManagerSignIn = 601;
// How long the built-in administrator stays blocked at an address.
inline constexpr TDateTime kAdminBlockDays = 1.0 / 24;
// Combined with a double so that minutes divide into a fraction of a day, the unit the clock's
// TDateTime counts in: 30 minutes give 30 / 1440, about 0.0208.
inline constexpr double kMinutesPerDay = 24 * 60;
// The window of failures when a lockout lasts until an administrator acts.
inline constexpr int kDefaultWindowMinutes = 30;

// A positive lockout time doubles as the length of the failure window, so 15 minutes give about
// 0.0104 days. Zero or less means a lockout has no end of its own, and the window falls back to 30
// minutes.
double WindowDays(const TServerSettings& options) {
    return (options.UserLockoutMinutes > 0 ? options.UserLockoutMinutes : kDefaultWindowMinutes) /
           kMinutesPerDay;
}

// The client-platform gate's flag for a sign-in code; null: no flag needed.
const bool* PlatformFlag(const TCRVServerSettingsStorage& storage, std::uint32_t code,
                         bool& known) {
    // Tells the two null results apart: null with known set means the code needs no flag, null
    // with known cleared means the code is no password sign-in and must be refused.
    known = true;
    switch (code) {
        case rqLoginWindows:
            return &storage.SupportWindows;
        case rqLoginMobile:
            return &storage.SupportMobile;
        case rqLoginWindowsCE:
            return &storage.SupportWindowsCE;
        case rqLoginAndroid:
            return &storage.SupportAndroid;
        case rqLoginIOS:
            return &storage.SupportIOS;
        case rqLoginMacOS:
            return &storage.SupportMacOS;
        case rqLoginServerManager:
        // Reaches this gate because LoginAndSendDatabase passes its packet, code included, through
        // LoginWithPassword.
        case rqLoginDownloadDatabase:
            return nullptr;
        default:
            known = false;
            return nullptr;
    }
}

// The provider list as the console's view XML: a new view document with the
// providers' public fields.
std::string OidcProvidersXml(TCRVServerSettingsStorage& storage) {
    // Takes the storage lock itself, so callers come in without holding it. The lock covers the
    // copying of the providers into the document; turning the document into text needs no lock.
    const auto document = NewServerInfoDocument();
    {
        const std::shared_lock lock(storage);
        TServerViews::WriteOidcProvidersXml(document->document_element(), storage,
                                            TOidcProviderView::PreSignIn);
    }
    return ServerInfoText(*document);
}

}  // namespace

// Covers the Windows, Azure and OpenID roads into the console as well as the password one, the
// continuation step of the Windows exchange included.
bool IsServerManagerSignIn(std::uint32_t code) noexcept {
    return code == rqLoginServerManager || code == rqSspiLoginServerManager ||
           code == rqSspiContinueServerManager || code == rqAzureLoginServerManager ||
           code == rqOidcLoginServerManager;
}

TSignIn::TSignIn(HandlerEnv& env, SignInChecks& checks, SignInDownload& download)
    : env_(env), checks_(checks), download_(download) {}

// Keep the returned pointer in a local variable for as long as the storage is locked or read; it
// keeps that object alive until the lock is released.
std::shared_ptr<TCRVServerSettingsStorage> TSignIn::Storage() const {
    return env_.data.Storage();
}

const TServerSettings& TSignIn::Settings() const {
    return env_.settings;
}

void TSignIn::DebugLog(std::string_view handler, std::string_view message) const noexcept {
    // Building the message can itself throw when memory runs out, so it sits inside the try; an
    // exception leaving a noexcept function would end the process.
    try {
        env_.log.DebugLog("TdmServer." + std::string(handler) + ": " + std::string(message));
    } catch (...) {
        // Logging must not end a sign-in.
    }
}

std::string TSignIn::Text(std::string_view key) const {
    return env_.texts.Text(key);
}

// Fills %s and %d from left to right with ready-made strings. "%d of %s" with "3" and "a%s"
// becomes "3 of a%s": the search resumes behind each inserted text, so a placeholder typed into a
// user name is not expanded. Surplus placeholders stay in the text and surplus arguments are
// dropped.
std::string TSignIn::FormatText(std::string text, std::initializer_list<std::string> args) {
    std::size_t from = 0;
    for (const std::string& arg : args) {
        // Steps over a percent sign followed by anything but s or d, so "50% of %s" fills the
        // second one.
        std::size_t at = from;
        while ((at = text.find('%', at)) != std::string::npos && at + 1 < text.size() &&
               text[at + 1] != 's' && text[at + 1] != 'd') {
            ++at;
        }
        // Either no percent sign is left or the last one ends the text with nothing behind it; the
        // remaining arguments have no place to go.
        if (at == std::string::npos || at + 1 >= text.size()) {
            break;
        }
        text.replace(at, 2, arg);
        from = at + arg.size();
    }
    return text;
}

// The caller picks the severity: 3 for a failure, 6 for a client's sign-in, and the value from the
// success record for a console's.
void TSignIn::Audit(std::string_view user, std::string_view address, int severity,
                    std::uint16_t eventId, std::string_view reason,
                    std::string_view objectId) const {
    env_.audit.SysLog({.user = user,
                       .address = address,
                       .facility = kSignInFacility,
                       .severity = severity,
                       .eventId = eventId,
                       .objectId = objectId,
                       .reason = reason});
}

// The account may be empty, as when a failed sign-in named nobody known; a null pointer then goes
// on to the alerts.
void TSignIn::Alert(TSignInAlert kind, const std::shared_ptr<TCRVUserObject>& account,
                    const std::string& text) const {
    TAlertType type = taConnectUser;
    switch (kind) {
        case TSignInAlert::ConnectUser:
            type = taConnectUser;
            break;
        case TSignInAlert::ConnectAdmin:
            type = taConnectAdmin;
            break;
        case TSignInAlert::FailedConnectClient:
            type = taFailedConnectClient;
            break;
        case TSignInAlert::FailedConnectAdmin:
            type = taFailedConnectAdmin;
            break;
        case TSignInAlert::UserDisabled:
            type = taUserDisabled;
            break;
    }
    // Never raises: an alert that cannot be raised never changes the
    // sign-in's answer.
    env_.alerts.EnumAlerts(account.get(), type, text);
}

void TSignIn::RegisterHandlers(TRequestDispatcher& dispatcher) {
    // The handlers capture this object, so it must live as long as the dispatcher can call them.
    const auto password = [this](TCVContext& context, TCSDataPacket& packet) {
        return LoginWithPassword(context, packet);
    };
    for (const std::uint32_t code : {rqLoginWindows, rqLoginServerManager, rqLoginMobile,
                                     rqLoginWindowsCE, rqLoginAndroid, rqLoginIOS, rqLoginMacOS}) {
        dispatcher.Register(*this, code, password);
    }
    dispatcher.Register(*this, rqLoginDownloadDatabase,
                        [this](TCVContext& context, TCSDataPacket& packet) {
                            // The result is true even after a refused sign-in, because
                            // LoginAndSendDatabase sends its own replies and reports nothing back.
                            LoginAndSendDatabase(context, packet);
                            return true;
                        });
    dispatcher.Register(*this, rqGetOidcProviders,
                        [this](TCVContext& context, TCSDataPacket& packet) {
                            return SendOidcProviders(context, packet);
                        });
}

// ---- Names and look-up.

void TSignIn::SplitAccountName(std::string_view name, std::string& user, std::string& domain) {
    // A name with "@" would be translated by the directory into its
    // down-level form; without a directory translator it stays as it is,
    // as a failed translation leaves it.
    const auto slash = name.find('\\');
    // Only a name without a domain is trimmed: " ann " gives user "ann" and an empty domain.
    if (slash == std::string_view::npos) {
        const auto first = name.find_first_not_of(" \t");
        const auto last = name.find_last_not_of(" \t");
        user = first == std::string_view::npos ? std::string()
                                               : std::string(name.substr(first, last - first + 1));
        domain.clear();
        return;
    }
    // The first backslash splits, and both halves stay as typed: "CORP\ann" gives domain "CORP"
    // and user "ann".
    domain = std::string(name.substr(0, slash));
    user = std::string(name.substr(slash + 1));
}

// The shape of the name picks the look-up: with "@" by principal name, with a backslash by domain
// and account, otherwise by plain name. "@" is tested first, so it wins when both occur. The
// caller must hold the storage lock, at least shared.
std::shared_ptr<TCRVUserObject> TSignIn::FindAccount(const TCRVServerSettingsStorage& storage,
                                                     std::string_view name, bool strictNaming) {
    std::shared_ptr<TCRVUserObject> account;
    if (name.find('@') != std::string_view::npos) {
        account = storage.Users().FindByUpn(name);
    } else if (name.find('\\') == std::string_view::npos) {
        account = storage.Users().FindByName(name);
    } else {
        account = storage.Users().FindBySam(name);
    }
    // Without strict naming, a second try drops the domain: "CORP\ann" that matched nothing is
    // looked up as "ann". A plain name gets its second try trimmed, and a name with "@" is tried
    // whole as a plain name.
    if (!account && !strictNaming) {
        std::string user;
        std::string domain;
        SplitAccountName(name, user, domain);
        account = storage.Users().FindByName(user);
    }
    return account;
}

std::string TSignIn::GetClientDescription(std::string_view json) noexcept {
    try {
        return ClientDescriptionText(DecodeClientDescription(json));
    } catch (const std::exception&) {
        // The description serves the audit and alert texts alone, so one that cannot be decoded
        // becomes empty and does not stop the sign-in.
        return {};
    }
}

// ---- The administrator's address blocks.

bool TSignIn::IsAdminBlocked(std::string_view address) const {
    const std::lock_guard lock(blockedMutex_);
    const auto found = blockedIPs_.find(address);
    // A block ends by comparison with the clock, not by removal, so an expired entry may still be
    // in the map and counts as not blocked.
    return found != blockedIPs_.end() && found->second > env_.clock.Now();
}

void TSignIn::BlockAdminAddress(std::string_view address, TDateTime until) {
    const std::lock_guard lock(blockedMutex_);
    // A new block replaces the old end time; the two are not added together.
    blockedIPs_.insert_or_assign(std::string(address), until);
}

void TSignIn::UnblockAdminAddress(std::string_view address) {
    const std::lock_guard lock(blockedMutex_);
    // An address without a block is no error: CompleteSignIn calls this after every
    // administrator's sign-in.
    if (const auto found = blockedIPs_.find(address); found != blockedIPs_.end()) {
        blockedIPs_.erase(found);
    }
}

std::size_t TSignIn::UnblockAllAdminAddresses() {
    const std::lock_guard lock(blockedMutex_);
    // Empties the map and counts what was in it in one step under the lock. Expired blocks that
    // were still there are counted too.
    return std::exchange(blockedIPs_, {}).size();
}

// ---- Checks.

std::shared_ptr<TCRVUserObject> TSignIn::AuthenticateUser(TSignInAttempt& attempt,
                                                          std::string_view userName,
                                                          std::string_view password,
                                                          bool controlPanel) {
    std::string user;
    std::string domain;
    SplitAccountName(userName, user, domain);
    const auto storage = Storage();
    const TServerSettings& options = Settings();
    std::shared_ptr<TCRVUserObject> account;
    {
        // The lock covers the look-up alone; the shared pointer keeps the account alive
        // afterwards.
        const std::shared_lock lock(*storage);
        account = FindAccount(*storage, userName, options.ADStrictNaming);
    }
    // An unknown name gets the same error as a wrong password, so the answer does not tell which
    // names exist.
    if (!account) {
        RaiseOSError(kErrLogonFailure);
    }
    // Recorded before the password is checked, because AnswerFailure and the lockout alert need
    // the account even when the sign-in fails.
    attempt.candidate = account;

    bool superAdmin = false;
    bool disabled = false;
    std::uint32_t authMode = 0;
    std::string accountName;
    {
        // The fields are copied under the lock and judged after it, so the password check does not
        // hold up other users of the account.
        const std::lock_guard lock(*account);
        superAdmin = account->IsSuperAdmin();
        disabled = account->Disabled();
        authMode = account->AuthMode();
        accountName = account->Name();
    }
    if (superAdmin) {
        // The administrator is never refused as disabled; its guard is the
        // address block.
        if (IsAdminBlocked(attempt.peerAddress)) {
            throw Exception(Text("IDS_506"));
        }
    } else if (disabled) {
        // An ended lockout makes this an enabled account for the rest of the check; the password
        // must still be right.
        disabled = !LiftExpiredLockout(*account);
    }

    bool passed = false;
    // The Windows mode is tested first, so an account with both modes set is checked against
    // Windows alone.
    if ((authMode & amWindows) != 0) {
        // Pairs the domain as typed with the name stored in the account, which can differ from the
        // typed one after a look-up without strict naming.
        passed = checks_.CheckWindowsAccount(domain, accountName, password);
    } else if ((authMode & amPassword) != 0) {
        // The hash is worked out before the account is locked, so the lock covers just the
        // comparison.
        const SecureString hash = [&] {
            const std::string text = PassHashOf(password);
            return SecureString(text.begin(), text.end());
        }();
        const std::lock_guard lock(*account);
        passed = account->CheckPassHash(std::string_view(hash.data(), hash.size()));
    } else {
        RaiseOSError(kErrAuthLevelNotSupported);
    }
    if (!passed) {
        if (disabled && !superAdmin) {
            // A locked or disabled account answers a wrong password as any
            // other name does, and its lockout is not prolonged.
            RaiseOSError(kErrLogonFailure);
        }
        DoLoginFailed(attempt, *account);
    }
    if (disabled && !superAdmin) {
        // Only the right password learns why the account is refused.
        std::int32_t failed = 0;
        {
            const std::lock_guard lock(*account);
            failed = account->FailedAttempts();
        }
        const int limit = options.UserFailedLogins;
        // The same test as in LiftExpiredLockout tells a lockout from an administrator's decision.
        // With a limit of 5, a disabled account with 5 failures is told about them, while one with
        // 2 is told that it is disabled.
        if (limit > 0 && failed >= limit) {
            throw Exception(FormatText(Text("IDS_241"), {std::to_string(failed)}));
        }
        RaiseOSError(kErrAccountDisabled);
    }
    // The account's failure counter is reset only once the whole sign-in,
    // second factor included, has succeeded, so wrong codes add up too.
    if (attempt.context != nullptr) {
        // An early answer, before a second factor is asked for. CompleteSignIn repeats the check
        // under the account's lock, and that one settles races between two sign-ins.
        CheckDuplicateLogin(*attempt.context, *account, controlPanel);
    }
    return account;
}

bool TSignIn::LiftExpiredLockout(TCRVUserObject& account) {
    // Returns true when the account is enabled on return, false when it must stay disabled. It
    // decides in steps with the account unlocked between them, so the state is looked at again
    // before it is changed.
    const TServerSettings& options = Settings();
    std::string id;
    std::string name;
    {
        const std::lock_guard lock(account);
        // Only a lockout the failures made ends by itself; an account an
        // administrator disabled stays so.
        if (options.UserFailedLogins <= 0 || account.FailedAttempts() < options.UserFailedLogins) {
            return false;
        }
        id = account.ID();
        name = account.Name();
    }
    // With no lockout time set, only an administrator can end the lockout. Otherwise the minutes
    // are handed on in days: 15 become about 0.0104.
    if (options.UserLockoutMinutes <= 0 ||
        !guard_.LockoutOver(id, env_.clock.Now(), options.UserLockoutMinutes / kMinutesPerDay)) {
        return false;
    }
    RequestCommit commit;
    {
        const std::lock_guard lock(account);
        // Another thread may have enabled the account since the first look; there is then nothing
        // left to change or store.
        if (!account.Disabled()) {
            return true;
        }
        // Flag and counter change under one lock, so no other thread meets an enabled account
        // whose counter still stands at the limit.
        account.SetDisabled(false);
        account.SetFailedAttempts(0);
        commit.Settings().Keeping(SettingsChanges::Kind::Account, id);
    }
    guard_.Cleared(id);
    // A refusal leaves it in memory until the next full save; the lockout
    // was over anyway.
    commit.CommitWhatStays(env_.data);
    env_.log.LogMessage(FormatText(Text("strLockoutEnded"), {name}), EventType::Information,
                        EventCategory::Server, kEventIdInformation);
    return true;
}

// Does not return: AuthenticateUser relies on the throw to stop a wrong password from reaching its
// later steps.
void TSignIn::DoLoginFailed(TSignInAttempt& attempt, TCRVUserObject& account) {
    // The announcement of a lockout goes to the event log and the alerts;
    // the answer stays the one every wrong name or password gets.
    try {
        CountFailedAttempt(attempt, account);
    } catch (const std::exception&) {
    }
    RaiseOSError(kErrLogonFailure);
}

// Serves wrong passwords and wrong second-factor codes alike. It returns normally below the limit
// and throws with the announcement when the limit brings a lockout or an address block.
// DoLoginFailed swallows that exception, while CheckSecondFactor lets it through to the answer.
void TSignIn::CountFailedAttempt(TSignInAttempt& attempt, TCRVUserObject& account) {
    std::int32_t failed = 0;
    bool superAdmin = false;
    std::string name;
    RequestCommit commit;
    const TServerSettings& options = Settings();
    const TDateTime now = env_.clock.Now();
    {
        const std::lock_guard lock(account);
        // Failures count within a window opened by the first of them.
        failed = account.FailedAttempts();
        // A failure after the window has closed starts over: a stored count of 2 drops to 0 here
        // and is 1 after the increment.
        if (failed > 0 && guard_.WindowClosed(account.ID(), now, WindowDays(options))) {
            failed = 0;
        }
        // True for the first failure ever and for the first after a closed window; both open a new
        // one.
        if (failed == 0) {
            guard_.OpenWindow(account.ID(), now);
        }
        ++failed;
        account.SetFailedAttempts(failed);
        superAdmin = account.IsSuperAdmin();
        name = account.Name();
        commit.Settings().Keeping(SettingsChanges::Kind::Account, account.ID());
    }
    // With a limit of 5 the fifth failure reaches it. A limit of 0 switches lockouts off, though
    // failures are still counted.
    const bool limitReached = options.UserFailedLogins > 0 && failed >= options.UserFailedLogins;
    if (limitReached && !superAdmin) {
        const std::lock_guard lock(account);
        account.SetDisabled(true);
        // Gives the guard the moment of the lockout, which LiftExpiredLockout later asks about
        // under the same account ID.
        guard_.Locked(account.ID(), now);
    }
    // The count, and the lockout it reached, are in the settings journal
    // before the failure is answered: a kill must neither give tries back
    // nor lift a lockout. The answer is a refusal whether or not the disk
    // takes it, and a refused count stays in memory for the next full save.
    commit.CommitWhatStays(env_.data);
    if (!limitReached) {
        return;
    }
    std::string message;
    if (!superAdmin) {
        message = FormatText(Text("IDS_241"), {std::to_string(failed)});
    } else if (!IsLocalHost(attempt.peerAddress)) {
        // The built-in administrator is not disabled; the address is shut out instead, for one
        // hour: a block set at 10:00 ends at 11:00.
        BlockAdminAddress(attempt.peerAddress, env_.clock.Now() + kAdminBlockDays);
        message = FormatText(Text("IDS_507"), {std::to_string(failed), name, attempt.peerAddress});
        const std::lock_guard lock(account);
        // The block takes the place of the count, so the administrator starts from zero at other
        // addresses and at this one once the block ends.
        account.SetFailedAttempts(0);
    } else {
        // Nothing is blocked from the local machine, so nothing is announced:
        // the answer stays the plain failure.
        return;
    }
    // Has to come before the throw: on the password road the exception is discarded, and the alert
    // is what carries the news.
    Alert(TSignInAlert::UserDisabled, attempt.candidate, message);
    throw Exception(message);
}

// False means that the packet already holds the result to send, so the caller must send it as it
// is. Refusals can also come as exceptions, which AnswerFailure turns into replies.
bool TSignIn::CheckSecondFactor(TSignInAttempt& attempt, TCRVUserObject& account,
                                TCSDataPacket& packet, bool serverManager) {
    if (serverManager && Settings().SkipTwoFactorLocalConsole && IsLocalHost(attempt.peerAddress)) {
        return true;
    }
    if (attempt.context == nullptr) {
        throw Exception("The second factor needs the connection.");
    }
    const TSecondFactorAnswer answer = checks_.CheckSecondFactor(*attempt.context, account, packet);
    if (answer.result == rcOK) {
        return true;
    }
    // Not every result but rcOK is a failure to count; only an answer marked as a wrong code adds
    // to the account's and the address's failures.
    packet.dwResult = answer.result;
    if (answer.wrongCode) {
        // Raises once the account reaches its limit; the failure answer then
        // counts the address.
        CountFailedAttempt(attempt, account);
        env_.ipChecker.LoginFailed(attempt.peerAddress);
    }
    return false;
}

// Applies the one-session rule to each other session of the account, in this order. A client is
// refused while the console is in use, and a console closes a client's session. A session from the
// same address is closed. For the rest DisconnectMode decides: 0 refuses the newcomer, 1 closes
// the older session, and other values let both stay.
void TSignIn::CheckDuplicateLogin(TCVContext& context, TCRVUserObject& account, bool controlPanel) {
    const TServerSettings& options = Settings();
    env_.connections.ForEachSessionOf(account.ID(), [&](TCVContext& other) {
        if (&other == &context) {
            return;
        }
        const auto otherUser = SessionUser(other);
        // Compares the account objects themselves, so a session bound to a different object under
        // the same ID is left alone.
        if (otherUser.get() != &account) {
            return;
        }
        bool accountInConsole = false;
        std::string currentIP;
        {
            // These values belong to the account and describe its latest completed sign-in, not
            // the session being looked at.
            const std::lock_guard lock(account);
            accountInConsole = account.ControlPanel();
            currentIP = account.CurrentIP();
        }
        if (accountInConsole && !controlPanel) {
            throw Exception(Text("IDS_325"));
        }
        bool close = false;
        if (controlPanel && !accountInConsole) {
            close = true;
        } else if (SameText(context.PeerAddress, currentIP)) {
            close = true;
        } else if (options.DisconnectMode == 0) {
            throw Exception(FormatText(Text("strRSP_PASSWORD_ERROR_ALREADY_LOGGED"), {currentIP}));
        } else if (options.DisconnectMode == 1) {
            close = true;
        }
        if (close) {
            DropConnection(other, options.CloseDBbyDisconnect, &env_.log);
        }
    });
}

// Throws its own exception type, because a console at the wrong port has not tried a password yet:
// AnswerFailure then does not count the address and LoginWithPassword adds no delay.
void TSignIn::CheckConsolePort(const TCVContext& context) const {
    const TServerSettings& options = Settings();
    // Until the restart a changed port waits for, the listener still runs
    // on the old one; the console that changed it must keep working.
    if (static_cast<int>(context.LocalPort) == options.PortSrvMan || env_.state.mustRestartServer) {
        return;
    }
    // Signed in here, the console would meet "Access is denied." at every
    // request; saying which port takes it lets the user mend the address.
    throw EConsolePort(
        FormatText(Text("strConsolePortOnly"),
                   {std::to_string(context.LocalPort), std::to_string(options.PortSrvMan)}));
}

void TSignIn::CheckUserIP(std::string_view peerAddress, TCRVUserObject& account) const {
    bool verify = false;
    std::string ip;
    std::string low;
    std::string high;
    {
        const std::lock_guard lock(account);
        verify = account.NeedVerifyIP();
        ip = account.IP();
        low = account.IPRangeLow();
        high = account.IPRangeHigh();
    }
    if (!verify || IsLocalHost(peerAddress)) {
        return;
    }
    const bool allowed =
        ip.empty() ? IPAddressInRange(peerAddress, low, high) : SameIPAddress(ip, peerAddress);
    if (!allowed) {
        throw Exception(Text("strRSP_PASSWORD_ERROR_IP"));
    }
}

// ---- The shared end of every road.

void TSignIn::CompleteSignIn(TCVContext& context, TCSDataPacket& packet,
                             const TSignInSuccess& success) {
    TCRVUserObject& account = *success.account;
    std::string id;
    std::string name;
    std::uint32_t roles = 0;
    bool superAdmin = false;
    {
        // One sign-in of an account at a time from here to the binding, so
        // two racing sign-ins cannot both pass the one-session rule.
        const std::lock_guard lock(account);
        // Must run before the setters below, as it reads the address and console flag of the
        // earlier sign-in, which they overwrite. It locks the account again on this thread, so the
        // account's lock has to allow that.
        CheckDuplicateLogin(context, account, success.controlPanel);
        account.SetConnected(true);
        account.SetConnectedAt(env_.clock.Now());
        account.SetCurrentIP(context.PeerAddress);
        // A sign-in without a key leaves the key already held by the account in place.
        if (success.key != nullptr) {
            account.SetKey(*success.key);
        }
        account.SetAuthType(success.authType);
        account.SetControlPanel(success.controlPanel);
        account.SetFailedAttempts(0);
        id = account.ID();
        name = account.Name();
        roles = account.ServerRoles();
        superAdmin = account.IsSuperAdmin();
        // The session is bound while the account is still locked, so the next sign-in of this
        // account finds it when it checks for duplicates.
        context.SetClient(std::make_shared<TUserSession>(success.account), success.clientType,
                          name);
    }
    // A password sign-in from an address still blocked is refused in AuthenticateUser, so on that
    // road this clears away an entry that has run out.
    if (superAdmin) {
        UnblockAdminAddress(context.PeerAddress);
    }
    const std::string message =
        FormatText(Text("IDS_42"), {context.PeerAddress, success.auditUser, success.description});
    packet.ClearData2();
    if (success.controlPanel) {
        packet.dwResult = rcOK;
        // The console's reply carries the account ID as text and the role bits as a decimal
        // number, so roles of 3 are sent as "3".
        packet.SetText(id);
        packet.SetDataText(std::to_string(roles));
        Audit(success.auditUser, context.PeerAddress, success.serverManagerSeverity,
              kEventServerManagerSignIn, success.description);
        Alert(TSignInAlert::ConnectAdmin, success.account, message);
    } else {
        // The session is bound even when the password must be changed; just the result code
        // differs. A console is not told this way.
        packet.dwResult = success.mustChangePassword ? rcMustChangePassword : rcOK;
        packet.SetText(success.clientReplyText);
        if (!success.keepClientData) {
            packet.ClearData();
        }
        Audit(success.auditUser, context.PeerAddress, 6, kEventClientSignIn, success.description);
        Alert(TSignInAlert::ConnectUser, success.account, message);
    }
}

void TSignIn::AnswerFailure(const TSignInAttempt& attempt, TCSDataPacket& packet,
                            bool serverManager, const std::string& description,
                            const std::exception& error) {
    // The type of the exception picks the reply. The two-factor kinds come first and return early,
    // so they are neither audited nor counted against the address. Those that need the account
    // fall through to the plain failure when no account was found.
    const auto& account = attempt.candidate;
    packet.SetText(error.what());
    if (account && dynamic_cast<const ETwoFactorNotActivated*>(&error) != nullptr) {
        packet.dwResult = rcTwoFactorNotActivated;
        packet.ClearData();
        checks_.WriteQRCode(*account, packet);
        const std::lock_guard lock(*account);
        const auto secret = account->TwoFactorSecret();
        packet.lpData2.assign(secret.begin(), secret.end());
        return;
    }
    if (dynamic_cast<const ETwoFactorBadCode*>(&error) != nullptr) {
        packet.dwResult = rcTwoFactorBadCode;
        std::int32_t expiry = 0;
        {
            const auto storage = Storage();
            const std::shared_lock lock(*storage);
            expiry = storage->TwoFactorTokenExpiry;
        }
        // The client gets a mark, not the setting itself: an expiry of 30 is sent as "-1", and
        // zero or less as "0".
        packet.SetDataText(expiry > 0 ? "-1" : "0");
        packet.ClearData2();
        return;
    }
    if (account && dynamic_cast<const ETwoFactorFido2Registration*>(&error) != nullptr) {
        packet.dwResult = rcTwoFactorFido2Registration;
        packet.ClearData2();
        account->StartFido2Registration(packet, attempt.peerAddress);
        return;
    }
    if (account && dynamic_cast<const ETwoFactorFido2Assertion*>(&error) != nullptr) {
        packet.dwResult = rcTwoFactorFido2Assertion;
        packet.ClearData2();
        account->StartFido2Assertion(packet, attempt.peerAddress);
        return;
    }
    packet.dwResult = rcFailed;
    packet.ClearData();
    packet.ClearData2();
    if (dynamic_cast<const EConsolePort*>(&error) == nullptr) {
        env_.ipChecker.LoginFailed(attempt.peerAddress);
    }
    // The text is built from the same template as a successful sign-in's, so the alert's kind is
    // what marks the failure. The user name is empty when the request was refused before it was
    // read.
    const std::string message =
        FormatText(Text("IDS_42"), {attempt.peerAddress, attempt.userName, description});
    Audit(attempt.userName, attempt.peerAddress, 3,
          serverManager ? kEventServerManagerSignIn : kEventClientSignIn, error.what(),
          attempt.objectId);
    Alert(serverManager ? TSignInAlert::FailedConnectAdmin : TSignInAlert::FailedConnectClient,
          account, message);
}

void TSignIn::SendSignInReply(TCVContext& context, TCSDataPacket& packet, bool signedIn) {
    // A reply that cannot be sent is only logged, so the connection of a refused client is still
    // dropped below. The drop comes after the reply, as the client could not learn the reason
    // otherwise.
    try {
        SendReply(context, packet);
    } catch (const std::exception& e) {
        env_.log.DebugLog(std::string("TdmServer.SendReply: ") + e.what());
    }
    if (!signedIn) {
        DropConnection(context, false, &env_.log);
    }
}

// ---- The handlers.

bool TSignIn::LoginWithPassword(TCVContext& context, TCSDataPacket& packet) {
    // Read first, because the packet is emptied on the way and later becomes the reply.
    const std::uint32_t code = packet.dwRequestType;
    const bool serverManager = code == rqLoginServerManager;
    TSignInAttempt attempt;
    attempt.peerAddress = context.PeerAddress;
    attempt.context = &context;
    std::string description;
    SecureString password;
    bool signedIn = false;
    try {
        BeforeLogin();
        // Checked before anything is copied or decoded, so oversized fields cost no further work.
        if (packet.dwTextSize() > kMaxSignInField || packet.dwDataSize() > kMaxCredential ||
            packet.dwDataSize2() > kMaxCredential) {
            RaiseOSError(kErrBadLength);
        }
        // The request carries the name in its data, the password in its second data block and the
        // client's description as text.
        attempt.userName = packet.GetDataText();
        { password.assign(packet.lpData2.begin(), packet.lpData2.end()); }
        description = GetClientDescription(packet.GetText());
        // The credentials leave the packet as soon as they are copied, since the same packet goes
        // back as the reply.
        packet.ClearData();
        packet.ClearData2();
        if (serverManager) {
            CheckConsolePort(context);
        }
        if (attempt.userName.empty()) {
            RaiseOSError(kErrLogonFailure);
        }
        {
            // The scope ends the storage lock before AuthenticateUser, which locks the storage
            // itself.
            const auto storage = Storage();
            const std::shared_lock lock(*storage);
            bool known = false;
            const bool* flag = PlatformFlag(*storage, code, known);
            if (!known || (flag != nullptr && !*flag)) {
                throw Exception(Text("IDS_248"));
            }
            if ((code == rqLoginWindows || code == rqLoginWindowsCE) && !storage->UseCredentials) {
                throw Exception(Text("IDS_235"));
            }
        }
        const std::string_view passwordText(password.data(), password.size());
        const auto account =
            AuthenticateUser(attempt, attempt.userName, passwordText, serverManager);
        bool mustChange = false;
        {
            // These rights are judged after the password, so the more telling refusals reach only
            // someone who knows it.
            const std::lock_guard lock(*account);
            if (serverManager) {
                if (!account->CanAccessServerManager()) {
                    throw Exception(Text("IDS_53"));
                }
            } else if (account->IsSuperAdmin()) {
                throw Exception(Text("strRSP_NO_ADMIN"));
            }
            mustChange = account->MustChangePass();
        }
        packet.dwResult = rcOK;
        CheckUserIP(attempt.peerAddress, *account);
        if (!CheckSecondFactor(attempt, *account, packet, serverManager)) {
            // This return skips the wipe at the end of the method, so the password is wiped here.
            SecureZero(password.data(), password.size());
            SendSignInReply(context, packet, false);
            return false;
        }
        // Derived once all checks have passed and while the password is still in memory;
        // passwordText is a view of it and is worthless after the wipe. The success record points
        // to this local key, which is valid during the call.
        const TKey256 key = DeriveFileKey(passwordText, nullptr, kdfLMD, "", 4096);
        CompleteSignIn(context, packet,
                       {.account = account,
                        .controlPanel = serverManager,
                        .clientType = code,
                        .authType = atPasswordOnly,
                        .key = &key,
                        .clientReplyText = "OK",
                        .serverManagerSeverity = 5,
                        .auditUser = attempt.userName,
                        .description = description,
                        .mustChangePassword = mustChange});
        signedIn = true;
    } catch (const EAbort&) {
        // An abort is no failed sign-in: nothing is audited or counted, the client gets an emptied
        // packet, and the exception goes on to the caller.
        SecureZero(password.data(), password.size());
        packet.ClearData();
        packet.ClearData2();
        SendSignInReply(context, packet, false);
        throw;
    } catch (const std::exception& e) {
        AnswerFailure(attempt, packet, serverManager, description, e);
        // AnswerFailure sets rcFailed for plain failures alone, so a request for a two-factor step
        // is not slowed down.
        if (packet.dwResult == rcFailed && dynamic_cast<const EConsolePort*>(&e) == nullptr) {
            DelayFailure(context, attempt.userName);
        }
    }
    if (signedIn) {
        // Uses the name as typed, the same string DelayFailure hands to the guard, so the success
        // is noted under the name its failures were.
        guard_.NameSucceeded(attempt.userName);
    }
    SecureZero(password.data(), password.size());
    SendSignInReply(context, packet, signedIn);
    return signedIn;
}

void TSignIn::DelayFailure(TCVContext& context, std::string_view typedName) {
    // Failures are tracked by typed name, so names without an account are slowed down too. Nothing
    // sleeps here: the channel is told to hold back its answers, which is why this must run before
    // the reply is sent.
    const std::chrono::milliseconds delay =
        guard_.NameFailed(typedName, env_.clock.Now(), WindowDays(Settings()));
    if (delay.count() > 0 && context.Channel() != nullptr) {
        context.Channel()->DelayAnswers(delay);
    }
}

void TSignIn::LoginAndSendDatabase(TCVContext& context, TCSDataPacket& packet) {
    // The reply of the sign-in empties the packet; the download reads the
    // request as the client sent it, without the credentials.
    TCSDataPacket download;
    download.dwRequestType = packet.dwRequestType;
    download.SetText(packet.GetText());
    // A refusal has already been answered and the connection dropped. After a success the client
    // has its sign-in reply, and the download follows as a second one.
    if (!LoginWithPassword(context, packet)) {
        return;
    }
    try {
        download_.DownloadDatabase(context, download);
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        // A failed download becomes an error reply; the sign-in before it stays valid.
        download.SetErrorReply(e.what());
    }
    SendReply(context, download);
}

bool TSignIn::SendOidcProviders(TCVContext& context, TCSDataPacket& packet) {
    bool ok = false;
    try {
        // The request carries nothing, so any content is refused as a wrong length.
        if (packet.dwTextSize() != 0 || packet.dwDataSize() != 0 || packet.dwDataSize2() != 0) {
            RaiseOSError(kErrBadLength);
        }
        const auto storage = Storage();
        {
            // Released before OidcProvidersXml, which takes the storage lock again for its own
            // reading.
            const std::shared_lock lock(*storage);
            if (!storage->UseOidcTokens) {
                throw Exception(Text("IDS_592"));
            }
            if (storage->OidcProviders().Count() == 0) {
                throw Exception(Text("IDS_593"));
            }
        }
        const std::string xml = OidcProvidersXml(*storage);
        packet.dwResult = rcOK;
        packet.SetText("");
        packet.SetDataText(xml);
        packet.ClearData2();
        ok = true;
    } catch (const std::exception& e) {
        packet.dwResult = rcFailed;
        packet.SetText(e.what());
        packet.ClearData();
        packet.ClearData2();
    }
    // Here ok means that the list was delivered, not that anyone signed in: it keeps the
    // connection open for the sign-in that may follow, while a failure closes it.
    SendSignInReply(context, packet, ok);
    return ok;
}

}  // namespace cv
