#include "support/webauthn_browser.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace cv::test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kDriver = CV_TEST_SUPPORT_DIR "/webauthn_browser.py";
// Browser start and one ceremony each stay far below this, even under ASan
// on loaded cores.
constexpr auto kLineLimit = std::chrono::seconds(90);

bool OnPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

}  // namespace

bool WebAuthnBrowser::Available() {
    return (OnPath("chromium") || OnPath("chromium-browser")) &&
           std::system("/usr/bin/python3 -c 'import websocket' >/dev/null 2>&1") == 0;
}

WebAuthnBrowser::WebAuthnBrowser(std::string rpId) : rpId_(std::move(rpId)) {
    std::array<int, 2> input{};
    std::array<int, 2> output{};
    if (::pipe(input.data()) != 0 || ::pipe(output.data()) != 0) {
        throw std::runtime_error("no pipes for the browser driver");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    for (const int fd : {input[0], input[1], output[0], output[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<std::string> args = {kPython, kDriver, rpId_};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    toDriver_ = input[1];
    fromDriver_ = output[0];
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start the browser driver");
    }
    const std::string first = ReadLine();
    if (first != "ready") {
        throw std::runtime_error("the browser did not start: " + first);
    }
}

WebAuthnBrowser::~WebAuthnBrowser() {
    if (toDriver_ >= 0) {
        ::close(toDriver_);  // end of input: the driver ends the browser and leaves
    }
    if (pid_ > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(20000);
        }
    }
    if (fromDriver_ >= 0) {
        ::close(fromDriver_);
    }
}

std::string WebAuthnBrowser::ReadLine() {
    const auto until = std::chrono::steady_clock::now() + kLineLimit;
    for (;;) {
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("the browser driver did not answer in time");
        }
        pollfd fd{fromDriver_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        std::array<char, 4096> buffer{};
        const ssize_t n = ::read(fromDriver_, buffer.data(), buffer.size());
        if (n <= 0) {
            throw std::runtime_error("the browser driver ended: " + pending_);
        }
        pending_.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

std::string WebAuthnBrowser::Ceremony(std::string_view op, std::string_view options,
                                      std::string_view host) {
    nlohmann::json request = {{"op", op}, {"options", nlohmann::json::parse(options)}};
    if (!host.empty()) {
        request["host"] = host;
    }
    const std::string line = request.dump() + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
        const ssize_t n = ::write(toDriver_, line.data() + sent, line.size() - sent);
        if (n <= 0) {
            throw std::runtime_error("the browser driver does not listen");
        }
        sent += static_cast<std::size_t>(n);
    }
    const nlohmann::json answer = nlohmann::json::parse(ReadLine());
    if (!answer.at("ok").get<bool>()) {
        throw std::runtime_error(answer.at("error").get<std::string>());
    }
    return answer.at("response").dump();
}

std::string WebAuthnBrowser::Create(std::string_view options, std::string_view host) {
    return Ceremony("create", options, host);
}

std::string WebAuthnBrowser::Get(std::string_view options, std::string_view host) {
    return Ceremony("get", options, host);
}

}  // namespace cv::test
