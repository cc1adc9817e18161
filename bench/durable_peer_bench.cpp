// A durable change against PostgreSQL in the same run on the same
// processors, as a user meets it: the server program, with its own default
// auto-save, answers an account change (rqModifyUser) in a settings file of N
// accounts, or an entry change (rqModifyEntry) in a database of N entries,
// only once it is on disk; PostgreSQL (a throwaway cluster,
// synchronous_commit=on) answers a one-row UPDATE by key in a table of N rows
// of the same size per object, over its Unix socket and over TLS. Each size
// runs a trickle (one changer, 4 changes a second, 30 s) and then 1, 8 and 64
// changers at once for windows long enough to hold the folds of the store's
// journal into its file: the server's CPU and context switches per change
// (threads woken and put to sleep, all of its processes), the p50, the p99 and
// the longest wait of each, and the longest wait against the p99 of the
// changes no fold ended during (the store's file was not replaced).
//
//   bench_durable_peer [--accounts=1000,10000,100000]
//                      [--entries=1000,10000,100000] [--changers=1,8,64]
//                      [--seconds=60] [--trickle-seconds=30]
//                      [--server-cpus=2-3] [--client-cpus=0-1]
//
// An empty list ("--entries=", "--changers=") leaves that part out, and
// "--trickle-seconds=0" the trickle; "--accounts=1000 --entries= --seconds=5"
// is a short run. The servers run on the server processors, the changers on
// the client ones (any when not given).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/durable_stores.h"
#include "bench/postgres_peer.h"

namespace cv::bench {
namespace {

constexpr auto kTricklePace = std::chrono::milliseconds(250);

struct Options {
    std::vector<int> accounts;
    std::vector<int> entries;
    std::vector<int> changers;
    std::chrono::milliseconds time{60000};
    std::chrono::milliseconds trickle{30000};
    std::string serverCpus;
    std::string clientCpus;
};

// "1 changer", "8 changers"; "entry" becomes "entries".
std::string Plural(int n, std::string_view what) {
    std::string text = std::to_string(n) + " " + std::string(what);
    if (n != 1) {
        text = what == "entry" ? text.substr(0, text.size() - 1) + "ies" : text + "s";
    }
    return text;
}

void Report(const std::string& what, const std::string& load, const ChangeFigures& ours,
            const std::string& peerName, const ChangeFigures& peer) {
    std::printf(
        "%s: ours %.3f ms CPU and %.1f context switches per change, p50 %.2f ms, p99 %.2f ms, "
        "longest %.1f ms (%.1f of those no fold ended during), %llu answered, %llu refused, %llu "
        "folds; %s %.3f ms CPU, %.1f switches, p50 %.2f ms, p99 %.2f ms, longest %.1f ms, %llu "
        "answered\n",
        (what + ", " + load).c_str(), ours.CpuMsPerChange(), ours.SwitchesPerChange(), ours.p50,
        ours.p99, ours.longest, ours.longestQuiet, static_cast<unsigned long long>(ours.changes),
        static_cast<unsigned long long>(ours.refused),
        static_cast<unsigned long long>(ours.replacements), peerName.c_str(), peer.CpuMsPerChange(),
        peer.SwitchesPerChange(), peer.p50, peer.p99, peer.longest,
        static_cast<unsigned long long>(peer.changes));
    std::fflush(stdout);
    const std::string tail = ", " + load + " (" + std::to_string(ours.refused) +
                             " of ours unanswered), against PostgreSQL over " + peerName;
    AddRow("server CPU ms per change, " + what + tail + " [goal ratio <= 1]", ours.CpuMsPerChange(),
           peer.CpuMsPerChange());
    AddRow("p50 ms, " + what + tail + (load == "1 changer" ? " [goal ratio <= 1.5]" : ""), ours.p50,
           peer.p50);
    AddRow("server context switches per change, " + what + tail, ours.SwitchesPerChange(),
           peer.SwitchesPerChange());
    AddRow("p99 ms, " + what + tail, ours.p99, peer.p99);
    AddRow("longest wait ms, " + what + tail, ours.longest, peer.longest);
}

// What one size of one kind measured of ours: the trickle first, then each
// count of changers.
struct Ours {
    std::optional<ChangeFigures> trickle;
    std::vector<ChangeFigures> changers;
};

// One size of one kind: our server and the peer over its socket and over
// TLS, each through the trickle and every count of changers, ours first.
// Returns our trickle's server CPU per change (0 without a trickle).
double Measure(const Options& options, bool accounts, int size) {
    int most = 1;
    for (const int changers : options.changers) {
        most = std::max(most, changers);
    }
    StoreServer::Shape shape;
    shape.changers = most;
    shape.cpus = options.serverCpus;
    shape.programAutoSave = true;
    if (accounts) {
        shape.accounts = size;
    } else {
        shape.entries = size;
    }
    const std::string what = accounts ? "account modify, " + Plural(size, "account")
                                      : "entry modify, " + Plural(size, "entry");
    std::printf("%s: setting up\n", what.c_str());
    std::fflush(stdout);
    Ours ours;
    std::size_t payload = 0;
    {
        StoreServer server(shape);
        const std::uintmax_t file =
            accounts ? server.SettingsFileSize() : server.DatabaseFileSize();
        payload = std::max<std::size_t>(
            256, static_cast<std::size_t>(file) / static_cast<std::size_t>(size));
        std::printf("%s: file of %ju KiB, rows of %zu bytes for the peer\n", what.c_str(),
                    file / 1024, payload);
        const auto& ids = accounts ? server.AccountIds() : server.EntryIds();
        // The first change loads the database: a start's cost, not a change's.
        // It finds the file as an upload or a restore leaves it, with no
        // journal yet; the next change shows what a change costs after it.
        const auto change = [&](std::size_t index, std::uint64_t round) {
            const std::string& id = ids[index % ids.size()];
            const auto start = std::chrono::steady_clock::now();
            const bool answered = accounts ? ModifyAccount(server.Changer(0), id, round)
                                           : ModifyEntry(server.Changer(0), id, round);
            if (!answered) {
                throw std::runtime_error("the server does not answer a change");
            }
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             start)
                .count();
        };
        const double first = change(0, 0);
        const double next = change(1, 0);
        AddRow("first change ms with its load, " + what + " (peer: ours, the change after it)",
               first, next);
        const Replacements replaced(accounts ? server.SettingsFile() : server.DatabaseFile());
        const auto run = [&](int changers, std::chrono::milliseconds time,
                             std::chrono::milliseconds pace) {
            return RunChangers(
                changers, time,
                [&](int changer, std::uint64_t round) {
                    const std::string& id = ids[(static_cast<std::size_t>(changer) +
                                                 round * static_cast<std::size_t>(changers)) %
                                                ids.size()];
                    return accounts ? ModifyAccount(server.Changer(changer), id, round)
                                    : ModifyEntry(server.Changer(changer), id, round);
                },
                [&] { return server.CpuSeconds(); }, pace, [&] { return replaced.Count(); },
                [&] { return server.ContextSwitches(); });
        };
        if (options.trickle.count() > 0) {
            ours.trickle = run(1, options.trickle, kTricklePace);
        }
        for (const int changers : options.changers) {
            ours.changers.push_back(run(changers, options.time, std::chrono::milliseconds(0)));
        }
    }
    const auto folder =
        std::filesystem::temp_directory_path() / ("cv_durable_peer_" + std::to_string(::getpid()));
    PostgresPeer peer(folder, options.serverCpus, size, payload, most);
    peer.Change(0, 1, 0);
    for (const bool tls : {false, true}) {
        const std::string peerName = tls ? "TLS" : "its socket";
        const auto run = [&](int changers, std::chrono::milliseconds time,
                             std::chrono::milliseconds pace) {
            return RunChangers(
                changers, time,
                [&](int changer, std::uint64_t round) {
                    return peer.Change(changer, changers, round, tls);
                },
                [&] { return peer.CpuSeconds(); }, pace, {},
                [&] { return peer.ContextSwitches(); });
        };
        if (ours.trickle) {
            const ChangeFigures theirs = run(1, options.trickle, kTricklePace);
            Report(what, "trickle of 4 changes a second", *ours.trickle, peerName, theirs);
        }
        for (std::size_t i = 0; i < options.changers.size(); ++i) {
            const int changers = options.changers[i];
            const ChangeFigures theirs = run(changers, options.time, std::chrono::milliseconds(0));
            Report(what, Plural(changers, "changer"), ours.changers[i], peerName, theirs);
        }
    }
    for (std::size_t i = 0; i < options.changers.size(); ++i) {
        const ChangeFigures& figures = ours.changers[i];
        // Like with like: our longest wait against our p99 of the changes no
        // fold ended during, in the same window.
        AddRow("longest wait ms (peer: p99 ms of the changes no fold ended during), " + what +
                   ", " + Plural(options.changers[i], "changer") + ", " +
                   std::to_string(figures.replacements) + " folds in " +
                   std::to_string(options.time.count() / 1000) + " s" +
                   (options.changers[i] == 8 ? " [goal ratio <= 5]" : ""),
               figures.longest, figures.p99Quiet);
    }
    return ours.trickle ? ours.trickle->CpuMsPerChange() : 0;
}

// Our trickle's CPU per change at each size against that at the smallest.
void ReportTrickleGrowth(const std::string& what, const std::map<int, double>& cpu) {
    if (cpu.size() < 2 || cpu.begin()->second <= 0) {
        return;
    }
    const auto& [smallest, base] = *cpu.begin();
    for (const auto& [size, ms] : cpu) {
        if (size != smallest) {
            AddRow("trickle server CPU ms per change, " + what + ", " + std::to_string(size) +
                       " (peer: ours at " + std::to_string(smallest) + ") [goal ratio <= 1.5]",
                   ms, base);
        }
    }
}

}  // namespace
}  // namespace cv::bench

int main(int argc, char** argv) {
    using namespace cv::bench;
    Options options;
    options.accounts = IntsFlag(argc, argv, "accounts", {1000, 10000, 100000});
    options.entries = IntsFlag(argc, argv, "entries", {1000, 10000, 100000});
    options.changers = IntsFlag(argc, argv, "changers", {1, 8, 64});
    options.time = std::chrono::milliseconds(1000 * IntsFlag(argc, argv, "seconds", {60}).front());
    options.trickle =
        std::chrono::milliseconds(1000 * IntsFlag(argc, argv, "trickle-seconds", {30}).front());
    options.serverCpus = TextFlag(argc, argv, "server-cpus");
    options.clientCpus = TextFlag(argc, argv, "client-cpus");
    KeepOnCpus(options.clientCpus);
    std::printf("at the start: %s\n", MachineLoad().c_str());
    std::fflush(stdout);
    try {
        std::map<int, double> accountTrickle;
        std::map<int, double> entryTrickle;
        for (const int size : options.accounts) {
            accountTrickle[size] = Measure(options, true, size);
        }
        for (const int size : options.entries) {
            entryTrickle[size] = Measure(options, false, size);
        }
        ReportTrickleGrowth("account modify", accountTrickle);
        ReportTrickleGrowth("entry modify", entryTrickle);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        PrintRows();
        return 1;
    }
    PrintRows();
    return 0;
}
