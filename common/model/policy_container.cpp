/*
 * Registers the properties of the policy parts with their defaults, copies containers, and checks
 * master passwords and their age against the rules. CheckPassword reports by throwing one
 * Exception that lists the broken rules; CheckFeature runs a single check, keeps its outcome as a
 * text and passes a non-empty one to WarnAndAbort, which leaves by EAbort. The message texts and
 * the warning procedure are shared by the whole process and not held by a container: the texts are
 * an immutable set that is swapped atomically, the procedure lies behind a mutex. A host that
 * wants translated texts or a visible warning has to install them before the first check.
 */
#include "common/model/policy_container.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "common/passfile/encodings.h"
#include "common/passfile/mphistory.h"
#include "common/passfile/utils.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {

namespace {

// Ends each reason line and separates the heading from the list; the default heading uses the same
// break inside its own text.
constexpr std::string_view kLineBreak = "\r\n";

// The static inside the function is built on first use, so a caller that runs during start-up
// still finds a filled slot. The slot starts with the default set and SetPolicyTexts stores only
// new objects, so a loaded pointer is never null and readers use it unchecked.
std::atomic<std::shared_ptr<const TPolicyTexts>>& TextsSlot() {
    static std::atomic<std::shared_ptr<const TPolicyTexts>> slot{
        std::make_shared<const TPolicyTexts>()};
    return slot;
}

// Guards the object behind WarningProc(). A std::function may not be copied by one thread while
// another assigns it.
std::mutex& WarningMutex() {
    static std::mutex mutex;
    return mutex;
}

// Empty until a procedure is set. The reference may be used only while WarningMutex is held.
TPolicyWarningProc& WarningProc() {
    static TPolicyWarningProc proc;
    return proc;
}

// The text with each "%d" replaced by the next number, in order. The texts
// come from translation tables, so they never reach a printf-style formatter.
std::string FormatNumbers(std::string_view text, std::initializer_list<std::int64_t> numbers) {
    // "%d of %d" with {3, 4} gives "3 of 4". A "%d" left over when the numbers run out stays in
    // the text, and surplus numbers are ignored, so a translation with a wrong count of marks does
    // no harm. Other marks such as "%s" are copied as they stand.
    std::string out;
    auto next = numbers.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 'd' && next != numbers.end()) {
            out += std::to_string(*next++);
            // Steps over the "d"; the loop's own increment steps over the "%".
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Blanks, control characters and line breaks off both ends.
std::string_view TrimBlanks(std::string_view text) noexcept {
    // The cast matters for UTF-8: where char is signed, bytes from 0x80 up are negative and would
    // count as blanks, which would cut translated text at its ends.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// Counts code points and not bytes, so a two-byte "é" adds one to the length that MinLength is
// compared with. The loop relies on NextUTF8Char moving pos past each character it decodes.
std::size_t CountCharacters(std::string_view text) noexcept {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        if (!NextUTF8Char(text, pos, cp)) {
            ++pos;  // a malformed byte counts as one character
        }
        ++count;
    }
    return count;
}

// The four ranges are the printable ASCII characters that are neither letters nor digits. The
// space (0x20), the delete character (0x7F) and the bytes from 0x80 up lie outside, so a blank or
// an accented letter does not count as a special symbol.
bool IsSpecial(unsigned char c) noexcept {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Looks at the four group bits only, so the result stays within 0 to 4 whatever else the word
// holds: 15 gives 4, 5 gives 2, 16 gives 0.
int CountBits(std::uint32_t groups) noexcept {
    int n = 0;
    for (const std::uint32_t bit : {1u, 2u, 4u, 8u}) {
        n += (groups & bit) != 0 ? 1 : 0;
    }
    return n;
}

// The returned view still points at the caller's text, which must outlive its use. The test comes
// before std::get so that a wrong call ends in one kind of exception for a missing and for a
// mistyped argument.
std::string_view PasswordArg(std::span<const TPolicyFeatureArg> args, std::size_t index) {
    if (index >= args.size() || !std::holds_alternative<std::string_view>(args[index])) {
        throw std::invalid_argument("CheckFeature: a password argument is missing");
    }
    return std::get<std::string_view>(args[index]);
}

// A null pointer counts as missing here, because the age checks cannot work without a history. In
// the lpfMasterPassword case a null history is allowed and only skips the history rule.
const TMPHistoryItems& HistoryArg(std::span<const TPolicyFeatureArg> args, std::size_t index) {
    if (index >= args.size() || !std::holds_alternative<const TMPHistoryItems*>(args[index]) ||
        std::get<const TMPHistoryItems*>(args[index]) == nullptr) {
        throw std::invalid_argument("CheckFeature: a database argument is missing");
    }
    return *std::get<const TMPHistoryItems*>(args[index]);
}

// The procedure is copied under the lock and called after the lock is released. It may show a
// dialog for a long time or set another procedure itself; with the lock still held, the first
// would block other threads and the second would deadlock.
[[noreturn]] void WarnAndAbort(const std::string& message) {
    TPolicyWarningProc proc;
    {
        const std::lock_guard lock(WarningMutex());
        proc = WarningProc();
    }
    // Calling an empty std::function would throw std::bad_function_call in place of EAbort.
    if (proc) {
        proc(message);
    }
    // Reached with or without a procedure, so a broken rule stops the operation even when nobody
    // is told why.
    throw EAbort();
}

}  // namespace

// ---- Texts and the warning procedure ----

void SetPolicyTexts(TPolicyTexts texts) {
    // The new set is complete before the store makes it visible, so a reader gets the old set or
    // the new one and no mixture.
    TextsSlot().store(std::make_shared<const TPolicyTexts>(std::move(texts)));
}

// The returned pointer keeps its set alive across a later SetPolicyTexts. Code that builds a
// message from several texts should call this once and hold the result, or the parts may come from
// two languages.
std::shared_ptr<const TPolicyTexts> PolicyTexts() {
    return TextsSlot().load();
}

// An empty procedure removes the current one. A warning that has already copied the old procedure
// may still run it after this returns, so whatever it captured must live on.
void SetPolicyWarningProc(TPolicyWarningProc proc) {
    const std::lock_guard lock(WarningMutex());
    WarningProc() = std::move(proc);
}

// ---- Parts ----

const TClassInfo& TMasterPasswordPolicy::StaticClassInfo() {
    using T = TMasterPasswordPolicy;
    // Each Default belongs to the property named just before it and repeats the member initialiser
    // in the class, so the two have to be changed together; 15 is all four group bits. MinAge and
    // MinLength are registered without a default.
    static const TClassInfo info = TClassBuilder<T>("TMasterPasswordPolicy")
                                       .Integer("History", &T::History)
                                       .Default(12)
                                       .Integer("MaxAge", &T::MaxAge)
                                       .Default(60)
                                       .Integer("MinAge", &T::MinAge)
                                       .Integer("MinLength", &T::MinLength)
                                       .Bool("MeetCompexity", &T::MeetCompexity)
                                       .Default(true)
                                       .Bool("IncludeAll", &T::IncludeAll)
                                       .Default(false)
                                       .Bool("IncludeAtLeast", &T::IncludeAtLeast)
                                       .Default(true)
                                       .Integer("SelectedGroups", &T::SelectedGroups)
                                       .Default(15)
                                       .Integer("MinGroups", &T::MinGroups)
                                       .Default(3)
                                       .Build();
    return info;
}

void TMasterPasswordPolicy::AssignTo(TMasterPasswordPolicy& dest) const {
    // The whole object is assigned and this one value put back afterwards, so a field added later
    // is copied without a change here.
    const bool includeAll = dest.IncludeAll;
    dest = *this;
    dest.IncludeAll = includeAll;
}

const TClassInfo& TAllowedLocations::StaticClassInfo() {
    using T = TAllowedLocations;
    // Only ROZazava starts as allowed. The defaults repeat the member initialisers.
    static const TClassInfo info = TClassBuilder<T>("TAllowedLocations")
                                       .Bool("local", &T::Local)
                                       .Default(false)
                                       .Bool("USB", &T::USB)
                                       .Default(false)
                                       .Bool("Internet", &T::Internet)
                                       .Default(false)
                                       .Bool("ROZazava", &T::ROZazava)
                                       .Default(true)
                                       .Bool("Dropbox", &T::Dropbox)
                                       .Default(false)
                                       .Bool("GDrive", &T::GDrive)
                                       .Default(false)
                                       .Bool("OneDrive", &T::OneDrive)
                                       .Default(false)
                                       .Bool("OneDrive4B", &T::OneDrive4B)
                                       .Default(false)
                                       .Bool("Box", &T::Box)
                                       .Default(false)
                                       .Bool("HiDrive", &T::HiDrive)
                                       .Default(false)
                                       .Build();
    return info;
}

const TClassInfo& TActionPolicy::StaticClassInfo() {
    using T = TActionPolicy;
    // Copying to the clipboard, TANs and the second pass start enabled, the other actions
    // disabled, as in the member initialisers.
    static const TClassInfo info = TClassBuilder<T>("TActionPolicy")
                                       .Bool("ExportEnabled", &T::ExportEnabled)
                                       .Default(false)
                                       .Bool("PrintEnabled", &T::PrintEnabled)
                                       .Default(false)
                                       .Bool("SynchronizeEnabled", &T::SynchronizeEnabled)
                                       .Default(false)
                                       .Bool("ExternalEncryptEnabled", &T::ExternalEncryptEnabled)
                                       .Default(false)
                                       .Bool("ExternalDecryptEnabled", &T::ExternalDecryptEnabled)
                                       .Default(false)
                                       .Bool("ExternalEraseEnabled", &T::ExternalEraseEnabled)
                                       .Default(false)
                                       .Bool("CopyToClipboardEnabled", &T::CopyToClipboardEnabled)
                                       .Default(true)
                                       .Bool("TANsEnabled", &T::TANsEnabled)
                                       .Default(true)
                                       .Bool("SecondPassEnabled", &T::SecondPassEnabled)
                                       .Default(true)
                                       .Bool("InstallUSBEnabled", &T::InstallUSBEnabled)
                                       .Default(false)
                                       .Bool("ReadTOTPSecrets", &T::ReadTOTPSecrets)
                                       .Default(false)
                                       .Build();
    return info;
}

const TClassInfo& TOptionsPolicy::StaticClassInfo() {
    using T = TOptionsPolicy;
    // Byte options and whole numbers are both registered as Integer, so the same default can mean
    // different things: 2 is opsDisabled for ShowPassword but a plain number for UpdateMode.
    // Likewise "undefined" is 0 for the byte options and -1 for whole numbers.
    static const TClassInfo info = TClassBuilder<T>("TOptionsPolicy")
                                       .Integer("UseLastFileAtStart", &T::UseLastFileAtStart)
                                       .Default(0)
                                       .Integer("StoreMRU", &T::StoreMRU)
                                       .Default(0)
                                       .Integer("ShowPassword", &T::ShowPassword)
                                       .Default(2)
                                       .Integer("CloseSessionChange", &T::CloseSessionChange)
                                       .Default(0)
                                       .Integer("CloseSuspend", &T::CloseSuspend)
                                       .Default(0)
                                       .Integer("CloseAutoMinimize", &T::CloseAutoMinimize)
                                       .Default(0)
                                       .Integer("CloseOnMinimize", &T::CloseOnMinimize)
                                       .Default(0)
                                       .Integer("CloseIdle", &T::CloseIdle)
                                       .Default(300)
                                       .Integer("AutoSave", &T::AutoSave)
                                       .Default(0)
                                       .Integer("BackupOnSave", &T::BackupOnSave)
                                       .Default(0)
                                       .Integer("BackupOnOpen", &T::BackupOnOpen)
                                       .Default(0)
                                       .Integer("NumberOfBackups", &T::NumberOfBackups)
                                       .Default(0)
                                       .Integer("AutoDeleteISFile", &T::AutoDeleteISFile)
                                       .Default(0)
                                       .Integer("StoreServerFile", &T::StoreServerFile)
                                       .Default(0)
                                       .Integer("Expiration", &T::Expiration)
                                       .Default(-1)
                                       .Integer("UpdateMode", &T::UpdateMode)
                                       .Default(2)
                                       .Integer("UpdateInterval", &T::UpdateInterval)
                                       .Default(1)
                                       .Integer("ClipDel", &T::ClipDel)
                                       .Default(60)
                                       .Integer("ClipCMA", &T::ClipCMA)
                                       .Default(1)
                                       .Integer("DefaultAuthMode", &T::DefaultAuthMode)
                                       .Default(-1)
                                       .Integer("InternetProtocol", &T::InternetProtocol)
                                       .Default(-1)
                                       .Integer("UseAddOnPassword", &T::UseAddOnPassword)
                                       .Default(0)
                                       .Stored(false)
                                       .Integer("VerifyCertificate", &T::VerifyCertificate)
                                       .Default(1)
                                       .Integer("LogonFormat", &T::LogonFormat)
                                       .Default(-1)
                                       .String("DefDomain", &T::DefDomain)
                                       .String("DefUpnSuffix", &T::DefUpnSuffix)
                                       .Build();
    return info;
}

// ---- TPolicyContainer ----

const TClassInfo& TPolicyContainer::StaticClassInfo() {
    using T = TPolicyContainer;
    // Passing the base's class info links this description to the base's, and calling its function
    // here makes sure that one is built first. A property added here must also be added to Assign,
    // which names its members one by one.
    static const TClassInfo info =
        TClassBuilder<T>("TPolicyContainer", TCustomSettingsContainer::StaticClassInfo())
            .Bool("Active", &T::Active)
            .String("Token", &T::Token)
            .DateTime("TimeStamp", &T::TimeStamp)
            .Object("MasterPassword", &T::MasterPassword)
            .Object("AllowedLocations", &T::AllowedLocations)
            .Object("ActionPolicy", &T::ActionPolicy)
            .Object("OptionsPolicy", &T::OptionsPolicy)
            .Build();
    return info;
}

// Copies member by member because a plain assignment would also overwrite the base part and the
// destination's MasterPassword.IncludeAll.
void TPolicyContainer::Assign(const TPolicyContainer& source) {
    if (&source == this) {
        return;
    }
    Active = source.Active;
    Token = source.Token;
    TimeStamp = source.TimeStamp;
    source.MasterPassword.AssignTo(MasterPassword);
    source.AllowedLocations.AssignTo(AllowedLocations);
    source.ActionPolicy.AssignTo(ActionPolicy);
    source.OptionsPolicy.AssignTo(OptionsPolicy);
}

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
// sides.
bool TPolicyContainer::CheckToken(std::string_view token) const noexcept {
    // The token is the administrator's pass hash: compared in constant time.
    return Token.size() == token.size() &&
           CRYPTO_memcmp(Token.data(), token.data(), token.size()) == 0;
}

// Goes through all the rules before it throws, so the user sees every reason at once. It returns
// normally when no reason was collected.
void TPolicyContainer::CheckPassword(std::string_view password,
                                     const TMPHistoryItems* history) const {
    const TMasterPasswordPolicy& m = MasterPassword;
    // One set for the whole message, even if the language changes meanwhile.
    const std::shared_ptr<const TPolicyTexts> texts = PolicyTexts();
    std::string reasons;
    auto addLine = [&reasons](std::string_view line) {
        reasons += line;
        reasons += kLineBreak;
    };

    // The test for a positive MinLength comes first: a negative one would turn into a huge number
    // in the cast and reject every password.
    if (m.MinLength > 0 && CountCharacters(password) < static_cast<std::size_t>(m.MinLength)) {
        addLine(FormatNumbers(texts->strsMasterPasswordMinLength, {m.MinLength}));
    }

    if (m.MeetCompexity) {
        // Every group present counts, selected or not, and IncludeAll is not
        // looked at: the clients apply exactly this rule, so a password they
        // accept must pass here too (lower case and digits selected, any two
        // groups satisfy it).
        bool upper = false;
        bool lower = false;
        bool digit = false;
        bool special = false;
        for (const char ch : password) {
            const auto c = static_cast<unsigned char>(ch);
            // Plain ASCII ranges, independent of the locale. Bytes of non-ASCII letters fall in no
            // group, though such letters do count towards the length.
            upper = upper || (c >= 'A' && c <= 'Z');
            lower = lower || (c >= 'a' && c <= 'z');
            digit = digit || (c >= '0' && c <= '9');
            special = special || IsSpecial(c);
        }
        const int present = int{upper} + int{lower} + int{digit} + int{special};
        const int selected = CountBits(m.SelectedGroups);
        // With the defaults, 3 of 4 groups are required: "Passw0rd" has upper case, lower case and
        // a digit and passes, while "password" has one group and fails. Without IncludeAtLeast the
        // number of selected groups takes the place of MinGroups.
        const int required = m.IncludeAtLeast ? m.MinGroups : selected;
        if (present < required) {
            // When all selected groups are required, the text without numbers is used. This also
            // covers IncludeAtLeast with MinGroups equal to the selected count, which would
            // otherwise read "at least 4 of the following 4".
            if (required == selected) {
                addLine(texts->strsMasterPasswordMustInclude2);
            } else {
                addLine(FormatNumbers(texts->strsMasterPasswordMustInclude, {required, selected}));
            }
            // The list names the selected groups, including those the password already contains,
            // since it explains the rule and not the gap.
            if ((m.SelectedGroups & TMasterPasswordPolicy::kUpperCase) != 0) {
                addLine(texts->strsMasterPasswordCaps);
            }
            if ((m.SelectedGroups & TMasterPasswordPolicy::kLowerCase) != 0) {
                addLine(texts->strsMasterPasswordLows);
            }
            if ((m.SelectedGroups & TMasterPasswordPolicy::kDigits) != 0) {
                addLine(texts->strsMasterPasswordNumerals);
            }
            if ((m.SelectedGroups & TMasterPasswordPolicy::kSpecials) != 0) {
                addLine(texts->strsMasterPasswordSpecials);
            }
        }
    }

    // History switches the check on and supplies the number in the text; the comparison itself
    // runs over every item the given history holds.
    if (history != nullptr && m.History > 0) {
        std::string hash = TMPHistoryItems::GetHash(password);
        for (const TMPHistoryItem& item : *history) {
            if (SameText(item.Hash, hash)) {
                addLine(FormatNumbers(texts->strsMasterPasswordHistory, {m.History}));
                // One match is enough; going on could list the same reason twice.
                break;
            }
        }
        // The hash is derived from the password, so it is not left in memory. The loop ends by
        // break and not by return, so a match gets here as well.
        WipeString(hash);
    }

    if (!reasons.empty()) {
        std::string message = texts->strsMasterPasswordNotMeet;
        message += kLineBreak;
        // Takes off the last line break. The blank before the group lines survives, because a
        // heading line always precedes them in the list.
        message += TrimBlanks(reasons);
        throw Exception(message);
    }
}

// Supplies the current time; the overload below takes the moment as a parameter and does not call
// Now().
void TPolicyContainer::CheckFeature(std::uint32_t SPID,
                                    std::span<const TPolicyFeatureArg> args) const {
    CheckFeature(SPID, args, Now());
}

void TPolicyContainer::CheckFeature(std::uint32_t SPID, std::span<const TPolicyFeatureArg> args,
                                    TDateTime now) const {
    const TMasterPasswordPolicy& m = MasterPassword;
    std::string message;
    switch (SPID) {
        case lpfMasterPassword: {
            const std::string_view password = PasswordArg(args, 0);
            const TMPHistoryItems* history = nullptr;
            // The second argument may be absent or a null pointer, and both skip the history rule.
            // One that holds a password instead is refused.
            if (args.size() >= 2) {
                if (!std::holds_alternative<const TMPHistoryItems*>(args[1])) {
                    throw std::invalid_argument("CheckFeature: the second argument is no database");
                }
                history = std::get<const TMPHistoryItems*>(args[1]);
            }
            // The arguments are tested before this block, so a caller's fault is not shown to the
            // user as a broken rule. Only Exception and its descendants become a message; others,
            // such as std::bad_alloc, pass on.
            try {
                CheckPassword(password, history);
            } catch (const Exception& e) {
                // Copied because the exception object is gone after the handler. The text from
                // CheckPassword holds at least a line break, so a broken rule cannot be mistaken
                // for an empty message.
                message = e.what();
            }
            break;
        }
        case lpfMaxPasswordAge:
            // With the rule off, the arguments are not looked at, so a missing history raises
            // nothing.
            if (m.MaxAge > 0) {
                const TDateTime changed = HistoryArg(args, 0).GetPassAge();
                // The difference is in days with a fraction. With MaxAge 60 a password is still
                // valid at exactly 60.0 days and expired at 60.5.
                if (now - changed > m.MaxAge) {
                    message = PolicyTexts()->strsMasterPasswordExpired;
                }
            }
            break;
        case lpfMinPasswordAge:
            if (m.MinAge > 0) {
                const TDateTime age = now - HistoryArg(args, 0).GetPassAge();
                // With MinAge 3 and a change 0.4 days ago, 2.6 days remain and the text says 3.
                // Remainders of 1.5 and 2.5 both give 2.
                if (age < m.MinAge) {
                    // Halves go to the even number (the default rounding mode).
                    const auto days = static_cast<std::int64_t>(std::nearbyint(m.MinAge - age));
                    message = FormatNumbers(PolicyTexts()->strsMasterPasswordMinAge, {days});
                }
            }
            break;
        default:
            break;
    }
    // Stands after the switch, so the three checks share one way out and EAbort is thrown outside
    // the handler above.
    if (!message.empty()) {
        WarnAndAbort(message);
    }
}

}  // namespace cv
