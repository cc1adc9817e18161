#include "console/models/common/console_texts.h"

#include <gtest/gtest.h>

#include "console/models/common/console_text_tables.h"
#include "support/translation_check.h"

namespace cv::console_texts_test {
namespace {

TEST(ConsoleTexts, EveryLanguageHasEveryKeyWithTheSamePlaceholders) {
    const auto english = test::AsTextTable(EnglishConsoleTexts());
    const std::pair<const char*, std::span<const ConsoleTextEntry>> languages[] = {
        {"German", GermanConsoleTexts()},
        {"French", FrenchConsoleTexts()},
        {"Spanish", SpanishConsoleTexts()},
        {"Dutch", DutchConsoleTexts()},
    };
    for (const auto& [language, table] : languages) {
        EXPECT_EQ(
            test::TranslationFaults(english, FixedConsoleTextKeys(), test::AsTextTable(table)),
            std::vector<std::string>{})
            << language;
    }
}

TEST(ConsoleTexts, EachLanguageIsLookedUpInItsOwnTable) {
    const std::pair<ConsoleLanguage, const char*> logIn[] = {
        {ConsoleLanguage::English, "Log In"},
        {ConsoleLanguage::German, "Anmelden"},
        {ConsoleLanguage::French, "Se connecter"},
        {ConsoleLanguage::Spanish, "Iniciar sesi\xC3\xB3n"},
        {ConsoleLanguage::Dutch, "Aanmelden"},
    };
    for (const auto& [language, text] : logIn) {
        SetConsoleLanguage(language);
        EXPECT_EQ(ConsoleText("acConnect"), text);
        EXPECT_EQ(ConsoleText("AppTitle"), "Corvane Server Manager 18");
    }
    SetConsoleLanguage(ConsoleLanguage::English);
}

}  // namespace
}  // namespace cv::console_texts_test
