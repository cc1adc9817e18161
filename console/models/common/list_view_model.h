#pragma once
// What every list view of the console shares, without widgets: the rows it
// shows (filtered by the search text, sorted by one column, found again by
// id), the search box's pause before a list is filled again, and the rules of
// the side panel of action buttons.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

struct ListColumn {
    std::string caption;
    int width = 120;
    bool visible = true;
    // The filter looks at this column's texts.
    bool searched = true;
    // Numbers read best aligned on their last digit.
    bool rightAligned = false;
};

// How a row's texts are drawn: greyed (a disabled object), navy (a
// connected account) or red (a warning).
enum class RowTone : std::uint8_t { Normal, Grey, Navy, Red };

struct ListRow {
    std::string id;  // the object's id; found again after a refill
    std::vector<std::string> cells;
    RowTone tone = RowTone::Normal;
    // The picture of the first cell by its image index; -1 none.
    int image = -1;
};

// The rows of a list view. Filtering and sorting keep the rows themselves and
// change only which of them are shown and in which order.
class ListRows {
  public:
    void SetColumns(std::vector<ListColumn> columns);
    // Replaces every row; the filter and the sort order in force apply.
    void SetRows(std::vector<ListRow> rows);
    void Clear();

    // Shows the rows of which a searched cell contains the text, letters in
    // any case; all rows for an empty text.
    void SetFilter(std::string_view text);
    const std::string& Filter() const noexcept { return filter_; }
    // Orders the shown rows by a column: numbers by value, other texts
    // by code point ignoring letter case; rows that compare equal keep their list order.
    void SetSort(int column, bool ascending);
    int SortColumn() const noexcept { return sortColumn_; }
    bool Ascending() const noexcept { return ascending_; }

    std::vector<ListColumn>& Columns() noexcept { return columns_; }
    const std::vector<ListColumn>& Columns() const noexcept { return columns_; }
    std::size_t RowCount() const noexcept { return rows_.size(); }
    std::size_t ShownCount() const noexcept { return shown_.size(); }
    const ListRow& Shown(std::size_t position) const { return rows_.at(shown_.at(position)); }
    // The position of the shown row with that id.
    std::optional<std::size_t> FindShown(std::string_view id) const;

  private:
    void Refilter();
    void Resort();

    std::vector<ListColumn> columns_;
    std::vector<ListRow> rows_;
    // Each row's cells folded to lower case and joined by a separator that no
    // search text holds, so a filter pass is one search per row.
    std::vector<std::string> folded_;
    std::vector<std::size_t> shown_;
    std::string filter_;
    std::string foldedFilter_;
    int sortColumn_ = -1;
    bool ascending_ = true;
};

// A list view's status line: the filtered key ("%1 of %2") while a search is
// in force, else the total key ("%1") when there are rows, else the empty key.
std::string ListStatusText(std::string_view filteredKey, std::string_view allKey,
                           std::string_view noneKey, std::size_t shown, std::size_t total,
                           bool filtered);

// The text folded for a search that ignores letter case (ASCII and the
// letters of the Latin-1, Latin Extended-A, Greek and Cyrillic blocks).
std::string FoldCase(std::string_view text);

// The search box: a list is filled again at most once per pause in typing,
// and not at all when only blanks around the text changed.
class SearchDebouncer {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPause{200};

    // The text changed: the pause starts again.
    void TextChanged(std::string text, Clock::time_point now);
    // The timer's moment: true when the list must be filled again with Term.
    bool Due(Clock::time_point now);
    bool Armed() const noexcept { return armed_; }
    const std::string& Term() const noexcept { return term_; }
    // The picture of the box's right button: 63 (search) when empty, 8
    // (clear) otherwise.
    int RightButtonImage() const noexcept { return text_.empty() ? 63 : 8; }

  private:
    std::string text_;
    std::string term_;
    Clock::time_point deadline_{};
    bool armed_ = false;
};

// A size at the desktop's default pixels per inch, on a screen of another
// (integer multiply, then divide).
int ScaleToDpi(int value, int toPixelsPerInch, int fromPixelsPerInch = 96) noexcept;

// The side panel of the list views.
struct SidePanelRules {
    static constexpr int kOpenWidth = 160;
    static constexpr int kCompactWidth = 48;
    // A new width while dragging the splitter: only while the panel is open,
    // wider than twice the compact width and narrower than half the centre.
    static bool AcceptsWidth(bool open, int newWidth, int compactWidth, int centreWidth) noexcept;
    // The tops of the panel's buttons, stacked from the top without gaps;
    // disabled buttons are hidden and take no room (-1). Fewer than two
    // buttons are left as they are (an empty result).
    static std::vector<int> StackButtons(std::span<const bool> enabled,
                                         std::span<const int> heights);
};

}  // namespace cv
