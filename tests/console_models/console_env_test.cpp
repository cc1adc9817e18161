/*
 * Checks the version, date, entry kind, hardware token, application folder and account name
 * helpers of the console against fixed expectations. Plain helpers are run through tables of
 * inputs, while those that depend on the machine are compared with values read from the system in
 * the test. The folder and account tests work in a scratch directory and steer the code through
 * environment variables. InitAppDataFolder has to run again after each change of the environment,
 * because AppDataFolder takes no arguments and reports what the last call chose.
 */
#include "console/models/common/console_env.h"

#include <gtest/gtest.h>
#include <krb5.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "common/passfile/entry.h"
#include "platform/host_info.h"
#include "platform/text.h"
#include "support/scoped_env.h"

namespace cv::console_env_test {
namespace {

namespace fs = std::filesystem;

// The result is the difference of the first parts that differ, not just a sign: 18.1.2 against
// 18.1.10 gives 2 - 10 = -8. Parts compare as numbers, so 10 ranks above 2. Differences outside
// the 32-bit range are clamped: 2147483647 - (-5) stays at the maximum, and -2147483648 - 1 at the
// minimum.
TEST(ConsoleEnv, CompareVersionStrings) {
    const struct {
        const char* a;
        const char* b;
        std::int32_t expected;
    } cases[] = {
        {"18.1.2", "18.1.10", -8},
        {"18.2.0", "18.1.99", 1},
        {"17.9.9", "18.0.0", -1},
        {"5", "4", 1},          // no full stops: all release
        {"18.1", "18.0.1", 0},  // one full stop: major and release
        {"18.1.2", "18.1.2", 0},
        {" 18 .1. 2 ", "18.1.2", 0},  // blanks around numbers
        {"x.y.z", "0.0.0", 0},        // no number counts 0
        {"18.1.2.7", "18.1.2", -2},   // "2.7" is no number: release 0
        {"", "", 0},
        {"2147483647", "-5", std::numeric_limits<std::int32_t>::max()},
        {"0.0.-2147483648", "0.0.1", std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVersionStrings(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

// Missing time parts count as 0, so "2024-01-05 10" is ten o'clock. The fraction is dropped and
// the Z causes no shift of zone. Impossible dates and times are not rolled over: 30 February,
// month 13, hour 24 and minute 60 all give 0, the same result as unreadable or empty text.
TEST(ConsoleEnv, ParseIsoDateTime) {
    const struct {
        const char* text;
        TDateTime expected;
    } cases[] = {
        {"2024-01-05 10:20:30", EncodeDateTime(2024, 1, 5, 10, 20, 30, 0)},
        {"2024-01-05T10:20:30.123Z", EncodeDateTime(2024, 1, 5, 10, 20, 30, 0)},
        {"2024-02-29", EncodeDate(2024, 2, 29)},
        {"2024-01-05 10", EncodeDateTime(2024, 1, 5, 10, 0, 0, 0)},
        {"2024-02-30 10:00:00", 0},
        {"2023-02-29", 0},
        {"2024-13-01", 0},
        {"2024-01-05 24:00:00", 0},
        {"2024-01-05 10:60:00", 0},
        {"abcd-01-05", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseIsoDateTime(c.text), c.expected) << c.text;
    }
}

// The template's ID replaces the name for kind 12 alone, and without a template that kind reads
// "Custom". Numbers past the known kinds give "Other" even when a template is passed, as 255
// shows.
TEST(ConsoleEnv, GetEntryTypeName) {
    TInfo2Item templateItem;
    templateItem.ID = "Server Login";
    const struct {
        int kind;
        const TInfo2Item* templ;
        const char* expected;
    } cases[] = {
        {0, nullptr, "Password"},
        {1, nullptr, "Credit Card"},
        {2, nullptr, "Software License"},
        {3, nullptr, "Identity"},
        {4, nullptr, "Information"},
        {5, nullptr, "Banking"},
        {6, nullptr, "Encrypted File"},
        {7, nullptr, "Document"},
        {8, nullptr, "Remote Desktop Connection"},
        {9, nullptr, "PuTTY"},
        {10, nullptr, "TeamViewer"},
        {11, nullptr, "Certificate"},
        {12, nullptr, "Custom"},
        {12, &templateItem, "Server Login"},
        {13, nullptr, "Passkey"},
        {14, nullptr, "Other"},
        {255, &templateItem, "Other"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetEntryTypeName(static_cast<std::uint8_t>(c.kind), c.templ), c.expected)
            << c.kind;
    }

    // Only one text is replaced here; the rest keep the defaults of the struct, which is why kind
    // 9 still reads "PuTTY".
    TEntryKindTexts german;
    german.strSPassword = "Kennwort";
    SetEntryKindTexts(german);
    EXPECT_EQ(GetEntryTypeName(0, nullptr), "Kennwort");
    EXPECT_EQ(GetEntryTypeName(9, nullptr), "PuTTY");
    // The texts are shared by all callers, so the defaults go back in before other tests ask for a
    // name.
    SetEntryKindTexts({});
}

TEST(ConsoleEnv, HardwareTokenParts) {
    // SHA-1 of "abc" (FIPS 180 example).
    const char* const abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
    // The two parts are joined without a separator before hashing, so "abc" with "" and "ab" with
    // "c" give the same digest.
    EXPECT_EQ(ComputeHardwareToken("abc", ""), abc);
    EXPECT_EQ(ComputeHardwareToken("ab", "c"), abc);

    const std::string sid = GetCurrentUserSid();
    std::string machineId;
    std::ifstream("/etc/machine-id") >> machineId;
    // A machine without a readable machine id skips this check instead of failing it.
    if (!machineId.empty()) {
        EXPECT_EQ(sid, machineId + ":" + std::to_string(::getuid()));
    }

    // The serial is always compared as eight upper-case hex digits, so leading zeros must be kept.
    const std::string serial = GetExeVolumeSerial(fs::temp_directory_path());
    EXPECT_EQ(serial.size(), 8u);
    EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Without an argument the volume is that of the running program; a path that does not exist
    // yields an empty text.
    EXPECT_EQ(GetExeVolumeSerial(), GetExeVolumeSerial(ProgramFile()));
    EXPECT_EQ(GetExeVolumeSerial("/no/such/file"), "");
    // 40 characters is the length of a SHA-1 digest in hex.
    EXPECT_EQ(ComputeHardwareToken().size(), 40u);
}

TEST(ConsoleEnv, VersionAndFolders) {
    EXPECT_EQ(GetExeVersionString(), "18.0.0");
    EXPECT_EQ(GetSystemFolder().back(), '/');
    // This ties the test to the name of its own binary, so renaming the build target means
    // changing it here too.
    EXPECT_EQ(ProgramFile().filename(), "test_console_models");
}

using test::ScopedEnv;

class ConsoleEnvFiles : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test runs that overlap on one machine out of each other's files.
        dir_ = fs::temp_directory_path() / ("cv_console_env_" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "bin");
    }
    // Takes along whatever a test created below the directory, including folders made by
    // InitAppDataFolder.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST_F(ConsoleEnvFiles, AppDataFolder) {
    const fs::path program = dir_ / "bin" / "cv_admin";
    {
        const ScopedEnv xdg("XDG_CONFIG_HOME", (dir_ / "cfg").c_str());
        InitAppDataFolder(program);
        const fs::path expected = dir_ / "cfg" / "Dralmond" / "Corvane 18";
        EXPECT_EQ(AppDataFolder(), expected);
        struct stat st {};
        ASSERT_EQ(::stat(expected.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The folder is open to its owner only, with no access for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    {
        // A relative value is ignored: ~/.config.
        const ScopedEnv xdg("XDG_CONFIG_HOME", "relative");
        const ScopedEnv home("HOME", (dir_ / "home").c_str());
        InitAppDataFolder(program);
        EXPECT_EQ(AppDataFolder(), dir_ / "home" / ".config" / "Dralmond" / "Corvane 18");
    }
    {
        // With no base from either variable, the choice falls back to the folder that holds the
        // program.
        const ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        const ScopedEnv home("HOME", nullptr);
        InitAppDataFolder(program);
        EXPECT_EQ(AppDataFolder(), dir_ / "bin");
    }
    {
        // Cannot be created: the folder is chosen all the same.
        std::ofstream(dir_ / "file");
        // The base is a plain file, so no directory can be made below it.
        const ScopedEnv xdg("XDG_CONFIG_HOME", (dir_ / "file").c_str());
        InitAppDataFolder(program);
        EXPECT_EQ(AppDataFolder(), dir_ / "file" / "Dralmond" / "Corvane 18");
    }
    // A usb.ini beside the program wins over a usable XDG_CONFIG_HOME. This case comes last
    // because the file stays until TearDown and would decide the cases above as well.
    std::ofstream(dir_ / "bin" / "usb.ini");
    const ScopedEnv xdg("XDG_CONFIG_HOME", (dir_ / "cfg").c_str());
    InitAppDataFolder(program);
    EXPECT_EQ(AppDataFolder(), dir_ / "bin");
}

// Gives an empty name when the user id has no entry in the password database.
std::string LoginName() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw != nullptr ? pw->pw_name : "";
}

TEST_F(ConsoleEnvFiles, AccountNamesWithoutKerberos) {
    // The cache named here does not exist, so there is no principal to read. The UPN is then
    // empty, and the other names are built from the upper-case host name and the login name.
    const ScopedEnv cache("KRB5CCNAME", ("FILE:" + (dir_ / "none").string()).c_str());
    const std::string host = UpperCaseAscii(DnsHostName());
    EXPECT_EQ(GetUpnUserName(), "");
    EXPECT_EQ(GetSamUserName(), host + "\\" + LoginName());
    EXPECT_EQ(GetLogonUserName(), GetSamUserName());
    EXPECT_EQ(GetLogonDomainName(), host);
}

TEST_F(ConsoleEnvFiles, AccountNamesFromTheKerberosPrincipal) {
    const std::string cacheName = "FILE:" + (dir_ / "ccache").string();
    krb5_context ctx = nullptr;
    ASSERT_EQ(krb5_init_context(&ctx), 0);
    krb5_principal principal = nullptr;
    krb5_ccache cc = nullptr;
    ASSERT_EQ(krb5_parse_name(ctx, "jdoe@CORP.EXAMPLE.COM", &principal), 0);
    ASSERT_EQ(krb5_cc_resolve(ctx, cacheName.c_str(), &cc), 0);
    // Initializing writes a cache that holds the default principal but no tickets, so the names
    // below come from the principal alone.
    ASSERT_EQ(krb5_cc_initialize(ctx, cc, principal), 0);
    // Closing releases the handle and leaves the cache file in place for the calls below.
    krb5_cc_close(ctx, cc);
    krb5_free_principal(ctx, principal);
    krb5_free_context(ctx);

    const ScopedEnv cache("KRB5CCNAME", cacheName.c_str());
    EXPECT_EQ(GetUpnUserName(), "jdoe@CORP.EXAMPLE.COM");
    // The domain is the first label of the realm: CORP.EXAMPLE.COM becomes CORP.
    EXPECT_EQ(GetSamUserName(), "CORP\\jdoe");
    EXPECT_EQ(GetLogonDomainName(), "CORP");
}

}  // namespace
}  // namespace cv::console_env_test
