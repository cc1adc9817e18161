/*
 * Turns the id lists of a group into rows of session objects, lets those rows be edited, and turns
 * them back into ids. GroupPropsLogic loads on construction; its add, remove and sort calls touch
 * only the rows and the view state, and the group keeps its old values until Store writes them.
 * Ids with no object in the session travel beside the rows and rejoin them in Store.
 * AddByDepartmentLogic edits its own vector of members and refills its two user lists after each
 * change; SetMembers takes such a list back. Row positions passed in refer to the current order,
 * which adding and sorting change.
 */
#include "console/models/groups/group_props.h"

#include <algorithm>

#include "common/model/object_xml.h"
#include "common/passfile/utils.h"
#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "platform/text.h"

namespace cv {
namespace {

// An AuthMode with none of these bits names no type, and StoredGroupAuthMode then replaces it.
constexpr std::uint32_t kTypeBits = amWindows | amEntraId | amOidc | amPassword;

// The address settles the same instance at once; two separate copies of an object still match
// through their ids.
bool SameObject(const TCrvAdObject& a, const TCrvAdObject& b) {
    return &a == &b || SameText(a.ID(), b.ID());
}

// Dereferences each row's object, so a row without one must never enter the lists; both Make
// functions read the object before they store it.
bool Listed(const std::vector<PersonRow>& rows, const TCrvAdObject& object) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const PersonRow& row) { return SameObject(*row.object, object); });
}

// Erases from the highest position down, so the positions still to come stay valid. Repeats are
// dropped first, or the second erase would hit the row that moved up: {1, 3, 1} on A B C D becomes
// 3, 1 and leaves A C.
void RemoveRows(std::vector<PersonRow>& rows, std::span<const std::size_t> positions) {
    std::vector<std::size_t> sorted(positions.begin(), positions.end());
    std::sort(sorted.rbegin(), sorted.rend());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const std::size_t at : sorted) {
        // A position past the end is ignored.
        if (at < rows.size()) {
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
}

// The rows of the ids: a user, else a group, else the id is kept unseen.
void RowsOf(const ConsoleSession& session, const std::vector<std::string>& ids, bool groupsOnly,
            std::vector<PersonRow>& rows, std::vector<std::string>& unseen) {
    for (const std::string& id : ids) {
        std::shared_ptr<TCrvAdObject> object;
        // A member-of list can show groups only, with cells of its own, so an id that is not a
        // group's goes to unseen here even if a user has it.
        if (groupsOnly) {
            if (auto group = FindGroupByID(session, id)) {
                rows.push_back(MakeMemberOfRow(std::move(group)));
                continue;
            }
        } else if ((object = FindUserOrGroupByID(session, id)) != nullptr) {
            rows.push_back(MakePersonRow(std::move(object)));
            continue;
        }
        unseen.push_back(id);
    }
}

// The ids come in the present order of the rows, with the unseen ones after them.
std::vector<std::string> IdsOf(const std::vector<PersonRow>& rows,
                               const std::vector<std::string>& unseen) {
    std::vector<std::string> ids;
    for (const PersonRow& row : rows) {
        ids.push_back(row.object->ID());
    }
    ids.insert(ids.end(), unseen.begin(), unseen.end());
    return ids;
}

// Inserts the ids one by one into a sorted list, so what is stored does not depend on the column
// the rows were last sorted by.
std::vector<std::string> SortedIdsOf(const std::vector<PersonRow>& rows,
                                     const std::vector<std::string>& unseen) {
    std::vector<std::string> ids;
    for (const std::string& id : IdsOf(rows, unseen)) {
        AddSortedUnique(ids, id);
    }
    return ids;
}

// The first spelling met stands for all: "Sales" followed by "SALES" gives the one entry "Sales".
// Users without a department add nothing, so no entry is empty, and AddByDepartmentLogic::Fill
// relies on that.
std::vector<std::string> UserDepartments(const ConsoleSession& session) {
    std::vector<std::string> departments;
    for (const TCRVUserObject& user : session.users) {
        const std::string& department = user.Department();
        if (department.empty() ||
            std::any_of(departments.begin(), departments.end(),
                        [&](const std::string& d) { return AnsiSameText(d, department); })) {
            continue;
        }
        departments.push_back(department);
    }
    std::stable_sort(
        departments.begin(), departments.end(),
        [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
    return departments;
}

}  // namespace

// The order is tied to the numbers GroupTypeIndex returns: 0 password, 1 Windows, 2 Entra ID, 3
// OIDC. Change both together.
std::vector<std::string> GroupTypeEntries() {
    return {GroupTypeToStr(amPassword), GroupTypeToStr(amWindows), GroupTypeToStr(amEntraId),
            GroupTypeToStr(amOidc)};
}

// The first matching bit wins, so amWindows with amOidc gives 1. A mode with none of the three,
// zero included, shows as the password entry.
int GroupTypeIndex(std::uint32_t authMode) noexcept {
    if ((authMode & amWindows) != 0) {
        return 1;
    }
    if ((authMode & amEntraId) != 0) {
        return 2;
    }
    if ((authMode & amOidc) != 0) {
        return 3;
    }
    return 0;
}

// A mode with a type bit passes through with all its other bits; one without is replaced whole, so
// its other bits are not kept.
std::uint32_t StoredGroupAuthMode(std::uint32_t authMode) noexcept {
    return (authMode & kTypeBits) != 0 ? authMode : static_cast<std::uint32_t>(amPassword);
}

// The object must not be null. Whatever is not a user is shown as a group, with its name repeated
// in the full name cell so that both kinds of row have the same four columns to sort by.
PersonRow MakePersonRow(std::shared_ptr<TCrvAdObject> object) {
    PersonRow row;
    row.disabled = object->Disabled();
    if (const auto* user = dynamic_cast<const TCRVUserObject*>(object.get())) {
        row.cells = {user->Name(), GetRolesString(*user), user->FullName(), user->Department()};
    } else {
        row.isGroup = true;
        row.cells = {object->Name(), ConsoleText("txtGroup"), object->Name(), object->Department()};
    }
    // Moved last, because the lines above still read through object, which is null afterwards.
    row.object = std::move(object);
    return row;
}

// Has three cells where MakePersonRow has four, so a column number means different things in the
// two kinds of list.
PersonRow MakeMemberOfRow(std::shared_ptr<TCRVGroupObject> group) {
    PersonRow row;
    row.isGroup = true;
    row.disabled = group->Disabled();
    row.cells = {group->Name(), GroupTypeToStr(group->AuthMode()), group->Description()};
    row.object = std::move(group);
    return row;
}

// Has to offer a heading for each text PersonListGroupOf can return under the same grouping; a new
// case there needs its entry here.
std::vector<std::string> PersonListGroups(const ConsoleSession& session, PersonGrouping grouping) {
    switch (grouping) {
        case PersonGrouping::ByType:
            return {ConsoleText("txtGroup"),      ConsoleText("grpServerAdmin"),
                    ConsoleText("grpDBAdmin"),    ConsoleText("grpUserAdmin"),
                    ConsoleText("grpGroupAdmin"), ConsoleText("grpRestricted")};
        case PersonGrouping::ByDepartment: {
            std::vector<std::string> groups = UserDepartments(session);
            groups.push_back(ConsoleText("grpNoDepartment"));
            return groups;
        }
        case PersonGrouping::None:
            break;
    }
    return {};
}

// The role tests run from the widest heading down and the first match decides: a server
// administrator who is also a database administrator appears once, under the server
// administrators.
std::string PersonListGroupOf(const PersonRow& row, PersonGrouping grouping) {
    const auto* user = dynamic_cast<const TCRVUserObject*>(row.object.get());
    switch (grouping) {
        case PersonGrouping::ByType:
            if (user == nullptr) {
                return ConsoleText("txtGroup");
            }
            if (user->IsAdmin()) {
                return ConsoleText("grpServerAdmin");
            }
            if (user->RoleDBAdmin()) {
                return ConsoleText("grpDBAdmin");
            }
            if (user->RoleUserAdmin()) {
                return ConsoleText("grpUserAdmin");
            }
            if (user->RoleGroupAdmin()) {
                return ConsoleText("grpGroupAdmin");
            }
            return ConsoleText("grpRestricted");
        case PersonGrouping::ByDepartment:
            // Groups land under the heading for no department even when their own department cell
            // is filled.
            if (user == nullptr || user->Department().empty()) {
                return ConsoleText("grpNoDepartment");
            }
            // This is the user's own spelling, while PersonListGroups keeps one spelling per
            // department, so the two are to be matched ignoring letter case.
            return user->Department();
        case PersonGrouping::None:
            break;
    }
    return {};
}

// The sort is stable: rows with equal cells keep the order they had, so an earlier sort shows
// through. A negative column counts as 0.
void SortPersonRows(std::vector<PersonRow>& rows, int column, bool ascending) {
    const auto at = static_cast<std::size_t>(std::max(column, 0));
    std::stable_sort(rows.begin(), rows.end(), [&](const PersonRow& a, const PersonRow& b) {
        if (a.isGroup != b.isGroup) {
            return ascending ? a.isGroup : b.isGroup;
        }
        // A row with too few cells compares as empty text instead of being read past its end.
        const std::string_view x = at < a.cells.size() ? a.cells[at] : std::string_view();
        const std::string_view y = at < b.cells.size() ? b.cells[at] : std::string_view();
        const int order = AnsiCompareText(x, y);
        // Equal rows must give false in both directions, as std::stable_sort requires; negating
        // the ascending answer would break that.
        return ascending ? order < 0 : order > 0;
    });
}

// ---- GroupPropsLogic ----

GroupPropsLogic::GroupPropsLogic(const ConsoleSession& session, TCRVGroupObject& group, bool adding,
                                 GroupPropsViewState& state)
    : session_(session), group_(group), adding_(adding), state_(state) {
    Load();
}

void GroupPropsLogic::Load() {
    name = group_.Name();
    email = group_.Email();
    description = group_.Description();
    disabled = group_.Disabled();
    // Only for display: Store takes the type from the group and never reads typeIndex.
    typeIndex = GroupTypeIndex(group_.AuthMode());
    RowsOf(session_, group_.Members(), false, members_, unseenMembers_);
    SortPersonRows(members_, state_.membersColumn, state_.membersAscending);
    // What the dialog does not show, it keeps as it is.
    if (ShowsMemberOfAndAdmins()) {
        RowsOf(session_, group_.MemberOfGroups(), true, memberOf_, unseenMemberOf_);
        RowsOf(session_, group_.Admins(), false, admins_, unseenAdmins_);
        // The administrators list has no sort state of its own; it is put in name order here and
        // after each addition.
        SortPersonRows(admins_, 0, true);
    }
    // Clears the flag so that Changed() in Store speaks only of what happened since the dialog was
    // loaded.
    group_.SetChanged(false);
}

// Uses the name stored in the group, so the title does not follow what is typed into the name
// field.
std::string GroupPropsLogic::Caption() const {
    std::string caption =
        adding_ ? ConsoleText("groupNew") : ConsoleTextWith("groupProperties", group_.Name());
    if (ReadOnly()) {
        caption += ConsoleText("strSReadOnly");
    }
    return caption;
}

// The add, remove and Store methods do not ask this; the caller has to keep the controls locked.
bool GroupPropsLogic::ReadOnly() const noexcept {
    return session_.serverInfo.mirrorRole == 2;
}

// Load and Store both ask this and must get the same answer: lists that Load skipped are empty,
// and storing them would wipe the group's own.
bool GroupPropsLogic::ShowsMemberOfAndAdmins() const noexcept {
    return session_.isAdmin || session_.isUserAdmin;
}

// Each object is checked against the list as it grows, so one chosen twice is added once.
bool GroupPropsLogic::AddMembers(std::span<const std::shared_ptr<TCrvAdObject>> chosen) {
    bool added = false;
    for (const auto& object : chosen) {
        if (object == nullptr || SameObject(*object, group_) || Listed(members_, *object)) {
            continue;
        }
        members_.push_back(MakePersonRow(object));
        added = true;
    }
    SortPersonRows(members_, state_.membersColumn, state_.membersAscending);
    // A choice that is not empty counts as a modification even when everything in it was skipped;
    // Store then writes the members and reports something to send.
    membersModified_ = membersModified_ || !chosen.empty();
    return added;
}

bool GroupPropsLogic::AddMemberOf(std::span<const std::shared_ptr<TCrvAdObject>> chosen) {
    bool added = false;
    for (const auto& object : chosen) {
        // Users and null entries both fail the cast and are skipped.
        auto group = std::dynamic_pointer_cast<TCRVGroupObject>(object);
        if (group == nullptr || SameObject(*group, group_) || Listed(memberOf_, *group)) {
            continue;
        }
        memberOf_.push_back(MakeMemberOfRow(std::move(group)));
        added = true;
    }
    SortPersonRows(memberOf_, state_.memberOfColumn, state_.memberOfAscending);
    membersModified_ = membersModified_ || !chosen.empty();
    return added;
}

bool GroupPropsLogic::AddAdmins(std::span<const std::shared_ptr<TCrvAdObject>> chosen) {
    bool added = false;
    for (const auto& object : chosen) {
        if (object == nullptr || SameObject(*object, group_)) {
            continue;
        }
        // Set for each usable object, already listed or not; unlike in AddMembers, a choice of
        // nothing but null or the group itself leaves the flag alone.
        membersModified_ = true;
        if (!Listed(admins_, *object)) {
            admins_.push_back(MakePersonRow(object));
            added = true;
        }
    }
    SortPersonRows(admins_, 0, true);
    return added;
}

// Erasing keeps the order of the rest, so no new sort is needed. The flag is set even when no
// position matched.
void GroupPropsLogic::RemoveMembers(std::span<const std::size_t> rows) {
    RemoveRows(members_, rows);
    membersModified_ = true;
}

void GroupPropsLogic::RemoveMemberOf(std::span<const std::size_t> rows) {
    RemoveRows(memberOf_, rows);
    membersModified_ = true;
}

void GroupPropsLogic::RemoveAdmins(std::span<const std::size_t> rows) {
    RemoveRows(admins_, rows);
    membersModified_ = true;
}

// Replaces the visible rows only. The unseen ids stay, so Store still writes them back with the
// new members.
void GroupPropsLogic::SetMembers(std::span<const std::shared_ptr<TCrvAdObject>> members) {
    members_.clear();
    for (const auto& object : members) {
        if (object != nullptr && !SameObject(*object, group_) && !Listed(members_, *object)) {
            members_.push_back(MakePersonRow(object));
        }
    }
    SortPersonRows(members_, state_.membersColumn, state_.membersAscending);
    membersModified_ = true;
}

void GroupPropsLogic::SortMembersBy(int column) {
    // Works out the direction before the column is overwritten: from column 0 ascending, a click
    // on 0 gives descending, and a click on 2 then gives ascending.
    state_.membersAscending = column != state_.membersColumn || !state_.membersAscending;
    state_.membersColumn = column;
    SortPersonRows(members_, column, state_.membersAscending);
}

void GroupPropsLogic::SortMemberOfBy(int column) {
    state_.memberOfAscending = column != state_.memberOfColumn || !state_.memberOfAscending;
    state_.memberOfColumn = column;
    SortPersonRows(memberOf_, column, state_.memberOfAscending);
}

// Spaces alone do not make a name.
bool GroupPropsLogic::OkEnabled(std::string_view text) {
    return !TrimText(text).empty();
}

std::string GroupPropsLogic::OkError() const {
    if (TrimText(name).empty()) {
        return ConsoleText("groupNoName");
    }
    // Asked for a new group only: an existing one that keeps its name would find its own entry in
    // the session.
    if (adding_ && session_.groups.FindByName(name) != nullptr) {
        return ConsoleText("groupNameTaken");
    }
    return {};
}

// Writes the fields back into the group the dialog was given. It does not validate, so OkError has
// to be asked first.
bool GroupPropsLogic::Store() {
    if (name != group_.Name()) {
        group_.SetName(name);
        group_.SetChanged(true);
    }
    group_.SetDescription(description);
    group_.SetDisabled(disabled);
    if (email != group_.Email()) {
        group_.SetEmail(email);
        group_.SetChanged(true);
    }
    group_.SetAuthMode(StoredGroupAuthMode(group_.AuthMode()));
    // Written only when Load filled them; a user who was not shown these lists leaves them
    // untouched.
    if (ShowsMemberOfAndAdmins()) {
        group_.MemberOfGroups() = SortedIdsOf(memberOf_, unseenMemberOf_);
        group_.Admins() = IdsOf(admins_, unseenAdmins_);
    }
    // One flag serves all three lists, so a change to the administrators alone also rewrites the
    // members, with the same ids.
    if (membersModified_) {
        group_.Members() = SortedIdsOf(members_, unseenMembers_);
    }
    // The flag is tested apart from Changed() because the id lists are assigned through
    // references, without a SetChanged call here.
    return group_.Changed() || membersModified_ || adding_;
}

// ---- AddByDepartmentLogic ----

AddByDepartmentLogic::AddByDepartmentLogic(const ConsoleSession& session,
                                           std::string_view groupName,
                                           std::vector<std::shared_ptr<TCrvAdObject>> members)
    : session_(session),
      groupName_(groupName),
      members_(std::move(members)),
      departments_(UserDepartments(session)) {
    // Starts on the first department, or on -1 when no user has one; Fill then takes every user.
    department_ = departments_.empty() ? -1 : 0;
    Fill();
}

std::string AddByDepartmentLogic::Caption() const {
    return ConsoleTextWith("groupByDepartment", groupName_);
}

// An index outside the list counts as none chosen. The members stay as edited, so changes made
// under one department survive a switch to another.
void AddByDepartmentLogic::SelectDepartment(int index) {
    department_ = index >= 0 && index < static_cast<int>(departments_.size()) ? index : -1;
    Fill();
}

// Membership goes by the object, as removal does: a group or another
// account that shares a user's name is not that user.
bool AddByDepartmentLogic::IsMember(const TCRVUserObject& user) const {
    return std::any_of(members_.begin(), members_.end(), [&](const auto& member) {
        return member != nullptr && SameObject(*member, user);
    });
}

// Rebuilds both lists from the session's users and members_, so positions the caller took earlier
// no longer hold.
void AddByDepartmentLogic::Fill() {
    inGroup_.clear();
    others_.clear();
    // Empty means no filter, which works because no department in the list is empty. Users without
    // a department therefore show only while none is chosen.
    const std::string chosen =
        department_ < 0 ? std::string() : departments_[static_cast<std::size_t>(department_)];
    for (std::size_t i = 0; i < session_.users.Count(); ++i) {
        auto user = session_.users.Item(i);
        if (!chosen.empty() && !AnsiSameText(user->Department(), chosen)) {
            continue;
        }
        (IsMember(*user) ? inGroup_ : others_).push_back(std::move(user));
    }
    const auto byName = [](const auto& a, const auto& b) {
        return AnsiCompareText(a->Name(), b->Name()) < 0;
    };
    std::stable_sort(inGroup_.begin(), inGroup_.end(), byName);
    std::stable_sort(others_.begin(), others_.end(), byName);
}

// Appends from the highest row down: rows 0 and 2 join as 2, then 0. A row given twice is added
// once, as IsMember already sees the first addition.
void AddByDepartmentLogic::Add(std::span<const std::size_t> otherRows) {
    std::vector<std::size_t> rows(otherRows.begin(), otherRows.end());
    std::sort(rows.rbegin(), rows.rend());
    for (const std::size_t row : rows) {
        if (row < others_.size() && !IsMember(*others_[row])) {
            members_.push_back(others_[row]);
        }
    }
    // Refilled after the loop only, since a refill inside it would shift the rows still to be
    // read.
    Fill();
}

void AddByDepartmentLogic::Remove(std::span<const std::size_t> inGroupRows) {
    for (const std::size_t row : inGroupRows) {
        if (row >= inGroup_.size()) {
            continue;
        }
        // The reference and the remaining positions stay valid because the loop changes members_
        // and leaves inGroup_ alone until Fill; so the rows need no sorting here.
        const TCRVUserObject& user = *inGroup_[row];
        std::erase_if(members_, [&](const auto& member) {
            return member != nullptr && SameObject(*member, user);
        });
    }
    Fill();
}

}  // namespace cv
