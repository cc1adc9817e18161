// The console's own settings in its registry file.

#include "console/models/shell/program_options.h"

#include <gtest/gtest.h>

#include "console/models/shell/console_shell.h"
#include "platform/machine_settings.h"
#include "support/temp_folder.h"

namespace cv::program_options_test {
namespace {

// Walks one user file through defaults, the installation's value, the user's own value and bad
// values. The order matters, as each later step builds on what the earlier ones left in the file.
TEST(ProgramOptions, LanguageAndCertificateCheckRoundTrip) {
    test::TempFolder folder;
    const MachineSettingsStore user(folder.Path() / "user.ini");
    const MachineSettingsStore machine(folder.Path() / "machine.ini");

    // Nothing is written yet and the null second argument stands for no installation settings, so
    // these are the built-in defaults.
    ProgramOptions first = LoadProgramOptions(user, nullptr);
    EXPECT_EQ(first.language, 1);
    EXPECT_TRUE(first.verifyPeer);
    EXPECT_TRUE(first.noLoginSection);
    EXPECT_TRUE(first.updateAddress.empty());

    // The installation's language, then the user's own.
    machine.Write("Software\\Dralmond\\Corvane Server 18", "ActiveLanguage", "3");
    EXPECT_EQ(LoadProgramOptions(user, &machine).language, 3);
    // 5 differs from both the default 1 and the installation's 3, so reading it back with the
    // machine store still passed shows that the user's value wins.
    first.language = 5;
    first.verifyPeer = false;
    first.lastCheck = 46001;
    SaveProgramOptions(user, first);
    const ProgramOptions again = LoadProgramOptions(user, &machine);
    EXPECT_EQ(again.language, 5);
    EXPECT_FALSE(again.verifyPeer);
    EXPECT_EQ(again.lastCheck, 46001);

    // 0 and 6 lie just outside the numbers tried above, x is no number. With no machine store
    // passed, the fallback is the default 1 and not the installation's 3.
    for (const char* bad : {"0", "6", "x"}) {
        user.Write(kConsoleSettingsKey, "g_ActiveLanguage", bad);
        EXPECT_EQ(LoadProgramOptions(user, nullptr).language, 1) << bad;
    }
    // A stored server is enough for the login section to count as present.
    user.Write(kLoginKey, "server", "vault");
    EXPECT_FALSE(LoadProgramOptions(user, nullptr).noLoginSection);

    // Where updates, the survey and the Entra application live is
    // configured, never written back.
    EXPECT_TRUE(LoadProgramOptions(user, nullptr).entraClientId.empty());
    user.Write(kConsoleSettingsKey, "UpdateAddress", "https://updates.example");
    user.Write(kConsoleSettingsKey, "SurveyAddress", "https://survey.example/c18");
    user.Write(kConsoleSettingsKey, "EntraClientId", "6731de76-14a6-49ae-97bc-6eba6914391e");
    // The slash at the end is dropped on loading, so the expected authority below has none.
    user.Write(kConsoleSettingsKey, "EntraAuthority", "https://login.example/");
    ProgramOptions configured = LoadProgramOptions(user, nullptr);
    EXPECT_EQ(configured.updateAddress, "https://updates.example");
    EXPECT_EQ(configured.surveyAddress, "https://survey.example/c18");
    EXPECT_EQ(configured.entraClientId, "6731de76-14a6-49ae-97bc-6eba6914391e");
    EXPECT_EQ(configured.entraAuthority, "https://login.example");
    // Empties the addresses in memory before saving. The survey address must still load from the
    // file, which fails if saving writes these fields.
    configured.updateAddress.clear();
    configured.surveyAddress.clear();
    SaveProgramOptions(user, configured);
    EXPECT_EQ(LoadProgramOptions(user, nullptr).surveyAddress, "https://survey.example/c18");
}

TEST(ProgramOptions, RecentRecipientsStopAtTheFirstBadOneAndKeepFifteen) {
    test::TempFolder folder;
    const MachineSettingsStore user(folder.Path() / "user.ini");
    // Blanks are put around the addresses to show that loading trims them. Loading itself sets no
    // limit of fifteen: all twenty come back.
    for (int n = 0; n < 20; ++n) {
        user.Write(kRecentEmailsKey, "EMail_" + std::to_string(n),
                   " u" + std::to_string(n) + "@corp.example ");
    }
    ProgramOptions options = LoadProgramOptions(user, nullptr);
    ASSERT_EQ(options.recentEmails.size(), 20u);
    EXPECT_EQ(options.recentEmails[0], "u0@corp.example");

    // Saving shortens the caller's own list from 20 to 15, so options is changed by the call.
    SaveProgramOptions(user, options);
    EXPECT_EQ(options.recentEmails.size(), 15u);
    // The limit holds on the next load too.
    EXPECT_EQ(LoadProgramOptions(user, nullptr).recentEmails.size(), 15u);

    // Entry 0 is now bad, so the fourteen good ones behind it are not reached.
    user.Write(kRecentEmailsKey, "EMail_0", "not an address");
    EXPECT_TRUE(LoadProgramOptions(user, nullptr).recentEmails.empty());
}

TEST(ProgramOptions, SignInCardValuesRoundTripThroughTheLoginSection) {
    test::TempFolder folder;
    const MachineSettingsStore user(folder.Path() / "user.ini");

    // Nothing kept yet: the card keeps its defaults and the hint is due.
    ConsoleShell fresh;
    LoadLoginSettings(user, fresh);
    EXPECT_EQ(fresh.serverAddress, "");
    EXPECT_EQ(fresh.serverPort, 25018);
    EXPECT_EQ(fresh.loginMode, LoginMode::Standard);
    EXPECT_TRUE(LoadProgramOptions(user, nullptr).noLoginSection);

    ConsoleShell signedIn;
    signedIn.serverAddress = "vault.corp.example";
    signedIn.serverPort = 26001;
    signedIn.loginName = "jdoe";
    signedIn.loginMode = LoginMode::Oidc;
    signedIn.identityProvider = "Corp IdP";
    SaveLoginSettings(user, signedIn);
    // Port and mode are kept as text; Oidc is written as the number 3.
    EXPECT_EQ(user.Read(kLoginKey, "portnumber"), "26001");
    EXPECT_EQ(user.Read(kLoginKey, "authmode"), "3");
    EXPECT_FALSE(LoadProgramOptions(user, nullptr).noLoginSection);

    ConsoleShell next;
    LoadLoginSettings(user, next);
    EXPECT_EQ(next.serverAddress, "vault.corp.example");
    EXPECT_EQ(next.serverPort, 26001);
    EXPECT_EQ(next.loginName, "jdoe");
    EXPECT_EQ(next.loginMode, LoginMode::Oidc);
    EXPECT_EQ(next.identityProvider, "Corp IdP");

    // An unreadable mode is the standard one; an unreadable port keeps the
    // last one.
    const struct {
        const char* mode;
        const char* port;
    } bad[] = {{"x", "x"}, {"4", "70000"}, {"-1", "-1"}, {"", ""}};
    // 70000 is above the highest port, 65535, and mode 4 is one past the stored Oidc value.
    for (const auto& b : bad) {
        user.Write(kLoginKey, "authmode", b.mode);
        user.Write(kLoginKey, "portnumber", b.port);
        ConsoleShell shell;
        // 25100 is not the default 25018, so a port that was reset instead of kept would show.
        shell.serverPort = 25100;
        LoadLoginSettings(user, shell);
        EXPECT_EQ(shell.loginMode, LoginMode::Standard) << b.mode;
        EXPECT_EQ(shell.serverPort, 25100) << b.port;
    }
}

}  // namespace
}  // namespace cv::program_options_test
