// A durable change against PostgreSQL in the same run on the same
// processors: the server program answers an account change (rqModifyUser)
// in a settings file of N accounts, or an entry change (rqModifyEntry) in a
// database of N entries, only once it is on disk; PostgreSQL (a throwaway
// cluster, synchronous_commit=on) answers a one-row UPDATE by key in a
// table of N rows of the same size per object. With 1, 8 and 64 changers at
// once: the server's CPU per change and the p50 and p99 latency of each.
//
//   bench_durable_peer [--accounts=1000,10000,100000]
//                      [--entries=1000,10000,100000] [--changers=1,8,64]
//                      [--seconds=5] [--server-cpus=2-3] [--client-cpus=0-1]
//
// An empty list ("--entries=") leaves that kind out. The servers run on the
// server processors, the changers on the client ones (any when not given).

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "bench/durable_stores.h"
#include "bench/postgres_peer.h"

namespace cv::bench {
namespace {

struct Options {
    std::vector<int> accounts;
    std::vector<int> entries;
    std::vector<int> changers;
    std::chrono::milliseconds time{5000};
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

void Report(const std::string& what, int changers, const ChangeFigures& ours,
            const ChangeFigures& peer) {
    std::printf(
        "%s, %s: ours %.3f ms CPU per change, p50 %.2f ms, p99 %.2f ms, %llu answered, %llu "
        "refused; PostgreSQL %.3f ms CPU, p50 %.2f ms, p99 %.2f ms, %llu answered\n",
        what.c_str(), Plural(changers, "changer").c_str(), ours.CpuMsPerChange(), ours.p50,
        ours.p99, static_cast<unsigned long long>(ours.changes),
        static_cast<unsigned long long>(ours.refused), peer.CpuMsPerChange(), peer.p50, peer.p99,
        static_cast<unsigned long long>(peer.changes));
    std::fflush(stdout);
    const std::string tail = ", " + Plural(changers, "changer") + " (" +
                             std::to_string(ours.refused) + " of ours unanswered)";
    AddRow("server CPU ms per change, " + what + tail + " [goal ratio <= 1]", ours.CpuMsPerChange(),
           peer.CpuMsPerChange());
    AddRow("p50 ms, " + what + tail + (changers == 1 ? " [goal ratio <= 1.5]" : ""), ours.p50,
           peer.p50);
    AddRow("p99 ms, " + what + tail, ours.p99, peer.p99);
}

// One size of one kind: our server and the peer, each through every count of
// changers, ours first.
void Measure(const Options& options, bool accounts, int size) {
    int most = 1;
    for (const int changers : options.changers) {
        most = std::max(most, changers);
    }
    StoreServer::Shape shape;
    shape.changers = most;
    shape.cpus = options.serverCpus;
    if (accounts) {
        shape.accounts = size;
    } else {
        shape.entries = size;
    }
    const std::string what = accounts ? "account modify, " + Plural(size, "account")
                                      : "entry modify, " + Plural(size, "entry");
    std::printf("%s: setting up\n", what.c_str());
    std::fflush(stdout);
    std::vector<ChangeFigures> ours;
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
        const bool warm = accounts ? ModifyAccount(server.Changer(0), ids.front(), 0)
                                   : ModifyEntry(server.Changer(0), ids.front(), 0);
        if (!warm) {
            throw std::runtime_error("the server does not answer a change");
        }
        for (const int changers : options.changers) {
            ours.push_back(RunChangers(
                changers, options.time,
                [&](int changer, std::uint64_t round) {
                    const std::string& id = ids[(static_cast<std::size_t>(changer) +
                                                 round * static_cast<std::size_t>(changers)) %
                                                ids.size()];
                    return accounts ? ModifyAccount(server.Changer(changer), id, round)
                                    : ModifyEntry(server.Changer(changer), id, round);
                },
                [&] { return server.CpuSeconds(); }));
        }
    }
    const auto folder =
        std::filesystem::temp_directory_path() / ("cv_durable_peer_" + std::to_string(::getpid()));
    PostgresPeer peer(folder, options.serverCpus, size, payload, most);
    peer.Change(0, 1, 0);
    for (std::size_t i = 0; i < options.changers.size(); ++i) {
        const int changers = options.changers[i];
        const ChangeFigures theirs = RunChangers(
            changers, options.time,
            [&](int changer, std::uint64_t round) { return peer.Change(changer, changers, round); },
            [&] { return peer.CpuSeconds(); });
        Report(what, changers, ours[i], theirs);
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
    options.time = std::chrono::milliseconds(1000 * IntsFlag(argc, argv, "seconds", {5}).front());
    options.serverCpus = TextFlag(argc, argv, "server-cpus");
    options.clientCpus = TextFlag(argc, argv, "client-cpus");
    KeepOnCpus(options.clientCpus);
    std::printf("at the start: %s\n", MachineLoad().c_str());
    std::fflush(stdout);
    try {
        for (const int size : options.accounts) {
            Measure(options, true, size);
        }
        for (const int size : options.entries) {
            Measure(options, false, size);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        PrintRows();
        return 1;
    }
    PrintRows();
    return 0;
}
