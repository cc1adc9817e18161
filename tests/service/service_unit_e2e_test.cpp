// The installed systemd unit: systemd's own assessment of its sandbox, and
// its command line run as the unit's user, without capabilities and unable
// to gain any, serving a sign-in.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/wire/request_codes.h"
#include "service_program.h"
#include "support/https_tools.h"
#include "support/test_client.h"

namespace cv::service_unit_e2e_test {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kAdminPassword = "Adm1n-Unit-Pass-52";

// The value of the unit's first line "Key=..."; none when it has no such line.
std::optional<std::string> UnitValue(const std::string& unit, std::string_view key) {
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(std::string(key) + "=")) {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

TEST(ServiceUnit, SystemdRatesItsSandboxAndItHasNoCapabilities) {
    const std::string unit = test::ReadTextFile(CV_SERVICE_UNIT);
    ASSERT_FALSE(unit.empty());
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"User", "corvane"},         {"NoNewPrivileges", "yes"},
        {"ProtectSystem", "strict"}, {"ProtectHome", "yes"},
        {"PrivateTmp", "yes"},       {"CapabilityBoundingSet", ""},
        {"AmbientCapabilities", ""}, {"ReadWritePaths", "/var/lib/corvane /run/corvane"},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(UnitValue(unit, key), std::optional<std::string>(value)) << key;
    }
    if (!test::HaveTool("systemd-analyze")) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    // Exposure 0 (none) to 100 (unsandboxed root): 30 is "OK" and well
    // below "MEDIUM".
    const auto rated = test::RunTool(
        {"systemd-analyze", "security", "--offline=true", "--threshold=30", CV_SERVICE_UNIT}, true);
    EXPECT_EQ(rated.exitCode, 0) << rated.output;
    EXPECT_THAT(rated.output, HasSubstr("Overall exposure level"));
}

class InstalledUnit : public ServiceProgram {};

TEST_F(InstalledUnit, ItsCommandLineServesASignInAsItsOwnUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "switching to the service's user needs root";
    }
    CV_REQUIRE_TOOL("setpriv");
    const std::string unit = test::ReadTextFile(CV_SERVICE_UNIT);
    const std::string user = UnitValue(unit, "User").value_or("");
    ASSERT_FALSE(user.empty());
    // The install step's way to the user: the sysusers file, else useradd.
    if (::getpwnam(user.c_str()) == nullptr) {
        if (test::HaveTool("systemd-sysusers")) {
            test::RunTool({"systemd-sysusers", CV_SERVICE_SYSUSERS});
        } else {
            test::RunTool({"useradd", "--system", "--user-group", "--no-create-home", "--shell",
                           "/usr/sbin/nologin", user});
        }
    }
    const passwd* account = ::getpwnam(user.c_str());
    ASSERT_NE(account, nullptr) << "the install step made no user " << user;
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;

    // The unit's command line, its folders moved into the test's folder.
    std::vector<std::string> command = Words(UnitValue(unit, "ExecStart").value_or(""));
    ASSERT_GE(command.size(), 5u);
    EXPECT_EQ(command[1], "--base");
    EXPECT_EQ(command[3], "--runtime-dir");
    command[0] = CV_SERVICE_BINARY;
    command[2] = folder_.string();
    command[4] = (folder_ / "run").string();
    command.insert(command.end(), {"--event-log", (folder_ / "events.jsonl").string()});
    PrepareBase("InitialAdminPassword=" + std::string(kAdminPassword) + "\n");
    fs::create_directories(folder_ / "run");
    // systemd hands the state and runtime folders to the user.
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
    }
    ASSERT_EQ(::chown(folder_.c_str(), uid, gid), 0);
    fs::permissions(folder_, fs::perms::owner_all);

    std::vector<std::string> args{"--reuid=" + std::to_string(uid),
                                  "--regid=" + std::to_string(gid),
                                  "--clear-groups",
                                  "--no-new-privs",
                                  "--inh-caps=-all",
                                  "--bounding-set=-all",
                                  "--"};
    args.insert(args.end(), command.begin(), command.end());
    StartProgram("/usr/bin/setpriv", args);
    const std::string started = "Server is started on port " + std::to_string(port_);
    const std::string events = WaitForEvent(folder_ / "events.jsonl", started, 120s);
    ASSERT_THAT(events, HasSubstr(started));

    test::TestClient client(port_, 30s);
    const TCSDataPacket reply =
        client.Exchange(test::LoginRequest(rqLoginServerManager, "admin", kAdminPassword));
    EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
    // What it wrote belongs to its user.
    struct stat info {};
    ASSERT_EQ(::stat((folder_ / "Data").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, uid);
}

}  // namespace
}  // namespace cv::service_unit_e2e_test
