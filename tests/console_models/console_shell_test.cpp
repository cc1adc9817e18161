/*
 * Checks the console's start: the words that continue an elevated action, the lock that allows one
 * console per user, the folders and settings file made by Start, and the texts in the chosen
 * language. Files are kept in temporary folders, and a second shell started on the same folder
 * shows what was saved. The console language is shared by the whole process, so a test sets it
 * before it reads texts, and calls LoadStrings after that where it uses Strings().
 */
#include "console/models/shell/console_shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "common/passfile/entry.h"
#include "console/models/common/console_env.h"
#include "console/models/common/console_texts.h"
#include "support/temp_folder.h"

namespace cv::console_shell_test {
namespace {

// The two actions return different values, 0 and 7, so a test can tell that the result of the
// right one was passed on. The counters show that a word nobody knows runs neither.
class RecordingActions final : public ElevatedActions {
  public:
    std::uint32_t ContinueFido2Registration() override {
        ++registrations;
        return 0;
    }
    std::uint32_t ContinueFido2Assertion() override {
        ++assertions;
        return 7;
    }
    int registrations = 0;
    int assertions = 0;
};

TEST(ConsoleShell, ElevatedActionWords) {
    RecordingActions actions;
    // The action words are matched without regard to case. An unknown or empty word gives 11,
    // which neither of the recording actions returns.
    EXPECT_EQ(RunElevatedAction("continueregistration", actions), 0u);
    EXPECT_EQ(RunElevatedAction("ContinueAssertion", actions), 7u);
    EXPECT_EQ(RunElevatedAction("ContinueSomething", actions), 11u);
    EXPECT_EQ(RunElevatedAction("", actions), 11u);
    EXPECT_EQ(actions.registrations, 1);
    EXPECT_EQ(actions.assertions, 1);
}

TEST(ConsoleShell, OneConsolePerUser) {
    test::TempFolder dir;
    const auto lockFile = dir / (std::string(kConsoleInstanceName) + ".lock");
    auto first = AcquireConsoleLock(lockFile);
    ASSERT_TRUE(first.has_value());
    // The lock also holds against a second request from the same process. It is tied to the
    // returned object, so reset() frees it for the next caller.
    EXPECT_FALSE(AcquireConsoleLock(lockFile).has_value());
    first.reset();
    EXPECT_TRUE(AcquireConsoleLock(lockFile).has_value());
    EXPECT_EQ(ConsoleLockFile().filename(), "Corvane_Server_Manager_18.lock");
}

TEST(ConsoleShell, StartMakesTheFoldersAndKeepsTheSettingsFile) {
    test::TempFolder dir;
    // Portable mode keeps the application data beside the program.
    test::WriteTextFile(dir / "usb.ini", "");
    const auto program = dir / "cv_admin";
    SetConsoleLanguage(TextLanguage::English);
    {
        // The block ends the first shell before the second one starts, so the second can know the
        // changed name only from the file.
        ConsoleShell shell;
        shell.Start(program);
        // The folder members end in a slash, so a file name can be appended directly.
        EXPECT_EQ(shell.exeFolder, dir.Path().string() + "/");
        EXPECT_EQ(shell.oidcFolder, (dir / "OIDC").string() + "/");
        EXPECT_TRUE(std::filesystem::is_directory(dir / "Fido2"));
        EXPECT_EQ(shell.serverVersion, "Not available");
        EXPECT_EQ(shell.settings.HardwareToken.size(), 40u);
        EXPECT_EQ(shell.serverPort, 25018);
        EXPECT_EQ(shell.loginMode, LoginMode::Standard);
        shell.settings.AzureUPN = "admin@example.org";
        shell.SaveSettings();
    }
    const auto file = dir / "cvsrvman.appdata";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ConsoleShell again;
    again.Start(program);
    EXPECT_EQ(again.settings.AzureUPN, "admin@example.org");
}

TEST(ConsoleTexts, SharedTextsKeysAndFallbacks) {
    // 68 distinct keys, the shared ones and the console's own, each with an
    // English text of its own.
    std::set<std::string_view> keys;
    for (const auto& k : kSharedStringKeys) {
        keys.insert(k.key);
        // A key without a text comes back as itself, as "noSuchKey" does below, so a result that
        // differs from the key proves that a text exists.
        EXPECT_NE(EnglishText(k.key), k.key) << k.key;
    }
    for (const auto& k : kConsoleStringKeys) {
        keys.insert(k.key);
        EXPECT_NE(EnglishText(k.key), k.key) << k.key;
    }
    EXPECT_EQ(keys.size(), 68u);

    SetConsoleLanguage(TextLanguage::English);
    LoadStrings();
    EXPECT_EQ(Strings().strSAscending, "Ascending");
    EXPECT_EQ(Strings().strSGroup, "Folder");
    EXPECT_EQ(GetEntryTypeName(icIdentity, nullptr), Strings().strsIdentity);

    const char* english[] = {"Alt+",  "Ctrl+", "Shift+", "Del",  "Ins", "Down",
                             "Right", "Up",    "Left",   "Home", "End", "PgDn",
                             "PgUp",  "Space", "Enter",  "Esc",  "Tab", "BkSp"};
    for (int i = 0; i < 18; ++i) {
        // The index is cast to the enumeration, so the array has to follow the order of
        // ShortcutKey from 0 to 17.
        EXPECT_EQ(ShortcutKeyName(static_cast<ShortcutKey>(i)), english[i]);
    }

    SetConsoleLanguage(TextLanguage::German);
    EXPECT_EQ(ShortcutKeyName(ShortcutKey::Ctrl), "Strg+");
    EXPECT_EQ(ConsoleText("IDS_95"), "Datenbanken");
    EXPECT_EQ(ConsoleText("txtRoleGroupAdmin"),
              "Group Administrator");  // the same in every language
    SetConsoleLanguage(TextLanguage::French);
    EXPECT_EQ(ShortcutKeyName(ShortcutKey::Ctrl), "Ctrl+");
    EXPECT_EQ(ShortcutKeyName(ShortcutKey::Shift), "Maj+");
    EXPECT_EQ(ConsoleText("noSuchKey"), "noSuchKey");
    // Later tests in this process would otherwise start in French.
    SetConsoleLanguage(TextLanguage::English);
}

}  // namespace
}  // namespace cv::console_shell_test
