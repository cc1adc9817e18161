#pragma once
// Clients for tests of HTTPS servers: outside tools (curl, openssl s_client)
// run without a shell, and a raw TLS socket that sends bytes as they are.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/required_tool.h"

namespace cv::test {

// How long a live test waits for one reply of a peer: long enough for three
// sanitized test programs sharing a loaded two-core machine, where a reply
// that takes a second alone may take tens of seconds. A test that passes
// never waits it out; only a peer that stopped answering does.
inline constexpr std::chrono::seconds kReplyLimit{120};
// The same limit for curl's --max-time.
inline const std::string kCurlMaxTime = std::to_string(kReplyLimit.count());

struct ToolResult {
    int exitCode = -1;  // -1: it did not end within its time
    std::string output;
};

inline bool HaveTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return false;
}

// Runs the program with no input; its standard output (and, when asked,
// its errors) are collected. Killed when it outlives the limit. Spawned
// rather than forked: between a fork and the exec, the child of a process
// whose other threads serve requests could wait forever on a lock (of the
// allocator, say) that one of those threads held when it was copied.
inline ToolResult RunTool(const std::vector<std::string>& args, bool withErrors = false,
                          std::chrono::milliseconds limit = kReplyLimit +
                                                            std::chrono::seconds(30)) {
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    if (withErrors) {
        ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Nothing else reaches it, the server's sockets least of all.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ToolResult failed;
        failed.exitCode = 127;
        return failed;
    }
    ::close(pipeFds[1]);
    ToolResult result;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd wait{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

// One HTTP answer read off the wire.
struct RawAnswer {
    std::string head;  // status line and headers
    std::string body;
    bool closed = false;  // the server closed the connection after it

    int Status() const { return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0; }
};

// Speaks TLS to the server with a socket of its own and writes bytes as they
// are, so requests curl would tidy up reach the server unchanged.
class RawClient {
  public:
    // A source address other than loopback's own (127.0.0.2, ...) makes the
    // server see another peer.
    explicit RawClient(std::uint16_t port, std::string_view sourceAddress = {})
        : context_(boost::asio::ssl::context::tls_client), stream_(io_, context_) {
        context_.set_verify_mode(boost::asio::ssl::verify_none);
        auto& socket = stream_.lowest_layer();
        if (!sourceAddress.empty()) {
            socket.open(boost::asio::ip::tcp::v4());
            socket.bind({boost::asio::ip::make_address_v4(sourceAddress), 0});
        }
        socket.connect({boost::asio::ip::address_v4::loopback(), port});
        stream_.handshake(boost::asio::ssl::stream_base::client);
    }

    void Send(std::string_view bytes) {
        boost::system::error_code ec;
        boost::asio::write(stream_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    }

    // Reads one answer (by its Content-Length), then whether the server
    // closed; bounded by the socket's own end.
    RawAnswer Receive() {
        RawAnswer answer;
        boost::system::error_code ec;
        while (buffer_.find("\r\n\r\n") == std::string::npos && Fill(ec)) {
        }
        const auto end = buffer_.find("\r\n\r\n");
        if (end == std::string::npos) {
            answer.closed = true;
            return answer;
        }
        answer.head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        std::size_t length = 0;
        if (const auto at = Lower(answer.head).find("content-length:"); at != std::string::npos) {
            length = std::stoul(answer.head.substr(at + 15));
        }
        while (buffer_.size() < length && Fill(ec)) {
        }
        answer.body = buffer_.substr(0, std::min(length, buffer_.size()));
        buffer_.erase(0, answer.body.size());
        answer.closed = Lower(answer.head).find("connection: close") != std::string::npos;
        return answer;
    }

    // Whether the server ends the connection (reading until it does).
    bool ClosedByServer() {
        boost::system::error_code ec;
        while (Fill(ec)) {
        }
        return true;
    }

    // Whether the server ends the connection within the time; what it sends
    // before is left unread.
    bool ClosedWithin(std::chrono::milliseconds limit) {
        pollfd wait{stream_.lowest_layer().native_handle(), POLLRDHUP, 0};
        return ::poll(&wait, 1, static_cast<int>(limit.count())) == 1 &&
               (wait.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

  private:
    static std::string Lower(std::string text) {
        for (char& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    }
    bool Fill(boost::system::error_code& ec) {
        char chunk[4096];
        const std::size_t got = stream_.read_some(boost::asio::buffer(chunk), ec);
        buffer_.append(chunk, got);
        return !ec && got > 0;
    }

    boost::asio::io_context io_;
    boost::asio::ssl::context context_;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
    std::string buffer_;
};

}  // namespace cv::test

// Ends the test (a failure where CI is set) when a tool is missing.
#define CV_REQUIRE_TOOL(name)                                         \
    do {                                                              \
        if (!::cv::test::HaveTool(name)) {                            \
            CV_TOOL_MISSING(std::string(name) + " is not installed"); \
        }                                                             \
    } while (false)
