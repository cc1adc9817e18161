// Password sign-ins as clients make them (TLS 1.3, the key exchange, then
// the sign-in request under the agreed key), 64 clients at once, each with
// its own account, and 16 clients, against the in-process listener:
// - next to the bare connection (TLS 1.3 and one server query) on the same
//   server with the same clients, in slices taken in turn;
// - the server's CPU per sign-in with 5,000 other connections held open next
//   to none held.
// The comparisons are printed at the end as "metric: ours X, peer Y, ratio Z",
// with the machine's load at the start and at the end.

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "common/model/server_settings_storage.h"
#include "common/wire/request_codes.h"
#include "server/core/dispatcher.h"
#include "server/core/server_connections.h"
#include "server/core/tls_setup.h"
#include "server/handlers/sign_in_factors.h"
#include "server/handlers/signin.h"
#include "support/handler_test_env.h"
#include "support/sign_in_stand_ins.h"

namespace cv {
namespace {

using namespace std::chrono_literals;

constexpr int kClients = 64;
constexpr int kFewClients = 16;
constexpr int kHeldConnections = 5000;
constexpr auto kLoadTime = 5s;
// Sign-ins and bare connections run this many slices each, in turn.
constexpr int kRounds = 3;
constexpr auto kSlice = 2s;
constexpr std::string_view kPassword = "bench password";

// The sign-in handlers with the server's own second factor over the tests'
// handler environment, whose connection list runs the listener.
struct SignInServer {
    test::HandlerTestEnv env;
    TRequestDispatcher dispatcher{env.state, env.texts, nullptr, [] { return std::string("{}"); }};
    test::RefusingIdentityConnectors connectors;
    TSignInFactors factors{env.env, connectors};
    test::NoDatabaseDownload download;
    TSignIn signIn{env.env, factors, download};
    std::uint16_t port = 0;

    SignInServer() {
        for (int i = 0; i < kClients; ++i) {
            TCRVUserObject& user = env.Storage().Users().Add();
            user.SetName("user" + std::to_string(i));
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
        }
        const auto& certs = test::SharedCertificates();
        TcpServerOptions options;
        options.loopbackOnly = true;
        // Held connections never sign in; they must outlast the whole run.
        options.connection.loginTimeout = 30min;
        signIn.RegisterHandlers(dispatcher);
        env.connections.Start(MakeServerTlsContext({certs.ServerCert(), certs.ServerKey()}, {}),
                              dispatcher, options, {{false, 0}});
        port = env.connections.LocalPorts().at(0);
    }
};

SignInServer& Server() {
    static SignInServer server;
    return server;
}

void BareConnection(int) {
    test::TestClient client(Server().port);
    if (client.Request(rqServerQuery, "").dwResult != rcOK) {
        throw std::runtime_error("query refused");
    }
}

void SignIn(int client) {
    test::TestClient connection(Server().port);
    test::ExchangeKeys(connection);
    TCSDataPacket request;
    request.dwRequestType = rqLoginWindows;
    request.SetText(R"({"version":"18.0.1","platform":"bench"})");
    request.SetDataText("user" + std::to_string(client));
    request.SetData2Text(kPassword);
    connection.Send(request, pmEncryptCBC);
    const auto reply = connection.Receive();
    if (!reply || reply->dwResult != rcOK) {
        throw std::runtime_error("sign-in refused");
    }
}

bench::Load LoadOnServer(void (*work)(int)) {
    return bench::RunLoad(kClients, kLoadTime, work, bench::InProcessServerCpu());
}

// Connections that did the TLS handshake and then stay idle. They share one
// I/O context and give their buffers back while idle, so that thousands fit
// into the file and memory limits of one process.
class HeldConnections {
  public:
    using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    HeldConnections(std::uint16_t port, int count) : tls_(boost::asio::ssl::context::tls_client) {
        SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_3_VERSION);
        SSL_CTX_set_mode(tls_.native_handle(), SSL_MODE_RELEASE_BUFFERS);
        tls_.set_verify_mode(boost::asio::ssl::verify_none);
        std::mutex lock;
        std::atomic<int> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 16; ++t) {
            threads.emplace_back([&] {
                while (next++ < count && !failed) {
                    try {
                        auto stream = std::make_unique<Stream>(io_, tls_);
                        stream->lowest_layer().connect(
                            {boost::asio::ip::address_v4::loopback(), port});
                        stream->handshake(boost::asio::ssl::stream_base::client);
                        const std::lock_guard guard(lock);
                        streams_.push_back(std::move(stream));
                    } catch (const std::exception&) {
                        failed = true;
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        if (failed) {
            throw std::runtime_error("could not hold " + std::to_string(count) + " connections");
        }
    }

  private:
    boost::asio::io_context io_;
    boost::asio::ssl::context tls_;
    std::vector<std::unique_ptr<Stream>> streams_;
};

void WaitForConnectionCount(std::size_t count) {
    for (int i = 0; i < 600 && Server().env.connections.ConnectionCount() != count; ++i) {
        std::this_thread::sleep_for(50ms);
    }
}

void Report(benchmark::State& state, const bench::Load& load, const char* rate) {
    state.counters[rate] = load.perSecond;
    state.counters[std::string(rate) + " server CPU ms"] = load.serverCpuPerUnit * 1e3;
    if (load.failures > 0 || load.units == 0) {
        state.SkipWithError("a client failed");
    }
}

// Sign-ins against bare connections with `clients` clients, in slices
// taken in turn; the two totals.
std::pair<bench::Load, bench::Load> SignInsAndBare(int clients) {
    bench::LoadSide signIns{SignIn, bench::InProcessServerCpu()};
    bench::LoadSide bare{BareConnection, bench::InProcessServerCpu()};
    bench::RunInterleaved(clients, kRounds, kSlice, {&signIns, &bare});
    return {signIns.total, bare.total};
}

void BM_SignInComparison(benchmark::State& state) {
    bench::RaiseFileLimit();
    Server();
    bench::Load bare, signIns, fewBare, fewSignIns, signInsHeld;
    double idleHeldCpuShare = 0;
    for (auto _ : state) {
        WaitForConnectionCount(0);
        // Warm-up, not counted.
        bench::RunLoad(kClients, 1s, SignIn, bench::InProcessServerCpu());
        WaitForConnectionCount(0);
        std::tie(signIns, bare) = SignInsAndBare(kClients);
        WaitForConnectionCount(0);
        std::tie(fewSignIns, fewBare) = SignInsAndBare(kFewClients);
        WaitForConnectionCount(0);
        {
            const HeldConnections held(Server().port, kHeldConnections);
            WaitForConnectionCount(kHeldConnections);
            // What the held connections cost while nothing else happens.
            const bench::InProcessServerCpu serverCpu;
            const double idleBefore = serverCpu(0);
            std::this_thread::sleep_for(2s);
            idleHeldCpuShare = (serverCpu(0) - idleBefore) / 2;
            signInsHeld = LoadOnServer(SignIn);
        }
        WaitForConnectionCount(0);
    }
    Report(state, bare, "bare/s");
    Report(state, signIns, "sign-ins/s");
    Report(state, fewBare, "bare/s, 16 clients");
    Report(state, fewSignIns, "sign-ins/s, 16 clients");
    Report(state, signInsHeld, "sign-ins/s with 5,000 held");
    state.counters["server CPU share idle with 5,000 held"] = idleHeldCpuShare;
    bench::AddRow(
        "sign-ins/s, 64 clients, 64 accounts (ours: TLS 1.3 + key exchange + password "
        "sign-in; peer: bare connection + one query, same server) [goal ratio >= 0.7]",
        signIns.perSecond, bare.perSecond);
    bench::AddRow(
        "sign-ins/s, 16 clients, 16 accounts (ours: TLS 1.3 + key exchange + password "
        "sign-in; peer: bare connection + one query, same server) [goal ratio >= 0.7]",
        fewSignIns.perSecond, fewBare.perSecond);
    bench::AddRow(
        "server CPU ms, 64 clients (ours: per sign-in; peer: per bare connection + one query)",
        signIns.serverCpuPerUnit * 1e3, bare.serverCpuPerUnit * 1e3);
    bench::AddRow(
        "server CPU ms per sign-in (ours: 5,000 connections held; peer: none held) "
        "[goal ratio <= 1.1]",
        signInsHeld.serverCpuPerUnit * 1e3, signIns.serverCpuPerUnit * 1e3);
    bench::AddRow("sign-ins/s (ours: 5,000 connections held; peer: none held)",
                  signInsHeld.perSecond, signIns.perSecond);
}
BENCHMARK(BM_SignInComparison)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace cv

int main(int argc, char** argv) {
    return cv::bench::RunBenchmarks(argc, argv);
}
