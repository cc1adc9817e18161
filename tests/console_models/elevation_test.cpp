/*
 * Checks how a program started with a special switch runs one assigned action and reports the
 * result as an exit code. The action is held process-wide: RunElevated calls it directly and lets
 * its exceptions out, while ElevatedEntryCode first looks for the switch in a command line, passes
 * on the remaining parameters as one quoted string and turns every outcome into a number. The last
 * test checks the folder used for the exchange, which must belong to the user and be closed to
 * others.
 */
#include "console/models/shell/elevation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv::elevation_test {
namespace {

namespace fs = std::filesystem;

class Elevation : public testing::Test {
  protected:
    // The action outlives a test, and the first test depends on none being assigned.
    void TearDown() override { SetOnElevateProc({}); }

    // The program path, the switch and the parameters.
    static std::vector<std::string> Line(std::vector<std::string> params) {
        // Entry 0 is the program path, as in a real command line, so parameters start at 1.
        params.insert(params.begin(), "/opt/cv/cv_admin");
        return params;
    }
    static std::string Switch(char lead = '/') { return lead + std::string(kElevationMarker); }
};

TEST_F(Elevation, RunElevatedRunsTheActionHere) {
    try {
        RunElevated("x");
        // Reached only if RunElevated returned instead of throwing.
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "OnElevateProc must be assigned before calling RunElevated");
    }
    std::string seen;
    SetOnElevateProc([&seen](const std::string& params) {
        seen = params;
        return 42u;
    });
    EXPECT_EQ(RunElevated("ContinueRegistration \"a b\""), 42u);
    EXPECT_EQ(seen, "ContinueRegistration \"a b\"");
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit the action's type.
    SetOnElevateProc([](const std::string&) -> std::uint32_t { throw EAbort(); });
    EXPECT_THROW(RunElevated("x"), EAbort);
}

TEST_F(Elevation, EntryCodes) {
    std::string seen;
    // No code at all means a normal start. With the switch, a missing elevation gives 5 although
    // the action would return 0, and a missing action gives 127. The action's own code is passed
    // on, except that 259 becomes 31. EAbort gives 1223, EOSError its own number, and any other
    // exception 31.
    const struct {
        const char* what;
        std::vector<std::string> line;
        bool elevated;
        TElevateProc proc;
        std::optional<std::uint32_t> code;
        const char* params;  // what the action received
    } cases[] = {
        {"no switch: a normal start", Line({"ContinueAssertion"}), true,
         [&seen](const std::string& p) {
             seen = p;
             return 0u;
         },
         std::nullopt, ""},
        {"switch in lower case with '-'",
         Line({"-" + LowerCaseAscii(kElevationMarker), "ContinueAssertion", "a b", "say \"hi\""}),
         true,
         [&seen](const std::string& p) {
             seen = p;
             return 0u;
         },
         0u, "ContinueAssertion \"a b\" \"say \"\"hi\"\"\""},
        {"switch anywhere", Line({"A", Switch(), "B"}), true,
         [&seen](const std::string& p) {
             seen = p;
             return 7u;
         },
         7u, "A B"},
        {"not elevated", Line({Switch(), "x"}), false, [](const std::string&) { return 0u; }, 5u,
         ""},
        {"no action", Line({Switch(), "x"}), true, nullptr, 127u, ""},
        {"still-active code", Line({Switch()}), true, [](const std::string&) { return 259u; }, 31u,
         ""},
        {"aborted", Line({Switch()}), true,
         [](const std::string&) -> std::uint32_t { throw EAbort(); }, 1223u, ""},
        {"system error", Line({Switch()}), true,
         [](const std::string&) -> std::uint32_t { throw EOSError(1223); }, 1223u, ""},
        {"other failure", Line({Switch()}), true,
         [](const std::string&) -> std::uint32_t { throw std::runtime_error("x"); }, 31u, ""},
        {"a near miss is no switch", Line({"/" + std::string(kElevationMarker) + "0"}), false,
         nullptr, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Cleared so that a case whose action must not run cannot pass or fail on text left by the
        // one before.
        seen.clear();
        SetOnElevateProc(c.proc);
        EXPECT_EQ(ElevatedEntryCode(c.line, c.elevated), c.code) << c.what;
        EXPECT_EQ(seen, c.params) << c.what;
    }
    // This process was started without the switch.
    RunElevatedEntry();
}

TEST_F(Elevation, CommandLineParameters) {
    const std::vector<std::string> line = Line({" lead", Switch('-'), "plain", "", "tail "});
    // The switch is left out and only parameters with outer blanks are quoted here. The empty one
    // is not quoted, so it shows as two blanks in a row after "plain".
    EXPECT_EQ(ParamsWithoutMarker(line), "\" lead\" plain  \"tail \"");
    EXPECT_EQ(QuotedParamStr(line, 0), "/opt/cv/cv_admin");
    EXPECT_EQ(QuotedParamStr(line, 1), "\" lead\"");
    EXPECT_EQ(QuotedParamStr(line, 3), "plain");
    // An index past the end gives an empty text instead of failing.
    EXPECT_EQ(QuotedParamStr(line, 9), "");

    const std::vector<std::string> own = CommandLine();
    ASSERT_FALSE(own.empty());
    // Holds only while the test program's path contains this name.
    EXPECT_NE(own[0].find("test_console_models"), std::string::npos);
    EXPECT_EQ(IsProcessElevated(), ::geteuid() == 0);
}

TEST_F(Elevation, ExchangeFolderIsPrivate) {
    // The process id keeps test runs at the same time apart.
    const fs::path runtime =
        fs::temp_directory_path() / ("cv_elevation_" + std::to_string(::getpid()));
    fs::create_directories(runtime);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied before the variable is changed, as the pointer from getenv may not stay valid; old is
    // later only compared with null, to tell unset from empty.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // With a session folder named, root's exchange folder lies there as any
    // user's does, so these checks hold for root too.
    const fs::path folder = ElevationExchangeFolder();
    EXPECT_EQ(folder, runtime / "corvane" / "elevate");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // Opened to others by mistake: closed again.
    fs::permissions(folder, fs::perms::all);
    // The second call finds the folder already there and has to repair its mode, not just accept
    // it.
    EXPECT_EQ(ElevationExchangeFolder(), folder);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A symbolic link in its place is refused.
    fs::remove(folder);
    // The link leads to a real folder of the same user, so the refusal must come from the link
    // itself and not from its target.
    fs::create_directory_symlink(runtime, folder);
    EXPECT_THROW(ElevationExchangeFolder(), Exception);
    // The environment belongs to the whole process, so later tests would otherwise see a folder
    // that is deleted below.
    if (old != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::remove_all(runtime);
}

}  // namespace
}  // namespace cv::elevation_test
