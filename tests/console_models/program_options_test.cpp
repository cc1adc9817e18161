// The console's own settings in its registry file.

#include "console/models/program_options.h"

#include <gtest/gtest.h>

#include "platform/machine_settings.h"
#include "support/temp_folder.h"

namespace cv::program_options_test {
namespace {

TEST(ProgramOptions, LanguageAndCertificateCheckRoundTrip) {
    test::TempFolder folder;
    const MachineSettingsStore user(folder.Path() / "user.ini");
    const MachineSettingsStore machine(folder.Path() / "machine.ini");

    ProgramOptions first = LoadProgramOptions(user, nullptr);
    EXPECT_EQ(first.language, 1);
    EXPECT_TRUE(first.verifyPeer);
    EXPECT_TRUE(first.noLoginSection);
    EXPECT_TRUE(first.updateAddress.empty());

    // The installation's language, then the user's own.
    machine.Write("Software\\Dralmond\\Corvane Server 18", "ActiveLanguage", "3");
    EXPECT_EQ(LoadProgramOptions(user, &machine).language, 3);
    first.language = 5;
    first.verifyPeer = false;
    first.lastCheck = 46001;
    SaveProgramOptions(user, first);
    const ProgramOptions again = LoadProgramOptions(user, &machine);
    EXPECT_EQ(again.language, 5);
    EXPECT_FALSE(again.verifyPeer);
    EXPECT_EQ(again.lastCheck, 46001);

    for (const char* bad : {"0", "6", "x"}) {
        user.Write(kConsoleSettingsKey, "g_ActiveLanguage", bad);
        EXPECT_EQ(LoadProgramOptions(user, nullptr).language, 1) << bad;
    }
    user.Write(kLoginKey, "server", "vault");
    EXPECT_FALSE(LoadProgramOptions(user, nullptr).noLoginSection);
}

TEST(ProgramOptions, RecentRecipientsStopAtTheFirstBadOneAndKeepFifteen) {
    test::TempFolder folder;
    const MachineSettingsStore user(folder.Path() / "user.ini");
    for (int n = 0; n < 20; ++n) {
        user.Write(kRecentEmailsKey, "EMail_" + std::to_string(n),
                   " u" + std::to_string(n) + "@corp.example ");
    }
    ProgramOptions options = LoadProgramOptions(user, nullptr);
    ASSERT_EQ(options.recentEmails.size(), 20u);
    EXPECT_EQ(options.recentEmails[0], "u0@corp.example");

    SaveProgramOptions(user, options);
    EXPECT_EQ(options.recentEmails.size(), 15u);
    // The limit holds on the next load too.
    EXPECT_EQ(LoadProgramOptions(user, nullptr).recentEmails.size(), 15u);

    user.Write(kRecentEmailsKey, "EMail_0", "not an address");
    EXPECT_TRUE(LoadProgramOptions(user, nullptr).recentEmails.empty());
}

}  // namespace
}  // namespace cv::program_options_test
