// The dashboard's rules: the sign-in card by mode, the card's texts, the
// status rows of a signed-in server and the server control steps.

#include "console/models/shell/dashboard_model.h"

#include <gtest/gtest.h>

#include "common/wire/request_codes.h"
#include "console/client/console_session.h"

namespace cv::dashboard_model_test {
namespace {

TEST(DashboardModel, ModeShowsItsRows) {
    // The user row can be shown and still be locked, as in mode 0. Modes without a user row have
    // no value for userEnabled, which is different from false.
    struct Case {
        int mode;
        bool user, password, provider;
        std::optional<bool> userEnabled;
    };
    const Case cases[] = {
        {0, true, false, false, false},
        {1, true, true, false, true},
        {2, false, false, false, std::nullopt},
        {3, false, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        // The trace adds the mode to the failure messages, which would otherwise look alike for
        // all four cases.
        SCOPED_TRACE(c.mode);
        const LoginCardLayout card = LoginCardFor(c.mode);
        EXPECT_EQ(card.userRow, c.user);
        EXPECT_EQ(card.passwordRow, c.password);
        EXPECT_EQ(card.providerRow, c.provider);
        EXPECT_EQ(card.userEnabled, c.userEnabled);
    }
}

TEST(DashboardModel, CardTextsFallBack) {
    EXPECT_EQ(ParseAuthMode("0"), 0);
    EXPECT_EQ(ParseAuthMode("3"), 3);
    for (const char* bad : {"", "x", "4", "-1", "1x"}) {
        // Only a whole number from 0 to 3 is taken as a mode. Anything else, the empty text
        // included, becomes mode 1, the one with user name and password.
        EXPECT_EQ(ParseAuthMode(bad), 1) << bad;
    }
    EXPECT_EQ(PortOr("25019", 5), 25019);
    for (const char* bad : {"", "0", "65536", "12a", " 1"}) {
        // A port has to be a plain number from 1 to 65535. Zero, 65536, trailing letters and a
        // leading space all lead to the given fallback.
        EXPECT_EQ(PortOr(bad, 4711), 4711) << bad;
    }
    EXPECT_EQ(PortOr("", kDiscoveryPort), 25018);
}

TEST(DashboardModel, ProviderPreference) {
    const std::vector<ProviderChoice> list{{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}};
    // The ID is tried first, then the name, then the first entry is taken. "c" wins over "Beta"
    // and gives position 2, an unknown ID leaves "Beta" at position 1, and two misses give 0. An
    // empty list has no position to give, so the result must be tested before it is used as an
    // index.
    EXPECT_EQ(ChooseProvider(list, "c", "Beta"), 2u);
    EXPECT_EQ(ChooseProvider(list, "gone", "Beta"), 1u);
    EXPECT_EQ(ChooseProvider(list, "", "Gone"), 0u);
    EXPECT_EQ(ChooseProvider({}, "a", "Alpha"), std::nullopt);
}

TEST(DashboardModel, StatusRowsOfTheServer) {
    ConsoleSession s;
    s.loggedIn = true;
    s.serverName = "vault1";
    s.serverInfo.address = "10.0.0.5";
    s.serverInfo.port = "25018";
    // The two ports differ on purpose, so the test would notice if their rows were swapped.
    s.connectedPort = 25019;
    s.serverInfo.version = "18.0.3";
    s.serverInfo.totalUsers = 7;
    s.serverInfo.activeUsers = 2;
    s.serverInfo.filesCount = 3;
    // A warning is divided at the equals sign into caption and value. A line without one becomes
    // the caption as a whole.
    s.serverInfo.warnings = {"Backups=No backup for 30 days", "bare line"};
    s.serverInfo.mirrorStatus = "Off";

    // Not an administrator: the facts only.
    auto groups = DashboardStatus(s, "up to date");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].caption, "Information");
    const std::vector<std::pair<std::string, std::string>> facts{
        {"Status:", "Server is running"},
        {"Server name:", "vault1"},
        {"Server address:", "10.0.0.5"},
        {"Server port for clients:", "25018"},
        {"Server port for the console:", "25019"},
        {"Running since:", ""},
        {"Server version:", "18.0.3"},
        {"Updates available:", "up to date"},
        {"Registered users:", "7"},
        {"Connected clients (not consoles):", "2"},
        {"Installed databases:", "3"},
        {"Mirroring:", "Off"}};
    // The loop below indexes both lists by the same number, so a difference in length has to stop
    // the test here. An unknown start time still has its row, with an empty value.
    ASSERT_EQ(groups[0].rows.size(), facts.size());
    for (std::size_t i = 0; i < facts.size(); ++i) {
        EXPECT_EQ(groups[0].rows[i].caption, facts[i].first);
        EXPECT_EQ(groups[0].rows[i].value, facts[i].second);
        EXPECT_FALSE(groups[0].rows[i].isWarning);
    }

    s.isAdmin = true;
    s.paused = true;
    // The warnings group is put in front for an administrator, which moves the information group
    // from position 0 to 1. Pausing changes only the text of the status row checked there.
    groups = DashboardStatus(s, "");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].caption, "Warnings");
    ASSERT_EQ(groups[0].rows.size(), 2u);
    EXPECT_EQ(groups[0].rows[0].caption, "Backups");
    EXPECT_EQ(groups[0].rows[0].value, "No backup for 30 days");
    EXPECT_TRUE(groups[0].rows[0].isWarning);
    EXPECT_EQ(groups[0].rows[1].caption, "bare line");
    EXPECT_EQ(groups[1].rows[0].value, "Server is paused");

    // An administrator without warnings sees no warnings group.
    s.serverInfo.warnings.clear();
    EXPECT_EQ(DashboardStatus(s, "").size(), 1u);

    // The header shows the server's name in capitals; the session itself keeps "vault1".
    EXPECT_EQ(DashboardHeader(s), "VAULT1 | CORVANE SERVER");
    EXPECT_EQ(SignedInLine("admin"), "Signed in as admin");
}

// The server words its warnings in its own language, whatever the console's.
TEST(DashboardModel, TheWeakPasswordWarningIsKnownInEveryLanguage) {
    for (const char* caption : {"Weak server password!", "Schwaches Serverpasswort!",
                                "Mot de passe du serveur faible !", "Zwak serverwachtwoord!"}) {
        EXPECT_TRUE(IsWeakPasswordWarning(caption)) << caption;
    }
    // An ordinary warning and an empty caption must not match, or other warnings would be taken
    // for the one about the password.
    EXPECT_FALSE(IsWeakPasswordWarning("No backup for 30 days"));
    EXPECT_FALSE(IsWeakPasswordWarning(""));
}

}  // namespace
}  // namespace cv::dashboard_model_test
