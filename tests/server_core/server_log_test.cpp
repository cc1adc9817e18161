#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_log.h"
#include "platform/exceptions.h"
#include "server/core/server_log.h"

namespace cv::server_log_test {
namespace {

namespace fs = std::filesystem;

class ServerLogTest : public ::testing::Test {
  protected:
    ServerLogTest() {
        static int counter = 0;
        folder_ = fs::temp_directory_path() / ("cv_server_log_test_" + std::to_string(::getpid()) +
                                               "_" + std::to_string(++counter));
        fs::create_directories(folder_);
    }
    ~ServerLogTest() override { fs::remove_all(folder_); }

    static std::string ReadFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder_;
};

TEST_F(ServerLogTest, RecorderShowsTypesCategoriesAndIds) {
    const auto recording = folder_ / "events.jsonl";
    {
        JsonLinesEventLog recorder(recording);
        ServerLog log(recorder, folder_);
        log.LogMessage("Server initialization", EventType::Information, EventCategory::Settings,
                       kEventIdInformation);
        log.LogMessage("Server is started on port 25018.", EventType::Information,
                       EventCategory::Server, kEventIdInformation);
        log.LogMessage("Storage folder not usable", EventType::Error, EventCategory::Storage,
                       kEventIdError);
        // Stopping the listeners failed: an error carrying the warning id.
        log.LogMessage("Error while stopping: x", EventType::Error, EventCategory::Server,
                       kEventIdWarning);
        log.LogMessage("Mail failed", EventType::Warning, EventCategory::Mail, kEventIdWarning);
    }
    EXPECT_EQ(ReadFile(recording),
              "{\"type\":4,\"category\":3,\"id\":1073742080,\"text\":\"Server initialization\"}\n"
              "{\"type\":4,\"category\":1,\"id\":1073742080,"
              "\"text\":\"Server is started on port 25018.\"}\n"
              "{\"type\":1,\"category\":2,\"id\":3221225730,"
              "\"text\":\"Storage folder not usable\"}\n"
              "{\"type\":1,\"category\":1,\"id\":2147483905,"
              "\"text\":\"Error while stopping: x\"}\n"
              "{\"type\":2,\"category\":4,\"id\":2147483905,\"text\":\"Mail failed\"}\n");
    // Debug mode was off: no debug file.
    EXPECT_FALSE(fs::exists(folder_ / "debug.log"));
}

TEST_F(ServerLogTest, DebugLogLinesAndFailedEventLog) {
    class FailingEventLog final : public EventLog {
      public:
        void Report(EventType, std::uint16_t, std::uint32_t, std::string_view text) override {
            if (text == "fail") {
                throw Exception("event log full");
            }
        }
    } eventLog;
    ServerLog log(eventLog, folder_);
    log.SetDebugMode(true);
    log.OpenDebugLog();
    log.LogMessage("hello", EventType::Information, EventCategory::Server, kEventIdInformation);
    EXPECT_NO_THROW(log.LogMessage("fail", EventType::Error, EventCategory::Server, kEventIdError));
    log.DebugLog("direct");
    const auto start = std::chrono::steady_clock::now();
    log.CloseDebugLog();
    // The CPU thread sleeps 800 ms at a time; stopping it must not wait for that.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    log.DebugLog("after close");  // ignored

    const auto path = folder_ / "debug.log";
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
    EXPECT_TRUE(std::regex_match(
        ReadFile(path),
        std::regex(stamp + "hello\r\n" + stamp + "TdmServer\\.LogMessage: event log full\r\n" +
                   stamp + "direct\r\n")))
        << ReadFile(path);
}

TEST_F(ServerLogTest, CpuUseAboveHalfAProcessorIsNoted) {
    struct Case {
        std::uint64_t delta100ns;
        std::uint32_t elapsedMs;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {12'000'000, 800, "CPU: 150 %"},  // 1.5 processors for the whole interval
        {4'000'000, 800, std::nullopt},   // exactly 50 %
        {4'010'000, 800, "CPU: 50 %"},    // just above, rounded
        {8'000'000, 1000, "CPU: 80 %"},  {0, 800, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CpuUsageReport(CpuUsagePercent(c.delta100ns, c.elapsedMs)), c.line)
            << c.delta100ns << " over " << c.elapsedMs;
    }

    // The thread itself: a busy process gets a note. Two spinning threads keep
    // the process above half a processor even on a loaded machine; spin until
    // the note shows up, with a generous deadline.
    MemoryEventLog eventLog;
    ServerLog log(eventLog, folder_);
    log.SetDebugMode(true);
    log.OpenDebugLog();
    const std::regex note(R"(Z CPU: \d+ %\r\n)");
    std::atomic<bool> noted = false;
    const auto spinUntilNoted = [&noted] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        volatile std::uint64_t spin = 0;
        while (!noted && std::chrono::steady_clock::now() < until) {
            spin = spin + 1;
        }
    };
    std::thread helper(spinUntilNoted);
    std::thread watcher([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!noted && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            noted = std::regex_search(ReadFile(folder_ / "debug.log"), note);
        }
        noted = true;  // releases the spinners at the deadline too
    });
    spinUntilNoted();
    helper.join();
    watcher.join();
    log.CloseDebugLog();
    EXPECT_TRUE(std::regex_search(ReadFile(folder_ / "debug.log"), note));
}

TEST(LogTimeStamp, LocalTimeWithMillisecondsAndZ) {
    EXPECT_EQ(LogTimeStamp(EncodeDateTime(2024, 2, 29, 23, 5, 9, 7)), "2024-02-29T23:05:09.007Z");
    EXPECT_EQ(LogTimeStamp(EncodeDateTime(999, 1, 2, 0, 0, 0, 999)), "0999-01-02T00:00:00.999Z");
}

}  // namespace
}  // namespace cv::server_log_test
