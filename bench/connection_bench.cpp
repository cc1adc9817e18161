// Connection set-up (TLS 1.3 and the transport key exchange) and request
// round trips against the listener, with the TLS handshake rate of the
// openssl tools on the same certificate as a reference, and the memory an
// idle connection costs the server program.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "common/model/ecdh.h"
#include "common/passfile/request_codes.h"
#include "platform/event_log.h"
#include "server/core/dispatcher.h"
#include "server/core/server_log.h"
#include "server/core/tcp_server.h"
#include "server/core/text_store.h"
#include "server/core/tls_setup.h"
#include "support/test_certificates.h"
#include "support/test_client.h"

extern char** environ;

namespace cv {
namespace {

using namespace std::chrono_literals;

struct InProcessServer {
    MemoryEventLog events;
    ServerLog log{events, std::filesystem::temp_directory_path()};
    TextStore texts;
    HandshakeDispatcher dispatcher{texts, nullptr, [] { return std::string("{}"); }};
    std::unique_ptr<TcpServer> server;
    std::uint16_t port = 0;

    InProcessServer() {
        const auto& certs = test::SharedCertificates();
        TcpServerOptions options;
        options.loopbackOnly = true;
        server = std::make_unique<TcpServer>(
            MakeServerTlsContext({certs.ServerCert(), certs.ServerKey()}, {}), dispatcher, options,
            nullptr, nullptr);
        server->Start({{false, 0}});
        port = server->LocalPorts().at(0);
    }
};

InProcessServer& Server() {
    static InProcessServer server;
    return server;
}

void RaiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void BM_ConnectionSetup(benchmark::State& state) {
    auto& server = Server();
    for (auto _ : state) {
        test::TestClient client(server.port);
        const TCSDataPacket negotiated = client.Request(rqNegotiateTransport, "2");
        TECDH mine;
        mine.Initialize();
        mine.SetPeerKey(negotiated.GetDataText());
        benchmark::DoNotOptimize(mine.GetCommonSecret());
        if (client.Request(rqExchangeKey, "", mine.GetPublicKey()).GetText() != "OK") {
            state.SkipWithError("key exchange failed");
        }
    }
    state.counters["connections/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConnectionSetup)->UseRealTime()->MinTime(3);

// Each iteration sends one server query on each of n connections, then reads
// every answer.
void BM_RoundTrips(benchmark::State& state) {
    RaiseFileLimit();
    auto& server = Server();
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::unique_ptr<test::TestClient>> clients;
    for (std::size_t i = 0; i < n; ++i) {
        clients.push_back(std::make_unique<test::TestClient>(server.port));
    }
    TCSDataPacket query;
    query.dwRequestType = rqServerQuery;
    for (auto _ : state) {
        for (auto& client : clients) {
            client->Send(query);
        }
        for (auto& client : clients) {
            if (!client->Receive()) {
                state.SkipWithError("no answer");
                return;
            }
        }
    }
    state.counters["round trips/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoundTrips)->Arg(1)->Arg(64)->Arg(1000)->UseRealTime()->MinTime(3);

std::string RunCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    return output;
}

pid_t Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The TLS 1.3 handshake rate of the openssl tools on the same certificate.
void BM_OpenSslReference(benchmark::State& state) {
    const auto& certs = test::SharedCertificates();
    const std::uint16_t port = static_cast<std::uint16_t>(Server().port + 1);
    const pid_t server = Spawn({"openssl", "s_server", "-accept", std::to_string(port), "-cert",
                                certs.ServerCert().string(), "-key", certs.ServerKey().string(),
                                "-tls1_3", "-quiet", "-naccept", "1000000"});
    std::this_thread::sleep_for(500ms);
    double rate = 0;
    for (auto _ : state) {
        const std::string output = RunCommand(
            "openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time 5 2>&1");
        std::smatch match;
        static const std::regex line(R"((\d+) connections in ([\d.]+)s)");
        if (std::regex_search(output, match, line)) {
            rate = std::stod(match[1]) / std::stod(match[2]);
        } else {
            state.SkipWithError("no s_time figure");
        }
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    state.counters["handshakes/s"] = rate;
}
BENCHMARK(BM_OpenSslReference)->Iterations(1)->UseRealTime();

long RssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// Memory of the server program per idle (connected, not signed-in) connection.
void BM_IdleConnectionMemory(benchmark::State& state) {
    RaiseFileLimit();
    const auto& certs = test::SharedCertificates();
    const auto base = certs.root / "service";
    std::filesystem::create_directories(base);
    std::filesystem::copy(certs.cert, base / "Cert",
                          std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy(certs.ca, base / "CA", std::filesystem::copy_options::overwrite_existing);
    const int port = Server().port + 2;
    std::ofstream(base / "rozazava.ini")
        << "[Settings]\nPortNumber=" << port << "\nPortSrvMan=" << port << "\nIPv=1\n";
    const pid_t pid = Spawn({CV_SERVICE_BINARY, "--base", base.string(), "--runtime-dir",
                             (base / "run").string(), "--event-log", (base / "events").string()});
    // Wait until the program listens.
    for (int i = 0; i < 200; ++i) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket probe(io);
        boost::system::error_code ec;
        probe.connect({boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)},
                      ec);
        if (!ec) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(500ms);
    double perConnection = 0;
    for (auto _ : state) {
        const long before = RssKiB(pid);
        std::vector<std::unique_ptr<test::TestClient>> clients;
        for (int i = 0; i < 1000; ++i) {
            clients.push_back(std::make_unique<test::TestClient>(static_cast<std::uint16_t>(port)));
        }
        std::this_thread::sleep_for(1s);
        const long after = RssKiB(pid);
        perConnection = static_cast<double>(after - before) * 1024 / 1000;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    state.counters["bytes per idle connection"] = perConnection;
}
BENCHMARK(BM_IdleConnectionMemory)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace cv

BENCHMARK_MAIN();
