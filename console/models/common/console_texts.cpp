#include "console/models/common/console_texts.h"

#include <atomic>
#include <span>
#include <utility>

#include "console/client/client_texts.h"
#include "console/models/common/console_env.h"
#include "console/models/common/console_text_tables.h"
#include "platform/syserror.h"

namespace cv {
namespace {

constexpr std::string_view kFixedKeys[] = {"AppTitle",   "txtRoleGroupAdmin", "langEnglish",
                                           "langGerman", "langFrench",        "langSpanish",
                                           "langDutch"};

const TextCatalogue& Catalogue() {
    static const TextCatalogue catalogue(ConsoleProgramTexts());
    return catalogue;
}

// Atomic: worker threads read it for the texts of the errors they raise.
std::atomic<ConsoleLanguage> g_language{ConsoleLanguage::English};

// The console's own system errors (files, the elevation helper) in its
// language, as the server's are in the server's.
class ConsoleErrorTexts final : public ErrorTextSource {
  public:
    std::string ErrorText(std::uint32_t code) const override {
        return Catalogue().ErrorText(static_cast<TextLanguage>(g_language.load()), code);
    }
};

ConsoleStrings& MutableStrings() noexcept {
    static ConsoleStrings strings;
    return strings;
}

}  // namespace

std::span<const std::string_view> FixedConsoleTextKeys() noexcept {
    return kFixedKeys;
}

ProgramTexts ConsoleProgramTexts() noexcept {
    static const std::span<const TextEntry> tables[kTextLanguageCount][2] = {
        {EnglishViewTexts(), EnglishOptionTexts()}, {GermanViewTexts(), GermanOptionTexts()},
        {FrenchViewTexts(), FrenchOptionTexts()},   {SpanishViewTexts(), SpanishOptionTexts()},
        {DutchViewTexts(), DutchOptionTexts()},
    };
    ProgramTexts texts{.tables = {}, .fixedKeys = FixedConsoleTextKeys()};
    for (std::size_t language = 0; language < texts.tables.size(); ++language) {
        texts.tables[language] = tables[language];
    }
    return texts;
}

#define CV_STRING_KEY(name)          \
    ConsoleStringKey {               \
#name, &ConsoleStrings::name \
    }
const std::array<ConsoleStringKey, 68> kConsoleStringKeys = {
    CV_STRING_KEY(strSDescending),
    CV_STRING_KEY(strSAscending),
    CV_STRING_KEY(strSReadOnly),
    CV_STRING_KEY(strSEntriesPrinted),
    CV_STRING_KEY(strSEntriesExported),
    CV_STRING_KEY(strSPermissionDeleted),
    CV_STRING_KEY(strSPermissionModified),
    CV_STRING_KEY(strSPermissionAdded),
    CV_STRING_KEY(strSUndefinded),
    CV_STRING_KEY(strSBackupCreated),
    CV_STRING_KEY(strSFolderModified),
    CV_STRING_KEY(strSFolderDeleted),
    CV_STRING_KEY(strSFolderAdded),
    CV_STRING_KEY(strSServerOptionsModified),
    CV_STRING_KEY(strSServerPolicyModified),
    CV_STRING_KEY(strSPasswordModified),
    CV_STRING_KEY(strSPasswordDeleted),
    CV_STRING_KEY(strSPasswordAdded),
    CV_STRING_KEY(strSFileSent),
    CV_STRING_KEY(strSConnectUser),
    CV_STRING_KEY(strSConnectAdmin),
    CV_STRING_KEY(strSAlertModified),
    CV_STRING_KEY(strSAlertDeleted),
    CV_STRING_KEY(strSAlertAdded),
    CV_STRING_KEY(strSGroupModified),
    CV_STRING_KEY(strSGroupDeleted),
    CV_STRING_KEY(strSGroupAdded),
    CV_STRING_KEY(strSUserModified),
    CV_STRING_KEY(strSUserDeleted),
    CV_STRING_KEY(strSUserAdded),
    CV_STRING_KEY(strSFileModified),
    CV_STRING_KEY(strSFileDeleted),
    CV_STRING_KEY(strSFileAdded),
    CV_STRING_KEY(strSFailedConnectClient),
    CV_STRING_KEY(strSFailedConnectAdmin),
    CV_STRING_KEY(strSPasswordAccessed),
    CV_STRING_KEY(strSUserDisabled),
    CV_STRING_KEY(strSDisabled),
    CV_STRING_KEY(strSEnabled),
    CV_STRING_KEY(strSConnected),
    CV_STRING_KEY(strSLocked),
    CV_STRING_KEY(strSReady),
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
    CV_STRING_KEY(strSDBSizeChanges),
    CV_STRING_KEY(strSMultipleDeletion),
    CV_STRING_KEY(strSEntryExpires),
    CV_STRING_KEY(strsCertificate),
    CV_STRING_KEY(strsMasterPasswordSpecials),
    CV_STRING_KEY(strsMasterPasswordLows),
    CV_STRING_KEY(strsMasterPasswordNumerals),
    CV_STRING_KEY(strsMasterPasswordCaps),
    CV_STRING_KEY(strsMasterPasswordMustInclude),
    CV_STRING_KEY(strsMasterPasswordMustInclude2),
    CV_STRING_KEY(strsMasterPasswordMinAge),
    CV_STRING_KEY(strsMasterPasswordExpired),
    CV_STRING_KEY(strsMasterPasswordMeetCompexity),
    CV_STRING_KEY(strsMasterPasswordHistory),
    CV_STRING_KEY(strsMasterPasswordMinLength),
    CV_STRING_KEY(strsMasterPasswordNotMeet),
};
#undef CV_STRING_KEY

const std::array<std::string_view, 18> kShortcutKeyTextKeys = {
    "strSmkcAlt",   "strSmkcCtrl",  "strSmkcShift", "strSmkcDel",  "strSmkcIns", "strSmkcDown",
    "strSmkcRight", "strSmkcUp",    "strSmkcLeft",  "strSmkcHome", "strSmkcEnd", "strSmkcPgDn",
    "strSmkcPgUp",  "strSmkcSpace", "strSmkcEnter", "strSmkcEsc",  "strSmkcTab", "strSmkcBkSp",
};

void SetConsoleLanguage(ConsoleLanguage language) {
    g_language = language;
    // The connection's failures speak the console's language too.
    SetClientTextLanguage(static_cast<TextLanguage>(language));
}

ConsoleLanguage GetConsoleLanguage() noexcept {
    return g_language;
}

std::string ConsoleTextWith(std::string_view key, std::string_view value) {
    std::string text = ConsoleText(key);
    if (const auto at = text.find("%s"); at != std::string::npos) {
        text.replace(at, 2, value);
    }
    return text;
}

std::string ConsoleTextArgs(std::string_view key, std::initializer_list<std::string_view> values) {
    std::string text = ConsoleText(key);
    int number = 1;
    for (const std::string_view value : values) {
        const std::string mark = "%" + std::to_string(number++);
        if (const auto at = text.find(mark); at != std::string::npos) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

std::string EnglishText(std::string_view key) {
    return Catalogue().Text(TextLanguage::English, key);
}

std::string ConsoleText(std::string_view key) {
    return Catalogue().Text(static_cast<TextLanguage>(g_language.load()), key);
}

const ConsoleStrings& Strings() noexcept {
    return MutableStrings();
}

void LoadStrings() {
    static const ConsoleErrorTexts errorTexts;
    SetErrorTextSource(&errorTexts);
    ConsoleStrings& strings = MutableStrings();
    for (const ConsoleStringKey& entry : kConsoleStringKeys) {
        strings.*entry.member = ConsoleText(entry.key);
    }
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
    return ConsoleText(kShortcutKeyTextKeys.at(static_cast<std::size_t>(key)));
}

}  // namespace cv
