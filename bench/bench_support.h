#pragma once
// What the listener benchmarks share: a client's key exchange, CPU clocks,
// other processes as servers, and the comparison rows that a run prints at
// its end, one per line as "metric: ours X, peer Y, ratio Z".

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/model/ecdh.h"
#include "common/passfile/kdf.h"
#include "common/wire/request_codes.h"
// The test helpers, from the tests folder on the include path.
#include "support/spawn_program.h"
#include "support/test_certificates.h"
#include "support/test_client.h"

namespace cv::bench {

inline void RaiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// What every real client does once TLS is up: negotiation with mode 2, a key
// pair of its own, the key exchange, then frames under the derived key. Any
// client with the test client's Request and Key will do.
template <typename Client>
void ExchangeKeys(Client& client) {
    const TCSDataPacket negotiated = client.Request(rqNegotiateTransport, "2");
    if (negotiated.dwResult != rcOK) {
        throw std::runtime_error("negotiation refused: " + negotiated.GetText());
    }
    TECDH mine;
    mine.Initialize();
    mine.SetPeerKey(negotiated.GetDataText());
    const SecureString secret = mine.GetCommonSecret();
    const TCSDataPacket exchanged = client.Request(rqExchangeKey, "", mine.GetPublicKey());
    if (exchanged.GetText() != "OK") {
        throw std::runtime_error("key exchange refused: " + exchanged.GetText());
    }
    client.Key() =
        DeriveFileKey(std::string_view(secret.data(), secret.size()), nullptr, kdfLMD, "", 4096);
}

inline double ClockSeconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// User and system CPU seconds of another process so far.
inline double ProcessCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The fields after the command name, which may itself hold blanks.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A throughput figure over a fixed time: how many units of work the clients
// finished per wall second, and the CPU seconds the server spent per unit.
struct Load {
    double perSecond = 0;
    double serverCpuPerUnit = 0;
    std::uint64_t units = 0;
    std::uint64_t failures = 0;
};

// Runs work(client index) on `clients` threads over and over for the duration. The
// server's CPU is read by serverCpu(clientCpu), where clientCpu holds the CPU
// seconds the client threads spent, for servers inside this process.
inline Load RunLoad(int clients, std::chrono::milliseconds duration,
                    const std::function<void(int client)>& work,
                    const std::function<double(double clientCpu)>& serverCpu) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> units{0};
    std::atomic<std::uint64_t> failures{0};
    std::mutex cpuLock;
    double clientCpu = 0;
    const double cpuBefore = serverCpu(0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            while (!stop) {
                try {
                    work(i);
                    ++units;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
            const double spent = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
            const std::lock_guard lock(cpuLock);
            clientCpu += spent;
        });
    }
    std::this_thread::sleep_for(duration);
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Load load;
    load.units = units;
    load.failures = failures;
    if (load.units > 0) {
        load.perSecond = static_cast<double>(load.units) / seconds;
        load.serverCpuPerUnit =
            (serverCpu(clientCpu) - cpuBefore) / static_cast<double>(load.units);
    }
    return load;
}

// CPU of a server that runs inside this process: the process's CPU without
// that of the client threads and of the calling thread.
class InProcessServerCpu {
  public:
    double operator()(double clientCpu) const {
        return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - clientCpu -
               ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
    }
};

struct Row {
    std::string metric;
    double ours = 0;
    double peer = 0;
};

inline std::vector<Row>& Rows() {
    static std::vector<Row> rows;
    return rows;
}

inline void AddRow(std::string metric, double ours, double peer) {
    Rows().push_back({std::move(metric), ours, peer});
}

inline void PrintRows() {
    if (Rows().empty()) {
        return;
    }
    std::printf("\n");
    for (const Row& row : Rows()) {
        std::printf("%s: ours %.4g, peer %.4g, ratio %.3f\n", row.metric.c_str(), row.ours,
                    row.peer, row.peer != 0 ? row.ours / row.peer : 0.0);
    }
    std::fflush(stdout);
}

// The main of a benchmark program that reports rows.
inline int RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRows();
    return 0;
}

// A child process that ends with its owner.
class Child {
  public:
    explicit Child(std::vector<std::string> args) : pid_(test::SpawnProgram(std::move(args))) {}
    ~Child() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t Pid() const noexcept { return pid_; }

  private:
    pid_t pid_;
};

// Waits until something accepts TCP connections on the loopback port.
inline bool WaitForListener(std::uint16_t port, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket probe(io);
        boost::system::error_code ec;
        probe.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
        if (!ec) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A loopback port that nothing listened on a moment ago.
inline std::uint16_t FreePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

}  // namespace cv::bench
