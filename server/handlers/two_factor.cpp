/*
 * Decides whether a sign-in also satisfies its second factor, and builds the client's reply when
 * it does not. CheckLogin hands the JSON to CheckLoginTwoFA, which unpacks it for CheckTwoFA; that
 * one runs CheckFactor, which holds the account's monitor while it branches to the check for the
 * account's kind of factor. Refusals travel back up as exceptions, and CheckLogin turns the
 * second-factor ones into an outcome. On their way CheckTwoFA first puts a changed account in the
 * journal, so no answer goes out ahead of it. The mailing times in mailedAt_ are shared by the
 * sign-ins that use one object and have their own mutex.
 */
#include "server/handlers/two_factor.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/utils.h"
#include "common/wire/client_description.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/syserror.h"
#include "server/core/file_utils.h"
#include "server/core/server_log.h"
#include "server/core/text_store.h"
#include "server/handlers/handler_env.h"
#include "server/store/alerts.h"
#include "server/store/commit/request_commit.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/mail_sender.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

constexpr std::string_view kMailStopped =
    "Failed to send email. Please contact your Corvane Server administrator.";
constexpr std::string_view kFido2Registration = "Start Fido2/WebAuthn credential registration.";
constexpr std::string_view kFido2Assertion = "Start Fido2/WebAuthn assertion.";

// TDateTime counts in days, so seconds are divided by this before they are added to a time, and
// differences are multiplied by it.
constexpr double kSecondsPerDay = 86400.0;

enum class FactorKind { None, Totp, Email, Fido2 };

// The second factor the account signs in with: its own choice, else the
// server's. Under the account's monitor.
FactorKind FactorOf(const TCRVUserObject& account, const TTwoFactorSettings& settings) {
    // An explicit choice of the account wins even when the server has the second factor switched
    // off; any other mode value falls through to the server's settings.
    switch (account.TwoFactorMode()) {
        case tfmNone:
            return FactorKind::None;
        case tfmTotp:
            return FactorKind::Totp;
        case tfmEmail:
            return FactorKind::Email;
        case tfmFido2:
            return FactorKind::Fido2;
        default:
            break;
    }
    if (!settings.Enabled) {
        return FactorKind::None;
    }
    // A server mode that matches none of these kinds means no second factor, although Enabled is
    // set.
    switch (settings.Mode) {
        case tfsTotp:
            return FactorKind::Totp;
        case tfsEmail:
            return FactorKind::Email;
        case tfsFido2:
            return FactorKind::Fido2;
        default:
            return FactorKind::None;
    }
}

// Replaces the first "%s" of a text.
std::string FormatOne(std::string_view pattern, std::string_view value) {
    // A text without a placeholder comes back unchanged, so the value is then simply missing from
    // it. The inserted value is not searched again.
    std::string result(pattern);
    if (const auto at = result.find("%s"); at != std::string::npos) {
        result.replace(at, 2, value);
    }
    return result;
}

std::string DateTimeText(TDateTime value) {
    const DateParts date = DecodeDate(value);
    const TimeParts time = DecodeTime(value);
    // Nineteen characters and the terminator for a four-digit year, as in "2024-05-01 09:07:03";
    // snprintf cuts off whatever would not fit.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", date.year, date.month,
                  date.day, time.hour, time.minute, time.second);
    return text;
}

// Appends straight to the caller's SecureString, so that an encoded secret is not built up in an
// ordinary string on the way.
void AppendPercentEncoded(SecureString& out, std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        // Plain char may be signed, and a negative value would give a negative index into kHex
        // below. As unsigned, the UTF-8 bytes C3 BC come out as "%C3%BC", and '@' (0x40) as "%40".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
}

SecureBytes BytesOf(std::string_view text) {
    return SecureBytes(text.begin(), text.end());
}

}  // namespace

TTwoFactorSettings TTwoFactorSettings::From(const TCRVServerSettingsStorage& storage) {
    TTwoFactorSettings settings;
    settings.Enabled = storage.TwoFactorEnabled;
    settings.Mode = storage.TwoFactorMode;
    settings.TokenExpiry = storage.TwoFactorTokenExpiry;
    settings.CodeExpiry = storage.TwoFactorCodeExpiry;
    settings.AuthDelta = storage.AuthDelta;
    return settings;
}

void TTwoFactorOutcome::ApplyTo(TCSDataPacket& reply) const {
    if (Passed) {
        return;
    }
    reply.dwResult = Result;
    reply.SetText(Text);
    reply.lpData = Data;
    reply.lpData2 = Data2;
}

TTwoFactorCheck::TTwoFactorCheck(HandlerEnv& env) : env_(env), texts_(env.texts) {}

TDateTime TTwoFactorCheck::NowLocal() const {
    return env_.clock.Now();
}

TTwoFactorOutcome TTwoFactorCheck::CheckLogin(TCRVUserObject& account,
                                              const TTwoFactorSettings& settings,
                                              const TTwoFactorSignIn& signIn) {
    TTwoFactorOutcome outcome;
    // Both conditions are needed: a console sign-in from another machine, or an ordinary one from
    // this machine, still goes through the check. The outcome returned here is the default one,
    // with Passed true.
    if (signIn.ServerManager && IsLocalHost(signIn.PeerAddress)) {
        return outcome;
    }
    // Shared by a missing and a wrong code, which give the client the same result code; `failed`
    // alone tells them apart and decides whether the attempt counts against the peer and the
    // account.
    const auto codeReply = [&](const Exception& e, bool failed) {
        outcome.Passed = false;
        outcome.Result = rcTwoFactorBadCode;
        outcome.Text = e.what();
        // With no token expiry the server keeps no trusted devices, so the
        // client is not offered to ask for one.
        outcome.Data = BytesOf(EncodeTrustOffer(settings.TokenExpiry > 0));
        outcome.FailedSignIn = failed;
    };
    // Starts the passkey ceremony for this peer address, in a scratch packet that the account
    // fills. An exception from here leaves CheckLogin altogether, as the catch clauses beside the
    // calling one do not cover it.
    const auto passkeyReply = [&](const Exception& e, bool registration) {
        TCSDataPacket options;
        options.dwResult = registration ? rcTwoFactorFido2Registration : rcTwoFactorFido2Assertion;
        options.SetText(e.what());
        if (registration) {
            account.StartFido2Registration(options, signIn.PeerAddress);
        } else {
            account.StartFido2Assertion(options, signIn.PeerAddress);
        }
        outcome.Passed = false;
        // Read back from the packet instead of reusing the code set above, since the start of the
        // ceremony can replace it with an error result; the text is taken back for the same
        // reason.
        outcome.Result = options.dwResult;
        outcome.Text = options.GetText();
        outcome.Data = std::move(options.lpData);
    };
    try {
        CheckLoginTwoFA(account, settings, signIn.Json, signIn.PeerAddress);
    } catch (const ETwoFactorWrongCode& e) {
        codeReply(e, true);
    } catch (const ETwoFactorBadCode& e) {
        codeReply(e, false);
    } catch (const ETwoFactorNotActivated& e) {
        // The account's monitor was released when CheckTwoFA unwound, so WriteQRCode takes it
        // afresh. Image and secret are moved, not copied, into the outcome.
        TCSDataPacket enrolment;
        WriteQRCode(account, enrolment);
        outcome.Passed = false;
        outcome.Result = rcTwoFactorNotActivated;
        outcome.Text = e.what();
        outcome.Data = std::move(enrolment.lpData);
        outcome.Data2 = std::move(enrolment.lpData2);
    } catch (const ETwoFactorFido2Registration& e) {
        passkeyReply(e, true);
    } catch (const ETwoFactorFido2Assertion& e) {
        passkeyReply(e, false);
    }
    return outcome;
}

void TTwoFactorCheck::CheckLoginTwoFA(TCRVUserObject& account, const TTwoFactorSettings& settings,
                                      std::string_view json, std::string_view peer) {
    // Checked before decoding, so an oversized text costs no parsing. Exactly 65535 bytes still
    // pass.
    if (json.size() > kMaxJsonSize) {
        RaiseOSError(kErrBadLength);
    }
    const std::optional<SignInDetails> details = DecodeSignInDetails(json);
    if (!details) {
        RaiseOSError(kErrInvalidAccess);
    }
    CheckTwoFA(account, settings, details->token, details->code,
               details->client.description.value_or(std::string()), details->trust, peer);
}

void TTwoFactorCheck::CheckTwoFA(TCRVUserObject& account, const TTwoFactorSettings& settings,
                                 std::string_view token, std::string_view code,
                                 std::string_view description, bool trustDevice,
                                 std::string_view peer) {
    bool modified = false;
    // A used code step, a new secret or a trusted device is in the settings
    // journal before the answer, passed or not: a kill must not let a used
    // code in again. The account's monitor is free by then, as the record
    // is made under the storage lock.
    {
        // Most sign-ins have no second factor: their account is not named.
        const std::lock_guard lock(account);
        // Only a shortcut past the journal work. The monitor is let go right after, so the account
        // may change in between, and CheckFactor therefore asks FactorOf again.
        if (FactorOf(account, settings) == FactorKind::None) {
            return;
        }
    }
    // Names the account as about to change before CheckFactor touches it. The storage lock is held
    // for that step alone and is free again before the account's monitor is taken, so the two are
    // not nested here.
    RequestCommit commit;
    {
        const auto storage = env_.data.Storage();
        const std::shared_lock lock(*storage);
        commit.Settings().Changing(*storage, SettingsChanges::Kind::Account, account.ID());
    }
    // A refusal can leave a change behind: CheckTotp makes a new secret and then raises
    // ETwoFactorNotActivated. Such a change must be durable before the refusal goes on, or the
    // client could enrol a secret that a restart forgets. If the journal refuses it, the
    // durability error replaces the original one.
    try {
        CheckFactor(account, settings, token, code, description, trustDevice, peer, modified);
    } catch (...) {
        if (modified && !MakeDurable(account, commit)) {
            throw Exception(env_.data.DurabilityFailureText());
        }
        throw;
    }
    if (modified && !MakeDurable(account, commit)) {
        throw Exception(env_.data.DurabilityFailureText());
    }
}

bool TTwoFactorCheck::MakeDurable(TCRVUserObject& account, RequestCommit& commit) {
    // Read before the commit, because a refused commit takes the account back to its earlier state
    // and the used step would be lost with it.
    std::int64_t usedStep = 0;
    {
        const std::lock_guard lock(account);
        usedStep = account.LastOtpStep();
    }
    bool durable = false;
    try {
        commit.Commit(env_.data);
        durable = true;
    } catch (const std::exception&) {
        // Taken back like a refused one.
    }
    if (!durable) {
        // The refused change is taken back but for the code step it used:
        // that code lets no one in again, on this disk or not.
        const std::lock_guard lock(account);
        // Raises the step but never lowers it. If step 101 was used and the account went back to
        // 100, it becomes 101 again; if another sign-in has meanwhile reached 102, that stays.
        if (account.LastOtpStep() < usedStep) {
            account.SetLastOtpStep(usedStep);
        }
    }
    return durable;
}

void TTwoFactorCheck::CheckFactor(TCRVUserObject& account, const TTwoFactorSettings& settings,
                                  std::string_view token, std::string_view code,
                                  std::string_view description, bool trustDevice,
                                  std::string_view peer, bool& modified) {
    // The connections of one account share the object: one check at a time.
    const std::lock_guard guard(account);
    // Decided again under the monitor that is now held to the end of the check, so the kind cannot
    // change between this decision and the verification.
    const FactorKind kind = FactorOf(account, settings);
    if (kind == FactorKind::None) {
        return;
    }

    // A trusted device skips every kind of second factor until its token
    // expires; with no expiry configured no token is trusted at all.
    if (settings.TokenExpiry > 0 && token.size() >= kMinTokenLength) {
        if (const auto found = account.TwoFactorTokens().FindToken(token)) {
            const TDateTime age = NowLocal() - found->Created();
            // Hours become days to match the age: 480 / 24.0 gives 20 days, and a token exactly
            // that old still passes. Dividing by 24.0 keeps fractions; 12 hours would be 0 days in
            // integer division.
            if (settings.TokenExpiry / 24.0 >= age) {
                // Leaves the token's creation time and `modified` alone, so using a token does not
                // extend it: the period runs from the last time TrustDevice stamped it.
                return;
            }
        }
    }

    switch (kind) {
        case FactorKind::Totp:
            CheckTotp(account, settings, token, code, description, trustDevice, modified);
            break;
        case FactorKind::Email:
            CheckEmail(account, settings, token, code, description, trustDevice, modified);
            break;
        case FactorKind::Fido2:
            CheckFido2(account, code, peer, modified);
            break;
        case FactorKind::None:
            break;
    }
}

bool TTwoFactorCheck::TrustDevice(TCRVUserObject& account, const TTwoFactorSettings& settings,
                                  std::string_view token, std::string_view description,
                                  bool trustDevice) {
    // Applies the same limits as the lookup in CheckFactor, so no token is stored that could not
    // be accepted there. A refusal here is silent and does not fail the sign-in.
    if (!trustDevice || settings.TokenExpiry <= 0 || token.size() < kMinTokenLength) {
        return false;
    }
    const auto added = account.TwoFactorTokens().AddToken(token, description);
    if (added == nullptr) {
        return false;
    }
    // The period starts now, also when AddToken hands back an entry that existed before.
    added->SetCreated(NowLocal());
    return true;
}

void TTwoFactorCheck::CheckTotp(TCRVUserObject& account, const TTwoFactorSettings& settings,
                                std::string_view token, std::string_view code,
                                std::string_view description, bool trustDevice, bool& modified) {
    // Without a code, or without a secret to compare one with, nothing can be verified. An
    // activated account is asked for its code; any other is sent to enrolment, even if a code came
    // along.
    if (code.empty() || account.TwoFactorSecret().empty()) {
        if (account.TwoFactorSecretActivated()) {
            throw ETwoFactorBadCode(texts_.Text("IDS_348"));
        }
        // An existing secret that is not yet activated is kept, so a user who has scanned the
        // image but not yet sent a code does not have to scan a new one.
        if (account.TwoFactorSecret().empty()) {
            account.GenerateSecret();
            // Set before the throw below, so that CheckTwoFA stores the new secret before the
            // client sees it.
            modified = true;
        }
        throw ETwoFactorNotActivated(texts_.Text("IDS_345"));
    }
    // AuthDelta counts steps on either side of the current one: 3 admits seven steps in all.
    if (!account.VerifyOTP(code, settings.AuthDelta)) {
        throw ETwoFactorWrongCode(texts_.Text("IDS_344"));
    }
    // The result does not matter here: the accepted code has itself changed the account, so
    // `modified` is set whether or not a device was added.
    TrustDevice(account, settings, token, description, trustDevice);
    // The first accepted code also activated the secret.
    modified = true;
}

// Called with the account's monitor held. That keeps two sign-ins of one account from both passing
// the interval check before either records its mailing, although mailedMutex_ is released in
// between.
void TTwoFactorCheck::MailCode(TCRVUserObject& account, const TTwoFactorSettings& settings) {
    const TDateTime now = NowLocal();
    {
        const std::lock_guard lock(mailedMutex_);
        const auto found = mailedAt_.find(account.ID());
        if (found != mailedAt_.end()) {
            const double seconds = (now - found->second) * kSecondsPerDay;
            // A negative difference means the clock was set back. Without the lower bound, no code
            // would be mailed until the clock had caught up with the recorded time.
            if (seconds >= 0 && seconds < static_cast<double>(kCodeResendInterval.count())) {
                // A code went out moments ago and stays valid: mailing
                // another on every attempt would flood the mailbox.
                return;
            }
        }
    }
    std::string code = account.GenerateCode();
    // Minutes to days: 10 * 60 / 86400 is about 0.0069. This only feeds the text of the mail;
    // VerifyCode is given CodeExpiry itself.
    const TDateTime expires = now + settings.CodeExpiry * 60.0 / kSecondsPerDay;
    std::string body = FormatOne(texts_.Text("IDS_354"), code) + "\r\n" +
                       FormatOne(texts_.Text("IDS_355"), DateTimeText(expires));
    // Queueing never waits for an account, so the account's monitor may
    // stay held.
    const bool queued = env_.alerts.QueueMail(account.Email(), texts_.Text("IDS_353"), body);
    // Both strings hold the code in clear text. They are wiped before the result is looked at, so
    // the refused path below wipes them too.
    SecureZero(body.data(), body.size());
    SecureZero(code.data(), code.size());
    // Raises before the time is recorded, so the next attempt may try again at once instead of
    // waiting out the interval for a mail that was never queued.
    if (!queued) {
        throw Exception(texts_.Text("IDS_358"));
    }
    const std::lock_guard lock(mailedMutex_);
    mailedAt_[account.ID()] = now;
}

void TTwoFactorCheck::CheckEmail(TCRVUserObject& account, const TTwoFactorSettings& settings,
                                 std::string_view token, std::string_view code,
                                 std::string_view description, bool trustDevice, bool& modified) {
    // Mail service and address are required even when a code was supplied, so a code already sent
    // is not examined while mail is unavailable.
    if (!env_.mail.Available()) {
        throw Exception(std::string(kMailStopped));
    }
    if (account.Email().empty()) {
        throw Exception(texts_.Text("IDS_349"));
    }
    if (code.empty()) {
        MailCode(account, settings);
        // Raised whether MailCode queued a new code or held back because of a recent one; in both
        // cases the client has to come back with a code. The address is masked in the reply.
        throw ETwoFactorBadCode(texts_.Text("IDS_357") + " " + MaskEmailAddress(account.Email()));
    }
    if (!account.VerifyCode(code, settings.CodeExpiry)) {
        throw ETwoFactorWrongCode(texts_.Text("IDS_344"));
    }
    {
        // The code is used up; the next sign-in without one gets a new one.
        const std::lock_guard lock(mailedMutex_);
        // Otherwise a sign-in within 60 seconds of that mailing would be told to use a code that
        // no longer works.
        mailedAt_.erase(account.ID());
    }
    // True only when a device token was stored.
    modified = TrustDevice(account, settings, token, description, trustDevice);
}

void TTwoFactorCheck::CheckFido2(TCRVUserObject& account, std::string_view code,
                                 std::string_view peer, bool& modified) {
    // Each challenge serves one response: the authenticator (and with it the
    // challenge) is dropped after every verification, so an observed
    // response cannot be replayed.
    struct DropChallenge {
        TCRVUserObject& account;
        // An exception that left a destructor would end the process, above all while a failed
        // verification is already unwinding the stack.
        ~DropChallenge() {
            try {
                account.FinalizeFido2Authenticator();
            } catch (const std::exception&) {
                // Only a lock time-out can fail here; the monitor is already held.
            }
        }
    };
    // Without a registered passkey the ceremony is a registration, otherwise an assertion. Each
    // takes two sign-ins: one with no code, whose exception makes CheckLogin send the options, and
    // one that brings the authenticator's response as the code.
    if (!account.TwoFactorFido2Activated()) {
        if (code.empty()) {
            throw ETwoFactorFido2Registration(std::string(kFido2Registration));
        }
        // Declared after the check for an empty code, so it guards just the attempts that carry a
        // response. It runs on success and on failure.
        const DropChallenge drop{account};
        account.FinalizeFido2Registration(code, peer);
        // A completed registration satisfies the second factor of this same sign-in; no assertion
        // follows.
        modified = true;
        return;
    }
    if (code.empty()) {
        throw ETwoFactorFido2Assertion(std::string(kFido2Assertion));
    }
    const DropChallenge drop{account};
    account.FinalizeFido2Assertion(code, peer);
}

void TTwoFactorCheck::WriteQRCode(TCRVUserObject& account, TCSDataPacket& reply) const {
    const std::lock_guard guard(account);
    // A view into the account's own string, so the monitor has to stay held until the copy at the
    // end.
    const std::string_view secret = account.TwoFactorSecret();
    try {
        const SecureString uri = EnrolmentUri(account.Name(), secret);
        std::vector<std::uint8_t> png = GenerateQRCodePng(uri);
        reply.lpData.assign(png.begin(), png.end());
        // The image encodes the secret.
        SecureZero(png.data(), png.size());
    } catch (const std::exception& e) {
        // The secret still goes out in lpData2, so enrolment stays possible without the image.
        env_.log.DebugLog(std::string("TdmServer.WriteQRCode: ") + e.what());
    }
    reply.lpData2.assign(secret.begin(), secret.end());
}

SecureString TTwoFactorCheck::EnrolmentUri(std::string_view name, std::string_view secret) {
    SecureString uri = "otpauth://totp/Corvane:";
    AppendPercentEncoded(uri, name);
    uri += "?secret=";
    AppendPercentEncoded(uri, secret);
    uri += "&issuer=Corvane";
    return uri;
}

}  // namespace cv
