#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop.h"
#include "server/hosts/service/service_host.h"

extern char** environ;

namespace cv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ServiceOptions, SwitchesTable) {
    using Args = std::vector<std::string>;
    const auto o = ParseServiceOptions(
        Args{"--base", "/srv/cv", "--runtime-dir=/tmp/rt", "--event-log", "events.jsonl"});
    EXPECT_FALSE(o.help);
    EXPECT_EQ(o.baseFolder, fs::path("/srv/cv"));
    EXPECT_EQ(o.runtimeDir, fs::path("/tmp/rt"));
    EXPECT_EQ(o.eventLogFile, fs::path("events.jsonl"));
    EXPECT_TRUE(ParseServiceOptions(Args{"--help"}).help);
    EXPECT_TRUE(ParseServiceOptions(Args{}).baseFolder.empty());
    for (const Args& bad : {Args{"--base"}, Args{"--base="}, Args{"--nope"}, Args{"stray"}}) {
        EXPECT_THROW(ParseServiceOptions(bad), EUsage) << bad[0];
    }
}

// Records what the host asks of the server; each step sends the next signal.
class ScriptedServer final : public HostedServer {
  public:
    explicit ScriptedServer(ServiceHost* host = nullptr) : host_(host) {}
    void StartServer() override {
        steps += "start,";
        if (host_ != nullptr) {
            EXPECT_TRUE(host_->StopOwnService());  // returns without waiting for the loop
        } else {
            ::kill(::getpid(), steps == "start," ? SIGUSR1 : SIGTERM);
        }
    }
    void StopServer() override { steps += "stop,"; }
    void PauseServer() override {
        steps += "pause,";
        ::kill(::getpid(), SIGUSR2);
    }
    std::string steps;

  private:
    ServiceHost* host_;
};

TEST(ServiceHost, SignalsReachTheServerOnTheMainLoop) {
    MainLoop loop;
    ServiceHost host(loop);
    host.WatchSignals();
    ScriptedServer server;
    host.Run(server);
    // SIGUSR2 (continue) starts the server again, which on a running server lifts the pause.
    EXPECT_EQ(server.steps, "start,pause,start,stop,");
}

TEST(ServiceHost, StopOwnServiceFromTheMainLoop) {
    MainLoop loop;
    ServiceHost host(loop);
    host.WatchSignals();
    ScriptedServer server(&host);
    host.Run(server);
    EXPECT_EQ(server.steps, "start,stop,");
}

// End to end: the real program.
class ServiceProgram : public ::testing::Test {
  protected:
    ServiceProgram() {
        folder_ = fs::temp_directory_path() / ("cv_service_test_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    ~ServiceProgram() override {
        for (const pid_t pid : running_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(folder_);
    }

    pid_t Start(std::vector<std::string> args, const fs::path& output = "/dev/null") {
        args.insert(args.begin(), CV_SERVICE_BINARY);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0);
        running_.push_back(pid);
        return pid;
    }

    // The exit code, or -1 when the process did not end within the limit.
    int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        do {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(running_, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(2ms);
        } while (std::chrono::steady_clock::now() < until);
        return -1;
    }

    // The program opens its event-log file only after it holds the lock,
    // and it watches its signals before that.
    void WaitUntilRunning(const fs::path& eventLog) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(eventLog) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(fs::exists(eventLog));
    }

    std::vector<std::string> Switches(const char* eventLog) {
        return {"--base",        folder_.string(),
                "--runtime-dir", (folder_ / "run").string(),
                "--event-log",   (folder_ / eventLog).string()};
    }

    fs::path folder_;
    std::vector<pid_t> running_;
};

TEST_F(ServiceProgram, HelpListsTheSwitches) {
    const auto output = folder_ / "help.txt";
    EXPECT_EQ(WaitForExit(Start({"--help"}, output), 10s), 0);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    for (const char* word : {"--base DIR", "--runtime-dir DIR", "--event-log FILE", "--help",
                             "SIGTERM", "SIGUSR1", "SIGUSR2"}) {
        EXPECT_NE(text.str().find(word), std::string::npos) << word;
    }
    EXPECT_EQ(WaitForExit(Start({"--no-such-switch"}), 10s), 2);
}

TEST_F(ServiceProgram, SigtermEndsItWithinOneSecond) {
    const pid_t pid = Start(Switches("events1.jsonl"));
    WaitUntilRunning(folder_ / "events1.jsonl");

    // A second instance finds the lock taken and ends at once with 0.
    EXPECT_EQ(WaitForExit(Start(Switches("events2.jsonl")), 10s), 0);

    // Pause and continue leave it running.
    ::kill(pid, SIGUSR1);
    ::kill(pid, SIGUSR2);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(WaitForExit(pid, 1ms), -1);

    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 1s), 0);
}

}  // namespace
}  // namespace cv
