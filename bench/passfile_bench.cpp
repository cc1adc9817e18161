// Saving and loading a large password database: 10,000 entries in 200
// folders (bench/bench_database.h says what they hold). The file is enciphered
// (AES-CBC, deflated) under a key derived with PBKDF2 at 4096 iterations; the
// save and load times include that derivation, as a user's save or open does.
// Each load runs in a fresh child process, so it is a cold first load: no heap
// warmed by an earlier load, as when a server opens a database. The heap
// counters give the peak heap of one load above what was in use before it,
// and what the loaded database keeps.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "bench/bench_database.h"
#include "common/passfile/curfile.h"
#include "common/passfile/kdf.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"

// ---- Heap accounting --------------------------------------------------------

namespace {

std::atomic<std::int64_t> gHeapNow{0};
std::atomic<std::int64_t> gHeapPeak{0};

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const auto now = gHeapNow.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = gHeapPeak.load();
    while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void Release(void* p) noexcept {
    if (p != nullptr) {
        gHeapNow.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
        std::free(p);
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}

namespace {

constexpr int kEntries = 10'000;

using cv::bench::KeyOf;
using cv::bench::kPassword;
using cv::bench::MakeDatabase;

const std::string& SavedFile() {
    static const std::string file = [] {
        auto db = MakeDatabase(kEntries);
        cv::MemoryStream stream;
        db->SaveToStream(stream, true, KeyOf(*db));
        return std::string(stream.Text());
    }();
    return file;
}

void BM_KeyDerivationPBKDF2_4096(benchmark::State& state) {
    const cv::TPassFile db;
    for (auto _ : state) {
        const cv::TKey256 key =
            cv::DeriveFileKey(kPassword, nullptr, cv::kdfPBKDF2, db.FingerPrint, 4096);
        benchmark::DoNotOptimize(key.data());
    }
}
BENCHMARK(BM_KeyDerivationPBKDF2_4096)->Unit(benchmark::kMillisecond);

void BM_SaveDatabase(benchmark::State& state) {
    auto db = MakeDatabase(kEntries);
    std::int64_t size = 0;
    for (auto _ : state) {
        cv::MemoryStream stream;
        db->SaveToStream(stream, true, KeyOf(*db));
        size = stream.Size();
    }
    state.counters["file_MiB"] = static_cast<double>(size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SaveDatabase)->Unit(benchmark::kMillisecond)->Iterations(5);

// Seconds, peak heap and kept heap of one load in a child process.
std::array<double, 3> LoadInChild(const std::string& file) {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        cv::MemoryStream stream(file);
        const std::int64_t before = gHeapNow.load();
        gHeapPeak.store(before);
        const auto start = std::chrono::steady_clock::now();
        cv::TCurFile header;
        header.GetInfoFromStream(stream);
        const cv::TKey256 key = header.KeyFromPassword(kPassword, nullptr);
        auto db = cv::LoadPassFileFromStream(stream, key);
        const std::array<double, 3> result{
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            static_cast<double>(gHeapPeak.load() - before),
            static_cast<double>(gHeapNow.load() - before)};
        benchmark::DoNotOptimize(db.get());
        const bool sent = write(fds[1], result.data(), sizeof result) == sizeof result;
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    std::array<double, 3> result{};
    const bool received = read(fds[0], result.data(), sizeof result) == sizeof result;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (pid < 0 || !received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the loading child failed");
    }
    return result;
}

void BM_LoadDatabaseCold(benchmark::State& state) {
    const std::string& file = SavedFile();
    std::array<double, 3> result{};
    for (auto _ : state) {
        result = LoadInChild(file);
        state.SetIterationTime(result[0]);
    }
    state.counters["peak_heap_MiB"] = result[1] / (1024.0 * 1024.0);
    state.counters["kept_heap_MiB"] = result[2] / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadDatabaseCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
