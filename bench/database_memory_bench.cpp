// The server program's memory for one large database against the size of
// its file: the resident memory once the database is opened and changed,
// the peak while it opens, and the peak and the resident memory after
// changers (one, then eight at once) have changed it long enough for its
// journal to be folded into the file (a new file) the times asked; resident
// memory is read once the allocator's decay time has passed. Goal: each
// under ten times the file. Then the same for the settings of many
// accounts, opened at the start and changed once.
//
//   bench_database_memory [--entries=100000] [--accounts=100000]
//                         [--changers=8] [--folds=2] [--seconds=300]
//                         [--server-cpus=2-3] [--client-cpus=0-1]
//
// "--accounts=0" leaves the settings out; --seconds bounds each run of
// changers that waits for the folds.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "bench/durable_stores.h"

namespace cv::bench {
namespace {

// Longer than the allocator's decay time (server/hosts/allocator_settings.cpp).
constexpr std::chrono::seconds kSettle{12};

// The program's resident memory and its peak since the last reset, in MB.
struct Memory {
    double rss = 0;
    double peak = 0;
};

Memory MemoryOf(pid_t pid) {
    Memory memory;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> memory.rss;
            memory.rss /= 1024;
        } else if (key == "VmHWM:") {
            status >> memory.peak;
            memory.peak /= 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return memory;
}

// Starts the peak anew at the resident memory of now.
void ResetPeak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5\n";
}

void Print(const char* when, const Memory& memory, double fileMb) {
    std::printf("%-30s file %5.1f MB, RSS %6.1f MB (%5.1fx the file), peak %6.1f MB (%5.1fx)\n",
                when, fileMb, memory.rss, memory.rss / fileMb, memory.peak, memory.peak / fileMb);
    std::fflush(stdout);
}

// The database's file as it is now: changes kept in the entries' history
// make it grow.
double FileMb(const StoreServer& server) {
    return static_cast<double>(std::filesystem::file_size(server.DatabaseFile())) / (1 << 20);
}

// Changers change entries of their own until the file was replaced `folds`
// times, or the time is up.
ChangeFigures ChangeUntilFolds(StoreServer& server, int changers, int folds,
                               std::chrono::seconds limit) {
    const Replacements replaced(server.DatabaseFile());
    const auto& ids = server.EntryIds();
    const auto until = std::chrono::steady_clock::now() + limit;
    return RunChangersUntil(
        changers,
        [&] {
            return replaced.Count() >= static_cast<std::uint64_t>(folds) ||
                   std::chrono::steady_clock::now() >= until;
        },
        [&](int changer, std::uint64_t round) {
            const std::string& id = ids[(static_cast<std::size_t>(changer) +
                                         round * static_cast<std::size_t>(changers)) %
                                        ids.size()];
            return ModifyEntry(server.Changer(changer), id, round);
        },
        [&] { return server.CpuSeconds(); }, std::chrono::milliseconds(0),
        [&] { return replaced.Count(); });
}

void MeasureDatabase(int entries, int changers, int folds, std::chrono::seconds limit,
                     const std::string& cpus) {
    StoreServer::Shape shape;
    shape.entries = entries;
    shape.changers = changers;
    shape.cpus = cpus;
    shape.programAutoSave = true;
    StoreServer server(shape);
    const double fileMb = static_cast<double>(server.DatabaseFileSize()) / (1 << 20);
    const std::string what = std::to_string(entries) + " entries";
    std::printf("%s: file of %.1f MB\n", what.c_str(), fileMb);
    Print("started", MemoryOf(server.Pid()), fileMb);
    ResetPeak(server.Pid());
    if (!ModifyEntry(server.Changer(0), server.EntryIds().front(), 0)) {
        throw std::runtime_error("the server does not answer a change");
    }
    Print("opened and changed, at once", MemoryOf(server.Pid()), fileMb);
    // The allocator hands pages freed for longer than its decay time back.
    std::this_thread::sleep_for(kSettle);
    const Memory opened = MemoryOf(server.Pid());
    Print("opened and changed, settled", opened, fileMb);
    AddRow("RSS MB once opened and changed, " + what + " (peer: 10x the file) [goal ratio <= 1]",
           opened.rss, 10 * fileMb);
    AddRow("peak MB while opening, " + what + " (peer: 10x the file) [goal ratio <= 1]",
           opened.peak, 10 * fileMb);
    for (const int count : {1, changers}) {
        ResetPeak(server.Pid());
        const ChangeFigures figures = ChangeUntilFolds(server, count, folds, limit);
        std::this_thread::sleep_for(kSettle);
        const Memory after = MemoryOf(server.Pid());
        const double nowMb = FileMb(server);
        const std::string load = std::to_string(count) + " changer" + (count == 1 ? "" : "s");
        std::printf("%s: %llu changes in %.0f s, %llu refused, %llu folds\n", load.c_str(),
                    static_cast<unsigned long long>(figures.changes), figures.seconds,
                    static_cast<unsigned long long>(figures.refused),
                    static_cast<unsigned long long>(figures.replacements));
        Print(("after " + load).c_str(), after, nowMb);
        const std::string tail = ", " + what + ", " + load + ", " +
                                 std::to_string(figures.replacements) +
                                 " folds (peer: 10x the file then) [goal ratio <= 1]";
        AddRow("peak MB" + tail, after.peak, 10 * nowMb);
        AddRow("RSS MB after" + tail, after.rss, 10 * nowMb);
    }
}

void MeasureSettings(int accounts, const std::string& cpus) {
    StoreServer::Shape shape;
    shape.accounts = accounts;
    shape.cpus = cpus;
    StoreServer server(shape);
    const double fileMb = static_cast<double>(server.SettingsFileSize()) / (1 << 20);
    const std::string what = std::to_string(accounts) + " accounts";
    std::printf("%s: settings file of %.1f MB\n", what.c_str(), fileMb);
    if (!ModifyAccount(server.Changer(0), server.AccountIds().front(), 0)) {
        throw std::runtime_error("the server does not answer a change");
    }
    const Memory changed = MemoryOf(server.Pid());
    Print("started and changed", changed, fileMb);
    AddRow("RSS MB started and changed, " + what + " (peer: 10x the settings file)", changed.rss,
           10 * fileMb);
    AddRow("peak MB up to then, " + what + " (peer: 10x the settings file)", changed.peak,
           10 * fileMb);
}

}  // namespace
}  // namespace cv::bench

int main(int argc, char** argv) {
    using namespace cv::bench;
    const int entries = IntsFlag(argc, argv, "entries", {100000}).front();
    const int accounts = IntsFlag(argc, argv, "accounts", {100000}).front();
    const int changers = std::max(1, IntsFlag(argc, argv, "changers", {8}).front());
    const int folds = IntsFlag(argc, argv, "folds", {2}).front();
    const std::chrono::seconds limit(IntsFlag(argc, argv, "seconds", {300}).front());
    const std::string cpus = TextFlag(argc, argv, "server-cpus");
    KeepOnCpus(TextFlag(argc, argv, "client-cpus"));
    std::printf("at the start: %s\n", MachineLoad().c_str());
    std::fflush(stdout);
    try {
        if (entries > 0) {
            MeasureDatabase(entries, changers, folds, limit, cpus);
        }
        if (accounts > 0) {
            MeasureSettings(accounts, cpus);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        PrintRows();
        return 1;
    }
    PrintRows();
    return 0;
}
