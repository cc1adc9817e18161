// Clients working in one hosted database of 10,000 entries, against the
// in-process listener with the server's own handlers:
// - 64 clients, each signed in with its own account and the database open,
//   changing entries (modify, add, lock and unlock in turn, each client in
//   its own folder) while every change is pushed to the other 63: changes
//   per second and the 99th-percentile round trip, next to the light list
//   request (64 administrators asking for the alert list) in the same run;
// - downloading the database next to loading the same file from disk, and a
//   whole client (connection, key exchange, sign-in, download and the parse
//   of what it got) next to a cold process that loads the same database from
//   its file (bench_passfile_load).
// The comparisons are printed at the end as "metric: ours X, peer Y, ratio Z".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_database.h"
#include "bench/bench_support.h"
#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/passfile_file.h"
#include "common/passfile/utils.h"
#include "common/wire/request_codes.h"
#include "server/core/dispatcher.h"
#include "server/core/server_connections.h"
#include "server/core/tls_setup.h"
#include "server/handlers/entries.h"
#include "server/handlers/handler_kit.h"
#include "server/handlers/server_info.h"
#include "server/handlers/sign_in_factors.h"
#include "server/handlers/signin.h"
#include "server/store/commit/database_storage.h"
#include "server/store/store_paths.h"
#include "support/handler_test_env.h"
#include "support/sign_in_stand_ins.h"
#include "support/temp_folder.h"

namespace cv {
namespace {

using namespace std::chrono_literals;

constexpr int kClients = 64;
constexpr int kEntries = 10'000;
constexpr int kDownloads = 10;
constexpr auto kLoadTime = 5s;
constexpr std::string_view kUserPassword = "bench password";
constexpr const char* kDatabase = "Bench.crvx";
constexpr const char* kWholeClientUser = "reader";

struct EntriesServer {
    test::HandlerTestEnv env;
    TRequestDispatcher dispatcher{env.state, env.texts, nullptr, [] { return std::string("{}"); }};
    test::RefusingIdentityConnectors connectors;
    TSignInFactors factors{env.env, connectors};
    HandlerKit kit{env.env};
    EntryHandlers entries{env.env, kit};
    TSignIn signIn{env.env, factors, entries};
    ServerInfoHandlers info{env.env, kit};
    std::filesystem::path file;
    TKey256 key;
    // The same database in a file of its own under the benchmark password,
    // for the cold process load.
    test::TempFolder coldFolder{"cv_bench_entries"};
    std::filesystem::path coldFile = coldFolder / "cold.crvf";
    // Per folder: its id and the ids of its entries.
    std::vector<std::pair<std::string, std::vector<std::string>>> folders;
    std::uint16_t port = 0;

    EntriesServer() {
        auto fileObj = std::make_shared<TCRVFileObject>();
        fileObj->SetName(kDatabase);
        for (std::size_t i = 0; i < key.size(); ++i) {
            key[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        fileObj->SetKey(key);
        fileObj->SetKeyType(1);
        for (int i = 0; i < kClients; ++i) {
            for (const char* kind : {"user", "admin"}) {
                TCRVUserObject& user = env.Storage().Users().Add();
                user.SetName(kind + std::to_string(i));
                user.SetPassHash(PassHashOf(kUserPassword));
                user.SetAuthMode(amPassword);
                if (std::string_view(kind) == "admin") {
                    user.SetServerRoles(srServerAdmin);
                    continue;
                }
                TCRVAccessRights& p = fileObj->AccessUsers().Add();
                p.UserID = user.ID();
                p.Attr = arOpenDatabase | arRead | arModify | arInsert;
            }
        }
        {
            // The account of the whole-client downloads, beside the 64 sessions.
            TCRVUserObject& user = env.Storage().Users().Add();
            user.SetName(kWholeClientUser);
            user.SetPassHash(PassHashOf(kUserPassword));
            user.SetAuthMode(amPassword);
            TCRVAccessRights& p = fileObj->AccessUsers().Add();
            p.UserID = user.ID();
            p.Attr = arOpenDatabase | arRead;
        }
        env.Storage().FileObjects().Append(fileObj);

        const auto db = bench::MakeDatabase(kEntries);
        for (const TInfo2Item& folder : db->Passwords()) {
            auto& entry = folders.emplace_back(folder.FingerPrint, std::vector<std::string>());
            for (const TInfo2Item& item : folder.SubItems()) {
                entry.second.push_back(item.FingerPrint);
            }
        }
        const auto folder = DatabaseFolder(env.data.StorageDir(), kDatabase);
        std::filesystem::create_directories(folder);
        file = folder / kDatabaseFileName;
        SavePassFileToFile(file, key, *db);
        db->SaveToFile(coldFile, true, bench::KeyOf(*db));

        signIn.RegisterHandlers(dispatcher);
        kit.RouteStandIn(dispatcher, rqGetAlerts, [this](HandlerCall& call) {
            call.packet.ClearText();
            call.packet.SetDataText(info.Alerts());
            call.packet.ClearData2();
        });
        entries.RegisterRoutes(dispatcher);
        const auto& certs = test::SharedCertificates();
        TcpServerOptions options;
        options.loopbackOnly = true;
        env.connections.Start(MakeServerTlsContext({certs.ServerCert(), certs.ServerKey()}, {}),
                              dispatcher, options, {{false, 0}});
        port = env.connections.LocalPorts().at(0);
        // The administrators' requests pass the console gate on this port.
        env.settings.PortSrvMan = port;
    }
};

EntriesServer& Server() {
    static EntriesServer server;
    return server;
}

std::string PackEntry(const std::string& name, const std::string& fingerPrint) {
    TPassFile pack;
    TInfo2Item& item = pack.Passwords().Add();
    item.ID = name;
    item.FingerPrint = fingerPrint;
    item.SetLogin("someone@example.com");
    item.SetPass("changed " + name);
    item.SetComment("changed by the benchmark");
    MemoryStream stream;
    pack.SaveToStream(stream, true, BuiltinKey());
    return std::string(stream.Text());
}

// One signed-in client that keeps its connection for the run.
struct Client {
    std::unique_ptr<test::TestClient> connection;
    int index = 0;
    std::uint64_t step = 0;
    std::vector<double> roundTrips;

    Client(const std::string& user, std::uint32_t signInCode, int i) : index(i) {
        connection = std::make_unique<test::TestClient>(Server().port, 30s);
        test::ExchangeKeys(*connection);
        TCSDataPacket request;
        request.dwRequestType = signInCode;
        request.SetText(R"({"version":"18.0.1","platform":"bench"})");
        request.SetDataText(user);
        request.SetData2Text(kUserPassword);
        connection->Send(request, pmEncryptCBC);
        const auto reply = connection->Receive();
        if (!reply || reply->dwResult != rcOK) {
            throw std::runtime_error("sign-in refused for " + user);
        }
    }

    // Sends the request and waits for its reply, passing over the pushes of
    // other clients' changes that arrive meanwhile.
    TCSDataPacket Ask(std::uint32_t code, std::string_view data, std::string_view data2) {
        TCSDataPacket request;
        request.dwRequestType = code;
        request.SetText(kDatabase);
        request.SetDataText(data);
        request.SetData2Text(data2);
        const auto start = std::chrono::steady_clock::now();
        connection->Send(request, pmEncryptCBC);
        for (;;) {
            auto reply = connection->Receive();
            if (!reply) {
                throw std::runtime_error("no reply");
            }
            // Pushes carry other clients' ids in data2 and never fail; a
            // download answers with the server's details there.
            if (reply->dwRequestType == code &&
                (reply->dwResult != rcOK || code == rqDownloadDatabase ||
                 reply->GetData2Text() == data2)) {
                roundTrips.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
                if (reply->dwResult != rcOK) {
                    throw std::runtime_error(reply->GetText());
                }
                return std::move(*reply);
            }
        }
    }

    // One change of this client's own entries: modify, lock, unlock, add.
    void Change() {
        const auto& [folderId, ids] = Server().folders[static_cast<std::size_t>(index)];
        const std::string& id = ids[(step / 4) % ids.size()];
        switch (step++ % 4) {
            case 0:
                Ask(rqModifyEntry, PackEntry("Entry " + std::to_string(step), ""), id);
                break;
            case 1:
                Ask(rqLockEntry, "edit", id);
                break;
            case 2:
                Ask(rqUnlockEntry, "done", id);
                break;
            default:
                Ask(rqAddEntry, PackEntry("Added " + std::to_string(step), GenerateGUID()),
                    folderId);
                break;
        }
    }
};

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[at];
}

std::vector<double> AllRoundTrips(const std::vector<std::unique_ptr<Client>>& clients) {
    std::vector<double> all;
    for (const auto& client : clients) {
        all.insert(all.end(), client->roundTrips.begin(), client->roundTrips.end());
    }
    return all;
}

std::vector<std::unique_ptr<Client>> SignInAll(const char* kind, std::uint32_t code) {
    std::vector<std::unique_ptr<Client>> clients(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            clients[static_cast<std::size_t>(i)] =
                std::make_unique<Client>(kind + std::to_string(i), code, i);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    return clients;
}

// A whole client session: a new connection, the key exchange, the sign-in,
// the download and the parse of the database it got.
double WholeClientDownload() {
    const auto start = std::chrono::steady_clock::now();
    Client client(kWholeClientUser, rqLoginWindows, 0);
    const TCSDataPacket reply = client.Ask(rqDownloadDatabase, "", "");
    MemoryStream received(std::span<const std::uint8_t>(reply.lpData));
    const auto db = LoadPassFileFromStream(received, TKey256{});
    if (db->PasswordsCount() < kEntries) {
        throw std::runtime_error("the downloaded database is short");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A new process that opens the database file with its password (the key
// derivation included) and lists every entry.
double ColdProcessLoad() {
    const std::string command =
        std::string(CV_PASSFILE_LOAD_BINARY) + " '" + Server().coldFile.string() + "' > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    FILE* const process = ::popen(command.c_str(), "w");
    if (process == nullptr) {
        throw std::runtime_error("cannot start " + command);
    }
    std::fprintf(process, "%s\n", std::string(bench::kPassword).c_str());
    if (::pclose(process) != 0) {
        throw std::runtime_error("the load process failed");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Entries(benchmark::State& state) {
    bench::RaiseFileLimit();
    Server();
    double downloadSeconds = 0;
    double diskSeconds = 0;
    double prepareSeconds = 0;
    double wholeClientSeconds = 0;
    double coldProcessSeconds = 0;
    bench::Load changes, lists;
    double changeP99 = 0;
    double listP99 = 0;
    for (auto _ : state) {
        auto users = SignInAll("user", rqLoginWindows);
        // Every client opens the database: from then on each change is
        // pushed to the 63 others.
        for (auto& client : users) {
            client->Ask(rqDownloadDatabase, "", "");
        }
        // The download of the same 10,000 entries, before any change, next
        // to reading the file the server loaded them from.
        {
            Client& one = *users.front();
            one.roundTrips.clear();
            for (int i = 0; i < kDownloads; ++i) {
                one.Ask(rqDownloadDatabase, "", "");
            }
            downloadSeconds = Percentile(one.roundTrips, 0.5);
            std::vector<double> loads;
            for (int i = 0; i < kDownloads; ++i) {
                const auto start = std::chrono::steady_clock::now();
                const auto db = LoadPassFileFromFile(Server().file, Server().key);
                benchmark::DoNotOptimize(db.get());
                loads.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
            }
            diskSeconds = Percentile(loads, 0.5);
            // The server's part of a download: the copy prepared and written.
            std::vector<double> prepares;
            auto& env = Server().env;
            const auto storage = env.data.Storage();
            const auto fileObj = storage->FileObjects().FindByName(kDatabase);
            const auto user = storage->Users().FindByName("user0");
            for (int i = 0; i < kDownloads; ++i) {
                const auto start = std::chrono::steady_clock::now();
                const std::shared_lock lock(*storage);
                const auto stream =
                    env.data.Databases().GetPasswordFile(*user, rqLoginWindows, *fileObj);
                benchmark::DoNotOptimize(stream.get());
                prepares.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
            }
            prepareSeconds = Percentile(prepares, 0.5);
            one.roundTrips.clear();
            // Taking turns, so that both see the same load on the machine.
            std::vector<double> wholeClients;
            std::vector<double> coldProcesses;
            for (int i = 0; i < kDownloads; ++i) {
                wholeClients.push_back(WholeClientDownload());
                coldProcesses.push_back(ColdProcessLoad());
            }
            wholeClientSeconds = Percentile(wholeClients, 0.5);
            coldProcessSeconds = Percentile(coldProcesses, 0.5);
        }
        auto admins = SignInAll("admin", rqLoginServerManager);
        lists = bench::RunLoad(
            kClients, kLoadTime,
            [&](int i) { admins[static_cast<std::size_t>(i)]->Ask(rqGetAlerts, "", ""); },
            bench::InProcessServerCpu());
        listP99 = Percentile(AllRoundTrips(admins), 0.99);
        changes = bench::RunLoad(
            kClients, kLoadTime, [&](int i) { users[static_cast<std::size_t>(i)]->Change(); },
            bench::InProcessServerCpu());
        changeP99 = Percentile(AllRoundTrips(users), 0.99);
    }
    state.counters["changes/s"] = changes.perSecond;
    state.counters["change p99 ms"] = changeP99 * 1e3;
    state.counters["alert lists/s"] = lists.perSecond;
    state.counters["alert list p99 ms"] = listP99 * 1e3;
    state.counters["download ms"] = downloadSeconds * 1e3;
    state.counters["load from disk ms"] = diskSeconds * 1e3;
    state.counters["download prepared by the server ms"] = prepareSeconds * 1e3;
    state.counters["whole client download ms"] = wholeClientSeconds * 1e3;
    state.counters["cold process load ms"] = coldProcessSeconds * 1e3;
    if (changes.failures > 0 || lists.failures > 0 || changes.units == 0) {
        state.SkipWithError("a client failed");
    }
    bench::AddRow(
        "requests/s, 64 clients, one 10,000-entry database (ours: entry changes, each pushed "
        "to 63 clients; peer: alert list by administrators, same run)",
        changes.perSecond, lists.perSecond);
    bench::AddRow("99th-percentile round trip ms (ours: entry change; peer: alert list)",
                  changeP99 * 1e3, listP99 * 1e3);
    bench::AddRow("server CPU ms per request (ours: entry change; peer: alert list)",
                  changes.serverCpuPerUnit * 1e3, lists.serverCpuPerUnit * 1e3);
    bench::AddRow(
        "10,000-entry database ms (ours: download by a client; peer: loading the file from "
        "disk) [goal ratio <= 1.5]",
        downloadSeconds * 1e3, diskSeconds * 1e3);
    bench::AddRow(
        "10,000-entry database ms (ours: a whole client: connection, key exchange, sign-in, "
        "download and parse; peer: a cold process loading the file from disk with its "
        "password) [goal ratio <= 1.2]",
        wholeClientSeconds * 1e3, coldProcessSeconds * 1e3);
}
BENCHMARK(BM_Entries)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace cv

int main(int argc, char** argv) {
    return cv::bench::RunBenchmarks(argc, argv);
}
