#pragma once
// End to end: starts the real server program on a base folder of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/spawn_program.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"

namespace cv {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder with everything in it, over what the target already holds.
inline constexpr auto kCopyFolder =
    fs::copy_options::recursive | fs::copy_options::overwrite_existing;

// End to end: the real program.
class ServiceProgram : public ::testing::Test {
  protected:
    ServiceProgram() {
        folder_ = fs::temp_directory_path() / ("cv_service_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    ~ServiceProgram() override {
        for (const pid_t pid : running_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(folder_);
    }

    pid_t Start(std::vector<std::string> args, const fs::path& output = "/dev/null",
                const fs::path& errors = "/dev/null") {
        return StartProgram(CV_SERVICE_BINARY, std::move(args), output, errors);
    }
    // Either host program (cv_service or cv_server).
    pid_t StartProgram(const char* binary, std::vector<std::string> args,
                       const fs::path& output = "/dev/null", const fs::path& errors = "/dev/null") {
        // A new vector rather than an insert at the front: g++ 12 at -O2 sees
        // a null pointer in the moved strings of the inlined insert.
        std::vector<std::string> command;
        command.reserve(args.size() + 1);
        command.emplace_back(binary);
        std::move(args.begin(), args.end(), std::back_inserter(command));
        const pid_t pid = test::SpawnProgram(std::move(command), output, errors);
        running_.push_back(pid);
        return pid;
    }

    // Whether the process is still running now; it does not wait.
    bool StillRunning(pid_t pid) { return WaitForExit(pid, std::chrono::milliseconds(0)) == -1; }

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

    // A port for the program, held for this test process alone.
    static std::uint16_t FreePort() { return test::ReservedPort(); }

    // The base folder gets the shared test certificates and a free port, so
    // the program neither makes keys nor competes for the default port; more
    // lines of the settings file's section "Settings" may be given.
    void PrepareBase(std::string_view extraSettings = {}) {
        if (port_ != 0) {
            return;
        }
        port_ = FreePort();
        do {
            restPort_ = FreePort();
        } while (restPort_ == port_);
        const auto& certs = test::SharedCertificates();
        fs::copy(certs.cert, folder_ / "Cert", kCopyFolder);
        fs::copy(certs.ca, folder_ / "CA", kCopyFolder);
        std::ofstream(folder_ / "rozazava.ini")
            << "[Settings]\nPortNumber=" << port_ << "\nPortSrvMan=" << port_ << "\nIPv=1\n"
            << "PortREST=" << restPort_ << "\n"
            << extraSettings;
    }

    // The event-log file's text once it holds the text, or all of it at the limit.
    std::string WaitForEvent(const fs::path& eventLog, std::string_view text,
                             std::chrono::milliseconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::string content;
        do {
            std::ifstream in(eventLog);
            std::stringstream all;
            all << in.rdbuf();
            content = all.str();
            if (content.find(text) != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < until);
        return content;
    }

    // How often the event log holds the text now.
    std::size_t CountEvents(std::string_view text, const char* eventLog = "events.jsonl") {
        const std::string all = test::ReadTextFile(folder_ / eventLog);
        std::size_t count = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
            ++count;
        }
        return count;
    }
    // Waits until the event log holds the text at least n times.
    bool WaitForEvents(std::string_view text, std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (CountEvents(text) < n) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Starts the program and waits for its start line (key generation may
    // take long under the sanitizers).
    void StartAndWait(const char* eventLog = "events.jsonl",
                      std::chrono::milliseconds limit = 60s) {
        Start(Switches(eventLog));
        // With two ports the line names both, the client port first.
        const std::string started = "Server is started on port " + std::to_string(port_);
        const std::string events = WaitForEvent(folder_ / eventLog, started, limit);
        ASSERT_NE(events.find(started), std::string::npos)
            << "event log: " << events.substr(events.size() > 4000 ? events.size() - 4000 : 0);
    }

    std::vector<std::string> Switches(const char* eventLog) {
        PrepareBase();
        return {"--base",        folder_.string(),
                "--runtime-dir", (folder_ / "run").string(),
                "--event-log",   (folder_ / eventLog).string()};
    }

    fs::path folder_;
    std::uint16_t port_ = 0;
    std::uint16_t restPort_ = 0;
    std::vector<pid_t> running_;
};

}  // namespace cv
