// Looking up an account by name among 100,000 compares the name with every
// account's as people read it (case, Unicode forms, look-alike letters). The
// collection keeps the keys of the accounts' names and identifiers, made anew
// only for an account that changed, so a look-up, a miss, and a look-up after
// a change each cost a few hash look-ups, not a pass over the accounts.
// Goal: a few microseconds per look-up at any count of accounts.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/model/users.h"

namespace {

constexpr int kAccounts = 100000;

cv::TCRVUserObjects& Accounts() {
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

// An identifier no account has, as each new account's is when its name is
// checked before it is added.
void BM_FindByID_Absent(benchmark::State& state) {
    const cv::TCRVUserObjects& accounts = Accounts();
    benchmark::DoNotOptimize(accounts.FindByID("warm"));
    for (auto _ : state) {
        const auto account = accounts.FindByID("0F8FAD5B-D9CB-469F-A165-70867728950E");
        if (account != nullptr) {
            state.SkipWithError("wrong answer");
            break;
        }
        benchmark::DoNotOptimize(account);
    }
}
BENCHMARK(BM_FindByID_Absent)->Unit(benchmark::kMicrosecond);

// One account renamed, then found by its new name and by its identifier:
// the cost of a look-up right after a change.
void BM_RenameThenFind(benchmark::State& state) {
    cv::TCRVUserObjects& accounts = Accounts();
    cv::TCRVUserObject& renamed = accounts[kAccounts / 2];
    const std::string id = renamed.ID();
    benchmark::DoNotOptimize(accounts.FindByName("warm"));
    benchmark::DoNotOptimize(accounts.FindByID("warm"));
    int round = 0;
    for (auto _ : state) {
        const std::string name = "renamed " + std::to_string(round++ % 2);
        renamed.SetName(name);
        if (accounts.FindByName(name).get() != &renamed ||
            accounts.FindByID(id).get() != &renamed) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
    renamed.SetName("user " + std::to_string(kAccounts / 2));
}
BENCHMARK(BM_RenameThenFind)->Unit(benchmark::kMicrosecond);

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
