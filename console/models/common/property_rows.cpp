/*
 * Converts the value of a property row between its typed form, the text of its cell and the index
 * in its list. StartInteger and ListIndex turn a stored value into a starting point for editing,
 * BoundedInteger and ListValue turn input back into a value, and StoreEditedValue writes it and
 * marks the row. The ReadOnly and Enabled flags that SetRowChecked switches decide both whether
 * the value can be edited and its tone.
 */
#include "console/models/common/property_rows.h"

#include <algorithm>
#include <type_traits>

#include "common/passfile/utils.h"
#include "console/models/common/console_dates.h"
#include "console/models/common/console_texts.h"
#include "platform/numformat.h"

namespace cv {

bool PropertyEditable(const TPropertyRow& row, int column) noexcept {
    return column == 1 && !row.ReadOnly && row.Enabled && row.Kind != PropertyKind::None &&
           row.Kind != PropertyKind::Heading && row.Kind != PropertyKind::Fixed;
}

std::string PropertyText(const TPropertyRow& row, int column) {
    if (column == 0) {
        return row.Caption;
    }
    if (column == 2) {
        return row.Hint;
    }
    if (column != 1 || row.Kind == PropertyKind::Heading || row.Kind == PropertyKind::Fixed) {
        return {};
    }
    if (row.Kind == PropertyKind::TriState || row.Kind == PropertyKind::Choice) {
        // An unset TriState has index 0 and so shows the first item; an index outside Items shows
        // an empty cell.
        const int index = ListIndex(row);
        return index >= 0 && static_cast<std::size_t>(index) < row.Items.size()
                   ? row.Items[static_cast<std::size_t>(index)]
                   : std::string();
    }
    return std::visit(
        [&](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(value);
            } else if constexpr (std::is_same_v<T, bool>) {
                return ConsoleText(value ? "propTrue" : "propFalse");
            } else if constexpr (std::is_same_v<T, std::string>) {
                return value;
            } else {
                return ConsoleDate(value);
            }
        },
        row.Value);
}

// With bounds 1 and 10, "25" gives 10 and "abc" gives 1. Equal bounds, or only one bound, mean no
// limit.
std::int64_t BoundedInteger(const TPropertyRow& row, std::string_view text) {
    std::int64_t value = 0;
    if (!TryStrToInt64(TrimText(text), value)) {
        value = row.MinValue.value_or(0);
    }
    if (row.MinValue && row.MaxValue && *row.MinValue != *row.MaxValue) {
        // The bounds may be stored in either order, but std::clamp requires the lower one first.
        value = std::clamp(value, std::min(*row.MinValue, *row.MaxValue),
                           std::max(*row.MinValue, *row.MaxValue));
    }
    return value;
}

// For an optional integer, zero and negative values count as not set and give the default; other
// kinds keep them.
std::int64_t StartInteger(const TPropertyRow& row) {
    const auto* value = std::get_if<std::int64_t>(&row.Value);
    if (row.Kind == PropertyKind::OptionalInteger) {
        return value != nullptr && *value > 0 ? *value : row.DefaultValue;
    }
    return value != nullptr ? *value : row.MinValue.value_or(0);
}

// For a TriState, 1 is true, 2 is false and any other index is unset, the reverse of ListIndex.
PropertyValue ListValue(const TPropertyRow& row, int index) {
    if (row.Kind == PropertyKind::TriState) {
        switch (index) {
            case 1:
                return true;
            case 2:
                return false;
            default:
                return std::monostate{};
        }
    }
    return index < 0 ? PropertyValue{} : PropertyValue{static_cast<std::int64_t>(index)};
}

int ListIndex(const TPropertyRow& row) {
    if (row.Kind == PropertyKind::TriState) {
        const auto* flag = std::get_if<bool>(&row.Value);
        return flag == nullptr ? 0 : (*flag ? 1 : 2);
    }
    const auto* index = std::get_if<std::int64_t>(&row.Value);
    // Without a stored integer a Choice has no selection, -1, whereas a TriState has an entry for
    // unset.
    return index == nullptr ? -1 : static_cast<int>(*index);
}

bool StoreEditedValue(TPropertyRow& row, PropertyValue value) {
    // Variants are equal only when they hold the same type as well as the same value. Changing 5
    // to 7 and back to 5 leaves Modified set, since nothing here clears it.
    if (value == row.Value) {
        return false;
    }
    row.Value = std::move(value);
    row.Modified = true;
    return true;
}

PropertyTone ValueTone(const TPropertyRow& row) noexcept {
    // Tested first, so a modified row that gets locked turns grey.
    if (row.ReadOnly || !row.Enabled) {
        return PropertyTone::Grey;
    }
    return row.Modified ? PropertyTone::Link : PropertyTone::Normal;
}

void SetRowChecked(std::span<TPropertyRow> rows, std::size_t index, bool checked) {
    if (index >= rows.size()) {
        return;
    }
    TPropertyRow& row = rows[index];
    if (row.Kind == PropertyKind::OptionalInteger) {
        // Only editing is locked or unlocked; the stored value and the Modified mark stay as they
        // are.
        row.ReadOnly = !checked;
        return;
    }
    if (row.Kind != PropertyKind::Heading) {
        return;
    }
    // A heading governs the rows down to the next heading: with headings at 0 and 3, index 0
    // switches rows 1 and 2. The heading's own Enabled flag is not touched.
    for (std::size_t i = index + 1; i < rows.size() && rows[i].Kind != PropertyKind::Heading; ++i) {
        rows[i].Enabled = checked;
    }
}

}  // namespace cv
