/*
 * Builds a list of users, groups or both from the session's collections and turns chosen rows back
 * into objects. PopulateTree matches the search text itself, instead of using the filter of
 * ListRows, and gives each row an id made of a kind mark and the object's identifier.
 * SelectedObjects goes the other way: it reads the mark and looks the object up in the session
 * again. The session is held by reference and must outlive the picker.
 */
#include "console/models/common/principal_picker.h"

#include <algorithm>

#include "common/passfile/utils.h"
#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"

namespace cv {
namespace {

// Row ids tell users and groups apart, since a user and a group may share
// an identifier.
constexpr char kUserMark = 'u';
constexpr char kGroupMark = 'g';
// The pictures of the rows: a user, a group.
constexpr int kUserImage = 61;
constexpr int kGroupImage = 103;

// Disabled objects are greyed but can still be picked.
RowTone ToneOf(const TCRVItem& item) {
    return item.Disabled() ? RowTone::Grey : RowTone::Normal;
}

// The search text must come in already folded. Fields are tested one by one, so a match cannot run
// from one into the next.
bool AnyContains(std::initializer_list<std::string_view> fields, const std::string& folded) {
    return std::any_of(fields.begin(), fields.end(), [&](std::string_view field) {
        return FoldCase(field).find(folded) != std::string::npos;
    });
}

}  // namespace

PrincipalPicker::PrincipalPicker(const ConsoleSession& session, TSelectMode mode)
    : session_(session), mode_(mode) {
    const char* column = mode_ == TSelectMode::smAll     ? "pickAllColumn"
                         : mode_ == TSelectMode::smUsers ? "pickUsersColumn"
                                                         : "pickGroupsColumn";
    rows_.SetColumns({{ConsoleText("colName"), 225, true},
                      {ConsoleText("colType"), 150, true},
                      {ConsoleText(column), 267, true},
                      {ConsoleText("colDepartment"), 267, true},
                      {ConsoleText("colDescription"), 267, true}});
    // No rows exist yet; this only stores the order that SetRows applies on each PopulateTree.
    rows_.SetSort(0, true);
}

std::string PrincipalPicker::Caption() const {
    switch (mode_) {
        case TSelectMode::smUsers:
            return ConsoleText("pickUsersTitle");
        case TSelectMode::smGroups:
            return ConsoleText("pickGroupsTitle");
        case TSelectMode::smAll:
            break;
    }
    return ConsoleText("pickAllTitle");
}

// The Type column is shown but not matched, so typing a role's name finds nothing by it. Users are
// added before groups, and as the sort is stable, a user precedes a group whose name differs at
// most in letter case.
void PrincipalPicker::PopulateTree(std::string_view searchText) {
    const std::string folded = FoldCase(TrimText(searchText));
    std::vector<ListRow> rows;
    if (mode_ != TSelectMode::smGroups) {
        for (std::size_t i = 0; i < session_.users.Count(); ++i) {
            const auto& u = session_.users[i];
            if (!folded.empty() &&
                !AnyContains({u.Name(), u.Description(), u.FullName(), u.Department()}, folded)) {
                continue;
            }
            rows.push_back(
                {kUserMark + u.ID(),
                 {u.Name(), GetRolesString(u), u.FullName(), u.Department(), u.Description()},
                 ToneOf(u),
                 kUserImage});
        }
    }
    if (mode_ != TSelectMode::smUsers) {
        for (std::size_t i = 0; i < session_.groups.Count(); ++i) {
            const auto& g = session_.groups[i];
            if (!folded.empty() &&
                !AnyContains({g.Name(), g.Description(), g.Department()}, folded)) {
                continue;
            }
            // The empty third cell keeps department and description under their headings, as
            // groups have no full name here.
            rows.push_back({kGroupMark + g.ID(),
                            {g.Name(), GetRolesString(g), {}, g.Department(), g.Description()},
                            ToneOf(g),
                            kGroupImage});
        }
    }
    rows_.SetRows(std::move(rows));
}

// Reading the first character relies on PopulateTree, which puts a mark in front of every id.
bool PrincipalPicker::IsGroup(std::size_t shownRow) const {
    return rows_.Shown(shownRow).id.front() == kGroupMark;
}

// The mark is cut off before the lookup and decides which collection is searched, so a group "g7"
// and a user "u7" both look up "7" without being confused.
std::shared_ptr<TCrvAdObject> PrincipalPicker::ObjectOf(std::size_t shownRow) const {
    const std::string& id = rows_.Shown(shownRow).id;
    const std::string_view bare = std::string_view(id).substr(1);
    if (id.front() == kGroupMark) {
        return FindGroupByID(session_, bare);
    }
    return FindUserByID(session_, bare);
}

std::vector<std::shared_ptr<TCrvAdObject>> PrincipalPicker::SelectedObjects(
    std::span<const std::size_t> shownRows) const {
    // Shown positions are sorted so that the order of clicking does not matter: 4, 1 is handled as
    // 1, 4. A position given twice yields its object twice.
    std::vector<std::size_t> ordered(shownRows.begin(), shownRows.end());
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::shared_ptr<TCrvAdObject>> objects;
    for (const std::size_t row : ordered) {
        // A lookup that yields null adds nothing, so the result can be shorter than the selection.
        if (auto object = ObjectOf(row)) {
            objects.push_back(std::move(object));
        }
    }
    return objects;
}

}  // namespace cv
