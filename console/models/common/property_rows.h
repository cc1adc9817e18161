#pragma once
// The rows of a property grid ("Setting" and "Value") and the rules of its
// in-place editors, without widgets: which cells can be edited, what a cell
// shows, how an edited value is read back (numbers kept within the row's
// bounds) and how a row is drawn. The Qt delegate only picks the control by
// the row's kind and hands its text or index here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/datetime.h"

namespace cv {

// Which editor a row's value gets.
enum class PropertyKind : std::uint8_t {
    None = 0,  // not editable
    Text = 1,
    Integer = 2,
    Date = 3,
    Heading = 4,          // a check box that enables or disables the rows below it
    TriState = 5,         // list: unset, yes, no
    Choice = 6,           // list: the index, none for unset
    Fixed = 7,            // not editable
    OptionalInteger = 8,  // an integer the row's check box switches off
};

// Unset, an integer, a yes/no, a text or a date.
using PropertyValue = std::variant<std::monostate, std::int64_t, bool, std::string, TDateTime>;

struct TPropertyRow {
    std::string Caption;
    PropertyValue Value;
    PropertyKind Kind = PropertyKind::None;
    bool Modified = false;
    int RowId = 0;
    // Bounds of the integer kinds; unset for none. The list kinds keep their
    // items in Items.
    std::optional<std::int64_t> MinValue;
    std::optional<std::int64_t> MaxValue;
    std::vector<std::string> Items;
    // Where an optional integer starts when its value is not above 0.
    std::int64_t DefaultValue = 0;
    std::string Hint;
    bool ReadOnly = false;
    // Switched by a heading row above it.
    bool Enabled = true;
};

// Only the value column, of a row that is not read-only and has an editor.
bool PropertyEditable(const TPropertyRow& row, int column) noexcept;
// Column 0 the caption, 1 the value (a date in the short date format, empty
// for headings, fixed rows and unset values), 2 the hint.
std::string PropertyText(const TPropertyRow& row, int column);

// The integer an editor's text stands for: a text that is no number counts
// as the minimum, and the bounds apply when both are set and differ.
std::int64_t BoundedInteger(const TPropertyRow& row, std::string_view text);
// Where an integer editor starts.
std::int64_t StartInteger(const TPropertyRow& row);
// The value of a list editor's item index (-1 none).
PropertyValue ListValue(const TPropertyRow& row, int index);
// The item a list editor shows for the value (-1 none).
int ListIndex(const TPropertyRow& row);

// Ends an edit: a value that differs is stored and marks the row modified;
// true when it did.
bool StoreEditedValue(TPropertyRow& row, PropertyValue value);

// How the value cell is drawn.
enum class PropertyTone : std::uint8_t { Normal, Grey, Link };
PropertyTone ValueTone(const TPropertyRow& row) noexcept;

// A row's check box: a heading enables or disables the rows that follow it
// up to the next heading; an optional integer becomes read-only unchecked.
void SetRowChecked(std::span<TPropertyRow> rows, std::size_t index, bool checked);

}  // namespace cv
