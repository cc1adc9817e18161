/*
 * Compares the console's text tables across languages and checks that look-ups use the table of
 * the language set. The table tests collect their faults in a list and expect it to be empty, so
 * one run names all the faults of a language. English is the measure for the other languages,
 * whose numbers start at 2. The look-up tests change the process-wide language and set English
 * again before they end.
 */
#include "console/models/common/console_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "console/client/client_texts.h"
#include "console/models/common/console_text_tables.h"
#include "platform/syserror.h"
#include "support/translation_check.h"

namespace cv::console_texts_test {
namespace {

TEST(ConsoleTexts, EveryLanguageHasEveryKeyWithTheSamePlaceholders) {
    const ProgramTexts program = ConsoleProgramTexts();
    const auto english = test::AsTextTable(program.tables[0]);
    for (int number = 2; number <= kTextLanguageCount; ++number) {
        const auto language = static_cast<TextLanguage>(number);
        // Language numbers start at 1 and table positions at 0, so language 2 is found at position
        // 1 and English at position 0.
        EXPECT_EQ(test::TranslationFaults(
                      english, FixedConsoleTextKeys(),
                      test::AsTextTable(program.tables[static_cast<std::size_t>(number - 1)])),
                  std::vector<std::string>{})
            << TextLanguageName(language);
    }
}

TEST(ConsoleTexts, TheConsolesKeySpaceWithTheSharedTextsIsWhole) {
    EXPECT_EQ(CatalogueFaults(ConsoleProgramTexts()), std::vector<std::string>{});
}

// The words of a text: its runs of two or more letters.
std::size_t WordCount(std::string_view text) {
    std::size_t words = 0;
    std::size_t run = 0;
    for (const char c : text) {
        // Every byte of a multi-byte letter counts as a letter.
        const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0 ||
                            (static_cast<unsigned char>(c) & 0x80) != 0;
        run = letter ? run + 1 : 0;
        // A word is counted when its run reaches two letters, so longer runs add nothing more. "AD
        // DS" has two words, while "E-Mail" has one, since the single E never gets that far.
        words += run == 2 ? 1 : 0;
    }
    return words;
}

TEST(ConsoleTexts, NoLanguageCopiesAnEnglishPhraseButANameOrAPhraseItWritesSo) {
    // Names of products and protocols and a form of names, the same in
    // every language, and the phrases a language itself writes the English
    // way.
    const std::set<std::string_view> names = {
        "Corvane Server",
        "OpenID Connect",
        "Google Drive",
        "Microsoft OneDrive",
        "Active Directory",
        "Azure AD",
        "AD DS",
        "Microsoft OneDrive for Business",
        "FIDO2/WebAuthn",
        "<DOMAIN>\\<sAMAccounName>",
    };
    // The language is part of the key, so a phrase excused for Dutch is still reported if another
    // language copies it.
    const std::set<std::pair<TextLanguage, std::string_view>> ownPhrases = {
        {TextLanguage::Dutch, "Offline databases:"},
    };
    // The map holds views, not copies, and so relies on the table's texts staying in place during
    // the test.
    std::map<std::string_view, std::string_view> english;
    for (const TextEntry& entry : ConsoleTextTable(TextLanguage::English)) {
        english.emplace(entry.key, entry.text);
    }
    for (int number = 2; number <= kTextLanguageCount; ++number) {
        const auto language = static_cast<TextLanguage>(number);
        std::vector<std::string> copied;
        for (const TextEntry& entry : ConsoleTextTable(language)) {
            const auto original = english.find(entry.key);
            // Single words are let through, since languages often share them; a copy counts from
            // two words on. Keys that English lacks are passed over.
            if (original != english.end() && original->second == entry.text &&
                WordCount(entry.text) >= 2 && !names.contains(entry.text) &&
                !ownPhrases.contains({language, entry.text})) {
                copied.push_back(std::string(entry.key) + " \"" + std::string(entry.text) + "\"");
            }
        }
        EXPECT_EQ(copied, std::vector<std::string>{}) << TextLanguageName(language);
    }
}

TEST(ConsoleTexts, EachLanguageIsLookedUpInItsOwnTable) {
    // The escapes are the two UTF-8 bytes of the accented o. The letter n after them is no hex
    // digit, so it ends the second escape.
    const std::pair<TextLanguage, const char*> logIn[] = {
        {TextLanguage::English, "Log In"},      {TextLanguage::German, "Anmelden"},
        {TextLanguage::French, "Se connecter"}, {TextLanguage::Spanish, "Iniciar sesi\xC3\xB3n"},
        {TextLanguage::Dutch, "Aanmelden"},
    };
    for (const auto& [language, text] : logIn) {
        SetConsoleLanguage(language);
        EXPECT_EQ(ConsoleText("acConnect"), text);
        EXPECT_EQ(ConsoleText("AppTitle"), "Corvane Server Manager 18");
        // A text both programs show comes from the shared table of the language.
        const auto shared = SharedTexts(static_cast<TextLanguage>(language));
        const auto userAdded = std::find_if(shared.begin(), shared.end(), [](const TextEntry& e) {
            return e.key == "strSUserAdded";
        });
        // The iterator is followed on the next line, so the test has to stop here if the key is
        // not in the shared table.
        ASSERT_NE(userAdded, shared.end());
        EXPECT_EQ(ConsoleText("strSUserAdded"), userAdded->text);
        // The connection's failures, raised below this layer, follow it too.
        EXPECT_EQ(ClientText("ClientClosed"), ConsoleText("ClientClosed"));
        // The console's own key, which the server's tables give another text.
        EXPECT_EQ(EnglishText("IDS_79"), "Not available");
    }
    SetConsoleLanguage(TextLanguage::English);
}

TEST(ConsoleTexts, TheConsolesOwnSystemErrorsFollowItsLanguage) {
    SetConsoleLanguage(TextLanguage::German);
    LoadStrings();
    // The message is kept as a copy, because the same code gives another text once the language
    // has changed. LoadStrings has to follow each change of language for the system errors to
    // follow it.
    const std::string german = SysErrorMessage(5);
    SetConsoleLanguage(TextLanguage::English);
    LoadStrings();
    EXPECT_EQ(german, "Zugriff verweigert.");
    EXPECT_EQ(SysErrorMessage(5), "Access is denied.");
}

}  // namespace
}  // namespace cv::console_texts_test
