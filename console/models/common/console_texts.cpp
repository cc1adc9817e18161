/*
 * Holds the console's language and answers text requests from one catalogue made of the tables of
 * five languages. ConsoleText looks a key up in the active language, and the functions that fill
 * in values or choose a count form build on it. SetConsoleLanguage changes the language for later
 * lookups, but the texts copied into Strings() and the entry kind names keep the old one until
 * LoadStrings runs. A language change therefore needs SetConsoleLanguage first and LoadStrings
 * after it.
 */
#include "console/models/common/console_texts.h"

#include <atomic>
#include <span>
#include <utility>
#include <vector>

#include "console/client/client_texts.h"
#include "console/models/common/console_env.h"
#include "console/models/common/console_text_tables.h"
#include "platform/syserror.h"

namespace cv {
namespace {

constexpr std::string_view kFixedKeys[] = {"AppTitle",   "txtRoleGroupAdmin", "langEnglish",
                                           "langGerman", "langFrench",        "langSpanish",
                                           "langDutch"};

// Built on the first call; the language guarantees that threads arriving together wait for one
// construction.
const TextCatalogue& Catalogue() {
    static const TextCatalogue catalogue(ConsoleProgramTexts());
    return catalogue;
}

// Atomic: worker threads read it for the texts of the errors they raise.
std::atomic<TextLanguage> g_language{TextLanguage::English};

// The console's own system errors (files, the elevation helper) in its
// language, as the server's are in the server's.
class ConsoleErrorTexts final : public ErrorTextSource {
  public:
    std::string ErrorText(std::uint32_t code) const override {
        return Catalogue().ErrorText(g_language.load(), code);
    }
};

// The one writable way to the strings; Strings() hands out the same object as const. A reference
// to it stays valid, but LoadStrings replaces the contents.
ConsoleStrings& MutableStrings() noexcept {
    static ConsoleStrings strings;
    return strings;
}

}  // namespace

std::span<const std::string_view> FixedConsoleTextKeys() noexcept {
    return kFixedKeys;
}

ProgramTexts ConsoleProgramTexts() noexcept {
    // Static because the returned ProgramTexts holds spans into this array, which must outlive the
    // call. The position in the array decides which language slot a table lands in.
    static const std::span<const TextEntry> tables[kTextLanguageCount] = {
        ConsoleTextTable(TextLanguage::English), ConsoleTextTable(TextLanguage::German),
        ConsoleTextTable(TextLanguage::French), ConsoleTextTable(TextLanguage::Spanish),
        ConsoleTextTable(TextLanguage::Dutch)};
    ProgramTexts texts{.tables = {}, .fixedKeys = FixedConsoleTextKeys()};
    for (std::size_t language = 0; language < texts.tables.size(); ++language) {
        // A span of length one, since the console has a single table per language.
        texts.tables[language] = std::span(tables).subspan(language, 1);
    }
    return texts;
}

// Makes the key from the member's own name, so the two cannot drift apart when a member is
// renamed.
#define CV_STRING_KEY(name)          \
    ConsoleStringKey {               \
#name, &ConsoleStrings::name \
    }
// The count must match the entries: a slot left over would hold a null member pointer, and
// LoadStrings writes through every one.
const std::array<ConsoleStringKey, 17> kConsoleStringKeys = {
    CV_STRING_KEY(strSDescending),
    CV_STRING_KEY(strSAscending),
    CV_STRING_KEY(strSPermissionDeleted),
    CV_STRING_KEY(strSPermissionModified),
    CV_STRING_KEY(strSPermissionAdded),
    CV_STRING_KEY(strSUndefinded),
    CV_STRING_KEY(strSPassword),
    CV_STRING_KEY(strSGroup),
    CV_STRING_KEY(strsInformation),
    CV_STRING_KEY(strsIdentity),
    CV_STRING_KEY(strsLicense),
    CV_STRING_KEY(strsCreditCard),
    CV_STRING_KEY(strsECCard),
    CV_STRING_KEY(strsEncryptedFile),
    CV_STRING_KEY(strsRDP),
    CV_STRING_KEY(strsDocument),
    CV_STRING_KEY(strsCertificate),
};
#undef CV_STRING_KEY

// The order must follow ShortcutKey, whose value is the index: ShortcutKey::Del is 3 and picks
// "strSmkcDel".
const std::array<std::string_view, 18> kShortcutKeyTextKeys = {
    "strSmkcAlt",   "strSmkcCtrl",  "strSmkcShift", "strSmkcDel",  "strSmkcIns", "strSmkcDown",
    "strSmkcRight", "strSmkcUp",    "strSmkcLeft",  "strSmkcHome", "strSmkcEnd", "strSmkcPgDn",
    "strSmkcPgUp",  "strSmkcSpace", "strSmkcEnter", "strSmkcEsc",  "strSmkcTab", "strSmkcBkSp",
};

void SetConsoleLanguage(TextLanguage language) {
    g_language = language;
    // The connection's failures speak the console's language too.
    SetClientTextLanguage(language);
}

TextLanguage GetConsoleLanguage() noexcept {
    return g_language;
}

char ConsoleDecimalPoint() {
    const std::string mark = ConsoleText("fmtDecimalPoint");
    // A mark that is not exactly one byte, such as the key itself when no text is found, gives way
    // to a point.
    return mark.size() == 1 ? mark.front() : '.';
}

std::string ConsoleTextWith(std::string_view key, std::string_view value) {
    std::string text = ConsoleText(key);
    // Replaces the first "%s"; a text without one comes back unchanged and the value is dropped.
    if (const auto at = text.find("%s"); at != std::string::npos) {
        text.replace(at, 2, value);
    }
    return text;
}

namespace {

// "%1", "%2", ... replaced by the values in order.
std::string WithValues(std::string text, std::span<const std::string_view> values) {
    int number = 1;
    for (const std::string_view value : values) {
        std::string mark = "%";
        mark += std::to_string(number++);
        // Fills the first place of a mark. A text that lacks the mark skips that value, and the
        // next value still gets its own number.
        if (const auto at = text.find(mark); at != std::string::npos) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

}  // namespace

std::string ConsoleTextArgs(std::string_view key, std::initializer_list<std::string_view> values) {
    return WithValues(ConsoleText(key), values);
}

std::string ConsoleCountText(std::string_view key, std::uint64_t count,
                             std::initializer_list<std::string_view> values) {
    // French counts nought as one; the other languages only one itself.
    const bool one = count == 1 || (count == 0 && GetConsoleLanguage() == TextLanguage::French);
    const std::string number = std::to_string(count);
    // The number goes in front, so the caller's first value becomes "%2". These are views, so the
    // number's string has to live until WithValues returns.
    std::vector<std::string_view> all{number};
    all.insert(all.end(), values.begin(), values.end());
    // A count of 1 for a key "files" looks up "filesOne" and a count of 5 looks up "files"; in
    // French 0 also takes "filesOne".
    return WithValues(ConsoleText(one ? std::string(key) + "One" : std::string(key)), all);
}

std::string EnglishText(std::string_view key) {
    return Catalogue().Text(TextLanguage::English, key);
}

std::string ConsoleText(std::string_view key) {
    return Catalogue().Text(g_language.load(), key);
}

const ConsoleStrings& Strings() noexcept {
    return MutableStrings();
}

void LoadStrings() {
    // Static because its address is handed over and must stay valid after this call. It reads the
    // language at each request, so it follows later changes.
    static const ConsoleErrorTexts errorTexts;
    SetErrorTextSource(&errorTexts);
    ConsoleStrings& strings = MutableStrings();
    LoadSharedStrings(Catalogue(), g_language.load(), strings);
    for (const ConsoleStringKey& entry : kConsoleStringKeys) {
        strings.*entry.member = ConsoleText(entry.key);
    }
    // Copied from the members filled just above, so this has to stay after the loop.
    TEntryKindTexts kinds;
    kinds.strSPassword = strings.strSPassword;
    kinds.strsCreditCard = strings.strsCreditCard;
    kinds.strsLicense = strings.strsLicense;
    kinds.strsIdentity = strings.strsIdentity;
    kinds.strsInformation = strings.strsInformation;
    kinds.strsECCard = strings.strsECCard;
    kinds.strsEncryptedFile = strings.strsEncryptedFile;
    kinds.strsDocument = strings.strsDocument;
    kinds.strsRDP = strings.strsRDP;
    kinds.strsCertificate = strings.strsCertificate;
    SetEntryKindTexts(kinds);
}

std::string ShortcutKeyName(ShortcutKey key) {
    // The checked at() throws std::out_of_range for a value outside the enumeration.
    return ConsoleText(kShortcutKeyTextKeys.at(static_cast<std::size_t>(key)));
}

}  // namespace cv
