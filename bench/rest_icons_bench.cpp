// Requests per second and 99th-percentile latency of one icon file over
// HTTPS with kept-alive connections: the server program's REST listener
// beside nginx serving the same file with the same certificate, both driven
// by wrk in the same run, with the CPU each server spent per request; then,
// on the same program, entry searches of a signed-in web client in a
// database of 10,000 entries (no peer): the server's CPU per search on one
// connection, and the rate of 16 connections against that of one.
// bench/rest_icons_peer.sh installs the tools and runs it.
// Usage: bench_rest_icons [seconds] [connections] [wrk threads]
//
// "bench_rest_icons load [seconds] [connections] [wrk threads]" drives the
// same program and database with folder lists, searches and new entries
// mixed (bench/rest_load.lua) and measures nothing: bench/rest_tsan_load.sh
// runs it against a build with ThreadSanitizer. "bench_rest_icons search
// [seconds] [connections] [wrk threads]" runs only the searches (no peer),
// with the rates of 1, 2, 4, 8 and 16 connections; "bench_rest_icons serve
// [seconds]" starts the program with that database, prints how to reach it
// and waits (for a profiler). CV_SERVICE names another server program than
// the one built beside this.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "server/store/commit/database_storage.h"
#include "server/store/store_paths.h"
#include "support/https_tools.h"

namespace cv::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kIconPath = "/v1.0/file/ico3.svg";
constexpr std::string_view kSearchUser = "bench";
constexpr std::string_view kSearchPassword = "Bench-Pass-2024";
constexpr int kSearchEntries = 10'000;

struct SeededDatabase {
    std::string id;
    std::string firstFolder;
};

// A web-client account and a database of 10,000 entries in 100 folders,
// written before the program starts.
SeededDatabase SeedSearchDatabase(const fs::path& base) {
    fs::create_directories(base / "Data");
    TCRVServerSettingsStorage storage;
    storage.SupportWebClient = true;
    TCRVUserObject& user = storage.Users().Add();
    user.SetName(kSearchUser);
    user.SetPassHash(PassHashOf(kSearchPassword));
    user.SetAuthMode(amPassword);
    TPassFile db;
    for (int folder = 0; folder < kSearchEntries / 100; ++folder) {
        TInfo2Item& group = db.Passwords().Add();
        group.ID = "Folder " + std::to_string(folder);
        group.IsGroup = true;
        for (int i = 0; i < 100; ++i) {
            const int n = folder * 100 + i;
            TInfo2Item& entry = group.SubItems().Add();
            entry.ID = "Entry " + std::to_string(n);
            entry.SetLogin("user" + std::to_string(n));
            entry.SetURL("https://site-" + std::to_string(n) + ".example/login");
            entry.SetComment("account number " + std::to_string(n));
        }
    }
    db.Loaded();
    auto fileObj = std::make_shared<TCRVFileObject>();
    fileObj->SetName("Bench.crvx");
    TKey256 key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    fileObj->SetKey(key);
    fileObj->SetKeyType(1);
    TCRVAccessRights& rights = fileObj->AccessUsers().Add();
    rights.UserID = user.ID();
    rights.Attr = arOpenDatabase | arRead | arModify | arInsert;
    const SeededDatabase seeded{fileObj->ID(), db.Passwords()[0].FingerPrint};
    storage.FileObjects().Append(fileObj);
    storage.SaveToFile(base / "Data" / "crv_srv.cfg");
    const fs::path folder = DatabaseFolder(base / "Data" / "DB", "Bench.crvx");
    fs::create_directories(folder);
    SavePassFileToFile(folder / kDatabaseFileName, key, db);
    return seeded;
}

// A bearer token of the account; empty when the sign-in fails.
std::string SignInForSearch(std::uint16_t port) {
    const nlohmann::json body = {{"user", kSearchUser}, {"pass", kSearchPassword}};
    const auto result =
        test::RunTool({"curl", "-sk", "--max-time", "20", "--data-binary", body.dump(),
                       "https://127.0.0.1:" + std::to_string(port) + "/v1.0/login"});
    try {
        return nlohmann::json::parse(result.output).at("access_token").get<std::string>();
    } catch (const std::exception&) {
        std::cerr << "the search account cannot sign in: " << result.output << "\n";
        return {};
    }
}

struct WrkFigures {
    double requestsPerSecond = 0;
    double p99Milliseconds = 0;
    double requests = 0;
    // The CPU the server (with its child processes) spent in the run.
    double serverCpuSeconds = 0;
    std::string output;

    double CpuMicrosecondsPerRequest() const {
        return requests > 0 ? serverCpuSeconds * 1e6 / requests : 0;
    }
};

double ToMilliseconds(double value, const std::string& unit) {
    if (unit == "us") {
        return value / 1000;
    }
    if (unit == "s") {
        return value * 1000;
    }
    return value;
}

WrkFigures RunWrk(pid_t server, std::uint16_t port, int seconds, int connections, int threads,
                  std::string_view path = kIconPath, const std::string& header = {}) {
    std::vector<std::string> args = {"wrk", "-t" + std::to_string(threads),
                                     "-c" + std::to_string(connections),
                                     "-d" + std::to_string(seconds) + "s", "--latency"};
    if (!header.empty()) {
        // A search is slower than a file: wait for it.
        args.push_back("--timeout");
        args.push_back("30s");
        args.push_back("-H");
        args.push_back(header);
    }
    args.push_back("https://127.0.0.1:" + std::to_string(port) + std::string(path));
    const double cpuBefore = CpuSecondsOfTree(server);
    const auto result = test::RunTool(args, true, std::chrono::seconds(seconds + 60));
    WrkFigures figures;
    figures.serverCpuSeconds = CpuSecondsOfTree(server) - cpuBefore;
    figures.output = result.output;
    std::smatch match;
    if (std::regex_search(result.output, match, std::regex(R"(([0-9]+) requests in)"))) {
        figures.requests = std::stod(match[1]);
    }
    if (std::regex_search(result.output, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
        figures.requestsPerSecond = std::stod(match[1]);
    }
    if (std::regex_search(result.output, match, std::regex(R"(\n\s*99%\s+([0-9.]+)(us|ms|s))"))) {
        figures.p99Milliseconds = ToMilliseconds(std::stod(match[1]), match[2]);
    }
    if (result.output.find("Non-2xx") != std::string::npos ||
        result.output.find("Socket errors") != std::string::npos) {
        std::cerr << "wrk reported errors on port " << port << ":\n" << result.output;
    }
    return figures;
}

// The request mix of bench/rest_load.lua for the given seconds; 0 when
// every request was answered with success.
int RunLoad(std::uint16_t port, const SeededDatabase& seeded, int seconds, int connections,
            int threads) {
    const std::string token = SignInForSearch(port);
    if (token.empty()) {
        return 1;
    }
    const auto result = test::RunTool(
        {"wrk", "-t" + std::to_string(threads), "-c" + std::to_string(connections),
         "-d" + std::to_string(seconds) + "s", "--timeout", "60s", "-s", CV_LOAD_SCRIPT, "-H",
         "Authorization: Bearer " + token, "https://127.0.0.1:" + std::to_string(port), "--",
         seeded.id, seeded.firstFolder},
        true, std::chrono::seconds(seconds + 120));
    std::cout << result.output;
    if (result.exitCode != 0 || result.output.find("Non-2xx") != std::string::npos ||
        result.output.find("Requests/sec") == std::string::npos) {
        std::cerr << "the load run failed\n";
        return 1;
    }
    return 0;
}

// Searches that match one entry of 10,000: every entry is checked. The
// server's CPU per search on one connection, and the rate of 16 connections
// against one; with "scaling", the rates of 2, 4 and 8 too, which show where
// the searches stop running side by side.
void MeasureSearches(pid_t server, std::uint16_t port, const std::string& databaseId, int seconds,
                     int threads, bool scaling) {
    const std::string token = SignInForSearch(port);
    if (token.empty()) {
        return;
    }
    const std::string path = "/v1.0/search?db=" + databaseId + "&query=site-4242.example";
    const std::string header = "Authorization: Bearer " + token;
    const auto started = std::chrono::steady_clock::now();
    const auto first =
        test::RunTool({"curl", "-sk", "--max-time", "120", "-o", "/dev/null", "-w", "%{http_code}",
                       "-H", header, "https://127.0.0.1:" + std::to_string(port) + path},
                      false, std::chrono::seconds(130));
    std::cout << "first search (loads the database): " << first.output << " in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
              << " s\n";
    RunWrk(server, port, 2, 1, 1, path, header);
    const WrkFigures one = RunWrk(server, port, seconds, 1, 1, path, header);
    std::vector<std::pair<int, WrkFigures>> more;
    for (const int connections : {2, 4, 8}) {
        if (scaling) {
            more.emplace_back(connections, RunWrk(server, port, seconds, connections,
                                                  std::min(threads, connections), path, header));
        }
    }
    const WrkFigures many = RunWrk(server, port, seconds, 16, std::min(threads, 16), path, header);
    std::cout << "--- searches, 1 connection (port " << port << ")\n"
              << one.output << "--- searches, 16 connections\n"
              << many.output;
    AddRow("entry search server CPU ms (10,000 entries, 1 connection)",
           one.CpuMicrosecondsPerRequest() / 1000, 0);
    for (const auto& [connections, figures] : more) {
        AddRow("entry searches/s " + std::to_string(connections) + " connections against 1",
               figures.requestsPerSecond, one.requestsPerSecond);
    }
    AddRow("entry searches/s 16 connections against 1", many.requestsPerSecond,
           one.requestsPerSecond);
    AddRow("entry search server CPU ms (16 connections)", many.CpuMicrosecondsPerRequest() / 1000,
           0);
    AddRow("entry search p99 latency ms (16 connections)", many.p99Milliseconds, 0);
}

int Main(int argc, char** argv) {
    const bool load = argc > 1 && std::string_view(argv[1]) == "load";
    const bool searchOnly = argc > 1 && std::string_view(argv[1]) == "search";
    const bool serve = argc > 1 && std::string_view(argv[1]) == "serve";
    if (load || searchOnly || serve) {
        --argc;
        ++argv;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 64;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    for (const char* tool : {"wrk", "nginx"}) {
        if ((!(load || searchOnly || serve) || std::string_view(tool) == "wrk") &&
            !test::HaveTool(tool)) {
            std::cerr << tool << " is not installed (bench/rest_icons_peer.sh installs it)\n";
            return 2;
        }
    }
    RaiseFileLimit();
    const auto& certs = test::SharedCertificates();

    // Ours: the server program with its REST listener on TLS 1.2 and 1.3.
    const std::uint16_t port = FreePort();
    std::uint16_t restPort = FreePort();
    while (restPort == port) {
        restPort = FreePort();
    }
    const fs::path base = certs.root / ("rest" + std::to_string(restPort));
    fs::create_directories(base);
    const auto copy = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::copy(certs.cert, base / "Cert", copy);
    fs::copy(certs.ca, base / "CA", copy);
    const SeededDatabase seeded = SeedSearchDatabase(base);
    const std::string& databaseId = seeded.id;
    std::ofstream(base / "rozazava.ini")
        << "[Settings]\nPortNumber=" << port << "\nPortSrvMan=" << port
        << "\nIPv=1\nPortREST=" << restPort << "\nSSLMinVersionREST=4\nSSLMaxVersionREST=5\n";
    std::optional<Child> ours;
    const char* service = std::getenv("CV_SERVICE");
    ours.emplace(std::vector<std::string>{
        service != nullptr ? service : CV_SERVICE_BINARY, "--base", base.string(), "--runtime-dir",
        (base / "run").string(), "--event-log", (base / "events").string()});
    if (!WaitForListener(restPort, 120s)) {
        std::cerr << "the server program's REST listener does not listen\n";
        return 1;
    }
    if (load) {
        const int result = RunLoad(restPort, seeded, seconds, connections, threads);
        ours.reset();
        std::error_code ignored;
        fs::remove_all(base, ignored);
        return result;
    }
    if (serve) {
        // For a profiler or a load of one's own: what a client needs, then
        // the program runs for the given seconds.
        std::cout << "pid " << ours->Pid() << "\nport " << restPort << "\ndb " << databaseId
                  << "\nuser " << kSearchUser << "\npassword " << kSearchPassword << std::endl;
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        ours.reset();
        std::error_code ignored;
        fs::remove_all(base, ignored);
        return 0;
    }
    if (searchOnly) {
        MeasureSearches(ours->Pid(), restPort, databaseId, seconds, threads, true);
        PrintRows();
        ours.reset();
        std::error_code ignored;
        fs::remove_all(base, ignored);
        return 0;
    }

    // The peer: nginx on the same certificate, serving the same icon file.
    const fs::path icons = base / "Data" / "v1.0" / "file";
    std::optional<NginxPeer> peer;
    try {
        peer.emplace(base / "nginx", 0, "TLSv1.2 TLSv1.3",
                     "  keepalive_requests 10000000;\n  types { image/svg+xml svg; }\n",
                     "    location /v1.0/file/ { alias " + icons.string() + "/; }\n");
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    const std::uint16_t peerPort = peer->Port();

    // A short warm-up each, then the measured runs one after the other.
    const pid_t oursPid = ours->Pid();
    RunWrk(oursPid, restPort, 2, connections, threads);
    RunWrk(peer->Pid(), peerPort, 2, connections, threads);
    const WrkFigures oursFigures = RunWrk(oursPid, restPort, seconds, connections, threads);
    const WrkFigures peerFigures = RunWrk(peer->Pid(), peerPort, seconds, connections, threads);
    std::cout << "--- ours (port " << restPort << ")\n"
              << oursFigures.output << "--- nginx (port " << peerPort << ")\n"
              << peerFigures.output;
    AddRow("icon requests/s (" + std::to_string(connections) + " kept-alive connections)",
           oursFigures.requestsPerSecond, peerFigures.requestsPerSecond);
    AddRow("icon server CPU us per request", oursFigures.CpuMicrosecondsPerRequest(),
           peerFigures.CpuMicrosecondsPerRequest());
    AddRow("icon p99 latency ms", oursFigures.p99Milliseconds, peerFigures.p99Milliseconds);

    MeasureSearches(oursPid, restPort, databaseId, seconds, threads, false);
    PrintRows();
    ours.reset();
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return 0;
}

}  // namespace
}  // namespace cv::bench

int main(int argc, char** argv) {
    return cv::bench::Main(argc, argv);
}
