#include <gtest/gtest.h>

#include "server/core/text_store.h"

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
    // A language without its own text falls back to English, a missing key to itself.
    EXPECT_EQ(store.Text(TextLanguage::Dutch, "strSEnabled"), "Enabled");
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
    EXPECT_EQ(german->strSUserAdded, "A new user has been added.");  // no translation yet
}

}  // namespace
}  // namespace cv::text_store_test
