// A server that runs for months: a mixed load of wire entry changes, REST
// reads (folder lists, searches, entries) and changes, SCIM reads and
// changes, and connections dropped half-way, for a set time, against the
// server program on a database of 2,000 entries (or the count given).
// Every 30 s (or the interval given) it prints the program's resident and
// anonymous memory, its descriptors and threads; at the end, the growth per
// hour after the first five minutes (or the warm-up given) and per 1,000
// requests, then the memory after an idle minute against a fresh start on
// the same data (after one request of each kind). Goals: at most 20 MB of
// growth an hour, and at most 1.5 times the fresh start after the idle
// minute. A run of one kind of request (--kind) measures its growth per
// 1,000 requests, goal at most 20 KB.
//
//   bench_soak [--minutes=30] [--warmup-minutes=5] [--report-seconds=30]
//              [--idle-seconds=60] [--workers=9] [--rate=36]
//              [--kind=mixed|wire-changes|rest-reads|rest-changes|scim|drops]
//              [--entries=2000] [--server-cpus=2-3] [--client-cpus=0-1]
//
// --rate is the requests per second of all workers together; 0 sends them
// as fast as the server answers (the default of a single kind).

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/durable_stores.h"
#include "bench/rest_session.h"
#include "common/wire/result_codes.h"
#include "support/https_tools.h"

namespace cv::bench {
namespace {

constexpr const char* kScimToken = "bench-soak-scim-token-0123456789abcdef";

enum class Kind { WireChange, RestFolder, RestSearch, RestRead, RestChange, Scim, Drop };
constexpr std::array kKindNames{"wire changes",       "REST folder lists", "REST searches",
                                "REST reads",         "REST changes",      "SCIM requests",
                                "dropped connections"};
constexpr std::size_t kKinds = kKindNames.size();

// The rounds of one worker, in turn: the mixed load, or one kind as --kind
// names it.
std::vector<Kind> Schedule(std::string_view kind) {
    if (kind == "mixed") {
        return {Kind::WireChange, Kind::RestFolder, Kind::RestRead,   Kind::Scim, Kind::RestSearch,
                Kind::WireChange, Kind::RestRead,   Kind::RestChange, Kind::Drop};
    }
    if (kind == "wire-changes") {
        return {Kind::WireChange};
    }
    if (kind == "rest-reads") {
        return {Kind::RestFolder, Kind::RestSearch, Kind::RestRead};
    }
    if (kind == "rest-changes") {
        return {Kind::RestChange};
    }
    if (kind == "scim") {
        return {Kind::Scim};
    }
    if (kind == "drops") {
        return {Kind::Drop};
    }
    throw std::runtime_error("unknown --kind " + std::string(kind));
}

// What the program holds at a moment.
struct Sample {
    double seconds = 0;
    std::uint64_t requests = 0;
    double rssKb = 0;
    double anonKb = 0;
    int descriptors = 0;
    int threads = 0;
};

Sample Measure(pid_t pid) {
    Sample sample;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> sample.rssKb;
        } else if (key == "RssAnon:") {
            status >> sample.anonKb;
        } else if (key == "Threads:") {
            status >> sample.threads;
        }
        status.ignore(1 << 16, '\n');
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
        ++sample.descriptors;
    }
    return sample;
}

void Print(const char* when, const Sample& s) {
    std::printf(
        "%-10s %7.0f s %9llu requests  RSS %7.1f MB  anonymous %7.1f MB  %4d descriptors "
        "%4d threads\n",
        when, s.seconds, static_cast<unsigned long long>(s.requests), s.rssKb / 1024,
        s.anonKb / 1024, s.descriptors, s.threads);
    std::fflush(stdout);
}

// The least-squares slope of y over x.
template <typename X, typename Y>
double Slope(const std::vector<Sample>& samples, X x, Y y) {
    const double n = static_cast<double>(samples.size());
    double sx = 0;
    double sy = 0;
    double sxx = 0;
    double sxy = 0;
    for (const Sample& s : samples) {
        sx += x(s);
        sy += y(s);
        sxx += x(s) * x(s);
        sxy += x(s) * y(s);
    }
    const double spread = n * sxx - sx * sx;
    return spread > 0 ? (n * sxy - sx * sy) / spread : 0;
}

// The load's shared state: the server, where each kind of request goes, and
// the counts.
struct Soak {
    StoreServer& server;
    std::string db;
    std::vector<Kind> schedule;
    int workers = 1;
    double rate = 0;
    std::atomic<bool> stop{false};
    std::array<std::atomic<std::uint64_t>, kKinds> done{};
    std::array<std::atomic<std::uint64_t>, kKinds> failed{};

    std::uint64_t Requests() const {
        std::uint64_t sum = 0;
        for (const auto& count : done) {
            sum += count;
        }
        return sum;
    }
};

// One worker: a wire session, a REST session and a SCIM user of its own;
// the entries it changes are its own too, wire changes in the first half of
// the database and REST changes in the second.
class Worker {
  public:
    Worker(Soak& soak, int index)
        : soak_(soak), index_(index), name_("changer" + std::to_string(index)) {}

    void Run() {
        using Clock = std::chrono::steady_clock;
        const auto gap = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(soak_.rate > 0 ? soak_.workers / soak_.rate : 0.0));
        auto due = Clock::now() + gap * index_ / std::max(1, soak_.workers);
        for (std::uint64_t round = 0; !soak_.stop; ++round) {
            if (gap.count() > 0) {
                std::this_thread::sleep_until(due);
                // A worker that fell behind does not make up for it in a burst.
                due = std::max(due + gap, Clock::now() - std::chrono::seconds(1));
            }
            const Kind kind =
                soak_
                    .schedule[(round + static_cast<std::uint64_t>(index_)) % soak_.schedule.size()];
            bool ok = false;
            try {
                ok = Once(kind, round);
            } catch (const std::exception&) {
                ok = false;
            }
            const auto at = static_cast<std::size_t>(kind);
            ++(ok ? soak_.done[at] : soak_.failed[at]);
            if (!ok) {
                // A session that failed is opened again for the next request.
                wire_.reset();
                rest_.reset();
            }
        }
    }

    // One request of the kind; false when it was refused.
    bool Once(Kind kind, std::uint64_t round) {
        switch (kind) {
            case Kind::WireChange:
                return ModifyEntry(Wire(), Entry(0, round), round);
            case Kind::RestFolder: {
                const auto& folders = soak_.server.FolderIds();
                return Rest("GET", "/v1.0/list" + soak_.db + "&folder=" +
                                       folders[(round + static_cast<std::uint64_t>(index_)) %
                                               folders.size()]) == 200;
            }
            case Kind::RestSearch:
                return Rest("GET", "/v1.0/search" + soak_.db + "&query=site" +
                                       std::to_string(round % 997)) == 200;
            case Kind::RestRead: {
                const auto& ids = soak_.server.EntryIds();
                return Rest("GET", "/v1.0/read" + soak_.db + "&entry=" +
                                       ids[(round * 7 + static_cast<std::uint64_t>(index_)) %
                                           ids.size()]) == 200;
            }
            case Kind::RestChange:
                return Rest("POST", "/v1.0/modify" + soak_.db + "&entry=" + Entry(1, round),
                            nlohmann::json{{"name", "Changed " + std::to_string(round)},
                                           {"login", "changed@example.com"}}
                                .dump()) == 200;
            case Kind::Scim:
                return Scim(round);
            case Kind::Drop:
                Drop(round);
                return true;
        }
        return false;
    }

  private:
    test::TestClient& Wire() {
        if (!wire_) {
            wire_ = soak_.server.Session(name_, rqLoginWindows);
        }
        return *wire_;
    }

    // A REST call's status; a session whose token ended signs in again.
    int Rest(const std::string& method, const std::string& path, const std::string& body = {}) {
        if (!rest_) {
            rest_ = std::make_unique<RestSession>(soak_.server.RestPort(), name_);
        }
        int status = rest_->Call(method, path, body).Status();
        if (status == 401) {
            rest_->SignIn();
            status = rest_->Call(method, path, body).Status();
        }
        return status;
    }

    // One of the few entries this worker changes in the half (0: first, 1:
    // second). Few, so that the versions a REST change keeps in an entry's
    // history reach their limit within the warm-up and what grows after it
    // is not the data.
    const std::string& Entry(int half, std::uint64_t round) const {
        constexpr std::uint64_t kEntriesChanged = 4;
        const auto& ids = soak_.server.EntryIds();
        const std::size_t share = ids.size() / 2;
        const auto workers = static_cast<std::size_t>(soak_.workers);
        return ids[static_cast<std::size_t>(half) * share +
                   (static_cast<std::size_t>(index_) +
                    static_cast<std::size_t>(round % kEntriesChanged) * workers) %
                       share];
    }

    test::RawAnswer ScimCall(const std::string& method, const std::string& path,
                             const std::string& body = {}) {
        if (!scim_) {
            scim_ = std::make_unique<test::RawClient>(soak_.server.RestPort());
        }
        scim_->Send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                    kScimToken + "\r\nContent-Type: application/scim+json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
        test::RawAnswer answer = scim_->Receive();
        if (answer.closed) {
            scim_.reset();
        }
        return answer;
    }

    // The worker's SCIM user made once, then read and renamed in turn.
    bool Scim(std::uint64_t round) {
        if (scimUser_.empty()) {
            const std::string name = "soak" + std::to_string(index_) + "@bench.example";
            const test::RawAnswer made =
                ScimCall("POST", "/scim/Users",
                         nlohmann::json{{"schemas", {"urn:ietf:params:scim:schemas:core:2.0:User"}},
                                        {"userName", name},
                                        {"externalId", "soak-" + std::to_string(index_)},
                                        {"active", true}}
                             .dump());
            if (made.Status() != 201) {
                return false;
            }
            scimUser_ = nlohmann::json::parse(made.body).at("id").get<std::string>();
            return true;
        }
        if (round % 2 == 0) {
            return ScimCall("GET", "/scim/Users/" + scimUser_).Status() == 200;
        }
        const nlohmann::json patch{{"schemas", {"urn:ietf:params:scim:api:messages:2.0:PatchOp"}},
                                   {"Operations",
                                    {{{"op", "replace"},
                                      {"path", "displayName"},
                                      {"value", "Soak " + std::to_string(round)}}}}};
        return ScimCall("PATCH", "/scim/Users/" + scimUser_, patch.dump()).Status() == 200;
    }

    // A connection that goes away: signed in on the wire and not signed out,
    // half a wire frame, or half a REST request.
    void Drop(std::uint64_t round) {
        switch ((round / soak_.schedule.size()) % 3) {
            case 0:
                // An account of its own: a second session of the worker's
                // would end the first.
                soak_.server.Session("user" + std::to_string(index_), rqLoginWindows).reset();
                break;
            case 1: {
                test::TestClient client(soak_.server.Port());
                const std::array<std::uint8_t, 6> half{0x10, 0x00, 0x00, 0x00, 0x01, 0x02};
                client.SendRaw(half);
                break;
            }
            default: {
                test::RawClient client(soak_.server.RestPort());
                client.Send("GET /v1.0/list" + soak_.db + " HTTP/1.1\r\nHost: 127.0");
                break;
            }
        }
    }

    Soak& soak_;
    int index_;
    std::string name_;
    std::unique_ptr<test::TestClient> wire_;
    std::unique_ptr<RestSession> rest_;
    std::unique_ptr<test::RawClient> scim_;
    std::string scimUser_;
};

void PrintCounts(const Soak& soak) {
    for (std::size_t k = 0; k < kKinds; ++k) {
        if (soak.done[k] + soak.failed[k] > 0) {
            std::printf("  %s: %llu answered, %llu failed\n", kKindNames[k],
                        static_cast<unsigned long long>(soak.done[k].load()),
                        static_cast<unsigned long long>(soak.failed[k].load()));
        }
    }
}

}  // namespace
}  // namespace cv::bench

int main(int argc, char** argv) {
    using namespace cv::bench;
    const std::string kind = TextFlag(argc, argv, "kind", "mixed");
    const double minutes = IntsFlag(argc, argv, "minutes", {30}).front();
    const double warmupMinutes = IntsFlag(argc, argv, "warmup-minutes", {5}).front();
    const int reportSeconds = std::max(1, IntsFlag(argc, argv, "report-seconds", {30}).front());
    const int idleSeconds = IntsFlag(argc, argv, "idle-seconds", {60}).front();
    const int workers = std::max(1, IntsFlag(argc, argv, "workers", {9}).front());
    const int rate = IntsFlag(argc, argv, "rate", {kind == "mixed" ? 36 : 0}).front();
    KeepOnCpus(TextFlag(argc, argv, "client-cpus"));
    std::printf("at the start: %s\n", MachineLoad().c_str());
    std::printf("%s, %d workers, %s for %.0f min, growth after %.0f min\n", kind.c_str(), workers,
                rate > 0 ? (std::to_string(rate) + " requests/s").c_str() : "unpaced", minutes,
                warmupMinutes);
    std::fflush(stdout);
    try {
        StoreServer::Shape shape;
        shape.entries = IntsFlag(argc, argv, "entries", {2000}).front();
        shape.changers = workers;
        shape.accounts = workers;
        shape.rest = true;
        shape.settings = std::string("ScimToken=") + kScimToken + "\nScimProvider=bench-soak\n";
        shape.cpus = TextFlag(argc, argv, "server-cpus");
        StoreServer server(shape);
        Soak soak{server, "?db=" + server.DatabaseId(), Schedule(kind), workers, double(rate)};

        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const auto elapsed = [&] {
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        const auto sample = [&] {
            Sample s = Measure(server.Pid());
            s.seconds = elapsed();
            s.requests = soak.Requests();
            return s;
        };
        Print("start", sample());
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w) {
            threads.emplace_back([&soak, w] { Worker(soak, w).Run(); });
        }
        std::vector<Sample> samples;
        const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(minutes * 60));
        for (auto next = start + std::chrono::seconds(reportSeconds); next <= end;
             next += std::chrono::seconds(reportSeconds)) {
            std::this_thread::sleep_until(next);
            samples.push_back(sample());
            Print("load", samples.back());
        }
        std::this_thread::sleep_until(end);
        soak.stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        const double seconds = elapsed();
        std::printf("%llu requests in %.0f s (%.1f/s)\n",
                    static_cast<unsigned long long>(soak.Requests()), seconds,
                    static_cast<double>(soak.Requests()) / seconds);
        PrintCounts(soak);

        std::vector<Sample> settled;
        std::copy_if(samples.begin(), samples.end(), std::back_inserter(settled),
                     [&](const Sample& s) { return s.seconds >= warmupMinutes * 60; });
        if (settled.size() < 2) {
            std::printf("too few samples after the warm-up for a growth figure\n");
        } else {
            const auto at = [](const Sample& s) { return s.seconds / 3600; };
            const auto requests = [](const Sample& s) {
                return static_cast<double>(s.requests) / 1000;
            };
            const auto rss = [](const Sample& s) { return s.rssKb; };
            const auto anon = [](const Sample& s) { return s.anonKb; };
            const double rssPerHour = Slope(settled, at, rss) / 1024;
            const double anonPerHour = Slope(settled, at, anon) / 1024;
            const double anonPerThousand = Slope(settled, requests, anon);
            std::printf(
                "after %.0f min: RSS %+.1f MB/h, anonymous %+.1f MB/h, %+.1f KB per "
                "1,000 requests\n",
                warmupMinutes, rssPerHour, anonPerHour, anonPerThousand);
            AddRow("RSS growth after the first " + std::to_string(int(warmupMinutes)) + " min, " +
                       kind + ", MB per hour (peer: the goal) [goal ratio <= 1]",
                   rssPerHour, 20);
            AddRow("anonymous memory growth after the first " + std::to_string(int(warmupMinutes)) +
                       " min, " + kind +
                       ", KB per 1,000 requests (peer: the goal) [goal ratio <= 1]",
                   anonPerThousand, 20);
        }

        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const Sample idle = sample();
        Print("idle", idle);
        server.Restart();
        // The database and the sessions in memory again, as the load had them.
        soak.stop = false;
        for (int w = 0; w < workers; ++w) {
            Worker fresh(soak, w);
            for (std::size_t k = 0; k < kKinds; ++k) {
                fresh.Once(static_cast<Kind>(k), 0);
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const Sample fresh = Measure(server.Pid());
        Print("fresh", fresh);
        AddRow("RSS after " + std::to_string(idleSeconds) + " s idle, " + kind +
                   ", MB (peer: a fresh start on the same data) [goal ratio <= 1.5]",
               idle.rssKb / 1024, fresh.rssKb / 1024);
        AddRow("anonymous memory after " + std::to_string(idleSeconds) + " s idle, " + kind +
                   ", MB (peer: a fresh start on the same data)",
               idle.anonKb / 1024, fresh.anonKb / 1024);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    PrintRows();
    return 0;
}
