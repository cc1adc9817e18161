// Saving and loading a large password database: 10,000 entries in 200
// folders, each entry with protected values and three custom fields, and
// 1,000 attachments of 8 KiB. The file is encrypted (AES-CBC, deflated) under
// a key derived with PBKDF2 at 4096 iterations; the save and load times
// include that derivation, as a user's save or open does. The heap counters
// give the peak heap of one load above what was in use before it, and what
// the loaded database keeps.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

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

constexpr std::string_view kPassword = "correct horse battery staple";
constexpr int kFolders = 200;
constexpr int kEntries = 10'000;
constexpr int kAttachmentEvery = 10;
constexpr std::size_t kAttachmentSize = 8 * 1024;

std::unique_ptr<cv::TPassFile> MakeDatabase() {
    auto db = std::make_unique<cv::TPassFile>();
    db->FingerPrint = "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0";
    db->KDFType = cv::kdfPBKDF2;
    db->KDFIterations = 4096;
    db->EncType = cv::etAES_CBC;
    db->Compressed = true;
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int f = 0; f < kFolders; ++f) {
        cv::TInfo2Item& folder = db->Passwords().Add();
        folder.IsGroup = true;
        folder.ID = "Folder " + std::to_string(f);
        for (int i = 0; i < kEntries / kFolders; ++i) {
            const int n = f * (kEntries / kFolders) + i;
            cv::TInfo2Item& e = folder.SubItems().Add();
            e.ID = "Entry " + std::to_string(n);
            e.SetLogin("user" + std::to_string(n) + "@example.com");
            e.SetPass("P@ss-" + std::to_string(next()) + "-" + std::to_string(next()));
            e.SetURL("https://site" + std::to_string(n % 997) + ".example.com/login");
            e.SetComment("Account " + std::to_string(n) + " kept for the benchmark.");
            e.Tags = "bench";
            for (const char* name : {"Account number", "Security question", "PIN"}) {
                cv::TCrwField& field = e.Fields().Add();
                field.name = name;
                field.SetValue(std::to_string(next()));
            }
            if (n % kAttachmentEvery == 0) {
                std::string content;
                while (content.size() < kAttachmentSize) {
                    content += "line " + std::to_string(next()) + " of attachment " +
                               std::to_string(n) + "\n";
                }
                cv::TAttachment& a = e.Attachments().Add();
                a.FileName = "file" + std::to_string(n) + ".txt";
                cv::MemoryStream stream(content);
                a.LoadFromStream(stream);
            }
        }
    }
    return db;
}

cv::TKey256 KeyOf(const cv::TPassFile& db) {
    return cv::DeriveFileKey(kPassword, nullptr, db.KDFType, db.FingerPrint, db.KDFIterations);
}

const std::string& SavedFile() {
    static const std::string file = [] {
        auto db = MakeDatabase();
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
    auto db = MakeDatabase();
    std::int64_t size = 0;
    for (auto _ : state) {
        cv::MemoryStream stream;
        db->SaveToStream(stream, true, KeyOf(*db));
        size = stream.Size();
    }
    state.counters["file_MiB"] = static_cast<double>(size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SaveDatabase)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadDatabase(benchmark::State& state) {
    const std::string& file = SavedFile();
    std::int64_t peak = 0;
    std::int64_t kept = 0;
    for (auto _ : state) {
        cv::MemoryStream stream(file);
        const std::int64_t before = gHeapNow.load();
        gHeapPeak.store(before);
        cv::TCurFile header;
        header.GetInfoFromStream(stream);
        const cv::TKey256 key = header.KeyFromPassword(kPassword, nullptr);
        auto db = cv::LoadPassFileFromStream(stream, key);
        peak = gHeapPeak.load() - before;
        kept = gHeapNow.load() - before;
        benchmark::DoNotOptimize(db.get());
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["kept_heap_MiB"] = static_cast<double>(kept) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadDatabase)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
