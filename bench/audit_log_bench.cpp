// The audit log view on a 100,000-line log written by the server's own line
// writer: the time to the first screen (read, parse, sort, the cells of the
// first 50 rows), a change of the search text and of the advanced filter,
// and the XML export of every row, which an XML parser must accept. The
// floor beside each is a bare pass over the same bytes. Goals: first screen
// within 1 s, a filter change within 200 ms.

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>

#include "console/models/log/audit_log.h"
#include "console/models/log/audit_log_view.h"
#include "server/core/audit_log.h"

namespace {

using Clock = std::chrono::steady_clock;
// The row check, the bare pass and the XML check all compare with this number. The labels printed
// in main spell it out as text and have to be changed along with it.
constexpr int kLines = 100000;
constexpr int kRuns = 5;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A limit of 0 means there is no goal, and nothing is added to the line. Otherwise only our own
// time is held against it: 180 ms beside a peer of 20 ms prints ratio 9.00 and, with a limit of
// 200, a goal met.
void Row(const char* metric, double ours, double peer, double limit) {
    std::printf("%s: ours %.1f ms, peer %.1f ms, ratio %.2f%s\n", metric, ours, peer, ours / peer,
                limit > 0 ? (ours <= limit ? "  (goal met)" : "  (GOAL MISSED)") : "");
}

// Writes the log and returns the same text, from which main takes the size. All values follow from
// the line number, so every start of the benchmark works on the same content.
std::string WriteLog(const std::filesystem::path& path) {
    std::string text;
    // Quotes, a pipe, a leading equals sign and a non-ASCII letter, which the line writer, the
    // parser and the XML export all have to carry through.
    const char* users[] = {"jdoe", "alice", "bob \"the admin\"", "=cmd|' /C calc'!A0", "émilie"};
    for (int i = 0; i < kLines; ++i) {
        const std::string object = "Entry " + std::to_string(i) + " ] \\ with text";
        // The third number repeats every 250 lines, so the search for "10.0.17." in main matches
        // 400 of the 100,000 lines.
        const std::string address = "10.0." + std::to_string(i % 250) + "." + std::to_string(i % 7);
        cv::AuditEvent event;
        event.user = users[i % 5];
        event.address = address;
        event.facility = 16;
        event.severity = i % 8;
        event.eventId = static_cast<std::uint16_t>(i % 3 == 0 ? 305 : 601);
        event.database = i % 2 == 0 ? "Finance" : "Engineering";
        event.objectId = "0A6B2C9E-1111-4222-8333-444455556666";
        event.objectName = object;
        event.category = "Category";
        text += cv::FormatSyslogLine(event, "2025-11-10T08:15:30.123Z", "srv01.corp.example", 4242,
                                     "Entry accessed.");
        text += '\n';
    }
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before main reads it.
    std::ofstream(path, std::ios::binary) << text;
    return text;
}

// The floor: every byte read and every line found, nothing parsed.
double BarePass(const std::filesystem::path& path) {
    const auto start = Clock::now();
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line)) {
        count += line.size() > 0 ? 1 : 0;
    }
    const double ms = MsSince(start);
    // A different count is only reported; the time is returned all the same.
    if (count != static_cast<std::size_t>(kLines)) {
        std::printf("bare pass counted %zu lines\n", count);
    }
    return ms;
}

}  // namespace

int main() {
    // The process id in the name keeps benchmarks running side by side out of each other's files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cv_audit_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path log = folder / "audit.log";
    const std::string text = WriteLog(log);
    std::printf("log: %d lines, %.1f MB\n", kLines, static_cast<double>(text.size()) / 1e6);

    // Each figure keeps the fastest of the runs. The starting value is far above any expected
    // time, so the first run replaces it.
    double best = 1e9;
    double bare = 1e9;
    double search = 1e9;
    double filter = 1e9;
    double searchFloor = 1e9;
    double exportMs = 1e9;
    bool wellFormed = true;
    for (int run = 0; run < kRuns; ++run) {
        bare = std::min(bare, BarePass(log));

        auto start = Clock::now();
        cv::LogLoadResult loaded = cv::LoadLogFile(log);
        cv::LogRows rows;
        rows.SetRows(std::move(loaded.rows));
        std::size_t cells = 0;
        // Builds the text of the first 50 shown rows, or fewer if there are not as many. The
        // summed length is tested below, so the work cannot be dropped as unused and a screen
        // without text is noticed.
        for (std::size_t i = 0; i < 50 && i < rows.ShownCount(); ++i) {
            for (int column = 0; column < cv::kLogColumnCount; ++column) {
                cells += cv::LogCellText(rows.Shown(i), column).size();
            }
        }
        best = std::min(best, MsSince(start));
        // Times for an incomplete log would mean nothing, so a wrong row count ends the benchmark.
        if (rows.RowCount() != static_cast<std::size_t>(kLines) || cells == 0) {
            std::printf("loaded %zu rows\n", rows.RowCount());
            return 1;
        }

        start = Clock::now();
        rows.SetSearch("10.0.17.");
        search = std::min(search, MsSince(start));
        start = Clock::now();
        // The floor for the search: a plain find in the address of each row. The rows are new in
        // every run and have no filter yet, so both counts should agree; a difference is printed
        // but does not fail the run.
        std::size_t found = 0;
        for (std::size_t i = 0; i < rows.RowCount(); ++i) {
            found += rows.Row(i).UserAddress.find("10.0.17.") != std::string::npos ? 1 : 0;
        }
        searchFloor = std::min(searchFloor, MsSince(start));
        if (found != rows.ShownCount()) {
            std::printf("search found %zu, floor %zu\n", rows.ShownCount(), found);
        }

        cv::LogFilterSettings settings;
        settings.active = true;
        settings.severity = 6;
        // Database and user name are given in another case than the log has them. The search set
        // above stays in force while the filter changes.
        settings.database = "finance";
        settings.userName = "ALICE";
        start = Clock::now();
        rows.SetFilter(settings);
        filter = std::min(filter, MsSince(start));

        start = Clock::now();
        cv::ExportLogXml(rows, folder / "audit.xml");
        exportMs = std::min(exportMs, MsSince(start));
        // Parsing happens after the export time is taken. The number of entries must equal all
        // lines although a search and a filter are active, so the export has to cover the loaded
        // rows and not just the shown ones. One bad run keeps wellFormed false for good.
        pugi::xml_document document;
        const auto parsed = document.load_file((folder / "audit.xml").c_str());
        const auto entries = document.child("log").children("logentry");
        wellFormed =
            wellFormed && parsed && std::distance(entries.begin(), entries.end()) == kLines;
    }
    Row("first screen of 100,000 lines", best, bare, 1000);
    Row("search change", search, searchFloor, 200);
    // The filter is set beside the floor measured for the search, as it has none of its own.
    Row("advanced filter change", filter, searchFloor, 200);
    Row("XML export of 100,000 rows", exportMs, bare, 0);
    std::printf("XML export well-formed with 100,000 entries: %s\n", wellFormed ? "yes" : "NO");
    std::filesystem::remove_all(folder);
    // Only the XML check decides the exit code here; a missed goal is printed and nothing more.
    return wellFormed ? 0 : 1;
}
