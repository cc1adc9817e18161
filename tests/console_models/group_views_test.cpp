// The groups view's rows (members by the known memberships, the nesting
// tree) and the logic of the group properties and add-by-department dialogs.

#include <gtest/gtest.h>

#include <array>

#include "console/client/console_session.h"
#include "console/models/groups/group_props.h"
#include "console/models/groups/groups_view_model.h"

namespace cv::group_views_test {
namespace {

// Enters the memberships on the group's own side; the member lists of the parents are not filled.
// The returned reference lets a test set further fields in the same statement.
TCRVGroupObject& AddGroup(ConsoleSession& s, std::string_view id, std::string_view name,
                          std::vector<std::string> memberOf = {}) {
    TCRVGroupObject& g = s.groups.Add();
    g.SetID(id);
    g.SetName(name);
    g.MemberOfGroups() = std::move(memberOf);
    return g;
}
TCRVUserObject& AddUser(ConsoleSession& s, std::string_view id, std::string_view name,
                        std::string_view department = {}, std::vector<std::string> memberOf = {}) {
    TCRVUserObject& u = s.users.Add();
    u.SetID(id);
    u.SetName(name);
    u.SetDepartment(department);
    u.MemberOfGroups() = std::move(memberOf);
    return u;
}

// "name@depth" per row, "!" for a row cut by a cycle.
std::vector<std::string> Tree(const ConsoleSession& s, std::string_view search = {}) {
    std::vector<std::string> lines;
    // cells[0] is the name; a row cut by a cycle is still listed, with the mark behind its depth.
    for (const GroupTreeRow& row : GroupTree(s, search)) {
        lines.push_back(row.row.cells[0] + "@" + std::to_string(row.depth) +
                        (row.cycle ? "!" : ""));
    }
    return lines;
}

TEST(GroupsView, NestingShowsEachBranchAndCutsCycles) {
    using Lines = std::vector<std::string>;
    // Parents are found regardless of case: C names "b" and still appears below B. In "cycle below
    // a top", T leads to A and A to B, and A comes back below B at depth 3, where it is shown once
    // more but not opened again.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::vector<std::string>>> groups;  // id, member of
        Lines rows;
    } cases[] = {
        {"flat", {{"A", {}}, {"B", {}}}, Lines{"A@0", "B@0"}},
        {"chain", {{"A", {}}, {"B", {"A"}}, {"C", {"B"}}}, Lines{"A@0", "B@1", "C@2"}},
        // C belongs to A and to B: it shows under both.
        {"two branches",
         {{"A", {}}, {"B", {}}, {"C", {"A", "b"}}},
         Lines{"A@0", "C@1", "B@0", "C@1"}},
        // A in B in A, with no top: the first group opens the ring, which is
        // cut where A comes back.
        {"cycle", {{"A", {"B"}}, {"B", {"A"}}}, Lines{"A@0", "B@1", "A@2!"}},
        {"cycle below a top",
         {{"T", {}}, {"A", {"T", "B"}}, {"B", {"A"}}},
         Lines{"T@0", "A@1", "B@2", "A@3!"}},
        // Its own member, or a member of a group the console lacks: top level.
        {"self and unknown", {{"A", {"A"}}, {"B", {"missing"}}}, Lines{"A@0", "B@0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleSession s;
        for (const auto& [id, memberOf] : c.groups) {
            // The ID serves as the name too, so the expected rows can be read as IDs.
            AddGroup(s, id, id, memberOf);
        }
        EXPECT_EQ(Tree(s), c.rows);
    }
}

TEST(GroupsView, MembersComeFromKnownMembershipsOnly) {
    ConsoleSession s;
    // Two entries that must not survive: the group as a member of itself, and a member ID that
    // nobody's membership backs.
    TCRVGroupObject& sales = AddGroup(s, "G1", "Sales", {"G1"});
    sales.AddMember("stale");
    AddGroup(s, "G2", "Staff", {"g1"});
    AddGroup(s, "G3", "Lonely");
    AddUser(s, "U1", "alice", "", {"G1", "G3"});
    // The lists are rebuilt from the memberships of groups and users. Staff names "g1" and alice
    // names G1, so Sales gets G2 and U1 whatever it held before.
    RecomputeGroupMembers(s);
    EXPECT_EQ(s.groups[0].Members(), (std::vector<std::string>{"G2", "U1"}));
    EXPECT_EQ(s.groups[1].Members(), std::vector<std::string>{});
    EXPECT_EQ(s.groups[2].Members(), std::vector<std::string>{"U1"});
}

TEST(GroupsView, RowsSearchAndStatus) {
    ConsoleSession s;
    AddGroup(s, "G1", "Sales").SetAuthMode(3);
    AddGroup(s, "G2", "Staff", {"G1"}).SetDescription("All of the office");
    s.groups[1].SetDisabled(true);
    // The search finds the description regardless of case. Staff lies below Sales, but a match
    // does not bring its parent along, so a single row is left.
    const auto rows = GroupTree(s, "OFFICE");
    ASSERT_EQ(rows.size(), 1u);
    // Grey because the group is disabled, not because of the search.
    EXPECT_EQ(rows[0].row.tone, RowTone::Grey);
    // Mode 3 is 1 + 2, so the cell names both types.
    EXPECT_EQ(GroupRow(s.groups[0]).cells[1], "Standard, AD DS");
    // The last argument picks the wording: filtered text gives shown and total, unfiltered text
    // just the total, and an empty list has a sentence of its own.
    EXPECT_EQ(GroupsStatusText(1, 2, true), "Filtered groups | 1 of 2 total");
    EXPECT_EQ(GroupsStatusText(2, 2, false), "All groups | 2 total");
    EXPECT_EQ(GroupsStatusText(0, 0, false), "No registered groups");
}

TEST(GroupsView, ActionsFollowWhatTheServerAdmits) {
    enum Role { Admin, UserAdmin, GroupAdmin, ADOperator, DBAdmin };
    // Duplicate needs exactly one selected group, while edit, delete, synchronize and assign also
    // accept two. On a mirror even an administrator keeps nothing but Edit.
    const struct {
        Role role;
        bool mirror;
        std::size_t selected;
        // New, Edit, Delete, Duplicate, Synchronize, AssignDatabase
        std::array<bool, 6> enabled;
    } cases[] = {
        {Admin, false, 1, {true, true, true, true, true, true}},
        {Admin, false, 2, {true, true, true, false, true, true}},
        {Admin, true, 1, {false, true, false, false, false, false}},
        {Admin, false, 0, {true, false, false, false, false, false}},
        {UserAdmin, false, 1, {true, true, true, false, true, false}},
        {GroupAdmin, false, 1, {false, true, false, false, false, false}},
        {ADOperator, false, 1, {false, false, false, false, false, false}},
        {DBAdmin, false, 1, {false, false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        // Packs the row into one number for the failure message: an administrator on a mirror with
        // one group gives 0 * 100 + 10 + 1 = 11, a database administrator with one group gives
        // 401.
        SCOPED_TRACE(static_cast<int>(c.role) * 100 + c.mirror * 10 + c.selected);
        ConsoleSession s;
        s.loggedIn = true;
        s.isAdmin = c.role == Admin;
        s.isUserAdmin = c.role == UserAdmin;
        s.isGroupAdmin = c.role == GroupAdmin;
        s.isADOperator = c.role == ADOperator;
        s.isDBAdmin = c.role == DBAdmin;
        s.serverInfo.mirrorRole = c.mirror ? 2 : 0;
        const GroupViewActions g = GroupActionsEnabled(s, c.selected);
        // Has to follow the order of the enabled column in the table, since the loop compares the
        // two by position.
        const bool enabled[] = {g.add,       g.edit,        g.remove,
                                g.duplicate, g.synchronize, g.assignDatabase};
        for (std::size_t i = 0; i < std::size(enabled); ++i) {
            EXPECT_EQ(enabled[i], c.enabled[i]) << i;
        }
    }
}

TEST(GroupProps, TypeIsShownAndKeptAsStored) {
    // The mode is a set of bits, and the dialog shows one entry for it. Mode 6 is 2 + 4: it is
    // shown as entry 1, like 2, but is stored as 6, so the extra bit is not lost. Mode 0 is shown
    // as entry 0 and stored as 1.
    const struct {
        std::uint32_t mode;
        int entry;
        std::uint32_t stored;
    } cases[] = {{0, 0, 1}, {1, 0, 1}, {2, 1, 2}, {6, 1, 6}, {8, 2, 8}, {0x10, 3, 0x10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(GroupTypeIndex(c.mode), c.entry);
        EXPECT_EQ(StoredGroupAuthMode(c.mode), c.stored);
    }
    // A directory group confirmed untouched is not reported changed.
    ConsoleSession s;
    s.loggedIn = s.isAdmin = true;
    TCRVGroupObject ad;
    ad.SetID("G9");
    ad.SetName("Domain Users");
    ad.SetAuthMode(2);
    GroupPropsViewState state;
    GroupPropsLogic logic(s, ad, false, state);
    // Store writes the fields back to the group and tells whether anything changed, so opening a
    // dialog and confirming it must give false.
    EXPECT_FALSE(logic.Store());
    logic.email = "du@corp.example";
    EXPECT_TRUE(logic.Store());
    TCRVGroupObject fresh;
    GroupPropsLogic adding(s, fresh, true, state);
    // A new group counts as changed even with no field filled in, and its mode 0 becomes 1 on the
    // way.
    EXPECT_TRUE(adding.Store());
    EXPECT_EQ(fresh.AuthMode(), 1u);
}

TEST(GroupProps, ListsSkipTheGroupItselfAndKeepWhatTheyCannotShow) {
    ConsoleSession s;
    s.loggedIn = s.isAdmin = true;
    // The session knows G2 but neither "hidden-group" nor the member "unseen" set below. The
    // dialog has no row for those two, and they must still be there after Store.
    TCRVGroupObject& sales = AddGroup(s, "G1", "Sales", {"G2", "hidden-group"});
    AddGroup(s, "G2", "Staff");
    AddUser(s, "U1", "bob", "Ops");
    AddUser(s, "U2", "Alice", "Ops");
    sales.Members() = {"U1", "unseen"};
    sales.Admins() = {"G2"};
    GroupPropsViewState state;
    GroupPropsLogic logic(s, sales, false, state);
    ASSERT_EQ(logic.Admins().size(), 1u);
    EXPECT_EQ(logic.Admins()[0].cells[1], "Group");

    const std::vector<std::shared_ptr<TCrvAdObject>> chosen = {s.groups.Item(0), s.groups.Item(1),
                                                               s.users.Item(1), s.users.Item(0)};
    // Of the four chosen, Sales is the group being edited and is skipped, and bob is a member
    // already and is not doubled. Staff and Alice are new.
    logic.AddMembers(chosen);
    // Groups first, then users by name.
    std::vector<std::string> names;
    for (const PersonRow& row : logic.Members()) {
        names.push_back(row.cells[0]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Staff", "Alice", "bob"}));
    // The span holds just Sales itself. A group cannot belong to itself, so nothing is added and
    // the answer is false.
    EXPECT_FALSE(logic.AddMemberOf(std::span(chosen).first(1)));
    // Indexes count the rows shown. "hidden-group" has no row, so index 0 is Staff.
    logic.RemoveMemberOf(std::vector<std::size_t>{0});
    EXPECT_TRUE(logic.Store());
    // U1 was there, G2 and U2 were added, and "unseen" is carried over from the stored list.
    EXPECT_EQ(sales.Members(), (std::vector<std::string>{"G2", "U1", "U2", "unseen"}));
    EXPECT_EQ(sales.MemberOfGroups(), std::vector<std::string>{"hidden-group"});

    // A group administrator neither sees nor rewrites member-of and admins.
    s.isAdmin = false;
    s.isGroupAdmin = true;
    GroupPropsLogic limited(s, sales, false, state);
    EXPECT_TRUE(limited.MemberOf().empty());
    // The result does not matter here; what counts is that an empty member-of list in the dialog
    // does not wipe the stored one.
    limited.Store();
    EXPECT_EQ(sales.MemberOfGroups(), std::vector<std::string>{"hidden-group"});
    EXPECT_EQ(sales.Admins(), std::vector<std::string>{"G2"});
}

TEST(GroupProps, OkRulesAndCaption) {
    ConsoleSession s;
    s.loggedIn = s.isAdmin = true;
    AddGroup(s, "G1", "Sales");
    TCRVGroupObject fresh;
    GroupPropsViewState state;
    GroupPropsLogic logic(s, fresh, true, state);
    EXPECT_EQ(logic.Caption(), "New group");
    // A name of blanks alone keeps OK disabled, and OkError refuses such a name again with a
    // message.
    EXPECT_FALSE(GroupPropsLogic::OkEnabled("  "));
    logic.name = " ";
    EXPECT_EQ(logic.OkError(), "No empty name allowed.");
    // Names are compared regardless of case, so "SALES" collides with the existing Sales.
    logic.name = "SALES";
    EXPECT_EQ(logic.OkError(), "A group with the same name already exists.");
    s.serverInfo.mirrorRole = 2;
    GroupPropsLogic onMirror(s, s.groups[0], false, state);
    // The user is still an administrator; the mirror alone makes the dialog read-only, and the
    // caption says so.
    EXPECT_TRUE(onMirror.ReadOnly());
    EXPECT_EQ(onMirror.Caption(), "Sales properties - [Read-Only]");
}

TEST(AddByDepartment, MovesUsersOfOneDepartmentAndKeepsTheRest) {
    ConsoleSession s;
    // "ops" and "Ops" count as one department, listed with the spelling that comes first. Bob's
    // empty department is not listed.
    AddUser(s, "U1", "carol", "ops");
    AddUser(s, "U2", "alice", "Ops");
    AddUser(s, "U3", "dave", "Sales");
    AddUser(s, "U4", "bob", "");
    AddGroup(s, "G1", "alice");
    const std::vector<std::shared_ptr<TCrvAdObject>> members = {s.users.Item(2), s.groups.Item(0),
                                                                s.users.Item(0)};
    // The dialog opens on the first department, ops. Dave from Sales and the group alice are
    // members as well but are not shown there.
    AddByDepartmentLogic logic(s, "Team", members);
    EXPECT_EQ(logic.Caption(), "Add users to \"Team\" by Department");
    EXPECT_EQ(logic.Departments(), (std::vector<std::string>{"ops", "Sales"}));
    // The group named alice is not the user alice.
    ASSERT_EQ(logic.InGroup().size(), 1u);
    EXPECT_EQ(logic.InGroup()[0]->Name(), "carol");
    ASSERT_EQ(logic.Others().size(), 1u);
    EXPECT_EQ(logic.Others()[0]->Name(), "alice");

    // Alice is the one entry in Others. Once she is moved, InGroup holds alice and carol, which
    // makes carol index 1 for the removal.
    logic.Add(std::vector<std::size_t>{0});
    logic.Remove(std::vector<std::size_t>{1});  // carol, after alice by name
    std::vector<std::string> ids;
    for (const auto& m : logic.Members()) {
        ids.push_back(m->ID());
    }
    // Dave and the group keep their places although they were not shown, carol is gone, and alice
    // is added at the end.
    EXPECT_EQ(ids, (std::vector<std::string>{"U3", "G1", "U2"}));

    // -1 stands for all departments: the two lists together hold all four users, bob without a
    // department included, and not the group.
    logic.SelectDepartment(-1);
    EXPECT_EQ(logic.InGroup().size() + logic.Others().size(), 4u);
}

}  // namespace
}  // namespace cv::group_views_test
