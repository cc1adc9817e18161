// A light list request of a signed-in server administrator (the alert list:
// session gate, Server Manager gate, role test, the view) next to the bare
// server query, which is answered before the session gate, on the same
// signed-in connections of the server program in the same run, with 1, 64
// and 1,000 sessions. The comparisons are printed at the end as
// "metric: ours X, peer Y, ratio Z"; ours is the list request, peer the bare
// query.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "common/model/server_settings_storage.h"
#include "common/wire/request_codes.h"

namespace cv {
namespace {

using namespace std::chrono_literals;

constexpr int kMostSessions = 1000;
// Each request runs for kSlices slices, 3 seconds in all.
constexpr int kSlices = 6;
constexpr auto kSliceTime = 500ms;
constexpr auto kIdleTime = 2s;
constexpr int kClientThreads = 4;
constexpr std::string_view kPassword = "bench password";

// The server program with one server administrator per session, each
// account signed in once.
class SessionServer {
  public:
    SessionServer() : port_(bench::FreePort()) {
        bench::RaiseFileLimit();
        const auto base = bench::ServerProgramBase(
            "dispatch", port_,
            "DisconnectMode=2\nPreSignInLimitPerAddress=6000\nPreSignInLimit=6000\n");
        TCRVServerSettingsStorage storage;
        for (int i = 0; i < kMostSessions; ++i) {
            TCRVUserObject& user = storage.Users().Add();
            user.SetName("admin" + std::to_string(i));
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
            user.SetServerRoles(srServerAdmin);
        }
        storage.SaveToFile(base / "Data" / "crv_srv.cfg");
        bench::StartServerProgram(child_, CV_SERVICE_BINARY, base, port_, 30s);
    }

    pid_t Pid() const noexcept { return child_->Pid(); }

    // The first n signed-in sessions; signs in more as needed.
    std::vector<test::TestClient*> Sessions(std::size_t n) {
        while (sessions_.size() < n) {
            auto client = std::make_unique<test::TestClient>(port_, 10s);
            TCSDataPacket request;
            request.dwRequestType = rqLoginServerManager;
            request.SetText(R"({"version":"18.0.1","platform":"bench"})");
            request.SetDataText("admin" + std::to_string(sessions_.size()));
            request.SetData2Text(kPassword);
            client->Send(request);
            const auto reply = client->Receive();
            if (!reply || reply->dwResult != rcOK) {
                throw std::runtime_error("sign-in refused: " +
                                         (reply ? reply->GetText() : std::string("no reply")));
            }
            sessions_.push_back(std::move(client));
        }
        std::vector<test::TestClient*> first;
        for (std::size_t i = 0; i < n; ++i) {
            first.push_back(sessions_[i].get());
        }
        return first;
    }

  private:
    std::uint16_t port_;
    std::optional<bench::Child> child_;
    std::vector<std::unique_ptr<test::TestClient>> sessions_;
};

SessionServer& Server() {
    static SessionServer server;
    return server;
}

struct Rounds {
    std::uint64_t trips = 0;
    double seconds = 0;
    double serverCpu = 0;
    std::uint64_t failures = 0;
    // The reply to one request before the run, to show what was measured.
    std::uint32_t result = 0;
    std::string text;

    double PerSecond() const { return seconds > 0 ? static_cast<double>(trips) / seconds : 0; }
    double ServerCpuPerTrip() const {
        return trips > 0 ? serverCpu / static_cast<double>(trips) : 0;
    }
};

// Each client thread sends the request on each of its connections, then
// reads every answer, over and over for the time of one slice.
void RunSlice(const std::vector<test::TestClient*>& sessions, std::uint32_t code, Rounds& rounds) {
    TCSDataPacket request;
    request.dwRequestType = code;
    const std::size_t threads = std::min<std::size_t>(sessions.size(), kClientThreads);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> trips{0};
    std::atomic<std::uint64_t> failures{0};
    const pid_t server = Server().Pid();
    const double cpuBefore = bench::ProcessCpuSeconds(server);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (std::size_t t = 0; t < threads; ++t) {
        clients.emplace_back([&, t] {
            std::vector<test::TestClient*> mine;
            for (std::size_t i = t; i < sessions.size(); i += threads) {
                mine.push_back(sessions[i]);
            }
            try {
                while (!stop) {
                    for (test::TestClient* client : mine) {
                        client->Send(request);
                    }
                    for (test::TestClient* client : mine) {
                        const auto reply = client->Receive();
                        if (!reply || reply->dwRequestType != code) {
                            throw std::runtime_error("no answer");
                        }
                    }
                    trips += mine.size();
                }
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    std::this_thread::sleep_for(kSliceTime);
    stop = true;
    for (auto& client : clients) {
        client.join();
    }
    rounds.seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rounds.serverCpu += bench::ProcessCpuSeconds(server) - cpuBefore;
    rounds.trips += trips;
    rounds.failures += failures;
}

// The two requests take turns in short slices, so that other load on the
// machine falls on both alike.
void MeasureBoth(const std::vector<test::TestClient*>& sessions, Rounds& list, Rounds& query) {
    for (auto [code, rounds] : {std::pair{rqGetAlerts, &list}, std::pair{rqServerQuery, &query}}) {
        const TCSDataPacket sample = sessions.front()->Request(code, "");
        rounds->result = sample.dwResult;
        rounds->text = sample.GetText();
    }
    for (int slice = 0; slice < kSlices; ++slice) {
        RunSlice(sessions, rqServerQuery, query);
        RunSlice(sessions, rqGetAlerts, list);
    }
}

void BM_ListRequestVersusServerQuery(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<test::TestClient*> sessions;
    try {
        sessions = Server().Sessions(n);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // What the server spends with the sessions signed in and idle, to tell
    // its fixed cost from the cost of the requests.
    const pid_t server = Server().Pid();
    const double idleBefore = bench::ProcessCpuSeconds(server);
    std::this_thread::sleep_for(kIdleTime);
    const double idleCores = (bench::ProcessCpuSeconds(server) - idleBefore) /
                             std::chrono::duration<double>(kIdleTime).count();
    Rounds list, query;
    for (auto _ : state) {
        MeasureBoth(sessions, list, query);
    }
    if (list.failures + query.failures != 0) {
        state.SkipWithError("a connection did not answer");
        return;
    }
    state.counters["list round trips/s"] = list.PerSecond();
    state.counters["query round trips/s"] = query.PerSecond();
    state.counters["list server CPU us"] = list.ServerCpuPerTrip() * 1e6;
    state.counters["query server CPU us"] = query.ServerCpuPerTrip() * 1e6;
    state.counters["idle server CPU cores"] = idleCores;
    state.counters["list result"] = static_cast<double>(list.result);
    if (list.result != rcOK) {
        std::printf("the list request was answered with result %u: %s\n", list.result,
                    list.text.c_str());
    }
    const std::string sessionsText = std::to_string(n) + " signed-in session" + (n == 1 ? "" : "s");
    bench::AddRow("round trips/s, " + sessionsText +
                      " (ours: alert list as server administrator; peer: server query on the "
                      "same connections) [goal ratio >= 0.67]",
                  list.PerSecond(), query.PerSecond());
    bench::AddRow("server CPU us per round trip, " + sessionsText +
                      " (ours: alert list; peer: server query) [goal ratio <= 1.5]",
                  list.ServerCpuPerTrip() * 1e6, query.ServerCpuPerTrip() * 1e6);
}
BENCHMARK(BM_ListRequestVersusServerQuery)
    ->Arg(1)
    ->Arg(64)
    ->Arg(kMostSessions)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace cv

int main(int argc, char** argv) {
    return cv::bench::RunBenchmarks(argc, argv);
}
