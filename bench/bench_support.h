#pragma once
// What the listener benchmarks share: CPU clocks, loads run by many client
// threads (also interleaved with a peer's), other processes as servers (nginx
// among them), and the comparison rows that a run prints at its end, one per
// line as "metric: ours X, peer Y, ratio Z".

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
    double seconds = 0;
    double serverCpuSeconds = 0;

    // The rates from the totals.
    void Settle() {
        perSecond = seconds > 0 ? static_cast<double>(units) / seconds : 0;
        serverCpuPerUnit = units > 0 ? serverCpuSeconds / static_cast<double>(units) : 0;
    }
    // The figures of this run and another one together.
    Load& operator+=(const Load& other) {
        units += other.units;
        failures += other.failures;
        seconds += other.seconds;
        serverCpuSeconds += other.serverCpuSeconds;
        Settle();
        return *this;
    }
};

// Runs work(client index) on `clients` threads over and over for the duration. The
// server's CPU is read by serverCpu(clientCpu), where clientCpu holds the CPU
// seconds the client threads spent, for servers inside this process; the
// second reading waits for `settle` after the clients stopped.
inline Load RunLoad(int clients, std::chrono::milliseconds duration,
                    const std::function<void(int client)>& work,
                    const std::function<double(double clientCpu)>& serverCpu,
                    std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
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
    // What the server does after the last client is gone (closing the
    // connections) belongs to the run too.
    std::this_thread::sleep_for(settle);
    Load load;
    load.units = units;
    load.failures = failures;
    load.seconds = seconds;
    load.serverCpuSeconds = serverCpu(clientCpu) - cpuBefore;
    load.Settle();
    return load;
}

// One server's work under test, for interleaved runs.
struct LoadSide {
    std::function<void(int client)> work;
    std::function<double(double clientCpu)> serverCpu;
    Load total{};
};

// Runs each side in turn for a slice of the time, round after round, so
// that a change in the machine's other load falls on every side alike; each
// side's total holds its figures over all of its slices.
inline void RunInterleaved(int clients, int rounds, std::chrono::milliseconds slice,
                           const std::vector<LoadSide*>& sides) {
    for (int round = 0; round < rounds; ++round) {
        for (LoadSide* side : sides) {
            side->total += RunLoad(clients, slice, side->work, side->serverCpu,
                                   std::chrono::milliseconds(300));
        }
    }
}

// Calls visit(directory, fields) for a process and for each of its children
// that still runs, with the process's folder under /proc and the fields of
// its stat after the command's closing parenthesis (a command may hold
// spaces and parentheses): state (fields[0]), parent (fields[1]), ...,
// utime (fields[11]), stime, cutime, cstime (fields[14]).
template <typename Visit>
requires std::invocable<Visit&, const std::filesystem::path&, std::span<const std::string>>
inline void ForEachProcessOfTree(pid_t pid, Visit&& visit) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::vector<std::string> fields;
        for (std::size_t at = close + 2; at < stat.size() && fields.size() < 15;) {
            const std::size_t end = std::min(stat.find(' ', at), stat.size());
            fields.push_back(stat.substr(at, end - at));
            at = end + 1;
        }
        if (fields.size() < 15) {
            continue;
        }
        const pid_t self = static_cast<pid_t>(std::stol(name));
        const pid_t parent = static_cast<pid_t>(std::stol(fields[1]));
        if (self == pid || parent == pid) {
            visit(entry.path(), std::span<const std::string>(fields));
        }
    }
}

// The user and system CPU seconds of a process and of its children, those
// that still run (nginx's workers, PostgreSQL's backends) and those that
// ended and were reaped (a PostgreSQL autovacuum worker): a process's reaped
// children's time moves into its own stat's cutime and cstime, so counting
// those keeps the sum from falling when a child ends between two readings.
inline double CpuSecondsOfTree(pid_t pid) {
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    ForEachProcessOfTree(pid,
                         [&](const std::filesystem::path&, std::span<const std::string> fields) {
                             total += (std::stod(fields[11]) + std::stod(fields[12]) +
                                       std::stod(fields[13]) + std::stod(fields[14])) /
                                      tick;
                         });
    return total;
}

// The same to the nanosecond: clock ticks count a hundredth of a second, and
// a trickle of a few changes a second costs a server a few ticks in all.
// Each process counts its CPU-time clock (clock_getcpuclockid), which holds
// every one of its threads, those that ended too (a save's worker);
// children that ended count the ticks their parent reaped, as above.
inline double ExactCpuSecondsOfTree(pid_t pid) {
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    ForEachProcessOfTree(
        pid, [&](const std::filesystem::path& process, std::span<const std::string> fields) {
            total += (std::stod(fields[13]) + std::stod(fields[14])) / tick;
            clockid_t clock{};
            timespec ran{};
            // A process that ended meanwhile counts in its parent's reaped ticks.
            if (::clock_getcpuclockid(static_cast<pid_t>(std::stol(process.filename().string())),
                                      &clock) == 0 &&
                ::clock_gettime(clock, &ran) == 0) {
                total += static_cast<double>(ran.tv_sec) + static_cast<double>(ran.tv_nsec) / 1e9;
            }
        });
    return total;
}

// The context switches, voluntary and not, of every thread of a process and
// of its children that still run: how often the server slept and was woken
// (or was put off a processor) for its work. A request answered on the
// thread that read it costs fewer than one handed from thread to thread.
inline std::uint64_t ContextSwitchesOfTree(pid_t pid) {
    std::uint64_t total = 0;
    ForEachProcessOfTree(
        pid, [&total](const std::filesystem::path& process, std::span<const std::string>) {
            std::error_code ec;
            for (const auto& task : std::filesystem::directory_iterator(process / "task", ec)) {
                std::ifstream file(task.path() / "status");
                for (std::string line; std::getline(file, line);) {
                    if (line.starts_with("voluntary_ctxt_switches:") ||
                        line.starts_with("nonvoluntary_ctxt_switches:")) {
                        total += std::stoull(line.substr(line.find(':') + 1));
                    }
                }
            }
        });
    return total;
}

// The machine's load averages over 1, 5 and 15 minutes and how many of its
// processors there are, as a run's rows are to be read against them.
inline std::string MachineLoad() {
    std::ifstream file("/proc/loadavg");
    double one = 0;
    double five = 0;
    double fifteen = 0;
    file >> one >> five >> fifteen;
    std::ostringstream text;
    text << "load average " << one << ", " << five << ", " << fifteen << " on "
         << std::thread::hardware_concurrency() << " processors";
    return text.str();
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
    std::printf("\nat the end: %s\n", MachineLoad().c_str());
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
    std::printf("at the start: %s\n", MachineLoad().c_str());
    std::fflush(stdout);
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

// A base folder of its own for the server program on port: the shared test
// certificate and CA, and a settings file that listens on port with the
// extra lines given (each ending in a line break), and on restPort for REST
// when one is given.
inline std::filesystem::path ServerProgramBase(const std::string& name, std::uint16_t port,
                                               std::string_view extraSettings,
                                               std::uint16_t restPort = 0) {
    const auto& certs = test::SharedCertificates();
    const auto base = certs.root / (name + std::to_string(port));
    std::filesystem::create_directories(base / "Data");
    // A folder is copied with its files only when asked to recurse; else the
    // program would make and serve a certificate of its own.
    constexpr auto copyFiles = std::filesystem::copy_options::recursive |
                               std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy(certs.cert, base / "Cert", copyFiles);
    std::filesystem::copy(certs.ca, base / "CA", copyFiles);
    std::ofstream(base / "rozazava.ini")
        << "[Settings]\nPortNumber=" << port << "\nPortSrvMan=" << port
        << "\nIPv=1\nPortREST=" << restPort << "\n"
        << extraSettings;
    return base;
}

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

// Starts the server program into child on a base folder made by
// ServerProgramBase, and waits until it listens on port.
inline void StartServerProgram(std::optional<Child>& child, const char* program,
                               const std::filesystem::path& base, std::uint16_t port,
                               std::chrono::seconds limit) {
    child.emplace(std::vector<std::string>{program, "--base", base.string(), "--runtime-dir",
                                           (base / "run").string(), "--event-log",
                                           (base / "events").string()});
    if (!WaitForListener(port, limit)) {
        throw std::runtime_error("the server program does not listen");
    }
}

// A loopback port that nothing listened on a moment ago.
inline std::uint16_t FreePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

// nginx on a loopback port with the shared test certificate, run by a
// configuration of its own in folder: `workers` processes (0: one per
// processor), the TLS versions as ssl_protocols names them, and what else
// its http block and its one server block hold.
class NginxPeer {
  public:
    NginxPeer(const std::filesystem::path& folder, int workers, std::string_view protocols,
              std::string_view httpLines = {}, std::string_view serverLines = {})
        : port_(FreePort()) {
        const auto& certs = test::SharedCertificates();
        std::filesystem::create_directories(folder / "logs");
        {
            std::ofstream conf(folder / "nginx.conf");
            if (::geteuid() == 0) {
                // The files it serves belong to the server's account, as they should.
                conf << "user root;\n";
            }
            conf << "worker_processes " << (workers > 0 ? std::to_string(workers) : "auto") << ";\n"
                 << "daemon off;\n"
                 << "pid " << (folder / "nginx.pid").string() << ";\n"
                 << "error_log " << (folder / "logs" / "error.log").string() << ";\n"
                 << "events { worker_connections 4096; }\n"
                 << "http {\n"
                 << "  access_log off;\n"
                 << httpLines << "  server {\n"
                 << "    listen 127.0.0.1:" << port_ << " ssl;\n"
                 << "    ssl_certificate " << certs.ServerCert().string() << ";\n"
                 << "    ssl_certificate_key " << certs.ServerKey().string() << ";\n"
                 << "    ssl_protocols " << protocols << ";\n"
                 << serverLines << "  }\n"
                 << "}\n";
        }
        child_.emplace(std::vector<std::string>{"nginx", "-p", folder.string(), "-c",
                                                (folder / "nginx.conf").string()});
        if (!WaitForListener(port_, std::chrono::seconds(30))) {
            throw std::runtime_error(
                "nginx does not listen (the bench/*_peer.sh scripts install it)");
        }
    }
    std::uint16_t Port() const noexcept { return port_; }
    // The master's; its workers are its children.
    pid_t Pid() const noexcept { return child_->Pid(); }

  private:
    std::uint16_t port_;
    std::optional<Child> child_;
};

}  // namespace cv::bench
