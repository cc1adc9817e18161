/*
 * Runs a helper program as a child process and exchanges lines with it over two pipes. The
 * constructor creates the pipes, makes them the child's standard input and output, and keeps the
 * opposite ends. ReadLine gathers arriving bytes in pending_ and hands out one line per call;
 * ReadPort builds on it. Stop closes the input, waits for the child and then closes the output;
 * the constructor also uses it after a failed start.
 */
#include "support/script_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace cv::test {

namespace {

// True when the child ended within the limit (and is reaped).
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        // Zero means still running; -1, as when no such child is left to reap, ends the wait too.
        if (::waitpid(pid, &status, WNOHANG) != 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

}  // namespace

ScriptProcess::ScriptProcess(std::vector<std::string> argv) {
    std::array<int, 2> input{};
    std::array<int, 2> output{};
    // Close-on-exec, so that programs a test starts later do not hold the
    // script's input open.
    if (::pipe2(input.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipes for " + argv.at(0));
    }
    if (::pipe2(output.data(), O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error("no pipes for " + argv.at(0));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies dup2 makes lose the close-on-exec flag, so they survive the exec while the
    // original descriptors close.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const int failed = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    toChild_ = input[1];
    fromChild_ = output[0];
    if (failed != 0) {
        // A failed spawn leaves the pid unspecified, so Stop must not wait for it or signal it. No
        // destructor runs after a throwing constructor, hence the call here to close the pipes.
        pid_ = -1;
        Stop();
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

std::string ScriptProcess::ReadLine(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Searched before the time check, so a buffered line is returned even with a limit of 0.
        // If one read brings "a\nb\n", this call returns "a" and the next one "b".
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("the script did not answer in time");
        }
        pollfd fd{fromChild_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the remaining time is worked
        // out anew.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        std::array<char, 4096> buffer{};
        const ssize_t n = ::read(fromChild_, buffer.data(), buffer.size());
        if (n <= 0) {
            throw std::runtime_error("the script ended: " + pending_);
        }
        pending_.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

int ScriptProcess::ReadPort(std::chrono::milliseconds limit) {
    const std::string line = ReadLine(limit);
    int port = 0;
    if (std::sscanf(line.c_str(), "PORT %d", &port) != 1 || port <= 0) {
        throw std::runtime_error("the script told no port: " + line);
    }
    return port;
}

void ScriptProcess::WriteLine(std::string_view line) {
    std::string text(line);
    text += '\n';
    // A pipe may take only part of the text: if 4 of 10 bytes went, the next write starts at
    // offset 4.
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = ::write(toChild_, text.data() + sent, text.size() - sent);
        if (n <= 0) {
            throw std::runtime_error("the script does not listen");
        }
        sent += static_cast<std::size_t>(n);
    }
}

void ScriptProcess::Stop(std::chrono::milliseconds grace) noexcept {
    if (toChild_ >= 0) {
        ::close(toChild_);
        toChild_ = -1;
    }
    if (pid_ > 0) {
        if (!EndsWithin(pid_, grace)) {
            ::kill(pid_, SIGTERM);
            if (!EndsWithin(pid_, std::chrono::seconds(5))) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        // A reaped pid can be reused by the system; forgetting it makes a second Stop harmless.
        pid_ = -1;
    }
    if (fromChild_ >= 0) {
        ::close(fromChild_);
        fromChild_ = -1;
    }
}

}  // namespace cv::test
