#pragma once
// The client security policies that an administrator imposes on the client
// programs of one server: master-password rules, where databases may be kept,
// which actions are allowed and which options are forced. The server keeps one
// container as "Data/default.localpolicy" and hands it to clients and to the
// console, which edits a copy and sends it back. Both check a new password
// against the rules with CheckPassword.
//
// A container has no lock of its own: the server replaces its instance as a
// whole, so it keeps it behind its own lock (or an atomically swapped shared
// pointer) and never changes one that readers may hold.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/passfile/properties.h"
#include "common/passfile/settings_container.h"
#include "platform/datetime.h"

namespace cv {

class TMPHistoryItems;

// ---- The four parts ----

class TMasterPasswordPolicy : public TPersistent {
  public:
    // Character groups of SelectedGroups.
    static constexpr std::uint32_t kLowerCase = 1;
    static constexpr std::uint32_t kUpperCase = 2;
    static constexpr std::uint32_t kDigits = 4;
    static constexpr std::uint32_t kSpecials = 8;

    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // Every property but IncludeAll, which the destination keeps.
    void AssignTo(TMasterPasswordPolicy& dest) const;

    std::int32_t History = 12;  // former passwords a new one must differ from; 0 = no check
    std::int32_t MaxAge = 60;   // days; 0 = never expires
    std::int32_t MinAge = 1;    // days before the next change; 0 = any time
    std::int32_t MinLength = 8;
    // The file key keeps its historical spelling.
    bool MeetCompexity = true;
    // Shown by the console's editor; the check itself only looks at IncludeAtLeast.
    bool IncludeAll = false;
    bool IncludeAtLeast = true;  // at least MinGroups groups, else all selected ones
    std::uint32_t SelectedGroups = kLowerCase | kUpperCase | kDigits | kSpecials;
    std::int32_t MinGroups = 3;
};

class TAllowedLocations : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
    void AssignTo(TAllowedLocations& dest) const { dest = *this; }

    bool Local = false;  // the local system (file key "local")
    bool USB = false;
    bool Internet = false;
    bool ROZazava = true;  // this server
    bool Dropbox = false;
    bool GDrive = false;
    bool OneDrive = false;
    bool OneDrive4B = false;
    bool Box = false;
    bool HiDrive = false;
};

class TActionPolicy : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
    void AssignTo(TActionPolicy& dest) const { dest = *this; }

    bool ExportEnabled = false;
    bool PrintEnabled = false;
    bool SynchronizeEnabled = false;
    bool ExternalEncryptEnabled = false;
    bool ExternalDecryptEnabled = false;
    bool ExternalEraseEnabled = false;
    bool CopyToClipboardEnabled = true;
    bool TANsEnabled = true;
    bool SecondPassEnabled = true;
    bool InstallUSBEnabled = false;
    bool ReadTOTPSecrets = false;
};

// Values of the byte options of TOptionsPolicy.
inline constexpr std::uint8_t opsUndefined = 0;  // the client may use any value
inline constexpr std::uint8_t opsEnabled = 1;
inline constexpr std::uint8_t opsDisabled = 2;

// Options forced on the clients. Whole-number options use -1 for undefined.
class TOptionsPolicy : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
    void AssignTo(TOptionsPolicy& dest) const { dest = *this; }

    std::uint8_t UseLastFileAtStart = opsUndefined;
    std::uint8_t StoreMRU = opsUndefined;
    std::uint8_t ShowPassword = opsDisabled;
    std::uint8_t CloseSessionChange = opsUndefined;
    std::uint8_t CloseSuspend = opsUndefined;
    std::uint8_t CloseAutoMinimize = opsUndefined;
    std::uint8_t CloseOnMinimize = opsUndefined;
    std::int32_t CloseIdle = 300;  // seconds; 0 off
    std::uint8_t AutoSave = opsUndefined;
    std::uint8_t BackupOnSave = opsUndefined;
    std::uint8_t BackupOnOpen = opsUndefined;
    std::int32_t NumberOfBackups = 0;
    std::uint8_t AutoDeleteISFile = opsUndefined;
    std::uint8_t StoreServerFile = opsUndefined;
    std::int32_t Expiration = -1;
    std::int32_t UpdateMode = 2;
    std::int32_t UpdateInterval = 1;
    std::int32_t ClipDel = 60;
    std::uint8_t ClipCMA = opsEnabled;
    std::int32_t DefaultAuthMode = -1;
    std::int32_t InternetProtocol = -1;
    std::uint8_t UseAddOnPassword = opsUndefined;  // never written to the file
    std::uint8_t VerifyCertificate = opsEnabled;
    std::int32_t LogonFormat = -1;
    std::string DefDomain;
    std::string DefUpnSuffix;
};

// ---- Texts ----

// The texts of the password messages, by their keys. The host program fills
// them in its language at start (and on a language change); the English texts
// hold until then.
struct TPolicyTexts {
    std::string strsMasterPasswordNotMeet =
        "The password you entered does not comply with the Master Password Policy.\r\n"
        "Please choose another password that meets the following criteria:";
    std::string strsMasterPasswordMinLength = "- it contains at least %d symbols;";
    std::string strsMasterPasswordMustInclude =
        "- it includes at least %d of the following %d groups of characters:";
    std::string strsMasterPasswordMustInclude2 =
        "- it includes the following groups of characters:";
    std::string strsMasterPasswordCaps = " - UPPERCASE letters (A-Z)";
    std::string strsMasterPasswordLows = " - Lowercase letters (a-z)";
    std::string strsMasterPasswordNumerals = " - Numerals (0-9)";
    std::string strsMasterPasswordSpecials = " - Special symbols (&, !, #, ...)";
    std::string strsMasterPasswordHistory =
        "- it must not be identical to %d recently used master passwords;";
    std::string strsMasterPasswordExpired =
        "Your master password has expired. Please change the master password in the next "
        "dialog box.";
    std::string strsMasterPasswordMinAge =
        "You will be able to change the authentication settings in %d day(s).";
};

// Safe from any thread: readers keep the set they got.
void SetPolicyTexts(TPolicyTexts texts);
std::shared_ptr<const TPolicyTexts> PolicyTexts();

// ---- Feature checks ----

inline constexpr std::uint32_t lpfMasterPassword = 0x30001;
inline constexpr std::uint32_t lpfMaxPasswordAge = 0x30002;
inline constexpr std::uint32_t lpfMinPasswordAge = 0x30003;

// One argument of CheckFeature: a password, or a database's master-password
// history (standing for the database, which is all the checks read of it).
using TPolicyFeatureArg = std::variant<std::string_view, const TMPHistoryItems*>;

// Shows a broken rule to the user: a warning over the active window with the
// application's title as caption. The console installs one; without one the
// message is only dropped.
using TPolicyWarningProc = std::function<void(const std::string& message)>;
void SetPolicyWarningProc(TPolicyWarningProc proc);

// ---- The container ----

class TPolicyContainer : public TCustomSettingsContainer {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    TPolicyContainer() = default;

    // Active, Token, TimeStamp and the four parts (see the parts' AssignTo);
    // not the file's header, key or name.
    void Assign(const TPolicyContainer& source);
    void AssignTo(TPolicyContainer& dest) const { dest.Assign(*this); }

    // Token equals the given one exactly (letter case counts).
    bool CheckToken(std::string_view token) const noexcept;

    // Raises Exception listing every master-password rule the password
    // breaks; the history rule only when a history is given.
    void CheckPassword(std::string_view password, const TMPHistoryItems* history) const;

    // Checks one feature code; any other code does nothing. A broken rule (an
    // exception of CheckPassword included) is shown through the warning
    // procedure and then ends the operation with EAbort. Arguments:
    //   lpfMasterPassword  the password [, the history]
    //   lpfMaxPasswordAge  the history
    //   lpfMinPasswordAge  the history
    // Missing or mistyped arguments are a fault of the caller:
    // std::invalid_argument.
    void CheckFeature(std::uint32_t SPID, std::span<const TPolicyFeatureArg> args) const;
    void CheckFeature(std::uint32_t SPID, std::span<const TPolicyFeatureArg> args,
                      TDateTime now) const;

    bool Active = false;
    std::string Token;  // the pass hash of the server's built-in administrator
    TDateTime TimeStamp = 0;
    TMasterPasswordPolicy MasterPassword;
    TAllowedLocations AllowedLocations;
    TActionPolicy ActionPolicy;
    TOptionsPolicy OptionsPolicy;
};

}  // namespace cv
