/*
 * Runs real programs through RunProcess and compares the outcome with a table, then checks address
 * texts, facts about the host and the JSON form of an event line. The process cases share a
 * temporary folder whose one file, "marker", shows whether the working folder took effect. Facts
 * that differ between machines are held only to loose bounds, while formatted texts are compared
 * exactly.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/event_log.h"
#include "platform/exceptions.h"
#include "platform/host_info.h"
#include "platform/process_runner.h"

namespace cv::process_runner_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunProcess, ExitCodesTimeOutsAndNoShell) {
    // The process id keeps test runs that overlap out of each other's folder.
    const auto folder = fs::temp_directory_path() / ("cv_run_test_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::fclose(std::fopen((folder / "marker").c_str(), "w"));

    struct Case {
        const char* name;
        std::vector<std::string> argv;
        ProcessOptions options;
        // In the order time-out, exit code, signal. A program ended by a signal has exit code -1,
        // and one that exits by itself has signal 0.
        ProcessResult expected;
    };
    const Case cases[] = {
        {"success", {"true"}, {}, {false, 0, 0}},
        {"exit code", {"sh", "-c", "exit 7"}, {}, {false, 7, 0}},
        // A shell would run the part after ";" and succeed; test sees one odd argument.
        {"arguments reach the program as they are",
         {"test", "-f", "marker; true"},
         {folder, {}},
         {false, 1, 0}},
        {"working folder", {"test", "-f", "marker"}, {folder, 5s}, {false, 0, 0}},
        {"killed by a signal", {"sh", "-c", "kill -TERM $$"}, {}, {false, -1, SIGTERM}},
        {"time-out", {"sleep", "10"}, {{}, 100ms}, {true, -1, SIGKILL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const auto result = RunProcess(c.argv, c.options);
        EXPECT_EQ(result.timedOut, c.expected.timedOut);
        EXPECT_EQ(result.exitCode, c.expected.exitCode);
        EXPECT_EQ(result.signal, c.expected.signal);
        // For the time-out case this shows that the child was cut off: "sleep 10" left to finish
        // would take twice this bound.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    // A program that cannot be started is an exception, not a result with some exit code.
    const std::vector<std::string> missing = {"cv-no-such-program"};
    EXPECT_THROW(RunProcess(missing), Exception);
    fs::remove_all(folder);
}

TEST(HostInfo, AddressTextsAndMachineFacts) {
    const std::uint8_t v4[] = {192, 168, 0, 10};
    EXPECT_EQ(FormatIpAddress(v4), "192.168.0.10");
    const std::uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Runs of zero groups are written out, not shortened to "::", and groups lose their leading
    // zeros, so 0x000F becomes "f".
    EXPECT_EQ(FormatIpAddress(loopback6), "0:0:0:0:0:0:0:1");
    const std::uint8_t v6[16] = {0x20, 0x01, 0x0D, 0xB8, 0,    0,    0, 0,
                                 0,    0,    0,    0,    0xAB, 0xCD, 0, 0x0F};
    EXPECT_EQ(FormatIpAddress(v6), "2001:db8:0:0:0:0:abcd:f");
    const std::uint8_t wrong[3] = {1, 2, 3};
    EXPECT_THROW(FormatIpAddress(wrong), Exception);

    EXPECT_FALSE(DnsHostName().empty());
    EXPECT_EQ(DnsHostName().find('.'), std::string::npos);
    EXPECT_FALSE(LocalAddresses().empty());
    EXPECT_GT(FreeDiskSpace(fs::temp_directory_path()), 0u);
    EXPECT_THROW(FreeDiskSpace("/cv/no/such/folder"), Exception);
    EXPECT_GT(TotalPhysicalMemory(), 0u);
}

TEST(JsonLinesEventLog, EscapesTheText) {
    EXPECT_EQ(JsonLinesEventLog::FormatLine(EventType::Warning, 4, 0x80000101,
                                            "a \"b\" c:\\d\r\n\x01 \xC3\xA9"),
              "{\"type\":2,\"category\":4,\"id\":2147483905,"
              "\"text\":\"a \\\"b\\\" c:\\\\d\\r\\n\\u0001 \xC3\xA9\"}");
}

}  // namespace
}  // namespace cv::process_runner_test
