// Password sign-ins per second with 64 clients at once, each its own
// account, next to the bare connection rate (TLS 1.3 and one server query)
// with the same 64 clients, both against the in-process listener.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/passfile/request_codes.h"
#include "platform/event_log.h"
#include "server/core/audit_log.h"
#include "server/core/dispatcher.h"
#include "server/core/ip_checker.h"
#include "server/core/server_log.h"
#include "server/core/signin.h"
#include "server/core/tcp_server.h"
#include "server/core/text_store.h"
#include "server/core/tls_setup.h"
#include "support/test_certificates.h"
#include "support/test_client.h"

namespace cv {
namespace {

constexpr int kClients = 64;
constexpr std::string_view kPassword = "bench password";

struct SignInServer {
    MemoryEventLog events;
    ServerLog log{events, std::filesystem::temp_directory_path()};
    TextStore texts;
    TIpChecker ipChecker;
    std::shared_ptr<TCRVServerSettingsStorage> storage = MakeStorage();
    TRequestDispatcher dispatcher{texts, nullptr, [] { return std::string("{}"); }};
    std::unique_ptr<TcpServer> server;
    std::unique_ptr<TSignIn> signIn;
    std::uint16_t port = 0;

    static std::shared_ptr<TCRVServerSettingsStorage> MakeStorage() {
        auto made = std::make_shared<TCRVServerSettingsStorage>();
        for (int i = 0; i < kClients; ++i) {
            TCRVUserObject& user = made->Users().Add();
            user.SetName("user" + std::to_string(i));
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
        }
        return made;
    }

    SignInServer() {
        const auto& certs = test::SharedCertificates();
        TcpServerOptions options;
        options.loopbackOnly = true;
        server = std::make_unique<TcpServer>(
            MakeServerTlsContext({certs.ServerCert(), certs.ServerKey()}, {}), dispatcher, options,
            nullptr, nullptr);
        TSignInServices services;
        services.texts = &texts;
        services.ipChecker = &ipChecker;
        services.storage = [this] { return storage; };
        services.forEachContext = [this](const std::function<void(TCVContext&)>& fn) {
            server->ForEachContext(fn);
        };
        signIn = std::make_unique<TSignIn>(std::move(services));
        signIn->RegisterHandlers(dispatcher);
        server->Start({{false, 0}});
        port = server->LocalPorts().at(0);
    }
};

SignInServer& Server() {
    static SignInServer server;
    return server;
}

// Runs the work on 64 threads, each with its own index, n times each.
template <class Work>
void OnAllClients(benchmark::State& state, int perClient, Work work) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            try {
                for (int n = 0; n < perClient; ++n) {
                    work(i);
                }
            } catch (const std::exception&) {
                failed = true;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    if (failed) {
        state.SkipWithError("a client failed");
    }
}

constexpr int kPerClient = 8;

void BM_BareConnections64(benchmark::State& state) {
    auto& server = Server();
    for (auto _ : state) {
        OnAllClients(state, kPerClient, [&](int) {
            test::TestClient client(server.port);
            if (client.Request(rqServerQuery, "").dwResult != rcOK) {
                throw std::runtime_error("query refused");
            }
        });
    }
    state.counters["connections/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kClients * kPerClient),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareConnections64)->UseRealTime()->MinTime(3);

void BM_PasswordSignIns64(benchmark::State& state) {
    auto& server = Server();
    for (auto _ : state) {
        OnAllClients(state, kPerClient, [&](int i) {
            test::TestClient client(server.port);
            TCSDataPacket request;
            request.dwRequestType = rqLoginWindows;
            request.SetDataText("user" + std::to_string(i));
            request.SetData2Text(kPassword);
            client.Send(request);
            const auto reply = client.Receive();
            if (!reply || reply->dwResult != rcOK) {
                throw std::runtime_error("sign-in refused");
            }
        });
    }
    state.counters["sign-ins/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kClients * kPerClient),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PasswordSignIns64)->UseRealTime()->MinTime(3);

}  // namespace
}  // namespace cv

BENCHMARK_MAIN();
