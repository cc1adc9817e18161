// Readers while others write: a REST read of one entry and a search of a
// 10,000-entry database (or the count given), each by one reader, first
// alone and then while 8 clients change entries of that database without
// pause. Measured: the p50 and p99 latency of each, alone and with the
// writers; the goal is a p99 with writers at most twice the p99 alone.
//
//   bench_readers_writes [--entries=10000] [--writers=8] [--seconds=5]
//                        [--server-cpus=2-3] [--client-cpus=0-1]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/durable_stores.h"
#include "bench/rest_session.h"

namespace cv::bench {
namespace {

// Starts a server with a filled database and times one HTTP reader against it, at first alone and
// then with writer threads changing entries. Both phases pass the same two callables to one timing
// loop, which yields the percentiles and the number of reads. The entry reads take one half of the
// id list and the writers the other, so they meet in the server but not on an entry. The threads
// share an atomic stop flag and an atomic count of changes, and are joined before the results are
// printed.
struct ReadFigures {
    double p50 = 0;
    double p99 = 0;
    std::size_t count = 0;
};

// Calls read back to back, with round counting from 0 in each run, so the runs alone and under
// load ask for the same sequence. The deadline is tested only before a read, so the last one may
// finish after it. A false result throws, which keeps quick refusals out of the latencies.
ReadFigures TimeReads(std::chrono::milliseconds time,
                      const std::function<bool(std::uint64_t)>& read) {
    std::vector<double> mine;
    const auto until = std::chrono::steady_clock::now() + time;
    for (std::uint64_t round = 0; std::chrono::steady_clock::now() < until; ++round) {
        const auto began = std::chrono::steady_clock::now();
        if (!read(round)) {
            throw std::runtime_error("a read was refused");
        }
        // The duration is computed before push_back runs, so growing the vector is not part of a
        // sample.
        mine.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count());
    }
    Latencies latencies;
    latencies.Add(std::move(mine));
    return {latencies.Percentile(0.5), latencies.Percentile(0.99), latencies.Count()};
}

}  // namespace
}  // namespace cv::bench

int main(int argc, char** argv) {
    using namespace cv::bench;
    const int entries = IntsFlag(argc, argv, "entries", {10000}).front();
    const int writers = IntsFlag(argc, argv, "writers", {8}).front();
    // The length of each of four timed runs: the default takes about 21 s with the one-second
    // pause, plus the setup.
    const std::chrono::milliseconds time(1000 * IntsFlag(argc, argv, "seconds", {5}).front());
    KeepOnCpus(TextFlag(argc, argv, "client-cpus"));
    std::printf("at the start: %s\n", MachineLoad().c_str());
    std::fflush(stdout);
    try {
        StoreServer::Shape shape;
        shape.entries = entries;
        shape.changers = writers + 1;
        shape.rest = true;
        shape.cpus = TextFlag(argc, argv, "server-cpus");
        StoreServer server(shape);
        const auto& ids = server.EntryIds();
        const std::string db = "?db=" + server.DatabaseId();
        RestSession reader(server.RestPort());
        // The entries the writers change are not those read.
        const auto read = [&](std::uint64_t round) {
            // With 10,000 ids, round 0 reads index 5000, round 4999 reads 9999 and round 5000
            // starts again at 5000.
            const std::string& id = ids[ids.size() / 2 + round % (ids.size() / 2)];
            return reader.Call("GET", "/v1.0/read" + db + "&entry=" + id).Status() == 200;
        };
        const auto search = [&](std::uint64_t round) {
            return reader
                       .Call("GET", "/v1.0/search" + db + "&query=Entry%20" +
                                        std::to_string(round % static_cast<std::uint64_t>(entries)))
                       .Status() == 200;
        };
        const ReadFigures readAlone = TimeReads(time, read);
        const ReadFigures searchAlone = TimeReads(time, search);

        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> changes{0};
        std::vector<std::thread> threads;
        for (int w = 1; w <= writers; ++w) {
            threads.emplace_back([&, w] {
                for (std::uint64_t round = 0; !stop; ++round) {
                    // Writer w starts at w and steps by the number of writers: with 8 writers and
                    // 10,000 ids, writer 1 changes 1, 9, 17 and so on below 5000. No two writers
                    // share an entry there, since 8 divides 5000.
                    const std::string& id = ids[(static_cast<std::size_t>(w) +
                                                 round * static_cast<std::size_t>(writers)) %
                                                (ids.size() / 2)];
                    if (!ModifyEntry(server.Changer(w), id, round)) {
                        return;
                    }
                    // Counts only changes that succeeded; a refused one has already ended its
                    // thread.
                    ++changes;
                }
            });
        }
        // The writers under way before the clock starts.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const ReadFigures readBusy = TimeReads(time, read);
        const ReadFigures searchBusy = TimeReads(time, search);
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        const auto line = [&](const char* what, const ReadFigures& alone, const ReadFigures& busy) {
            std::printf(
                "%s of a %d-entry database: alone p50 %.2f ms, p99 %.2f ms (%zu); with %d "
                "writers p50 %.2f ms, p99 %.2f ms (%zu)\n",
                what, entries, alone.p50, alone.p99, alone.count, writers, busy.p50, busy.p99,
                busy.count);
            AddRow(std::string(what) + " p99 ms with " + std::to_string(writers) +
                       " writers (peer: alone) [goal ratio <= 2]",
                   busy.p99, alone.p99);
        };
        line("REST read", readAlone, readBusy);
        line("search", searchAlone, searchBusy);
        // The count is final because the threads are joined; it includes the changes made during
        // the one-second pause.
        std::printf("the writers' changes answered meanwhile: %llu\n",
                    static_cast<unsigned long long>(changes.load()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    PrintRows();
    return 0;
}
