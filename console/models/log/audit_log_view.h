#pragma once
// The audit log view without widgets: the rows of a loaded log with their
// twelve columns, the search box or the advanced filter deciding which are
// shown, the sort order, the status line, and the CSV and XML exports of
// every row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/models/log/audit_log.h"
#include "platform/datetime.h"

namespace cv {

enum LogColumn : int {
    lcSeverity,
    lcDateTime,
    lcUserName,
    lcAddress,
    lcEventId,
    lcDescription,
    lcDatabase,
    lcObject,
    lcCategory,
    lcTags,
    lcNewObject,
    lcReason,
    kLogColumnCount,
};

struct LogColumnInfo {
    std::string_view caption;
    int width;
    // The element name of the XML export (fixed, whatever the language).
    std::string_view tag;
};
extern const LogColumnInfo kLogColumns[kLogColumnCount];

// The advanced filter; kept for the console's run.
struct LogFilterSettings {
    bool active = false;
    // -1 any, else 0 to 7.
    int severity = -1;
    std::string userName;
    std::string address;
    std::string database;
    std::string object;
    std::string category;
    std::string tags;
    // Whole days, both included; 0 means no criterion.
    TDateTime before = 0;
    TDateTime after = 0;
};

// What the filter dialog shows for the settings: the dates, and whether
// their boxes are ticked ("before" today and "after" a week ago when unset).
struct LogFilterDates {
    TDateTime before;
    bool beforeSet;
    TDateTime after;
    bool afterSet;
};
LogFilterDates FilterDialogDates(const LogFilterSettings& settings, TDateTime today);

class LogRows {
  public:
    // Replaces every row; the filter and sort in force apply.
    void SetRows(std::vector<TLogEntry> rows);
    void Clear() { SetRows({}); }

    // The search box's term (trimmed); used while the advanced filter is off.
    void SetSearch(std::string_view term);
    const std::string& Search() const noexcept { return search_; }
    void SetFilter(const LogFilterSettings& settings);
    const LogFilterSettings& Filter() const noexcept { return filter_; }
    bool MatchesFilter(std::size_t row) const;

    // Column 1 sorts by line number, the later line first when ascending.
    void SetSort(int column, bool ascending);
    int SortColumn() const noexcept { return sortColumn_; }
    bool Ascending() const noexcept { return ascending_; }

    std::size_t RowCount() const noexcept { return rows_.size(); }
    std::size_t ShownCount() const noexcept { return shown_.size(); }
    const TLogEntry& Shown(std::size_t position) const { return rows_.at(shown_.at(position)); }
    const TLogEntry& Row(std::size_t index) const { return rows_.at(index); }
    // Every row, hidden ones too, in the list's order.
    const std::vector<std::size_t>& Order() const noexcept { return order_; }

    // "All records | 3 total", "Filtered records | 1 of 3 total" or "No log
    // records".
    std::string StatusText() const;

  private:
    void Refilter();
    void Resort();

    std::vector<TLogEntry> rows_;
    // Per row, the eight searched fields folded to lower case and joined, and
    // where each starts, so that a filter pass allocates nothing.
    std::vector<std::string> folded_;
    std::vector<std::array<std::uint32_t, 9>> bounds_;
    std::vector<std::size_t> order_;
    std::vector<std::size_t> shown_;
    std::string search_;
    std::string foldedSearch_;
    LogFilterSettings filter_;
    std::array<std::string, 6> foldedFilter_;
    int sortColumn_ = lcDateTime;
    bool ascending_ = true;
};

// The text a column shows for a row.
std::string LogCellText(const TLogEntry& row, int column);

// Exports every row in the list's order, all columns. A stop by the progress
// leaves what was written. Raises Exception when the file cannot be written.
// CSV: UTF-8 with byte-order mark, ";" between values, CR LF; values that
// spreadsheets would run as formulas start with "'".
void ExportLogCsv(const LogRows& rows, const std::filesystem::path& path,
                  LogProgress* progress = nullptr);
// XML: UTF-8, one element per line, fixed element names, empty cells left out.
void ExportLogXml(const LogRows& rows, const std::filesystem::path& path,
                  LogProgress* progress = nullptr);

// The export dialog's title: the export writes every row, so it says how
// many the filter hides.
std::string LogExportTitle(const LogRows& rows);

// Text made fit for an XML element: trimmed, escaped, control characters
// and malformed UTF-8 replaced.
std::string XmlCellText(std::string_view value);

}  // namespace cv
