// Holds as many signed-in connections to the server program as the
// descriptor limit allows (TLS 1.3, the key exchange, a sign-in each), checks
// that every one still answers a query, and reports the server's memory per
// connection (its RSS growth over the count held), then what the process
// keeps once they have closed, at once and a minute later. In the same run
// nginx holds as many idle TLS 1.3 connections, made by the same client on the
// same certificate; its figure is the growth of its workers' RSS over the
// count. The comparisons are printed at the end as
// "metric: ours X, peer Y, ratio Z".
//
// bench_connection_hold [connections [rounds]]  (default: the descriptor
// limit less a hundred for the programs' own files, one round; later rounds
// open and close the connections again, and their line tells whether what
// the process keeps grows with them)

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/builtin_keys.h"
#include "common/wire/request_codes.h"
#include "platform/stream.h"

namespace cv {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPassword = "hold password";
constexpr int kOpeningThreads = 8;
constexpr std::size_t kFirstMeasure = 5000;
// Descriptors the programs keep for their own files, listeners and pipes.
constexpr std::size_t kOwnDescriptors = 100;
constexpr auto kSettle = 2s;
constexpr auto kAfterClose = 60s;
// No single read or write of a held connection may take longer.
constexpr int kSocketTimeoutSeconds = 60;

// One context for every held client; the clients keep no record buffers
// while idle either, so that the benchmark's own memory stays small.
SSL_CTX* ClientTls() {
    static SSL_CTX* const context = [] {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(made, TLS1_3_VERSION);
        SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_mode(made, SSL_MODE_RELEASE_BUFFERS);
        return made;
    }();
    return context;
}

// A blocking TLS 1.3 client of the frame protocol that costs one descriptor
// and no event loop, so that the benchmark itself reaches the limit.
class HeldClient {
  public:
    explicit HeldClient(std::uint16_t port)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) {
            throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
        }
        const timeval limit{kSocketTimeoutSeconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd_);
            throw std::runtime_error("connect: " + reason);
        }
        tls_ = SSL_new(ClientTls());
        if (tls_ == nullptr || SSL_set_fd(tls_, fd_) != 1 || SSL_connect(tls_) != 1) {
            SSL_free(tls_);
            ::close(fd_);
            throw std::runtime_error("TLS handshake failed");
        }
    }
    ~HeldClient() {
        SSL_shutdown(tls_);
        SSL_free(tls_);
        ::close(fd_);
    }
    HeldClient(const HeldClient&) = delete;
    HeldClient& operator=(const HeldClient&) = delete;

    TKey256& Key() noexcept { return key_; }

    TCSDataPacket Request(std::uint32_t code, std::string_view text, std::string_view data = {},
                          std::string_view data2 = {}) {
        MemoryStream out;
        test::RequestPacket(code, text, data, data2).SaveToStream(out, key_, 0);
        const auto bytes = out.Bytes();
        std::size_t written = 0;
        if (SSL_write_ex(tls_, bytes.data(), bytes.size(), &written) != 1) {
            throw std::runtime_error("the request could not be sent");
        }
        std::array<std::uint8_t, 8> header{};
        ReadExactly(header.data(), header.size());
        SecureBytes rest(CheckFrameHeader(header, kConsoleFrameLimits) - 8);
        ReadExactly(rest.data(), rest.size());
        MemoryStream body{std::span<const std::uint8_t>(rest)};
        TCSDataPacket reply;
        reply.LoadFromStream(body, key_);
        return reply;
    }

  private:
    void ReadExactly(std::uint8_t* into, std::size_t size) {
        while (size > 0) {
            std::size_t read = 0;
            if (SSL_read_ex(tls_, into, size, &read) != 1) {
                throw std::runtime_error("no reply");
            }
            into += read;
            size -= read;
        }
    }

    int fd_;
    SSL* tls_ = nullptr;
    TKey256 key_ = BuiltinKey();
};

std::string AdminName(std::size_t index) {
    return "hold" + std::to_string(index);
}

// The server program with one server administrator per connection, as a
// second session of one account from the same address replaces the first.
class HoldServer {
  public:
    explicit HoldServer(std::size_t accounts) : port_(bench::FreePort()) {
        const auto base = bench::ServerProgramBase(
            "hold", port_,
            "DisconnectMode=2\nPreSignInLimitPerAddress=100000\nPreSignInLimit=100000\n");
        TCRVServerSettingsStorage storage;
        for (std::size_t i = 0; i < accounts; ++i) {
            TCRVUserObject& user = storage.Users().Add();
            user.SetName(AdminName(i));
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
            user.SetServerRoles(srServerAdmin);
        }
        storage.SaveToFile(base / "Data" / "crv_srv.cfg");
        bench::StartServerProgram(child_, CV_SERVICE_BINARY, base, port_, 60s);
    }
    std::uint16_t Port() const noexcept { return port_; }
    pid_t Pid() const noexcept { return child_->Pid(); }

  private:
    std::uint16_t port_;
    std::optional<bench::Child> child_;
};

// nginx with 8 workers on the same certificate, TLS 1.3 only; a connection
// that sends no request stays open for ten minutes.
class NginxPeer {
  public:
    explicit NginxPeer(std::size_t connections) : port_(bench::FreePort()) {
        const auto& certs = test::SharedCertificates();
        prefix_ = certs.root / ("nginx" + std::to_string(port_));
        std::filesystem::create_directories(prefix_ / "logs");
        std::ofstream(prefix_ / "nginx.conf")
            << "daemon off;\nworker_processes 8;\nworker_rlimit_nofile " << connections + 1000
            << ";\npid " << (prefix_ / "nginx.pid").string() << ";\nerror_log "
            << (prefix_ / "logs" / "error.log").string() << ";\nevents { worker_connections "
            << connections + 1000 << "; }\nhttp {\n  access_log off;\n"
            << "  client_body_temp_path " << (prefix_ / "body").string() << ";\n"
            << "  proxy_temp_path " << (prefix_ / "proxy").string() << ";\n"
            << "  fastcgi_temp_path " << (prefix_ / "fastcgi").string() << ";\n"
            << "  uwsgi_temp_path " << (prefix_ / "uwsgi").string() << ";\n"
            << "  scgi_temp_path " << (prefix_ / "scgi").string() << ";\n"
            << "  client_header_timeout 600s;\n  keepalive_timeout 600s;\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
            << "    ssl_certificate " << certs.ServerCert().string() << ";\n"
            << "    ssl_certificate_key " << certs.ServerKey().string() << ";\n"
            << "    ssl_protocols TLSv1.3;\n    location / { return 204; }\n  }\n}\n";
        child_.emplace(std::vector<std::string>{NginxBinary(), "-p", prefix_.string(), "-e",
                                                (prefix_ / "logs" / "error.log").string(), "-c",
                                                (prefix_ / "nginx.conf").string()});
        if (!bench::WaitForListener(port_, 10s)) {
            throw std::runtime_error("nginx does not listen");
        }
        // The workers start before the listener answers; give them a moment.
        std::this_thread::sleep_for(500ms);
    }
    std::uint16_t Port() const noexcept { return port_; }
    pid_t Pid() const noexcept { return child_->Pid(); }

  private:
    static std::string NginxBinary() {
        for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
            if (::access(candidate, X_OK) == 0) {
                return candidate;
            }
        }
        throw std::runtime_error(
            "nginx is not installed (apt-get install nginx-light; bench/rest_icons_peer.sh "
            "installs it too)");
    }

    std::uint16_t port_;
    std::filesystem::path prefix_;
    std::optional<bench::Child> child_;
};

// Resident memory of a process in KiB, from /proc/<pid>/statm.
long ResidentKiB(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The summed resident memory of a process's children (nginx's workers).
long ChildrenResidentKiB(pid_t parent) {
    long sum = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(file, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // After the command: the state, then the parent's ID.
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) {
            sum += ResidentKiB(pid);
        }
    }
    ::closedir(proc);
    return sum;
}

using Clients = std::vector<std::unique_ptr<HeldClient>>;

// Opens connections [from, to) on several threads; makeOne opens the one
// with the given index. Raises when any cannot be opened.
void OpenRange(Clients& clients, std::size_t from, std::size_t to,
               const std::function<std::unique_ptr<HeldClient>(std::size_t)>& makeOne) {
    clients.resize(to);
    std::atomic<std::size_t> next{from};
    std::atomic<std::size_t> failures{0};
    std::string firstFailure;
    std::mutex failureLock;
    std::vector<std::thread> threads;
    for (int t = 0; t < kOpeningThreads; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < to && failures == 0; i = next++) {
                try {
                    clients[i] = makeOne(i);
                } catch (const std::exception& e) {
                    const std::lock_guard lock(failureLock);
                    if (failures++ == 0) {
                        firstFailure = "connection " + std::to_string(i) + ": " + e.what();
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    if (failures != 0) {
        throw std::runtime_error(firstFailure);
    }
}

std::unique_ptr<HeldClient> SignedIn(std::uint16_t port, std::size_t index) {
    auto client = std::make_unique<HeldClient>(port);
    test::ExchangeKeys(*client);
    const TCSDataPacket reply =
        client->Request(rqLoginServerManager, R"({"version":"18.0.1","platform":"bench"})",
                        AdminName(index), kPassword);
    if (reply.dwResult != rcOK) {
        throw std::runtime_error("sign-in refused: " + reply.GetText());
    }
    return client;
}

// Every held connection answers a server query; raises on the first that
// does not.
void CheckAllAnswer(Clients& clients) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> silent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kOpeningThreads; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < clients.size(); i = next++) {
                try {
                    if (clients[i]->Request(rqServerQuery, "").dwResult != rcOK) {
                        ++silent;
                    }
                } catch (const std::exception&) {
                    ++silent;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    if (silent != 0) {
        throw std::runtime_error(std::to_string(silent) + " of " + std::to_string(clients.size()) +
                                 " held connections did not answer");
    }
}

double KBPerConnection(long beforeKiB, long afterKiB, std::size_t count) {
    return static_cast<double>(afterKiB - beforeKiB) * 1024.0 / 1000.0 / static_cast<double>(count);
}

// The server's RSS at once and a minute after the connections of a round
// closed; returns the second.
long ReportAfterClose(pid_t server, int round) {
    std::this_thread::sleep_for(kSettle);
    const long closed = ResidentKiB(server);
    std::printf("ours, round %d: RSS %.1f MB %lld s after the connections closed\n", round,
                closed / 1024.0, static_cast<long long>(kSettle.count()));
    std::fflush(stdout);
    std::this_thread::sleep_for(kAfterClose);
    const long later = ResidentKiB(server);
    std::printf("ours, round %d: RSS %.1f MB %lld s after the connections closed\n", round,
                later / 1024.0, static_cast<long long>((kSettle + kAfterClose).count()));
    std::fflush(stdout);
    return later;
}

std::size_t ConnectionTarget(int argc, char** argv) {
    if (argc > 1) {
        return static_cast<std::size_t>(std::stoul(argv[1]));
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<std::size_t>(limit.rlim_cur) - kOwnDescriptors;
}

int Run(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    bench::RaiseFileLimit();
    const std::size_t target = ConnectionTarget(argc, argv);
    const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 1;
    const std::size_t first = std::min(kFirstMeasure, target);
    std::printf("holding %zu connections (first measure at %zu)\n", target, first);

    // Ours.
    double oursFirst = 0;
    double oursAll = 0;
    double oursAnswered = 0;
    long oursBaseline = 0;
    long oursMinuteLater = 0;
    {
        HoldServer server(target);
        // The threads' first allocations and the first handshake's tables
        // are not what a connection costs.
        {
            Clients warm;
            OpenRange(warm, 0, 64, [&](std::size_t i) { return SignedIn(server.Port(), i); });
        }
        std::this_thread::sleep_for(kSettle);
        oursBaseline = ResidentKiB(server.Pid());
        Clients clients;
        const auto start = std::chrono::steady_clock::now();
        OpenRange(clients, 0, first, [&](std::size_t i) { return SignedIn(server.Port(), i); });
        std::this_thread::sleep_for(kSettle);
        oursFirst = KBPerConnection(oursBaseline, ResidentKiB(server.Pid()), first);
        OpenRange(clients, first, target,
                  [&](std::size_t i) { return SignedIn(server.Port(), i); });
        const double opening =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(kSettle);
        oursAll = KBPerConnection(oursBaseline, ResidentKiB(server.Pid()), target);
        CheckAllAnswer(clients);
        std::this_thread::sleep_for(kSettle);
        oursAnswered = KBPerConnection(oursBaseline, ResidentKiB(server.Pid()), target);
        std::printf(
            "ours: %zu signed in in %.1f s, every one answered; RSS before %.1f MB, KB per "
            "connection: %.1f at %zu, %.1f at %zu, %.1f after the queries\n",
            target, opening, oursBaseline / 1024.0, oursFirst, first, oursAll, target,
            oursAnswered);
        clients.clear();
        oursMinuteLater = ReportAfterClose(server.Pid(), 1);
        // Later rounds show whether what the process keeps grows with them.
        for (int round = 2; round <= rounds; ++round) {
            OpenRange(clients, 0, target,
                      [&](std::size_t i) { return SignedIn(server.Port(), i); });
            CheckAllAnswer(clients);
            clients.clear();
            // The server closes its ends before the next round needs them.
            std::this_thread::sleep_for(kSettle);
        }
        if (rounds > 1) {
            oursMinuteLater = ReportAfterClose(server.Pid(), rounds);
        }
    }

    // The peer, on as many connections.
    double peer = 0;
    {
        NginxPeer nginx(target);
        {
            Clients warm;
            OpenRange(warm, 0, 64,
                      [&](std::size_t) { return std::make_unique<HeldClient>(nginx.Port()); });
        }
        std::this_thread::sleep_for(kSettle);
        const long before = ChildrenResidentKiB(nginx.Pid());
        Clients clients;
        OpenRange(clients, 0, target,
                  [&](std::size_t) { return std::make_unique<HeldClient>(nginx.Port()); });
        std::this_thread::sleep_for(kSettle);
        peer = KBPerConnection(before, ChildrenResidentKiB(nginx.Pid()), target);
        std::printf(
            "peer: nginx workers' RSS before %.1f MB, KB per idle TLS 1.3 connection %.1f\n",
            before / 1024.0, peer);
    }

    const std::string held = std::to_string(target);
    if (first < target) {
        bench::AddRow("KB per idle signed-in connection, " + std::to_string(first) +
                          " held (peer: nginx idle TLS 1.3 connection) [goal ratio <= 1.7]",
                      oursFirst, peer);
    }
    bench::AddRow("KB per idle signed-in connection, " + held +
                      " held (peer: nginx idle TLS 1.3 connection) [goal ratio <= 1.7]",
                  oursAll, peer);
    bench::AddRow("KB per signed-in connection after each answered a query, " + held +
                      " held (peer: nginx idle TLS 1.3 connection)",
                  oursAnswered, peer);
    bench::AddRow("server RSS MB a minute after " + held + " connections closed, round " +
                      std::to_string(rounds) + " (peer: RSS before they opened)",
                  oursMinuteLater / 1024.0, oursBaseline / 1024.0);
    bench::PrintRows();
    return 0;
}

}  // namespace
}  // namespace cv

int main(int argc, char** argv) {
    try {
        return cv::Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_connection_hold: %s\n", e.what());
        return 1;
    }
}
