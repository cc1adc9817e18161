// Connection set-up against the server program next to nginx (the
// multi-core peer: 8 workers, TLS 1.3 on the same certificate) and, as a
// second row, a plain single-threaded TLS 1.3 server (openssl s_server), all
// driven by the same client in one interleaved run; the CPU of each server
// is read from /proc (nginx's master and workers together). Then request
// round trips against the listener and the memory an idle connection costs
// the server program. The comparisons are printed at the end as
// "metric: ours X, peer Y, ratio Z", with the machine's load at the start
// and at the end. bench/connection_peer.sh installs nginx and runs it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "bench/bench_support.h"
#include "common/wire/request_codes.h"
#include "platform/event_log.h"
#include "server/core/dispatcher.h"
#include "server/core/server_log.h"
#include "server/core/server_state.h"
#include "server/core/tcp_server.h"
#include "server/core/text_store.h"
#include "server/core/tls_setup.h"
#include "support/https_tools.h"

namespace cv {
namespace {

using namespace std::chrono_literals;

constexpr int kSetUpClients = 16;
// nginx's worker processes: one per processor of the 8-core machines these
// figures are taken on.
constexpr int kPeerWorkers = 8;
// Each side runs this many slices, taken in turn with the other sides.
constexpr int kRounds = 3;
constexpr auto kSlice = 2s;
constexpr auto kWarmUp = 1s;

struct InProcessServer {
    MemoryEventLog events;
    ServerLog log{events, std::filesystem::temp_directory_path()};
    TextStore texts;
    ServerState state;
    TRequestDispatcher dispatcher{state, texts, nullptr, [] { return std::string("{}"); }};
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

// The server program on a base folder of its own, with the shared test
// certificate; CV_SERVICE names another one than that built beside this
// (an earlier build, to compare).
class ServerProgram {
  public:
    ServerProgram() : port_(bench::FreePort()) {
        const auto base = bench::ServerProgramBase(
            "service", port_, "PreSignInLimitPerAddress=6000\nPreSignInLimit=6000\n");
        const char* program = std::getenv("CV_SERVICE");
        bench::StartServerProgram(child_, program != nullptr ? program : CV_SERVICE_BINARY, base,
                                  port_, 30s);
    }
    std::uint16_t Port() const noexcept { return port_; }
    pid_t Pid() const noexcept { return child_->Pid(); }

  private:
    std::uint16_t port_;
    std::optional<bench::Child> child_;
};

// openssl s_server, TLS 1.3 only, on the same certificate.
class PlainTlsServer {
  public:
    PlainTlsServer() : port_(bench::FreePort()) {
        const auto& certs = test::SharedCertificates();
        child_.emplace(std::vector<std::string>{
            "openssl", "s_server", "-accept", std::to_string(port_), "-cert",
            certs.ServerCert().string(), "-key", certs.ServerKey().string(), "-tls1_3", "-quiet",
            "-naccept", "100000000"});
        if (!bench::WaitForListener(port_, 10s)) {
            throw std::runtime_error("openssl s_server does not listen");
        }
    }
    std::uint16_t Port() const noexcept { return port_; }
    pid_t Pid() const noexcept { return child_->Pid(); }

  private:
    std::uint16_t port_;
    std::optional<bench::Child> child_;
};

// "nginx 1.22.1" as the installed nginx says it.
std::string NginxVersion() {
    const auto result = test::RunTool({"nginx", "-v"}, true);
    const auto slash = result.output.find('/');
    if (slash == std::string::npos) {
        return "nginx";
    }
    const auto end = result.output.find_first_of(" \r\n", slash);
    return "nginx " + result.output.substr(slash + 1, end - slash - 1);
}

std::function<double(double)> CpuOf(pid_t server) {
    return [server](double) { return bench::CpuSecondsOfTree(server); };
}

void Report(benchmark::State& state, const bench::Load& load, const std::string& rate) {
    state.counters[rate] = load.perSecond;
    state.counters[rate + " server CPU ms"] = load.serverCpuPerUnit * 1e3;
    state.counters[rate + " failures"] = static_cast<double>(load.failures);
    if (load.units == 0) {
        state.SkipWithError("no connection succeeded");
    }
}

// Connection set-up as a client makes it (TLS 1.3, then the key exchange)
// against the server program, and the bare TLS 1.3 handshake against it and
// both peers, by the same 16 client threads, in slices taken in turn.
void BM_ConnectionSetUpComparison(benchmark::State& state) {
    bench::RaiseFileLimit();
    ServerProgram ours;
    const std::string nginxName = NginxVersion();
    const bench::NginxPeer nginx(
        test::SharedCertificates().root / ("nginx" + std::to_string(ours.Port())), kPeerWorkers,
        "TLSv1.3");
    PlainTlsServer sServer;
    const auto handshake = [](std::uint16_t port) {
        return [port](int) { test::TestClient client(port); };
    };
    bench::LoadSide setUp{[&](int) {
                              test::TestClient client(ours.Port());
                              test::ExchangeKeys(client);
                          },
                          CpuOf(ours.Pid())};
    bench::LoadSide oursTls{handshake(ours.Port()), CpuOf(ours.Pid())};
    bench::LoadSide nginxTls{handshake(nginx.Port()), CpuOf(nginx.Pid())};
    bench::LoadSide sServerTls{handshake(sServer.Port()), CpuOf(sServer.Pid())};
    const std::vector<bench::LoadSide*> sides = {&setUp, &nginxTls, &oursTls, &sServerTls};
    for (auto _ : state) {
        for (bench::LoadSide* side : sides) {
            // Warm-up, not counted: pools, caches and the kernel's backlog.
            bench::RunLoad(kSetUpClients, kWarmUp, side->work, side->serverCpu);
        }
        bench::RunInterleaved(kSetUpClients, kRounds, kSlice, sides);
    }
    Report(state, setUp.total, "set-ups/s");
    Report(state, nginxTls.total, "nginx handshakes/s");
    Report(state, oursTls.total, "handshakes/s");
    Report(state, sServerTls.total, "s_server handshakes/s");
    const std::string peer =
        nginxName + ", " + std::to_string(kPeerWorkers) + " workers, TLS 1.3 handshake";
    bench::AddRow("connection set-ups/s, 16 clients (ours: TLS 1.3 + key exchange; peer: " + peer +
                      ", same certificate and client) [goal ratio >= 0.8]",
                  setUp.total.perSecond, nginxTls.total.perSecond);
    bench::AddRow("server CPU ms per connection set-up (ours: TLS 1.3 + key exchange; peer: " +
                      peer + ", master and workers) [goal ratio <= 1.3]",
                  setUp.total.serverCpuPerUnit * 1e3, nginxTls.total.serverCpuPerUnit * 1e3);
    bench::AddRow(
        "connection set-ups/s, 16 clients (ours: TLS 1.3 + key exchange; second peer: "
        "openssl s_server TLS 1.3 handshake, one thread)",
        setUp.total.perSecond, sServerTls.total.perSecond);
    bench::AddRow(
        "server CPU ms per connection set-up (ours: TLS 1.3 + key exchange; second peer: "
        "openssl s_server TLS 1.3 handshake) [lower is better]",
        setUp.total.serverCpuPerUnit * 1e3, sServerTls.total.serverCpuPerUnit * 1e3);
    bench::AddRow(
        "TLS 1.3 handshakes/s without the key exchange, 16 clients (ours vs. " + peer + ")",
        oursTls.total.perSecond, nginxTls.total.perSecond);
    bench::AddRow("server CPU ms per TLS 1.3 handshake without the key exchange (ours vs. " + peer +
                      ") [lower is better]",
                  oursTls.total.serverCpuPerUnit * 1e3, nginxTls.total.serverCpuPerUnit * 1e3);
}
BENCHMARK(BM_ConnectionSetUpComparison)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// openssl s_time: one client making new TLS connections one after the other.
// Its count of connections goes by the wall time the run took; s_time's own
// "connections/user sec" figure is per CPU second of the client instead.
double STimePerWallSecond(std::uint16_t port) {
    const auto start = std::chrono::steady_clock::now();
    std::string output;
    if (FILE* pipe = ::popen(
            ("openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time 5 2>&1")
                .c_str(),
            "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    static const std::regex line(R"((\d+) connections in \d+ real seconds)");
    std::smatch match;
    if (!std::regex_search(output, match, line)) {
        throw std::runtime_error("no s_time figure in: " + output);
    }
    return std::stod(match[1]) / seconds;
}

void BM_STimeComparison(benchmark::State& state) {
    ServerProgram ours;
    PlainTlsServer peer;
    double oursRate = 0;
    double peerRate = 0;
    for (auto _ : state) {
        try {
            oursRate = STimePerWallSecond(ours.Port());
            peerRate = STimePerWallSecond(peer.Port());
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["ours handshakes/s"] = oursRate;
    state.counters["peer handshakes/s"] = peerRate;
    bench::AddRow(
        "openssl s_time TLS 1.3 handshakes per wall second, 1 client (ours vs. openssl "
        "s_server)",
        oursRate, peerRate);
}
BENCHMARK(BM_STimeComparison)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Each iteration sends one server query on each of n connections, then reads
// every answer.
void BM_RoundTrips(benchmark::State& state) {
    bench::RaiseFileLimit();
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
    bench::RaiseFileLimit();
    ServerProgram program;
    std::this_thread::sleep_for(500ms);
    double perConnection = 0;
    for (auto _ : state) {
        const long before = RssKiB(program.Pid());
        std::vector<std::unique_ptr<test::TestClient>> clients;
        for (int i = 0; i < 1000; ++i) {
            clients.push_back(std::make_unique<test::TestClient>(program.Port()));
        }
        std::this_thread::sleep_for(1s);
        const long after = RssKiB(program.Pid());
        perConnection = static_cast<double>(after - before) * 1024 / 1000;
    }
    state.counters["bytes per idle connection"] = perConnection;
}
BENCHMARK(BM_IdleConnectionMemory)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace cv

int main(int argc, char** argv) {
    return cv::bench::RunBenchmarks(argc, argv);
}
