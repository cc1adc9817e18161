#pragma once
// The console's texts for people, looked up by key ("IDS_" numbers, "str"
// names and the names of the window's actions and controls) in the console's
// language. A text missing in a language falls back to English, then to the
// key itself, so a missing translation never shows an empty control.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/text/shared_strings.h"

namespace cv {

// Only the GUI thread switches the language and reads the texts.
void SetConsoleLanguage(TextLanguage language);
TextLanguage GetConsoleLanguage() noexcept;

// The text of a key in the active language.
std::string ConsoleText(std::string_view key);
// The text of a key with its "%s" replaced by the value.
std::string ConsoleTextWith(std::string_view key, std::string_view value);
// The text of a key with "%1", "%2", ... replaced by the values in order.
std::string ConsoleTextArgs(std::string_view key, std::initializer_list<std::string_view> values);
// The text of a count: the key's form for one ("<key>One") where the
// active language says the number is one, else the key's; "%1" is the
// number and "%2", ... the values in order.
std::string ConsoleCountText(std::string_view key, std::uint64_t count,
                             std::initializer_list<std::string_view> values = {});
// The English text of a key; the key itself when the table has none.
std::string EnglishText(std::string_view key);
// The decimal mark of the console's language, which every number the
// console writes for people follows (lists, reports), whatever the process's
// locale.
char ConsoleDecimalPoint();

// The texts other parts of the console keep at hand, the shared ones and its
// own, one per key of the same name, read by LoadStrings.
struct ConsoleStrings : SharedStrings {
    std::string strSDescending;
    std::string strSAscending;
    std::string strSPermissionDeleted;
    std::string strSPermissionModified;
    std::string strSPermissionAdded;
    std::string strSUndefinded;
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
    std::string strsCertificate;
};

// The keys of the console's own members of ConsoleStrings.
struct ConsoleStringKey {
    std::string_view key;
    std::string ConsoleStrings::*member;
};
extern const std::array<ConsoleStringKey, 17> kConsoleStringKeys;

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
