// The look-ups and display texts the management views share, and the
// picker of users and groups.

#include <gtest/gtest.h>

#include <array>

#include "common/passfile/access_rights.h"
#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/principal_picker.h"

namespace cv::console_lookups_test {
namespace {

// Returns the object held in the session, not a copy, so that a test can set further fields on it
// in the same statement.
TCRVUserObject& AddUser(ConsoleSession& s, std::string_view id, std::string_view name) {
    TCRVUserObject& u = s.users.Add();
    u.SetID(id);
    u.SetName(name);
    return u;
}
TCRVGroupObject& AddGroup(ConsoleSession& s, std::string_view id, std::string_view name) {
    TCRVGroupObject& g = s.groups.Add();
    g.SetID(id);
    g.SetName(name);
    return g;
}

// A user and a group share the id AB-01 on purpose: the combined look-up must return alice, the
// user. CD-02 belongs to a group alone and is reached once no user matches.
TEST(ConsoleLookups, FindObjectsByIdInAnyCaseUsersFirst) {
    ConsoleSession s;
    AddUser(s, "AB-01", "alice");
    AddGroup(s, "AB-01", "sales");
    AddGroup(s, "CD-02", "staff");
    s.databases.Add().SetName("Finance.dbp");

    ASSERT_NE(FindUserByID(s, "ab-01"), nullptr);
    EXPECT_EQ(FindUserOrGroupByID(s, "ab-01")->Name(), "alice");
    EXPECT_EQ(UserOrGroupName(s, "cd-02"), "staff");
    // An unknown id gives a visible placeholder where the look-up by pointer gives null.
    EXPECT_EQ(UserOrGroupName(s, "nobody"), "<Undefined>");
    EXPECT_EQ(FindDatabaseByID(s, "nobody"), nullptr);
    // The whole file name has to match, extension included; only the case of the letters is
    // ignored.
    EXPECT_TRUE(FileExistsOnServer(s, "FINANCE.DBP"));
    EXPECT_FALSE(FileExistsOnServer(s, "Finance"));

    TCRVUserObject admin;
    admin.SetID(std::string(AdminUserID));
    EXPECT_TRUE(IsBuiltInAdmin(admin));
    // This literal id must count as built-in as well as AdminUserID.
    admin.SetID("e42ce4c5-6444-420d-b078-19f2ecff1542");
    EXPECT_TRUE(IsBuiltInAdmin(admin));
    EXPECT_FALSE(IsBuiltInAdmin(s.users[0]));
}

// The mode is a set of bits. The authentication text lists each named bit that is set: 0x19 is
// 0x10 + 0x08 + 0x01, hence OIDC, Azure AD and Standard, written from the lowest bit up. Bit 0x04
// adds no text. A group gets one type only: AD DS comes before Azure AD, which comes before OIDC,
// and a mode with none of them is a standard group.
TEST(ConsoleLookups, DisplayTexts) {
    const struct {
        std::uint32_t mode;
        const char* auth;
        const char* group;
    } modes[] = {
        {0x19, "Standard, Azure AD, OIDC", "Azure AD Group"},
        {0x4, "", "Standard Group"},
        {0x6, "AD DS", "AD Security Group"},
        {0x0A, "AD DS, Azure AD", "AD Security Group"},
        {0x10, "OIDC", "OIDC Group"},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        EXPECT_EQ(AuthTypeToStr(m.mode), m.auth);
        EXPECT_EQ(GroupTypeToStr(m.mode), m.group);
    }

    const struct {
        std::uint32_t roles;
        const char* text;
    } roles[] = {
        {srSuperAdmin | srLogReader, "Super Administrator"},
        {srDBAdmin | srGroupAdmin, "DB Administrator, Group Administrator"},
        {srServerAdmin | srUserAdmin | srADOperator | srLogReader,
         "Server Administrator, Account Administrator, AD Operator, Log Reader"},
        {0, ""},
    };
    // Super Administrator stands alone and hides the other roles, here the log reader. Otherwise
    // the roles are joined in a fixed order, and no roles give an empty text.
    for (const auto& r : roles) {
        TCRVUserObject user;
        user.SetServerRoles(r.roles);
        EXPECT_EQ(GetRolesString(user), r.text);
    }
    // For a group the text comes from its authentication mode instead of server roles, in a
    // shorter wording than GroupTypeToStr uses. A plain file object has neither and gives an empty
    // text.
    TCRVGroupObject group;
    group.SetAuthMode(amWindows | amEntraId);
    EXPECT_EQ(GetRolesString(group), "AD Group");
    group.SetAuthMode(amOidc);
    EXPECT_EQ(GetRolesString(group), "OIDC Group");
    group.SetAuthMode(0);
    EXPECT_EQ(GetRolesString(group), "Standard Group");
    EXPECT_EQ(GetRolesString(TCRVFileObject()), "");

    const std::array<const char*, 6> seals = {"Unsealed",         "Sealed", "Waiting for Approval",
                                              "Approval granted", "Broken", "Unsealed"};
    // States 1 to 4 have texts of their own; 0, 5 and the out-of-range 7 all read as "Unsealed".
    for (std::size_t i = 0; i < seals.size(); ++i) {
        EXPECT_EQ(SealStatusToStr(static_cast<std::int32_t>(i)), seals[i]);
    }
    EXPECT_EQ(SealStatusToStr(7), "Unsealed");
    EXPECT_EQ(AccessModeToStr(true), "Read Only");
    EXPECT_EQ(AccessModeToStr(false), "Read/Write");
}

// Collects the first cell of the rows that pass the filter, in the order shown, so one comparison
// checks filter and sorting together.
std::vector<std::string> Names(const PrincipalPicker& picker) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < picker.Rows().ShownCount(); ++i) {
        names.push_back(picker.Rows().Shown(i).cells[0]);
    }
    return names;
}

TEST(PrincipalPicker, ListsByModeAndFiltersOnTheTrimmedText) {
    ConsoleSession s;
    AddUser(s, "U1", "zoe").SetFullName("Zoe Sales");
    AddUser(s, "U2", "bob").SetDisabled(true);
    // Shares the id G1 with the group below, so an id alone cannot tell the two apart in the
    // picker.
    AddUser(s, "G1", "carol").SetDepartment("Finance");
    AddGroup(s, "G1", "sales-team");
    AddGroup(s, "G2", "admins").SetDepartment("Sales");

    PrincipalPicker groups(s, TSelectMode::smGroups);
    groups.PopulateTree("");
    EXPECT_EQ(groups.Caption(), "Groups");
    EXPECT_EQ(groups.Rows().Columns()[2].caption, "Description");
    EXPECT_EQ(Names(groups), (std::vector<std::string>{"admins", "sales-team"}));
    // Row 0 is admins, whose department is set to "Sales"; that must not turn up under
    // Description.
    EXPECT_EQ(groups.Rows().Shown(0).cells[2], "");

    PrincipalPicker all(s, TSelectMode::smAll);
    EXPECT_EQ(all.Caption(), "Users and Groups");
    // The filter is trimmed and ignores case. It finds admins by its department, sales-team by its
    // name and zoe by her full name.
    all.PopulateTree(" sales ");
    // A group's department matches, a user's full name does; not a user's
    // department when it holds something else.
    EXPECT_EQ(Names(all), (std::vector<std::string>{"admins", "sales-team", "zoe"}));

    PrincipalPicker users(s, TSelectMode::smUsers);
    users.PopulateTree("");
    EXPECT_EQ(users.Caption(), "Users");
    EXPECT_EQ(Names(users), (std::vector<std::string>{"bob", "carol", "zoe"}));
    // Row 0 is bob, the disabled user, who stays in the list but is greyed.
    EXPECT_EQ(users.Rows().Shown(0).tone, RowTone::Grey);

    // The objects of the rows picked, in list order; a user and a group
    // sharing an id stay apart.
    all.PopulateTree("");
    const std::vector<std::size_t> picked = {4, 0, 2};  // zoe, admins, carol
    // The picks 4, 0, 2 come back as rows 0, 2, 4, so the order of clicking is lost.
    const auto objects = all.SelectedObjects(picked);
    ASSERT_EQ(objects.size(), 3U);
    EXPECT_EQ(objects[0]->Name(), "admins");
    EXPECT_EQ(objects[1]->Name(), "carol");
    EXPECT_EQ(objects[2]->Name(), "zoe");
    // Row 3 is sales-team, which has the same id as carol in row 2 and must still be told to be a
    // group.
    EXPECT_TRUE(all.IsGroup(3));
    EXPECT_EQ(Names(all)[3], "sales-team");
    // With nothing selected there is nothing to confirm.
    EXPECT_FALSE(PrincipalPicker::OkEnabled(0));
}

}  // namespace
}  // namespace cv::console_lookups_test
