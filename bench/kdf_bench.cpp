// Cost of turning a password into a database key, and of the LMD hash per KiB.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/passfile/kdf.h"

namespace {

constexpr std::string_view kPassword = "correct horse battery staple";
constexpr std::string_view kSalt = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

void DeriveFileKeyWith(benchmark::State& state, cv::TKDFType type) {
    for (auto _ : state) {
        const cv::TKey256 key = cv::DeriveFileKey(kPassword, nullptr, type, kSalt, 4096);
        benchmark::DoNotOptimize(key.data());
    }
}

void BM_DeriveFileKey_LMD(benchmark::State& state) {
    DeriveFileKeyWith(state, cv::kdfLMD);
}
BENCHMARK(BM_DeriveFileKey_LMD)->Unit(benchmark::kMicrosecond);

void BM_DeriveFileKey_PBKDF2_4096(benchmark::State& state) {
    DeriveFileKeyWith(state, cv::kdfPBKDF2);
}
BENCHMARK(BM_DeriveFileKey_PBKDF2_4096)->Unit(benchmark::kMillisecond);

// Input size in KiB; the time per iteration divided by it is the cost per KiB.
void BM_HashLMD(benchmark::State& state) {
    const std::vector<std::uint8_t> input(static_cast<std::size_t>(state.range(0)) * 1024, 0x5A);
    std::vector<std::uint8_t> output(32);
    for (auto _ : state) {
        cv::HashLMD(output, input);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_HashLMD)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
