/*
 * Holds log rows in memory, decides which are shown and in what order, and writes them out as CSV
 * or XML. SetRows folds the searchable text of each row once, and changes of search or filter then
 * only look inside that folded text. Changes flow one way: new rows or a new sort rebuild order_,
 * and that ends in Refilter, which rebuilds shown_ from it; a new search or filter runs Refilter
 * alone. Both lists hold indexes into rows_, so the rows themselves are not moved. The exports
 * take their cells from LogCellText, the same texts that sorting by a text column compares.
 */
#include "console/models/log/audit_log_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>

#include "common/passfile/utils.h"
#include "console/models/common/console_dates.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/csv_cells.h"
#include "console/models/common/list_view_model.h"
#include "platform/exceptions.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace cv {

// Indexed by column number, the same number LogCellText switches on, so an entry moved here
// without its lc constant would put cells under the wrong caption and XML tag.
const LogColumnInfo kLogColumns[kLogColumnCount] = {
    {"logColSeverity", 150, "severity"},   {"logColDateTime", 225, "dateandtime"},
    {"logColUserName", 150, "username"},   {"logColAddress", 150, "address"},
    {"logColEventId", 120, "eventid"},     {"logColEvent", 300, "eventdescription"},
    {"logColDatabase", 150, "database"},   {"logColObject", 300, "object"},
    {"logColCategory", 150, "category"},   {"logColTags", 150, "tags"},
    {"logColNewObject", 300, "newobject"}, {"logColReason", 225, "reason"},
};

namespace {

// Between the folded fields of a row; no folded search text holds it.
constexpr char kLogFieldSeparator = '\x1f';
constexpr std::size_t kExportProgressEvery = 4096;

// The searched fields in the order the search box and the filter name them.
enum SearchedField : std::size_t {
    // These values index the offsets SetRows stores for each row, so the numbering must stay
    // gapless from 0 with the count last.
    sfUser,
    sfAddress,
    sfDatabase,
    sfObject,
    sfCategory,
    sfTags,
    sfNewObject,
    sfReason,
    kSearchedFieldCount,
};

// The default branch serves sfReason; a field added to the enum without a case here would silently
// be searched as the reason.
const std::string& SearchedText(const TLogEntry& row, std::size_t field) {
    switch (field) {
        case sfUser:
            return row.UserID;
        case sfAddress:
            return row.UserAddress;
        case sfDatabase:
            return row.Database;
        case sfObject:
            return row.EntryID;
        case sfCategory:
            return row.Category;
        case sfTags:
            return row.Tags;
        case sfNewObject:
            return row.NewData;
        default:
            return row.Reason;
    }
}

// Dropping the time of day lets date limits include the whole of their day. Floor rather than a
// plain cast keeps this true for negative values, which a cast would round towards zero.
std::int64_t WholeDay(TDateTime value) {
    return static_cast<std::int64_t>(std::floor(value));
}

// Writes through a buffer and reports progress every few thousand rows.
class ExportFile {
  public:
    // An existing file is emptied as soon as it is opened, so an export that fails later has
    // already lost the old content.
    explicit ExportFile(const std::filesystem::path& path)
        : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
        if (!out_) {
            throw Exception(ConsoleTextWith("fileCannotCreate", path.string()));
        }
    }
    void Write(std::string_view text) {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out_) {
            throw Exception(ConsoleTextWith("fileCannotWrite", path_.string()));
        }
    }
    // Buffered text may only reach the disk here, so a full disk can first show at this point.
    // Callers must call it themselves: the stream's destructor would close the file without
    // reporting the failure.
    void Close() {
        out_.close();
        if (!out_) {
            throw Exception(ConsoleTextWith("fileCannotWrite", path_.string()));
        }
    }

  private:
    std::filesystem::path path_;
    std::ofstream out_;
};

// False only when the progress object asks to stop. It is asked at rows 4096, 8192 and so on, so
// an export of fewer rows never calls Step and cannot be stopped.
bool ExportStep(LogProgress* progress, std::size_t done, std::size_t total) {
    return progress == nullptr || done % kExportProgressEvery != 0 || progress->Step(done, total);
}

}  // namespace

// A stored date of 1 or less means that limit is not set; the dialog then gets a proposal with its
// flag off. With both unset and today at 45000.6, before becomes 45000 and after 44993, a week
// earlier.
LogFilterDates FilterDialogDates(const LogFilterSettings& settings, TDateTime today) {
    const TDateTime day = std::floor(today);
    LogFilterDates dates{};
    dates.beforeSet = settings.before > 1;
    dates.before = dates.beforeSet ? settings.before : day;
    dates.afterSet = settings.after > 1;
    dates.after = dates.afterSet ? settings.after : day - 7;
    return dates;
}

// Replaces the rows but keeps the current sort, search and filter, which Resort applies to the new
// ones.
void LogRows::SetRows(std::vector<TLogEntry> rows) {
    rows_ = std::move(rows);
    folded_.clear();
    bounds_.clear();
    folded_.reserve(rows_.size());
    bounds_.reserve(rows_.size());
    for (const TLogEntry& row : rows_) {
        std::string joined;
        // Start of each of the eight fields plus the end of the last. User "ann" and address "::1"
        // give starts 0 and 4 and a third entry of 8; the address is then 8 - 4 - 1 = 3 characters
        // from 4, the 1 being the separator. Offsets fit 32 bits because a line over
        // kMaxLogLineBytes is not parsed into fields.
        std::array<std::uint32_t, 9> bounds{};
        for (std::size_t field = 0; field < kSearchedFieldCount; ++field) {
            bounds[field] = static_cast<std::uint32_t>(joined.size());
            joined += FoldCase(SearchedText(row, field));
            joined += kLogFieldSeparator;
        }
        bounds[kSearchedFieldCount] = static_cast<std::uint32_t>(joined.size());
        folded_.push_back(std::move(joined));
        bounds_.push_back(bounds);
    }
    Resort();
}

// A term of blanks only becomes empty after trimming and so matches all rows.
void LogRows::SetSearch(std::string_view term) {
    search_ = std::string(TrimText(term));
    foldedSearch_ = FoldCase(search_);
    Refilter();
}

void LogRows::SetFilter(const LogFilterSettings& settings) {
    filter_ = settings;
    // Must list the texts in the order of kFilterFields in MatchesFilter, since foldedFilter_
    // links the two by position alone.
    const std::string* texts[] = {&filter_.userName, &filter_.address,  &filter_.database,
                                  &filter_.object,   &filter_.category, &filter_.tags};
    for (std::size_t i = 0; i < foldedFilter_.size(); ++i) {
        foldedFilter_[i] = FoldCase(TrimText(*texts[i]));
    }
    Refilter();
}

// The search term and the filter exclude each other: while the filter is active the term is
// ignored. The term may be found in any of the eight fields, whereas the filter requires all its
// conditions at once and has no text for new object or reason.
bool LogRows::MatchesFilter(std::size_t index) const {
    const std::string_view folded = folded_[index];
    const auto& bounds = bounds_[index];
    const auto field = [&](std::size_t f) {
        return folded.substr(bounds[f], bounds[f + 1] - bounds[f] - 1);
    };
    if (!filter_.active) {
        return foldedSearch_.empty() || folded.find(foldedSearch_) != std::string_view::npos;
    }
    const TLogEntry& row = rows_[index];
    // A negative severity accepts any; 0 is a real severity and must not be used for "no choice".
    if (filter_.severity >= 0 && row.Severity != filter_.severity) {
        return false;
    }
    static constexpr std::size_t kFilterFields[] = {sfUser,   sfAddress,  sfDatabase,
                                                    sfObject, sfCategory, sfTags};
    for (std::size_t i = 0; i < foldedFilter_.size(); ++i) {
        if (!foldedFilter_[i].empty() &&
            field(kFilterFields[i]).find(foldedFilter_[i]) == std::string_view::npos) {
            return false;
        }
    }
    // Both limits are inclusive. With before at 45000, a row at 45000.99 compares as 45000 and
    // stays, while one at 45001.0 goes.
    if (filter_.before > 1 && WholeDay(row.EventTime) > WholeDay(filter_.before)) {
        return false;
    }
    if (filter_.after > 1 && WholeDay(row.EventTime) < WholeDay(filter_.after)) {
        return false;
    }
    return true;
}

void LogRows::SetSort(int column, bool ascending) {
    sortColumn_ = std::clamp(column, 0, kLogColumnCount - 1);
    ascending_ = ascending;
    Resort();
}

// Starts again from file order each time, so the result does not depend on earlier sorts and equal
// rows stay in file order.
void LogRows::Resort() {
    order_.resize(rows_.size());
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    const auto by = [&](auto less) {
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            // Descending swaps the operands instead of negating the result: a negated "less" would
            // be true for equal rows, which std::stable_sort does not allow.
            return ascending_ ? less(rows_[a], rows_[b]) : less(rows_[b], rows_[a]);
        });
    };
    switch (sortColumn_) {
        // Goes by position in the log and does not look at EventTime. Three rows give 2, 1, 0
        // ascending; descending reverses twice and gives 0, 1, 2.
        case lcDateTime:
            // The later line first in ascending order.
            std::reverse(order_.begin(), order_.end());
            if (!ascending_) {
                std::reverse(order_.begin(), order_.end());
            }
            break;
        case lcSeverity:
            by([](const TLogEntry& a, const TLogEntry& b) { return a.Severity < b.Severity; });
            break;
        // Compared as numbers, since as text 1000 would come before 101.
        case lcEventId:
            by([](const TLogEntry& a, const TLogEntry& b) { return a.EventID < b.EventID; });
            break;
        default: {
            // Each row's text once, not once per comparison.
            std::vector<std::string> texts;
            texts.reserve(rows_.size());
            for (const TLogEntry& row : rows_) {
                texts.push_back(LogCellText(row, sortColumn_));
            }
            // texts is indexed by row number, as are the values in order_, so it stays valid while
            // order_ is rearranged.
            std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
                const int compared = AnsiCompareStr(texts[a], texts[b]);
                return ascending_ ? compared < 0 : compared > 0;
            });
        }
    }
    Refilter();
}

void LogRows::Refilter() {
    shown_.clear();
    shown_.reserve(order_.size());
    for (const std::size_t index : order_) {
        if (MatchesFilter(index)) {
            shown_.push_back(index);
        }
    }
}

// An active filter counts as filtered even when it hides nothing. Only the first occurrence of
// each placeholder is replaced, and a translation lacking one is left as it is.
std::string LogRows::StatusText() const {
    const bool all = !filter_.active && search_.empty();
    if (all && rows_.empty()) {
        return ConsoleText("logNoRecords");
    }
    std::string text = ConsoleText(all ? "logAllRecords" : "logFilteredRecords");
    for (const auto& [from, to] : {std::pair{"%done", std::to_string(shown_.size())},
                                   std::pair{"%total", std::to_string(rows_.size())}}) {
        if (const auto at = text.find(from); at != std::string::npos) {
            text.replace(at, std::string_view(from).size(), to);
        }
    }
    return text;
}

std::string LogCellText(const TLogEntry& row, int column) {
    switch (column) {
        case lcSeverity:
            return SeveretyToStr(row.Severity);
        case lcDateTime:
            return ConsoleDateTime(row.EventTime);
        case lcUserName:
            return row.UserID;
        case lcAddress:
            return row.UserAddress;
        case lcEventId:
            return std::to_string(row.EventID);
        case lcDescription:
            return EventIdToStr(row.EventID);
        case lcDatabase:
            return row.Database;
        case lcObject:
            return row.EntryID;
        case lcCategory:
            return row.Category;
        case lcTags:
            return row.Tags;
        case lcNewObject:
            return row.NewData;
        case lcReason:
            return row.Reason;
        default:
            return {};
    }
}

std::string XmlCellText(std::string_view value) {
    const std::string_view trimmed = TrimText(value);
    std::string clean;
    clean.reserve(trimmed.size());
    std::size_t pos = 0;
    while (pos < trimmed.size()) {
        const unsigned char b = static_cast<unsigned char>(trimmed[pos]);
        // CR and LF become spaces too, as does DEL, which keeps a value on one line; tab is kept.
        if (b < 0x80) {
            // XML 1.0 allows no control character but tab, CR and LF.
            clean += (b < 0x20 && b != '\t') || b == 0x7F ? ' ' : static_cast<char>(b);
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const std::size_t start = pos;
        // A bad sequence yields U+FFFD and reading resumes one byte after its start, wherever the
        // decoder left pos, so valid text right behind a broken lead byte is not swallowed.
        if (!NextUTF8Char(trimmed, pos, cp) || cp == 0xFFFE || cp == 0xFFFF) {
            pos = start + 1;
            cp = 0xFFFD;
        }
        AppendUTF8(clean, cp);
    }
    return EscapeXMLEntities(clean);
}

// With 100 rows of which 30 are shown, the title names 100 and 70 hidden.
std::string LogExportTitle(const LogRows& rows) {
    const std::size_t total = rows.RowCount();
    const std::size_t hidden = total - rows.ShownCount();
    if (hidden == 0) {
        return ConsoleTextArgs("LogExportAll", {std::to_string(total)});
    }
    return ConsoleTextArgs("LogExportHidden", {std::to_string(total), std::to_string(hidden)});
}

void ExportLogCsv(const LogRows& rows, const std::filesystem::path& path, LogProgress* progress) {
    ExportFile file(path);
    // The byte-order mark goes out with the header line. Captions are in English whatever the
    // console's language, while the severity, date and event cells come from the console's own
    // texts.
    std::string line = "\xEF\xBB\xBF";
    for (int column = 0; column < kLogColumnCount; ++column) {
        line += CsvQuote(EnglishText(kLogColumns[column].caption), ";");
        line += column + 1 < kLogColumnCount ? ";" : "\r\n";
    }
    file.Write(line);
    std::size_t done = 0;
    for (const std::size_t index : rows.Order()) {
        line.clear();
        for (int column = 0; column < kLogColumnCount; ++column) {
            line += CsvQuote(CsvGuard(LogCellText(rows.Row(index), column)), ";");
            line += column + 1 < kLogColumnCount ? ";" : "\r\n";
        }
        file.Write(line);
        // Stopping leaves a file that ends after a complete row, and Close still checks that it
        // was written.
        if (!ExportStep(progress, ++done, rows.RowCount())) {
            break;
        }
    }
    file.Close();
}

void ExportLogXml(const LogRows& rows, const std::filesystem::path& path, LogProgress* progress) {
    ExportFile file(path);
    file.Write("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n<log>\r\n");
    std::string text;
    std::size_t done = 0;
    for (const std::size_t index : rows.Order()) {
        text = "<logentry>\r\n";
        for (int column = 0; column < kLogColumnCount; ++column) {
            const std::string value = XmlCellText(LogCellText(rows.Row(index), column));
            // Empty cells get no element, so a reader of the file must accept entries that lack
            // some tags.
            if (value.empty()) {
                continue;
            }
            const std::string_view tag = kLogColumns[column].tag;
            text.append("<").append(tag).append(">").append(value);
            text.append("</").append(tag).append(">\r\n");
        }
        text += "</logentry>\r\n";
        file.Write(text);
        if (!ExportStep(progress, ++done, rows.RowCount())) {
            break;
        }
    }
    // Also written after a stop, so that a shortened export still has its closing root tag.
    file.Write("</log>\r\n");
    file.Close();
}

}  // namespace cv
