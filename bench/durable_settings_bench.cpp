// The cost of a durable settings change: the server program with 1,000,
// 10,000 and 100,000 accounts (or the counts given as arguments) answers an
// account change (rqModifyUser), and a change of an object of another kind
// (an Entra tenant's name, rqModifyTenant), only once the disk holds it.
// Measured: the server's CPU and the wall time per change of one
// administrator changing objects one after another, then of 64 at once
// (whose changes share writes), and whether every change was answered.
// Each row compares the server's CPU per change with the goal of 10 ms
// ("peer" is the goal).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Measure's largest changer count, and also how many administrators, tenants and sessions the
// constructor makes. Run uses a changer's number as the index of its session, so it must not be
// asked for more than this.
constexpr int kChangers = 64;
constexpr auto kRunTime = 4s;
constexpr double kGoalMs = 10;
constexpr std::string_view kPassword = "bench password";

struct Figures {
    std::uint64_t changes = 0;
    std::uint64_t refused = 0;
    double seconds = 0;
    double serverCpu = 0;

    // The divisor counts accepted changes only, while the CPU is all the server spent during the
    // run: 2 s over 4,000 changes gives 0.5 ms. With nothing accepted the result is 0, not a
    // division by zero.
    double CpuMsPerChange() const {
        return changes > 0 ? serverCpu * 1e3 / static_cast<double>(changes) : 0;
    }
    // Multiplying by the changers turns throughput into the average wait of one changer: 64
    // changers with 25,600 changes in 4 s give 4,000 ms * 64 / 25,600 = 10 ms.
    double WallMsPerChange(int changers) const {
        return changes > 0 ? seconds * 1e3 * changers / static_cast<double>(changes) : 0;
    }
};

// Writes a settings file in this process, starts the server program on it and signs the
// administrators in, all before anything is timed. Run can then be called repeatedly on the same
// server, each run meeting the objects as the last one left them.
class AccountServer {
  public:
    explicit AccountServer(int accounts) : port_(bench::FreePort()) {
        bench::RaiseFileLimit();
        // No auto-save while measuring: every write is a change's own.
        base_ = bench::ServerProgramBase("durable", port_,
                                         "AutoSaveInterval=3600\nPreSignInLimitPerAddress=200\n");
        TCRVServerSettingsStorage storage;
        // Administrator i and tenant-i are made in pairs, so in a tenant run changer c changes
        // tenant-c and no two changers meet on one tenant.
        for (int i = 0; i < kChangers; ++i) {
            TCRVUserObject& admin = storage.Users().Add();
            admin.SetName("admin" + std::to_string(i));
            admin.SetPassHash(PassHashOf(kPassword));
            admin.SetAuthMode(amPassword);
            admin.SetServerRoles(srServerAdmin);
            storage.AzureTenants().Add().SetTenantId("tenant-" + std::to_string(i));
        }
        for (int i = 0; i < accounts; ++i) {
            TCRVUserObject& user = storage.Users().Add();
            user.SetName("user" + std::to_string(i));
            user.SetFullName("User " + std::to_string(i));
            user.SetUpn("user" + std::to_string(i) + "@bench.example");
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
            // A change request names its account by ID, not by name, so the IDs are kept while the
            // storage object is still at hand.
            ids_.push_back(user.ID());
        }
        const auto file = base_ / "Data" / "crv_srv.cfg";
        storage.SaveToFile(file);
        // Taken before the server starts, so the reported size is that of the file as first
        // written, whatever the runs do to it.
        fileSize_ = std::filesystem::file_size(file);
        bench::StartServerProgram(child_, CV_SERVICE_BINARY, base_, port_, 300s);
        for (int i = 0; i < kChangers; ++i) {
            auto client = std::make_unique<test::TestClient>(port_, 60s);
            const TCSDataPacket reply = client->Exchange(
                test::LoginRequest(rqLoginServerManager, "admin" + std::to_string(i), kPassword));
            if (reply.dwResult != rcOK) {
                throw std::runtime_error("sign-in refused: " + reply.GetText());
            }
            // Session i belongs to admin i, the order by which Run picks them.
            sessions_.push_back(std::move(client));
        }
    }
    ~AccountServer() {
        // The server's handle is dropped before its folder is removed. The error code overload
        // reports a failed removal there instead of throwing out of the destructor.
        child_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }

    // Each changer changes accounts (or a tenant) of its own, one after
    // another, for the run time.
    Figures Run(int changers, bool tenants) {
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> changes{0};
        std::atomic<std::uint64_t> refused{0};
        const double cpuBefore = bench::ProcessCpuSeconds(child_->Pid());
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < changers; ++c) {
            // The changer's number is copied because the loop goes on changing c. Everything else
            // is captured by reference, which holds because all threads are joined before Run
            // returns.
            threads.emplace_back([&, c] {
                // Each changer starts at its own number and steps by the number of changers, so in
                // one pass over the list they pick different accounts. With 64 changers and 1,000
                // accounts, changer 3 takes 3, 67 and so on to 963, then 1,027 % 1,000 = 27.
                std::size_t next = static_cast<std::size_t>(c);
                while (!stop) {
                    // The modulo needs at least one account in the list.
                    const std::string& id = ids_[next % ids_.size()];
                    next += static_cast<std::size_t>(changers);
                    // The counter is shared by all threads and kept between runs, so each request
                    // carries a name no earlier one had and really alters the object.
                    const std::string round = std::to_string(++round_);
                    const std::string tenant = "tenant-" + std::to_string(c);
                    const TCSDataPacket request =
                        tenants
                            ? test::RequestPacket(rqModifyTenant, tenant,
                                                  "<Tenant TenantId=\"" + tenant +
                                                      "\" DisplayName=\"Changed " + round + "\"/>")
                            : test::RequestPacket(
                                  rqModifyUser, id,
                                  "<User AuthMode=\"1\" FullName=\"Changed " + round + "\"/>");
                    try {
                        // Only this thread uses the session during a run, so no lock is needed,
                        // and a changer has one request under way at a time.
                        const TCSDataPacket reply =
                            sessions_[static_cast<std::size_t>(c)]->Exchange(request);
                        if (reply.dwResult == rcOK) {
                            ++changes;
                        } else {
                            // A refusal that arrives as a reply is counted and the changer goes on
                            // with its next object.
                            ++refused;
                        }
                    } catch (const std::exception&) {
                        // A failed exchange ends this changer for the rest of the run. The
                        // exception must be caught here, since one leaving a thread's function
                        // would terminate the benchmark.
                        ++refused;
                        return;
                    }
                }
            });
        }
        std::this_thread::sleep_for(kRunTime);
        // The flag is read only between requests, so a change under way is still answered and
        // counted.
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        Figures figures;
        // Read after the joins, so the time covers the last answers too and is somewhat longer
        // than kRunTime.
        figures.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.serverCpu = bench::ProcessCpuSeconds(child_->Pid()) - cpuBefore;
        figures.changes = changes;
        figures.refused = refused;
        return figures;
    }

    std::uintmax_t FileSize() const noexcept { return fileSize_; }

  private:
    std::uint16_t port_;
    std::filesystem::path base_;
    // Empty until the settings file is written, since the server loads that file when it starts.
    std::optional<bench::Child> child_;
    std::vector<std::unique_ptr<test::TestClient>> sessions_;
    std::vector<std::string> ids_;
    std::uintmax_t fileSize_ = 0;
    std::atomic<std::uint64_t> round_{0};
};

void Measure(int accounts) {
    AccountServer server(accounts);
    const std::string what = std::to_string(accounts) + " accounts (settings file " +
                             std::to_string(server.FileSize() / 1024) + " KiB)";
    // One server serves all four runs of an account count: accounts then tenants, each with one
    // changer and then with kChangers.
    for (const bool tenants : {false, true}) {
        const std::string kind = tenants ? "tenant" : "account";
        for (const int changers : {1, kChangers}) {
            const Figures figures = server.Run(changers, tenants);
            std::printf(
                "%s, %s changes, %d changer%s: %llu changes answered, %llu refused or "
                "unanswered, %.3f ms server CPU and %.3f ms wall per change\n",
                what.c_str(), kind.c_str(), changers, changers == 1 ? "" : "s",
                static_cast<unsigned long long>(figures.changes),
                static_cast<unsigned long long>(figures.refused), figures.CpuMsPerChange(),
                figures.WallMsPerChange(changers));
            // Flushed so that each result shows as soon as its run ends, even when the output goes
            // to a pipe or file.
            std::fflush(stdout);
            bench::AddRow("server CPU ms per durable " + kind + " change, " + what + ", " +
                              std::to_string(changers) + " changer" + (changers == 1 ? "" : "s") +
                              ", " + std::to_string(figures.refused) +
                              " unanswered (peer: the goal) [goal ratio <= 1]",
                          figures.CpuMsPerChange(), kGoalMs);
        }
    }
}

}  // namespace
}  // namespace cv

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty()) {
        counts = {1000, 10000, 100000};
    }
    std::printf("at the start: %s\n", cv::bench::MachineLoad().c_str());
    std::fflush(stdout);
    try {
        for (const int accounts : counts) {
            // The server of one count is gone before the next starts, so two never compete for the
            // machine.
            cv::Measure(accounts);
        }
    } catch (const std::exception& e) {
        // A failure at any count ends the program without the closing table, though the lines
        // already printed stay.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    cv::bench::PrintRows();
    return 0;
}
