#pragma once
// The console's texts for people, looked up by key ("IDS_" numbers, "str"
// names and the names of the window's actions and controls) in the console's
// language. A text missing in a language falls back to English, then to the
// key itself, so a missing translation never shows an empty control.

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace cv {

// Language numbers, as the console's language setting stores them.
enum class ConsoleLanguage : int { English = 1, German = 2, French = 3, Spanish = 4, Dutch = 5 };

// Only the GUI thread switches the language and reads the texts.
void SetConsoleLanguage(ConsoleLanguage language);
ConsoleLanguage GetConsoleLanguage() noexcept;

// The text of a key in the active language.
std::string ConsoleText(std::string_view key);
// The text of a key with its "%s" replaced by the value.
std::string ConsoleTextWith(std::string_view key, std::string_view value);
// The text of a key with "%1", "%2", ... replaced by the values in order.
std::string ConsoleTextArgs(std::string_view key, std::initializer_list<std::string_view> values);
// The English text of a key; the key itself when the table has none.
std::string EnglishText(std::string_view key);

// The texts other parts of the console keep at hand, one per key of the same
// name, read by LoadStrings in a fixed order.
struct ConsoleStrings {
    std::string strSDescending;
    std::string strSAscending;
    std::string strSReadOnly;
    std::string strSEntriesPrinted;
    std::string strSEntriesExported;
    std::string strSPermissionDeleted;
    std::string strSPermissionModified;
    std::string strSPermissionAdded;
    std::string strSUndefinded;
    std::string strSBackupCreated;
    std::string strSFolderModified;
    std::string strSFolderDeleted;
    std::string strSFolderAdded;
    std::string strSServerOptionsModified;
    std::string strSServerPolicyModified;
    std::string strSPasswordModified;
    std::string strSPasswordDeleted;
    std::string strSPasswordAdded;
    std::string strSFileSent;
    std::string strSConnectUser;
    std::string strSConnectAdmin;
    std::string strSAlertModified;
    std::string strSAlertDeleted;
    std::string strSAlertAdded;
    std::string strSGroupModified;
    std::string strSGroupDeleted;
    std::string strSGroupAdded;
    std::string strSUserModified;
    std::string strSUserDeleted;
    std::string strSUserAdded;
    std::string strSFileModified;
    std::string strSFileDeleted;
    std::string strSFileAdded;
    std::string strSFailedConnectClient;
    std::string strSFailedConnectAdmin;
    std::string strSPasswordAccessed;
    std::string strSUserDisabled;
    std::string strSDisabled;
    std::string strSEnabled;
    std::string strSConnected;
    std::string strSLocked;
    std::string strSReady;
    std::string strSPassword;
    std::string strSGroup;
    std::string strsInformation;
    std::string strsIdentity;
    std::string strsLicense;
    std::string strsCreditCard;
    std::string strsECCard;
    std::string strsEncryptedFile;
    std::string strsRDP;
    std::string strsDocument;
    std::string strSDBSizeChanges;
    std::string strSMultipleDeletion;
    std::string strSEntryExpires;
    std::string strsCertificate;
    std::string strsMasterPasswordSpecials;
    std::string strsMasterPasswordLows;
    std::string strsMasterPasswordNumerals;
    std::string strsMasterPasswordCaps;
    std::string strsMasterPasswordMustInclude;
    std::string strsMasterPasswordMustInclude2;
    std::string strsMasterPasswordMinAge;
    std::string strsMasterPasswordExpired;
    std::string strsMasterPasswordMeetCompexity;
    std::string strsMasterPasswordHistory;
    std::string strsMasterPasswordMinLength;
    std::string strsMasterPasswordNotMeet;
};

// The keys of ConsoleStrings in the order LoadStrings reads them.
struct ConsoleStringKey {
    std::string_view key;
    std::string ConsoleStrings::*member;
};
extern const std::array<ConsoleStringKey, 68> kConsoleStringKeys;

// The shared texts of the active language.
const ConsoleStrings& Strings() noexcept;
// Reads every text of ConsoleStrings in the active language and hands the
// entry kind names to GetEntryTypeName. Runs at start and on every language
// change.
void LoadStrings();

// The names of keys in shortcut texts, in the order Alt, Ctrl, Shift, Del,
// Ins, Down, Right, Up, Left, Home, End, PgDn, PgUp, Space, Enter, Esc, Tab,
// BkSp.
enum class ShortcutKey : int {
    Alt,
    Ctrl,
    Shift,
    Del,
    Ins,
    Down,
    Right,
    Up,
    Left,
    Home,
    End,
    PgDn,
    PgUp,
    Space,
    Enter,
    Esc,
    Tab,
    BkSp
};
extern const std::array<std::string_view, 18> kShortcutKeyTextKeys;
// The name of a key in the active language (the modifiers end in "+").
std::string ShortcutKeyName(ShortcutKey key);

}  // namespace cv
