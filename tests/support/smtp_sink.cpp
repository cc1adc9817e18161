#include "support/smtp_sink.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace cv::test {

SmtpSink::SmtpSink(std::vector<std::string> options) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(CV_TEST_SUPPORT_DIR) + "/smtp_sink.py",
                                     folder_.Path().string()};
    argv.insert(argv.end(), options.begin(), options.end());
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const int failed = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    if (failed != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the SMTP sink");
    }
    // The first line tells the port; the script prints it once it listens.
    FILE* output = ::fdopen(out[0], "r");
    char line[64] = {};
    if (output == nullptr || std::fgets(line, sizeof line, output) == nullptr ||
        std::sscanf(line, "PORT %d", &port_) != 1) {
        if (output != nullptr) {
            std::fclose(output);
        }
        Stop();
        throw std::runtime_error("the SMTP sink did not start");
    }
    std::fclose(output);
}

std::vector<nlohmann::json> SmtpSink::WaitForMessages(std::size_t count,
                                                      std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        std::vector<nlohmann::json> messages = Messages();
        if (messages.size() >= count || std::chrono::steady_clock::now() >= end) {
            return messages;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<nlohmann::json> SmtpSink::Messages() const {
    std::vector<nlohmann::json> result;
    for (std::size_t n = 1;; ++n) {
        std::ifstream in(folder_ / (std::to_string(n) + ".json"));
        if (!in) {
            return result;
        }
        result.push_back(nlohmann::json::parse(in));
    }
}

std::vector<nlohmann::json> SmtpSink::SignInAttempts() const {
    std::vector<nlohmann::json> result;
    std::ifstream in(folder_ / "auth.jsonl");
    for (std::string line; std::getline(in, line);) {
        result.push_back(nlohmann::json::parse(line));
    }
    return result;
}

std::string SmtpSink::Raw(std::size_t n) const {
    return ReadTextFile(folder_ / (std::to_string(n) + ".eml"));
}

void SmtpSink::Stop() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }
}

}  // namespace cv::test
