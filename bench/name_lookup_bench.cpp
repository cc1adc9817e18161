// Looking up an account by name among 100,000 compares the name with every
// account's as people read it (case, Unicode forms, look-alike letters). The
// keys of the accounts' names are kept between look-ups, so a look-up costs
// one pass over the names to see that none changed and two hash look-ups, not
// a key made per account. Goal: well under a millisecond per look-up.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/model/users.h"

namespace {

constexpr int kAccounts = 100000;

const cv::TCRVUserObjects& Accounts() {
    static const std::unique_ptr<cv::TCRVUserObjects> accounts = [] {
        auto made = std::make_unique<cv::TCRVUserObjects>();
        for (int i = 0; i < kAccounts; ++i) {
            // Every tenth name outside ASCII, as in a company abroad.
            made->Add().SetName(i % 10 == 0
                                    ? "\xd0\x90\xd0\xbd\xd0\xbd\xd0\xb0 " + std::to_string(i)
                                    : "user " + std::to_string(i));
        }
        return made;
    }();
    return *accounts;
}

void Run(benchmark::State& state, const std::string& name, bool found) {
    const cv::TCRVUserObjects& accounts = Accounts();
    // The first look-up keys every name.
    benchmark::DoNotOptimize(accounts.FindByName("warm"));
    for (auto _ : state) {
        const auto account = accounts.FindByName(name);
        if ((account != nullptr) != found) {
            state.SkipWithError("wrong answer");
            break;
        }
        benchmark::DoNotOptimize(account);
    }
}

// A name no account has, that reads as none: the worst case.
void BM_FindByName_Absent(benchmark::State& state) {
    Run(state, "\xd1\x81\xd0\xb5\xd0\xbe 7", false);
}
BENCHMARK(BM_FindByName_Absent)->Unit(benchmark::kMicrosecond);

// A look-alike of the last account: found only by its keys.
void BM_FindByName_LookAlike(benchmark::State& state) {
    Run(state,
        "u\xd1\x95"
        "er 99999",
        true);
}
BENCHMARK(BM_FindByName_LookAlike)->Unit(benchmark::kMicrosecond);

// Keying every name anew, as after a reload of the settings: the cost of the
// first look-up.
void BM_KeyEveryName(benchmark::State& state) {
    for (auto _ : state) {
        cv::TCRVUserObjects accounts;
        for (int i = 0; i < 10000; ++i) {
            accounts.Add().SetName("user " + std::to_string(i));
        }
        benchmark::DoNotOptimize(accounts.FindByName("\xd1\x81\xd0\xb5\xd0\xbe"));
    }
}
BENCHMARK(BM_KeyEveryName)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
