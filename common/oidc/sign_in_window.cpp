/*
 * Opens a sign-in page in the user's browser and receives the provider's redirect on a small HTTP
 * listener bound to the loopback address. The listener must exist before the sign-in URL is built,
 * because its port, and with it RedirectUri, is known only after construction. Wait then serves
 * one connection at a time, rebuilds the full URL from the request line and lets ParseRedirect
 * judge it. The state text ties an answer to its sign-in: without a match the outcome stays None
 * and Wait goes on listening until its time is up.
 */
#include "common/oidc/sign_in_window.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "common/oidc/http_client.h"
#include "platform/exceptions.h"
#include "platform/text.h"

extern char** environ;

namespace cv {

namespace {

// The value of the first pair of that name (names without case); none when
// absent.
std::optional<std::string_view> FindParam(std::string_view params, std::string_view name) {
    // The result is a view into params and still encoded, so callers decode it. A name without "="
    // gives an empty value, which differs from none.
    while (!params.empty()) {
        const std::size_t amp = params.find('&');
        const std::string_view pair = params.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (SameText(pair.substr(0, eq), name)) {
            return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        }
        params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    }
    return std::nullopt;
}

void SendAll(int socket, std::string_view data) {
    while (!data.empty()) {
        // One call may take only part of the data, hence the loop. MSG_NOSIGNAL matters: a browser
        // that has already closed the connection would otherwise raise SIGPIPE, which by default
        // ends the process.
        const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Checked before each read of up to 1024 bytes, so a head can grow to 8191 + 1024 = 9215 bytes.
constexpr std::size_t kMaxRequestHead = 8192;

}  // namespace

bool SystemBrowser::Open(const std::string& url) {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // The URL goes as a single argument without a shell, so its "&" and other special characters
    // have no effect. The call blocks until xdg-open exits, and waitpid also keeps it from staying
    // behind as a zombie.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RedirectAnswer ParseRedirect(std::string_view url, std::string_view redirectUri,
                             std::string_view state) {
    RedirectAnswer answer;
    if (redirectUri.empty() || !url.starts_with(redirectUri)) {
        return answer;
    }
    const std::size_t query = url.find('?');
    const std::size_t hash = url.find('#');
    std::size_t start = 0;
    if (query != std::string_view::npos || hash != std::string_view::npos) {
        // Providers answer in the query or in the fragment. Reading starts after the later of the
        // two marks, so with "?x=1#code=c" only "code=c" is searched.
        start = std::max(query == std::string_view::npos ? 0 : query + 1,
                         hash == std::string_view::npos ? 0 : hash + 1);
    }
    const std::string_view params = url.substr(start);
    const auto sentState = FindParam(params, "state");
    // Nothing is taken from an answer before its state matches. An empty expected state is refused
    // too, since a bare "state=" would equal it.
    if (!sentState || FormDecode(*sentState) != state || state.empty()) {
        return answer;
    }
    if (const auto issuer = FindParam(params, "iss")) {
        answer.issuer = FormDecode(*issuer);
    }
    // An error wins over a code in the same answer. The names are tried from the most descriptive
    // text down to the bare error code.
    if (const auto error = FindParam(params, "error"); error && !error->empty()) {
        answer.outcome = RedirectAnswer::Outcome::Error;
        for (const char* name : {"error_description", "message", "error"}) {
            if (const auto text = FindParam(params, name); text && !text->empty()) {
                answer.error = FormDecode(*text);
                break;
            }
        }
        return answer;
    }
    if (const auto code = FindParam(params, "code"); code && !code->empty()) {
        answer.outcome = RedirectAnswer::Outcome::Code;
        answer.code = FormDecode(*code);
    }
    if (const auto idToken = FindParam(params, "id_token"); idToken && !idToken->empty()) {
        const std::string decoded = FormDecode(*idToken);
        answer.idToken.assign(decoded.begin(), decoded.end());
        // When a code came as well, the outcome stays Code and the token is merely carried along.
        if (answer.outcome == RedirectAnswer::Outcome::None) {
            answer.outcome = RedirectAnswer::Outcome::IdToken;
        }
    }
    const auto consent = FindParam(params, "admin_consent");
    const auto tenant = FindParam(params, "tenant");
    if (answer.outcome == RedirectAnswer::Outcome::None && consent &&
        SameText(FormDecode(*consent), "true") && tenant && !tenant->empty()) {
        answer.outcome = RedirectAnswer::Outcome::Consent;
        answer.tenant = FormDecode(*tenant);
    }
    return answer;
}

LoopbackRedirectListener::LoopbackRedirectListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still 0, so bind lets the system pick a free one and getsockname
    // reads it back.
    if (socket_ < 0 ||
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, 8) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run for a constructor that throws, so the socket is closed here.
        if (socket_ >= 0) {
            ::close(socket_);
        }
        throw Exception("The sign-in cannot listen on the loopback address.");
    }
    port_ = ntohs(address.sin_port);
}

LoopbackRedirectListener::~LoopbackRedirectListener() {
    ::close(socket_);
}

std::string LoopbackRedirectListener::RedirectUri() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::optional<RedirectAnswer> LoopbackRedirectListener::Wait(std::string_view state,
                                                             std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole wait; unrelated requests do not extend it.
    const auto end = Clock::now() + timeout;
    const std::string redirect = RedirectUri();
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd waiting{socket_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        // The request head, read within what is left of the time.
        std::string head;
        char buffer[1024];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
            pollfd reading{client, POLLIN, 0};
            const auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (rest.count() <= 0 || ::poll(&reading, 1, static_cast<int>(rest.count())) <= 0) {
                break;
            }
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            head.append(buffer, static_cast<std::size_t>(got));
        }
        RedirectAnswer answer;
        if (head.starts_with("GET ")) {
            const std::size_t blank = head.find(' ', 4);
            // "GET /?code=a HTTP/1.1" has its second blank at 12, so 8 characters from position 4
            // give "/?code=a". Without a second blank the target is empty and is not parsed.
            const std::string target = head.substr(4, blank == std::string::npos ? 0 : blank - 4);
            if (target.starts_with("/")) {
                answer = ParseRedirect(redirect + target.substr(1), redirect, state);
            }
        }
        const bool done = answer.outcome != RedirectAnswer::Outcome::None;
        const std::string page = done
                                     ? "<!DOCTYPE html><html><body><p>The sign-in is complete. "
                                       "You may close this window.</p></body></html>"
                                     : "<!DOCTYPE html><html><body><p>Not found.</p></body></html>";
        SendAll(client, std::string(done ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                            "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: "
                            "no-store\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(page.size()) + "\r\n\r\n" + page);
        ::close(client);
        // Other requests, such as the browser's for an icon, got the 404 page, and the loop waits
        // for the next connection.
        if (done) {
            return answer;
        }
    }
}

}  // namespace cv
