#include "common/text/text_catalogue.h"

#include <gtest/gtest.h>

#include "common/text/text_checks.h"

namespace cv::text_catalogue_test {
namespace {

// A program of three keys: one English only, one fixed, one translated into
// German only, over the real shared tables.
constexpr TextEntry kOwnEnglish[] = {
    {"Only", "Only English"}, {"Name", "Product"}, {"Greeting", "Hello %s"}};
constexpr TextEntry kOwnGerman[] = {{"Greeting", "Hallo %s"}, {"Only", ""}};
constexpr std::string_view kFixed[] = {"Name"};

constexpr std::span<const TextEntry> kEnglishTables[] = {kOwnEnglish};
constexpr std::span<const TextEntry> kGermanTables[] = {kOwnGerman};

ProgramTexts Program() {
    return {.tables = {kEnglishTables, kGermanTables, {}, {}, {}}, .fixedKeys = kFixed};
}

TEST(TextCatalogue, LooksUpTheLanguageThenEnglishThenTheKey) {
    const TextCatalogue catalogue(Program());
    struct Case {
        TextLanguage language;
        std::string_view key;
        std::string_view text;
    };
    const Case cases[] = {
        {TextLanguage::German, "Greeting", "Hallo %s"},
        {TextLanguage::French, "Greeting", "Hello %s"},  // no French table: English
        {TextLanguage::German, "Only", "Only English"},  // an empty text counts as missing
        {TextLanguage::Dutch, "Name", "Product"},        // fixed: English in every language
        {TextLanguage::German, "strSUserAdded", "Ein neuer Benutzer wurde hinzugef\xC3\xBCgt."},
        {TextLanguage::Spanish, "Missing", "Missing"},
    };
    for (const auto& [language, key, text] : cases) {
        EXPECT_EQ(catalogue.Text(language, key), text) << key;
    }
    EXPECT_FALSE(catalogue.Find(TextLanguage::German, "Missing"));
    // A number outside the five finds nothing of its own and falls back.
    EXPECT_EQ(catalogue.Text(static_cast<TextLanguage>(9), "Greeting"), "Hello %s");
    EXPECT_EQ(TextLanguageOf(2), TextLanguage::German);
    for (const int refused : {0, 6, -1}) {
        EXPECT_FALSE(TextLanguageOf(refused)) << refused;
    }
}

TEST(TextCatalogue, TheSharedTablesAreWhole) {
    EXPECT_EQ(CatalogueFaults(ProgramTexts{}), std::vector<std::string>{});
}

TEST(TextCatalogue, ChecksReportTheFaultsOfAProgramWithTheSharedTexts) {
    // A program key that is also a shared one, a translation that drops its
    // placeholder, one of an unknown key and one language that lacks a key.
    static constexpr TextEntry ownEnglish[] = {{"Greeting", "Hello %s"}, {"strSReady", "Ready"}};
    static constexpr TextEntry ownTranslated[] = {{"Greeting", "Hallo"}, {"Unknown", "?"}};
    static constexpr std::span<const TextEntry> english[] = {ownEnglish};
    static constexpr std::span<const TextEntry> translated[] = {ownTranslated};
    const ProgramTexts program{.tables = {english, translated, translated, translated, {}},
                               .fixedKeys = {}};
    std::vector<std::string> expected = {"English: shared and the program's own: strSReady"};
    for (const std::string language : {"German", "French", "Spanish"}) {
        expected.push_back(language + ": twice in English: strSReady");
        expected.push_back(language + ": placeholders differ: Greeting \"Hallo\"");
        expected.push_back(language + ": not an English key: Unknown");
    }
    expected.push_back("Dutch: twice in English: strSReady");
    expected.push_back("Dutch: missing: Greeting");
    EXPECT_EQ(CatalogueFaults(program), expected);
}

// A program may keep a language's texts in several tables: the catalogue
// finds a key in any of them, and the checks see the tables of a language as
// one, so a key in two of them, or in none, is a fault.
TEST(TextCatalogue, ALanguageInSeveralTablesIsCheckedAsOne) {
    static constexpr TextEntry viewsEnglish[] = {{"Open", "Open %s"}, {"Close", "Close"}};
    static constexpr TextEntry optionsEnglish[] = {{"Save", "Save"}};
    static constexpr TextEntry viewsGerman[] = {{"Open", "%s öffnen"}, {"Close", "Schließen"}};
    static constexpr TextEntry optionsGerman[] = {{"Save", "Speichern"}};
    // French has "Close" in both tables; Spanish lacks its second table.
    static constexpr TextEntry optionsFrench[] = {{"Save", "Enregistrer"}, {"Close", "Fermer"}};
    static constexpr TextEntry viewsFrench[] = {{"Open", "Ouvrir %s"}, {"Close", "Fermer"}};
    static constexpr TextEntry viewsSpanish[] = {{"Open", "Abrir %s"}, {"Close", "Cerrar"}};
    static constexpr TextEntry viewsDutch[] = {{"Open", "%s openen"}, {"Close", "Sluiten"}};
    static constexpr TextEntry optionsDutch[] = {{"Save", "Opslaan %s"}};
    static constexpr std::span<const TextEntry> english[] = {viewsEnglish, optionsEnglish};
    static constexpr std::span<const TextEntry> german[] = {viewsGerman, optionsGerman};
    static constexpr std::span<const TextEntry> french[] = {viewsFrench, optionsFrench};
    static constexpr std::span<const TextEntry> spanish[] = {viewsSpanish};
    static constexpr std::span<const TextEntry> dutch[] = {viewsDutch, optionsDutch};
    const ProgramTexts program{.tables = {english, german, french, spanish, dutch},
                               .fixedKeys = {}};
    EXPECT_EQ(CatalogueFaults(program),
              (std::vector<std::string>{"French: twice: Close", "Spanish: missing: Save",
                                        "Dutch: placeholders differ: Save \"Opslaan %s\""}));

    const TextCatalogue catalogue(program);
    EXPECT_EQ(catalogue.Text(TextLanguage::German, "Save"), "Speichern");
    EXPECT_EQ(catalogue.Text(TextLanguage::German, "Open"), "%s öffnen");
    EXPECT_EQ(catalogue.Text(TextLanguage::Spanish, "Save"), "Save");
}

}  // namespace
}  // namespace cv::text_catalogue_test
