// A list view of 10,000 rows filtered by the search text, one keystroke at a
// time, beside a plain std::string::find pass over the same cells: the
// filter's own cost is the ratio of the two. The refill variant also rebuilds
// and sorts the rows, as the view does when its search timer fires.

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "console/models/common/list_view_model.h"

namespace {

std::vector<cv::ListRow> Rows() {
    std::vector<cv::ListRow> rows;
    rows.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        const std::string n = std::to_string(i);
        rows.push_back({"id" + n,
                        {"user" + n, "Person Number " + n, "user" + n + "@corp.example",
                         i % 3 == 0 ? "Finance department" : "Engineering"}});
    }
    return rows;
}

// The texts after each keystroke of "user12@co".
const std::array<std::string, 9> kKeystrokes = {
    "u", "us", "use", "user", "user1", "user12", "user12@", "user12@c", "user12@co"};

void BM_FilterPerKeystroke(benchmark::State& state) {
    cv::ListRows list;
    list.SetColumns({{"Name"}, {"Full name"}, {"E-mail"}, {"Description"}});
    list.SetRows(Rows());
    std::size_t k = 0;
    for (auto _ : state) {
        list.SetFilter(kKeystrokes[k++ % kKeystrokes.size()]);
        benchmark::DoNotOptimize(list.ShownCount());
    }
}
BENCHMARK(BM_FilterPerKeystroke)->Unit(benchmark::kMillisecond);

void BM_RefillPerKeystroke(benchmark::State& state) {
    cv::ListRows list;
    list.SetColumns({{"Name"}, {"Full name"}, {"E-mail"}, {"Description"}});
    list.SetSort(0, true);
    const std::vector<cv::ListRow> rows = Rows();
    std::size_t k = 0;
    for (auto _ : state) {
        list.SetFilter(kKeystrokes[k++ % kKeystrokes.size()]);
        list.SetRows(rows);
        benchmark::DoNotOptimize(list.ShownCount());
    }
}
BENCHMARK(BM_RefillPerKeystroke)->Unit(benchmark::kMillisecond);

// The floor: one case-sensitive find over every cell.
void BM_PlainFindPass(benchmark::State& state) {
    const std::vector<cv::ListRow> rows = Rows();
    std::size_t k = 0;
    for (auto _ : state) {
        const std::string& term = kKeystrokes[k++ % kKeystrokes.size()];
        std::size_t hits = 0;
        for (const cv::ListRow& row : rows) {
            for (const std::string& cell : row.cells) {
                if (cell.find(term) != std::string::npos) {
                    ++hits;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_PlainFindPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
