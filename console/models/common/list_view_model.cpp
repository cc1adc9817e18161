/*
 * Keeps the rows of a list beside a vector of indexes to those shown, and adds the search pause
 * and the sizing rules around it. SetRows folds each row's searched cells once; SetRows and
 * SetFilter then rebuild the index vector in row order, and the sort, if one is in force, reorders
 * it. Positions count shown rows, not stored ones, and go stale after a new filter, sort or
 * refill. Columns must be set before rows, because their searched flags are read only while rows
 * are folded.
 */
#include "console/models/common/list_view_model.h"

#include <algorithm>
#include <charconv>
#include <numeric>

#include "console/models/common/console_texts.h"
#include "platform/utf8.h"

namespace cv {
namespace {

// Between the folded cells of a row; no folded search text holds it.
constexpr char kCellSeparator = '\x1f';

char32_t FoldChar(char32_t c) noexcept {
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    }
    // 0xD7 is the multiplication sign and 0x3A2 is unassigned, so neither has a lower case 32
    // places on; the same step takes Cyrillic 0x41F to 0x43F.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F)) {
        return c + 32;
    }
    // The Cyrillic letters before 0x410 lie 80 below their lower case: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) {
        return c + 80;
    }
    // The five excluded characters have no case partner beside them; 0x130, being even, would
    // otherwise fold to 0x131 and merge dotted with dotless i.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
        // Latin Extended-A pairs: even upper, odd lower, except the run
        // 0x139-0x148 and 0x179-0x17E, which pair odd upper with even lower.
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        const bool upper = oddUpper ? (c % 2 == 1) : (c % 2 == 0);
        return upper ? c + 1 : c;
    }
    return c;
}

// Only a text that is a decimal integer from end to end counts: "12 KB", "+5", a leading blank or
// a value beyond long long stays text.
std::optional<long long> AsNumber(std::string_view text) noexcept {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string FoldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        char32_t cp = 0;
        // A malformed sequence is copied as it stands, and at least one byte is consumed so that
        // the loop ends.
        if (!NextUTF8Char(text, pos, cp)) {
            out.append(text.substr(start, pos > start ? pos - start : 1));
            pos = pos > start ? pos : start + 1;
            continue;
        }
        AppendUTF8(out, FoldChar(cp));
    }
    return out;
}

void ListRows::SetColumns(std::vector<ListColumn> columns) {
    columns_ = std::move(columns);
    // A sort column that no longer exists is switched off; rows already shown keep their order
    // until the next refill, filter or sort.
    if (sortColumn_ >= static_cast<int>(columns_.size())) {
        sortColumn_ = -1;
    }
}

void ListRows::SetRows(std::vector<ListRow> rows) {
    rows_ = std::move(rows);
    folded_.clear();
    folded_.reserve(rows_.size());
    for (const ListRow& row : rows_) {
        std::string joined;
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            // Cells beyond the known columns are searched too. The separator after each cell keeps
            // "bc" from matching across the neighbours "ab" and "cd".
            if (c < columns_.size() && !columns_[c].searched) {
                continue;
            }
            joined += FoldCase(row.cells[c]);
            joined.push_back(kCellSeparator);
        }
        folded_.push_back(std::move(joined));
    }
    Refilter();
}

void ListRows::Clear() {
    SetRows({});
}

void ListRows::SetFilter(std::string_view text) {
    filter_ = std::string(text);
    foldedFilter_ = FoldCase(text);
    Refilter();
}

void ListRows::Refilter() {
    shown_.clear();
    shown_.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (foldedFilter_.empty() || folded_[i].find(foldedFilter_) != std::string::npos) {
            shown_.push_back(i);
        }
    }
    Resort();
}

void ListRows::SetSort(int column, bool ascending) {
    sortColumn_ = column;
    ascending_ = ascending;
    // Back to list order first: the sort is stable, so ties would otherwise keep the order of the
    // previous sort. With a negative column this is the final order.
    std::sort(shown_.begin(), shown_.end());
    Resort();
}

void ListRows::Resort() {
    if (sortColumn_ < 0) {
        return;
    }
    const auto column = static_cast<std::size_t>(sortColumn_);
    const auto cell = [&](std::size_t row) -> std::string_view {
        const auto& cells = rows_[row].cells;
        return column < cells.size() ? std::string_view(cells[column]) : std::string_view{};
    };
    // Fold each key once, not once per comparison.
    std::vector<std::string> keys(rows_.size());
    // Indexed by row number, as the keys are, not by shown position; entries of hidden rows stay
    // empty.
    std::vector<std::optional<long long>> numbers(rows_.size());
    for (const std::size_t row : shown_) {
        numbers[row] = AsNumber(cell(row));
        if (!numbers[row]) {
            keys[row] = FoldCase(cell(row));
        }
    }
    const auto less = [&](std::size_t a, std::size_t b) {
        if (numbers[a] && numbers[b]) {
            return *numbers[a] < *numbers[b];
        }
        // Two empty optionals compare equal, so this holds only when exactly one side is a number.
        if (numbers[a] != numbers[b]) {
            return numbers[a].has_value();  // numbers before texts
        }
        return keys[a] < keys[b];
    };
    if (ascending_) {
        std::stable_sort(shown_.begin(), shown_.end(), less);
    } else {
        // Swapping the arguments keeps ties in list order, which reversing the sorted result would
        // not; texts now come before numbers.
        std::stable_sort(shown_.begin(), shown_.end(),
                         [&](std::size_t a, std::size_t b) { return less(b, a); });
    }
}

// Gives a position to pass to Shown, not a row index; a row the filter hides is not found.
std::optional<std::size_t> ListRows::FindShown(std::string_view id) const {
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        if (rows_[shown_[i]].id == id) {
            return i;
        }
    }
    return std::nullopt;
}

// Each change moves the deadline: changes at 0 and 150 ms make the list due at 350 ms.
void SearchDebouncer::TextChanged(std::string text, Clock::time_point now) {
    text_ = std::move(text);
    deadline_ = now + kPause;
    armed_ = true;
}

bool SearchDebouncer::Due(Clock::time_point now) {
    if (!armed_ || now < deadline_) {
        return false;
    }
    armed_ = false;
    const std::size_t first = text_.find_first_not_of(" \t\r\n");
    const std::size_t last = text_.find_last_not_of(" \t\r\n");
    const std::string trimmed =
        first == std::string::npos ? std::string{} : text_.substr(first, last - first + 1);
    // Text typed and deleted again within one pause ends up here with the old term; the timer is
    // already disarmed, so nothing more happens until the next change.
    if (trimmed == term_) {
        return false;
    }
    term_ = trimmed;
    return true;
}

// A search in force picks the filtered text even when there are no rows. The catalogue texts must
// hold their placeholders, since replace throws when find returns npos.
std::string ListStatusText(std::string_view filteredKey, std::string_view allKey,
                           std::string_view noneKey, std::size_t shown, std::size_t total,
                           bool filtered) {
    std::string text;
    if (filtered) {
        text = ConsoleText(filteredKey);
        text.replace(text.find("%1"), 2, std::to_string(shown));
        text.replace(text.find("%2"), 2, std::to_string(total));
    } else if (total > 0) {
        text = ConsoleText(allKey);
        text.replace(text.find("%1"), 2, std::to_string(total));
    } else {
        text = ConsoleText(noneKey);
    }
    return text;
}

// The product is taken in 64 bits so that it cannot overflow int, and the division truncates: 15
// taken from 96 to 120 gives 18.
int ScaleToDpi(int value, int toPixelsPerInch, int fromPixelsPerInch) noexcept {
    if (fromPixelsPerInch <= 0) {
        return value;
    }
    return static_cast<int>(static_cast<long long>(value) * toPixelsPerInch / fromPixelsPerInch);
}

// Both bounds are exclusive: with a compact width of 48 and a centre of 1000, widths 97 to 499
// pass.
bool SidePanelRules::AcceptsWidth(bool open, int newWidth, int compactWidth,
                                  int centreWidth) noexcept {
    return open && newWidth > 2 * compactWidth && newWidth < centreWidth / 2;
}

// Heights 40, 30, 20 with the middle button disabled give tops 0, -1, 40. Fewer heights than flags
// also give an empty result.
std::vector<int> SidePanelRules::StackButtons(std::span<const bool> enabled,
                                              std::span<const int> heights) {
    std::vector<int> tops;
    if (enabled.size() < 2 || heights.size() < enabled.size()) {
        return tops;
    }
    int top = 0;
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        if (enabled[i]) {
            tops.push_back(top);
            top += heights[i];
        } else {
            tops.push_back(-1);
        }
    }
    return tops;
}

}  // namespace cv
