#pragma once
// The picker of users and groups that dialogs use to choose principals
// (members, administrators, approvers, recipients): its rows from the
// console's collections, filtered on the trimmed search text, and the
// objects of the rows chosen. It sends nothing.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/models/common/list_view_model.h"

namespace cv {

struct ConsoleSession;
class TCrvAdObject;

enum class TSelectMode { smAll, smUsers, smGroups };

class PrincipalPicker {
  public:
    // The list follows the typing this long after the last key.
    static constexpr std::chrono::milliseconds kPause{250};

    PrincipalPicker(const ConsoleSession& session, TSelectMode mode);

    std::string Caption() const;
    // Name, Type, a mode's own column, Department, Description.
    static constexpr int kColumns = 5;

    // Users match on name, description, full name or department, groups on
    // name, description or department, letters in any case.
    void PopulateTree(std::string_view searchText);
    // Rows by name, sort as the list view sorts; disabled objects greyed.
    ListRows& Rows() noexcept { return rows_; }
    const ListRows& Rows() const noexcept { return rows_; }
    bool IsGroup(std::size_t shownRow) const;
    // The objects behind the shown rows given, in the order of the list.
    std::vector<std::shared_ptr<TCrvAdObject>> SelectedObjects(
        std::span<const std::size_t> shownRows) const;
    // OK needs a row.
    static bool OkEnabled(std::size_t selectedCount) noexcept { return selectedCount > 0; }

  private:
    std::shared_ptr<TCrvAdObject> ObjectOf(std::size_t shownRow) const;

    const ConsoleSession& session_;
    TSelectMode mode_;
    ListRows rows_;
};

}  // namespace cv
