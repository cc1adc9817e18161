// The user file import's reading step, where each row's name and each group
// named in its memberOf cell are matched against what the server holds:
//   - 100 rows naming 1,024 groups each against 10,000 groups,
//   - 100,000 rows against 100,000 accounts (every row an update),
//   - 100,000 rows against no account (every row a new one).
// Each names a few accounts and groups in letters outside ASCII, so that the
// Unicode name rule takes part.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "console/models/common/csv_cells.h"
#include "console/models/imports/user_csv.h"

namespace {

std::string GroupName(std::size_t i) {
    // One in a hundred needs the Unicode rule.
    return i % 100 == 0 ? "Gruppe Größe " + std::to_string(i) : "group " + std::to_string(i);
}

std::string AccountName(std::size_t i) {
    return i % 100 == 0 ? "Jürgen" + std::to_string(i) : "user" + std::to_string(i);
}

void AddGroups(cv::TCRVGroupObjects& groups, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        cv::TCRVGroupObject& group = groups.Add();
        group.SetName(GroupName(i));
    }
}

void AddAccounts(cv::TCRVUserObjects& users, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        cv::TCRVUserObject& user = users.Add();
        user.SetName(AccountName(i));
    }
}

// Rows by name only (ids of another server), each with its memberOf cell.
std::string File(std::size_t rows, const std::string& memberOf) {
    std::string text = "name;uuid;memberOf\r\n";
    for (std::size_t i = 0; i < rows; ++i) {
        text += AccountName(i) + ";;" + memberOf + "\r\n";
    }
    return text;
}

void Read(benchmark::State& state, const std::string& file, const cv::TCRVUserObjects& users,
          const cv::TCRVGroupObjects& groups) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(cv::ReadUsersCsv(file, users, groups).size());
    }
}

void BM_ManyGroupNamesPerRow(benchmark::State& state) {
    std::string names;
    // Spread over the whole list, one in ten found only regardless of case.
    for (std::size_t i = 0; i < cv::kMaxUserCsvGroupNames; ++i) {
        std::string name = GroupName(i * 9);
        if (i % 10 == 0) {
            name[0] = static_cast<char>(name[0] - 'a' + 'A');
        }
        names += (i == 0 ? "\"" : ",\"") + name + "\"";
    }
    cv::TCRVUserObjects users;
    AddAccounts(users, 100);
    cv::TCRVGroupObjects groups;
    AddGroups(groups, 10'000);
    Read(state, File(100, cv::CsvQuote(names, ";")), users, groups);
}
BENCHMARK(BM_ManyGroupNamesPerRow)->Unit(benchmark::kMillisecond);

void BM_RowsAgainstAsManyAccounts(benchmark::State& state) {
    cv::TCRVUserObjects users;
    AddAccounts(users, 100'000);
    Read(state, File(100'000, ""), users, cv::TCRVGroupObjects());
}
BENCHMARK(BM_RowsAgainstAsManyAccounts)->Unit(benchmark::kMillisecond);

void BM_RowsAgainstNoAccount(benchmark::State& state) {
    Read(state, File(100'000, ""), cv::TCRVUserObjects(), cv::TCRVGroupObjects());
}
BENCHMARK(BM_RowsAgainstNoAccount)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
