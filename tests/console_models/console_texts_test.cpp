#include "console/models/common/console_texts.h"

#include <gtest/gtest.h>

#include <algorithm>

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

TEST(ConsoleTexts, EachLanguageIsLookedUpInItsOwnTable) {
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
    const std::string german = SysErrorMessage(5);
    SetConsoleLanguage(TextLanguage::English);
    LoadStrings();
    EXPECT_EQ(german, "Zugriff verweigert.");
    EXPECT_EQ(SysErrorMessage(5), "Access is denied.");
}

}  // namespace
}  // namespace cv::console_texts_test
