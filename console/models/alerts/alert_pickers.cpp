/*
 * Builds the rows of the entry and database pickers and keeps the check marks of the entry tree.
 * The tree is flattened into one vector in which each row names its folder by index, so a parent
 * stands before its children and the order must not change once the rows are built. EntryPicker is
 * used in steps: choose a database, fill the rows, check some, then take the result. Rows, checks
 * and the chosen database belong together, which is why both a new choice and a new fill drop the
 * old rows.
 */
#include "console/models/alerts/alert_pickers.h"

#include <algorithm>

#include "common/model/alerts.h"
#include "common/passfile/entries.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile.h"
#include "common/passfile/utils.h"
#include "console/client/console_session.h"
#include "console/models/common/console_env.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "platform/text.h"

namespace cv {
namespace {

void AddPickRows(const TInfo2Items& items, std::string_view filter, int parent, int depth,
                 std::vector<EntryPickRow>& rows) {
    // The top level is depth 0, so levels 0 to 63 are listed. A folder on level 63 still gets its
    // row, but nothing below it does.
    if (depth >= kMaxPickDepth) {
        return;
    }
    for (const TInfo2Item& item : items) {
        if (rows.size() >= kMaxPickRows) {
            return;
        }
        EntryPickRow row;
        row.fingerprint = item.FingerPrint;
        row.name = item.ID;
        row.isGroup = item.IsGroup;
        row.user = item.GetLogin();
        row.url = item.GetURL();
        // Tested before the row is stored and before the descent, so a skipped folder takes its
        // contents with it and no stored row can point to a parent that is not listed.
        if (!filter.empty() && !AnsiContainsText(row.name, filter) &&
            !AnsiContainsText(row.user, filter) && !AnsiContainsText(row.url, filter)) {
            continue;
        }
        row.type = item.IsGroup
                       ? ConsoleText("strSGroup")
                       : GetEntryTypeName(static_cast<std::uint8_t>(item.InfoClass()), nullptr);
        row.parent = parent;
        rows.push_back(std::move(row));
        // The folder's row has just been stored, so the last index is its own. If it is row 0, its
        // direct children get parent 0 and depth 1, however many rows the call adds.
        if (item.IsGroup) {
            AddPickRows(item.SubItems(), filter, static_cast<int>(rows.size()) - 1, depth + 1,
                        rows);
        }
    }
}

}  // namespace

std::vector<EntryPickRow> EntryPickRows(const TInfo2Items& entries, std::string_view filter) {
    std::vector<EntryPickRow> rows;
    AddPickRows(entries, TrimText(filter), -1, 0, rows);
    return rows;
}

bool EntryPicker::ChooseDatabase(std::string_view id) {
    if (SameText(id, database_)) {
        return false;
    }
    database_ = std::string(id);
    // Result stamps the chosen database on each checked row, so rows left from the previous
    // database would be saved under the wrong one. Fill must run again to list the new one.
    rows_.clear();
    return true;
}

bool EntryPicker::HasEntryTree() const {
    const auto database = FindDatabaseByID(session_, database_);
    return database != nullptr && database->FileData() != nullptr;
}

void EntryPicker::Fill(std::string_view filter) {
    rows_.clear();
    const auto database = FindDatabaseByID(session_, database_);
    if (database != nullptr && database->FileData() != nullptr) {
        rows_ = EntryPickRows(database->FileData()->Passwords(), filter);
    }
}

bool EntryPicker::SetChecked(std::size_t row, bool checked) {
    if (row >= rows_.size()) {
        return false;
    }
    if (!checked) {
        rows_[row].checked = false;
        return true;
    }
    // Parents have smaller indexes than their children, so this climb ends at -1. One checked
    // folder on the way refuses the check, since that folder already covers the row.
    for (int up = rows_[row].parent; up >= 0; up = rows_[static_cast<std::size_t>(up)].parent) {
        if (rows_[static_cast<std::size_t>(up)].checked) {
            return false;
        }
    }
    rows_[row].checked = true;
    // Rows below a row follow it directly in tree order.
    for (std::size_t below = row + 1; below < rows_.size(); ++below) {
        // Climbs until it meets the checked row or passes the top. With parents 0, 1, 2, 0 for
        // rows 1 to 4 and row 1 checked, row 3 climbs over 2 to 1 and is unchecked; row 4 climbs
        // over 0 to -1, which ends the subtree and the loop.
        int up = rows_[below].parent;
        while (up >= 0 && static_cast<std::size_t>(up) != row) {
            up = rows_[static_cast<std::size_t>(up)].parent;
        }
        if (up < 0) {
            break;
        }
        rows_[below].checked = false;
    }
    return true;
}

bool EntryPicker::CanConfirm() const noexcept {
    return !database_.empty() &&
           std::any_of(rows_.begin(), rows_.end(), [](const EntryPickRow& r) { return r.checked; });
}

void EntryPicker::Result(TCRVAlertEntries& entries) const {
    entries.Clear();
    for (const EntryPickRow& row : rows_) {
        if (row.checked) {
            TCRVAlertEntry& entry = entries.Add();
            entry.SetID(row.fingerprint);
            entry.SetName(row.name);
            entry.SetIsGroup(row.isGroup);
            entry.SetDB(database_);
        }
    }
}

std::vector<DatabasePickRow> DatabasePickRows(const ConsoleSession& session,
                                              std::string_view filter) {
    const std::string_view term = TrimText(filter);
    std::vector<DatabasePickRow> rows;
    for (const TCRVFileObject& database : session.databases) {
        if (term.empty() || AnsiContainsText(database.Name(), term)) {
            rows.push_back(
                {database.ID(), database.Name(), database.Size(), database.LastModified()});
        }
    }
    return rows;
}

void SortDatabasePicks(std::vector<DatabasePickRow>& rows, int column, bool ascending) {
    const auto less = [column](const DatabasePickRow& a, const DatabasePickRow& b) {
        switch (column) {
            case 1:
                return a.size < b.size;
            case 2:
                return a.modified < b.modified;
            default:
                return AnsiCompareStr(a.name, b.name) < 0;
        }
    };
    if (ascending) {
        std::stable_sort(rows.begin(), rows.end(), less);
    } else {
        // Descending swaps the arguments instead of negating the comparison: a negated one is true
        // for equal rows, which std::stable_sort does not allow. Rows of equal size therefore keep
        // their earlier order in both directions.
        std::stable_sort(
            rows.begin(), rows.end(),
            [&](const DatabasePickRow& a, const DatabasePickRow& b) { return less(b, a); });
    }
}

}  // namespace cv
