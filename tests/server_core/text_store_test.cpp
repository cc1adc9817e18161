/*
 * Checks the server's text catalogue: lookup by key with its fallbacks, switching the active
 * language, and the translated tables against the English one. A store hands out its texts as a
 * shared object that a language change replaces, so a reader holding the earlier one is not
 * disturbed. The store also feeds SysErrorMessage for the process, so a language set on it shows
 * in system error texts too. The last test tries the table comparison itself on small made-up
 * tables.
 */
#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "server/core/text_store.h"
#include "server/core/text_tables.h"
#include "support/translation_check.h"

namespace cv::text_store_test {
namespace {

TEST(TextStore, EnglishTextsAndFallbacks) {
    TextStore store;
    EXPECT_EQ(store.ActiveLanguage(), TextLanguage::English);
    EXPECT_EQ(store.Text("strSReadOnly"), " - [Read-Only]");  // the leading blank belongs to it
    EXPECT_EQ(store.Text("strSFileModified"), "Access denied - already connected.");
    EXPECT_EQ(store.Text("IDS_310"), "Failed to load OpenSSL Library.");
    EXPECT_EQ(store.Text("strsMasterPasswordMeetCompexity"),
              "- it contains at least 3 of the following symbol groups: Capitals (A-Z), small "
              "letters (a-z), digits (0-9), special symbols (for ex. \xC2\xA7, $, !);");
    // A key without its own text in a language falls back to English, a missing key to itself.
    EXPECT_EQ(store.Text(TextLanguage::Dutch, "IDS_466"), "Private_DB_%s.crvx");
    // The store's active language is still English here, so it is the language argument that
    // decides, and a key with a Dutch text must not fall back.
    EXPECT_EQ(store.Text(TextLanguage::Dutch, "strSEnabled"), "Ingeschakeld");
    EXPECT_EQ(store.Text("IDS_99999"), "IDS_99999");
}

TEST(TextStore, LanguageChangesPublishANewSnapshot) {
    TextStore store;
    const auto english = store.Texts();
    EXPECT_EQ(english->strSReadOnly, " - [Read-Only]");
    EXPECT_EQ(english->IDS_248,
              "This client application is not supported. Please use another one or contact the "
              "administrator of Corvane Server.");
    EXPECT_EQ(english->strsMasterPasswordNotMeet,
              "The password you entered does not comply with the Master Password Policy.");

    // A refused number changes nothing: Texts() must still give the very same object, as the
    // pointers are compared and not the contents.
    for (const int refused : {0, 6, -1}) {
        EXPECT_FALSE(store.SetActiveLanguage(refused));
        EXPECT_EQ(store.ActiveLanguage(), TextLanguage::English);
        EXPECT_EQ(store.Texts(), english);
    }

    ASSERT_TRUE(store.SetActiveLanguage(2));
    EXPECT_EQ(store.ActiveLanguage(), TextLanguage::German);
    const auto german = store.Texts();
    EXPECT_NE(german, english);  // a new object; the old one stays as it was for its readers
    EXPECT_EQ(english->strSUserAdded, "A new user has been added.");
    EXPECT_EQ(german->strSUserAdded, "Ein neuer Benutzer wurde hinzugef\xC3\xBCgt.");
    EXPECT_EQ(german->strSReadOnly, " - [Schreibgesch\xC3\xBCtzt]");  // the blank stays in front
}

TEST(TextStore, EveryLanguageHasEveryKeyWithTheSamePlaceholders) {
    const auto english = test::AsTextTable(ServerTextTable(TextLanguage::English));
    for (const TextLanguage language :
         {TextLanguage::German, TextLanguage::French, TextLanguage::Spanish, TextLanguage::Dutch}) {
        EXPECT_EQ(test::TranslationFaults(english, FixedServerTextKeys(),
                                          test::AsTextTable(ServerTextTable(language))),
                  std::vector<std::string>{})
            << TextLanguageName(language);
    }
}

TEST(TextStore, TheServersKeySpaceWithTheSharedTextsIsWhole) {
    EXPECT_EQ(CatalogueFaults(ServerProgramTexts()), std::vector<std::string>{});
    // The same key names the server's own text here and another in the console.
    const TextStore store;
    EXPECT_EQ(store.Text("IDS_79"), "Error loading settings:");
}

TEST(TextStore, SystemErrorTextsFollowTheLanguage) {
    TextStore store;  // the newest store alive is the process's source
    // English from the catalogue is the platform's own table, number by number.
    std::size_t numbered = 0;
    // The loop over the platform's table below would not notice a surplus entry in the catalogue;
    // the equal counts close that gap.
    for (const TextEntry& entry : SharedTexts(TextLanguage::English)) {
        numbered += entry.key.starts_with("SysError") && entry.key != "SysErrorOther" ? 1 : 0;
    }
    EXPECT_EQ(numbered, EnglishSysErrorTexts().size());
    for (const auto& [code, text] : EnglishSysErrorTexts()) {
        EXPECT_EQ(SysErrorMessage(code), text) << code;
    }
    EXPECT_EQ(SysErrorMessage(99999), EnglishSysErrorMessage(99999));

    // 99999 was asked for in English just above, so its German text also shows that no message is
    // kept from before the change.
    ASSERT_TRUE(store.SetActiveLanguage(2));
    EXPECT_EQ(SysErrorMessage(5), "Zugriff verweigert.");
    EXPECT_EQ(SysErrorMessage(99999), "Systemfehler 99999.");
    EXPECT_EQ(EOSError(1326).what(), std::string("Der Benutzername oder das Passwort ist falsch."));
}

TEST(TextStore, PlaceholdersAreReadInOrderAndCheckedAgainstEnglish) {
    // Letters behind the sign are taken as a whole word, so "%done" is one placeholder and not
    // "%d" followed by "one". An index with a colon takes its type along ("%0:s"), a bare index
    // ends with its digits ("%1"). "%%" counts too, and a sign before a blank is reported as "%".
    const std::pair<std::string_view, std::vector<std::string>> cases[] = {
        {"Entry \"%s\" expires on %s.", {"%s", "%s"}},
        {"increased by %d %%.", {"%d", "%%"}},
        {"%0:s of %1:d; %1 of %2", {"%0:s", "%1:d", "%1", "%2"}},
        {"%done of %total done. %d", {"%done", "%total", "%d"}},
        {"100% sure", {"%"}},
        {"no placeholder", {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(test::TextPlaceholders(text), expected) << text;
    }
    // What the check reports of a faulty table.
    const std::string_view fixed[] = {"name"};
    const test::TextTable english = {{"a", "%s of %d"}, {"b", "B"}, {"name", "Name"}};
    // The first "a" has both placeholders but in the wrong order, which is a fault; the second has
    // them in order but repeats the key. "name" is on the fixed list and "c" is unknown in
    // English. The missing "b" is reported last, after the faults of the entries that are there.
    const test::TextTable translated = {
        {"a", "%d von %s"}, {"a", "%s von %d"}, {"name", "Nom"}, {"c", "C"}};
    EXPECT_EQ(test::TranslationFaults(english, fixed, translated),
              (std::vector<std::string>{"placeholders differ: a \"%d von %s\"", "twice: a",
                                        "fixed, the same in every language: name",
                                        "not an English key: c", "missing: b"}));
}

}  // namespace
}  // namespace cv::text_store_test
