// Address masks come from database files and clients, so a mask built to make
// a backtracking matcher explode must still answer quickly: 30 "*a" pairs
// against 10 KiB of text.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/masks.h"

namespace {

std::string Mask() {
    std::string mask;
    for (int i = 0; i < 30; ++i) {
        mask += "*a";
    }
    return mask;
}

void Run(benchmark::State& state, const std::string& text, bool expected) {
    const std::string mask = Mask();
    for (auto _ : state) {
        const bool matches = cv::MatchesMask(text, mask);
        if (matches != expected) {
            state.SkipWithError("wrong answer");
            break;
        }
        benchmark::DoNotOptimize(matches);
    }
}

// Matches at once: every star takes one "a".
void BM_ManyStars_AllA(benchmark::State& state) {
    Run(state, std::string(10240, 'a'), true);
}
BENCHMARK(BM_ManyStars_AllA)->Unit(benchmark::kMicrosecond);

// The worst case: the text ends in a character the mask cannot end with, so
// the last star is retried at every position.
void BM_ManyStars_NoMatch(benchmark::State& state) {
    Run(state, std::string(10239, 'a') + "b", false);
}
BENCHMARK(BM_ManyStars_NoMatch)->Unit(benchmark::kMicrosecond);

// Too few "a" to go round.
void BM_ManyStars_SparseA(benchmark::State& state) {
    std::string text(10240, 'b');
    for (std::size_t i = 0; i < 29; ++i) {
        text[i * 300] = 'a';
    }
    Run(state, text, false);
}
BENCHMARK(BM_ManyStars_SparseA)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
