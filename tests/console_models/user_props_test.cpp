// The user properties dialog's logic: loading one or several accounts, the
// rules between its controls, the OK checks in their order, and what a
// store writes (only what was touched when several accounts are edited).

#include "console/models/users/user_props.h"

#include "console/models/common/console_texts.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/passfile/access_rights.h"
#include "console/client/console_session.h"

namespace cv::user_props_test {
namespace {

using Field = UserPropsLogic::Field;
using Box = UserPropsLogic::Box;
using Auth = UserPropsLogic::Auth;

// Appends the account to the session's user list, where the duplicate-name check can find it, and
// returns the pointer so that a test can set more fields and later read back what Store wrote.
std::shared_ptr<TCRVUserObject> Account(ConsoleSession& s, std::string_view id,
                                        std::string_view name,
                                        std::uint32_t authMode = amPassword) {
    auto user = std::make_shared<TCRVUserObject>();
    user->SetID(id);
    user->SetName(name);
    user->SetAuthMode(authMode);
    s.users.Append(user);
    return user;
}

// A signed-in server administrator with the password policy switched on. Tests that need fewer
// rights or a read-only server change the session before they build the dialog logic.
struct Session : ConsoleSession {
    Session() {
        loggedIn = true;
        SetRoles(srServerAdmin);
        localPolicy.Active = true;  // at least 8 characters, three kinds
    }
};

SecureString Secret(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(UserProps, EditingOneAccountKeepsAnUntouchedPassword) {
    Session s;
    auto alice = Account(s, "A", "alice");
    // A recognisable hash, so that the later comparison shows whether Store replaced it.
    alice->SetPassHash("old-hash");
    alice->SetFullName("Alice A");
    UserPropsLogic props(s, {alice}, false);
    EXPECT_EQ(props.Caption(), "Properties of alice");
    EXPECT_EQ(props.HeaderText(), "Alice A");
    EXPECT_EQ(props.GetAuth(), Auth::Standard);
    EXPECT_TRUE(props.PasswordPlaceholder());
    // Entering the box and leaving it empty puts the placeholder back.
    props.PasswordFocusIn();
    props.PasswordFocusOut();
    EXPECT_TRUE(props.PasswordPlaceholder());
    // One real edit, so that the Store below has something to write while the password stays
    // untouched.
    props.SetText(Field::Description, "changed");
    EXPECT_FALSE(props.Check().has_value());
    props.Store();
    EXPECT_EQ(alice->PassHash(), "old-hash");
    EXPECT_EQ(alice->Description(), "changed");

    // A new password goes as the enciphered password with its hash, after
    // the client policy.
    props.SetPassword(Secret("short"));
    // "short" has five characters, under the minimum of eight. The policy flag marks the problem
    // as one that IgnorePolicy can waive, after which the same password passes.
    auto problem = props.Check();
    ASSERT_TRUE(problem.has_value());
    EXPECT_TRUE(problem->policy);
    props.IgnorePolicy();
    EXPECT_FALSE(props.Check().has_value());
    // Thirteen characters with upper case, lower case, a digit and hyphens, so this password meets
    // the policy by itself, whether or not the earlier waiver still holds.
    props.SetPassword(Secret("Longer-Pass-9"));
    EXPECT_FALSE(props.Check().has_value());
    props.Store();
    // The getter gives back the plain text, and the hash has to match that same text: Store must
    // replace both together, or "old-hash" would survive next to the new password.
    EXPECT_EQ(alice->GetPassword(), "Longer-Pass-9");
    EXPECT_EQ(alice->PassHash(), PassHashOf("Longer-Pass-9"));
}

TEST(UserProps, ChecksOnOkInTheirOrder) {
    // Each row makes one edit to a fresh dialog and names the text of the first problem Check
    // reports. An empty text means that Check must pass.
    const struct {
        const char* name;
        std::function<void(UserPropsLogic&)> edit;
        bool adding;
        std::string problem;
    } rows[] = {
        {"a name another account has, in other letter case",
         [](UserPropsLogic& p) { p.SetText(Field::Login, "BOB"); }, false,
         "The user account \"BOB\" already exists."},
        {"a vertical bar in the name", [](UserPropsLogic& p) { p.SetText(Field::Login, "a|b"); },
         false, "A user name cannot contain any of the following characters:\n< > \\ / : * ? \" |"},
        {"blanks only", [](UserPropsLogic& p) { p.SetText(Field::Login, "  "); }, false,
         "The \"Username\" field must not be empty."},
        {"a new account without a password, the box entered and left",
         [](UserPropsLogic& p) {
             // The name is filled in so that the check gets as far as the password. The
             // placeholder that may stand in for a stored password must not count as one for a new
             // account.
             p.SetText(Field::Login, "newbie");
             p.PasswordFocusIn();
             p.PasswordFocusOut();
         },
         true, "The \"Password\" field must not be empty."},
        {"an OpenID Connect account named as another",
         [](UserPropsLogic& p) {
             // The identifier is filled in so that the name is what gets reported. "Bob" collides
             // with the password account "bob", so names are compared across kinds of sign-in and
             // without regard to case.
             p.SetAuth(Auth::Oidc);
             p.SetText(Field::OidcId, "sub-1");
             p.SetText(Field::OidcName, "Bob");
         },
         false, "The user account \"Bob\" already exists."},
        {"a bad e-mail address", [](UserPropsLogic& p) { p.SetText(Field::Email, "no at sign"); },
         false, "The e-mail address is not valid."},
        {"a fixed address that is none",
         [](UserPropsLogic& p) {
             // Address checking has to be on and set to a single address for this field to matter.
             // The last part, 300, is above the 255 an IPv4 octet can hold.
             p.SetBox(Box::VerifyIP, true);
             p.SetFixedIP(true);
             p.SetText(Field::FixedIP, "10.0.0.300");
         },
         false, "Enter an IPv4 or IPv6 address."},
        {"addresses with blanks pass",
         [](UserPropsLogic& p) {
             // The blanks around the first address are tolerated, and an IPv4 start with an IPv6
             // end is accepted: each end is judged as an address, not against the other.
             p.SetBox(Box::VerifyIP, true);
             p.SetText(Field::IPFrom, " 10.0.0.1 ");
             p.SetText(Field::IPTo, "fe80::1");
         },
         false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Session s;
        Account(s, "B", "bob");
        // A new account is not put in the session's list, while an edited one is. Editing alice
        // therefore also shows that the duplicate check finds bob among several accounts.
        auto user = row.adding ? std::make_shared<TCRVUserObject>() : Account(s, "A", "alice");
        if (row.adding) {
            // The new account bypasses the helper, which would otherwise have set the sign-in
            // mode.
            user->SetAuthMode(amPassword);
        }
        UserPropsLogic props(s, {user}, row.adding);
        row.edit(props);
        const auto problem = props.Check();
        EXPECT_EQ(problem ? problem->text : "", row.problem);
    }
}

TEST(UserProps, LoadsAndStoresTheKindOfSignIn) {
    Session s;
    // Both mode bits are set, and the Windows bit decides what is loaded. Store then writes
    // Windows with single sign-on and drops the password bit, even though nothing was edited.
    auto win = Account(s, "W", "wuser", amPassword | amWindows);
    win->SetUpn("wuser@corp");
    UserPropsLogic props(s, {win}, false);
    EXPECT_EQ(props.GetAuth(), Auth::Windows);
    // No Sam value was set on the account, so the field falls back to the login name, and Store
    // writes that back as the Sam value.
    EXPECT_EQ(props.Text(Field::Sam), "wuser");
    // Another service checks its password: it cannot change it here.
    EXPECT_EQ(props.GetBox(Box::CannotChangePassword), true);
    EXPECT_FALSE(props.BoxEnabled(Box::MustChangePassword));
    EXPECT_FALSE(props.TextEnabled(Field::Login));
    props.Store();
    EXPECT_EQ(win->AuthMode(), amWindows | amSingleSignOn);
    EXPECT_EQ(win->Sam(), "wuser");

    // The built-in administrator stays an own-credentials account that
    // cannot be deactivated.
    auto admin = Account(s, AdminUserID, "admin");
    admin->SetServerRoles(srSuperAdmin);
    // Starts out deactivated on purpose: Store has to clear the flag, not merely leave it alone.
    admin->SetDisabled(true);
    UserPropsLogic adminProps(s, {admin}, false);
    EXPECT_FALSE(adminProps.AuthEnabled(Auth::Windows));
    EXPECT_FALSE(adminProps.BoxEnabled(Box::Disabled));
    EXPECT_FALSE(adminProps.BoxEnabled(Box::CannotChangePassword));
    adminProps.Store();
    EXPECT_FALSE(admin->Disabled());

    // Without the administrator role the roles stay as they were.
    s.SetRoles(srUserAdmin);
    auto logReader = Account(s, "L", "reader");
    logReader->SetServerRoles(srLogReader);
    UserPropsLogic limited(s, {logReader}, false);
    EXPECT_FALSE(limited.RolesPageVisible());
    // The role is set although its page is hidden. Store must ignore it, so that hiding the page
    // is not the only protection.
    limited.SetRole(0, true);
    limited.Store();
    EXPECT_EQ(logReader->ServerRoles(), static_cast<std::uint32_t>(srLogReader));

    // On a mirror nothing can change.
    s.serverInfo.mirrorRole = 2;
    UserPropsLogic mirror(s, {logReader}, false);
    EXPECT_EQ(mirror.Caption(), "Properties of reader - [Read-Only]");
    EXPECT_FALSE(mirror.OkEnabled());
    EXPECT_FALSE(mirror.TextEnabled(Field::FullName));
}

TEST(UserProps, SeveralAccountsChangeOnlyWhatWasTouched) {
    Session s;
    auto win = Account(s, "W", "wuser", amWindows);
    win->SetIP("10.0.0.5");
    auto alice = Account(s, "A", "alice");
    alice->SetDisabled(true);
    alice->SetIP("10.0.0.6");
    auto bob = Account(s, "B", "bob");
    bob->SetIPRangeLow("10.1.0.1");
    bob->SetIPRangeHigh("10.1.0.9");
    auto admin = Account(s, "S", "sysadmin");
    admin->SetServerRoles(srServerAdmin);
    admin->SetDisabled(true);
    auto builtIn = Account(s, AdminUserID, "admin");
    builtIn->SetServerRoles(srSuperAdmin);

    // The order matters: the Windows account comes first, to show that its forced settings do not
    // spread to the others.
    UserPropsLogic props(s, {win, alice, bob, admin, builtIn}, false);
    // Five accounts are selected, but only the first three are named before the dots.
    EXPECT_EQ(props.Caption(), "Properties of [wuser, alice, bob, ...]");
    EXPECT_EQ(props.HeaderText(), "Multiple users selected.");
    EXPECT_EQ(props.Text(Field::FullName), ConsoleText(UserPropsLogic::kMultipleValues));
    EXPECT_FALSE(props.TextEnabled(Field::FullName));
    EXPECT_FALSE(props.RolesPageVisible());
    // No value means a mixed state: alice and sysadmin are deactivated, the other three are not.
    // Left like this, Store keeps each account's own setting.
    EXPECT_EQ(props.GetBox(Box::Disabled), std::nullopt);
    // All agree on not verifying addresses, the first is a Windows account:
    // neither forces anything on the others.
    EXPECT_EQ(props.GetBox(Box::VerifyIP), false);
    EXPECT_EQ(props.GetBox(Box::CannotChangePassword), false);
    EXPECT_FALSE(props.Check().has_value());
    props.Store();
    EXPECT_EQ(win->IP(), "10.0.0.5");
    EXPECT_EQ(alice->IP(), "10.0.0.6");
    EXPECT_EQ(bob->IPRangeLow(), "10.1.0.1");
    EXPECT_FALSE(bob->CannotChangePass());
    EXPECT_TRUE(alice->Disabled());
    EXPECT_FALSE(bob->Disabled());

    // Checked: every account is deactivated but the built-in administrator
    // (another administrator is not spared).
    props.SetBox(Box::Disabled, true);
    props.SetTwoFactorMode(3);
    props.Store();
    EXPECT_TRUE(win->Disabled());
    EXPECT_TRUE(bob->Disabled());
    EXPECT_TRUE(admin->Disabled());
    EXPECT_FALSE(builtIn->Disabled());
    EXPECT_EQ(bob->TwoFactorMode(), 3);

    // The addresses change when they were touched, for every account alike.
    props.SetBox(Box::VerifyIP, true);
    props.SetText(Field::IPFrom, "10.2.0.1");
    props.SetText(Field::IPTo, "10.2.0.2");
    props.Store();
    EXPECT_TRUE(win->NeedVerifyIP());
    EXPECT_EQ(win->IP(), "");
    EXPECT_EQ(alice->IPRangeHigh(), "10.2.0.2");
}

TEST(UserProps, GroupsAreListedOnceAndRemovedByRow) {
    Session s;
    auto sales = std::make_shared<TCRVGroupObject>();
    sales->SetID("G1");
    sales->SetName("sales");
    s.groups.Append(sales);
    auto staff = std::make_shared<TCRVGroupObject>();
    staff->SetID("G2");
    staff->SetName("staff");
    s.groups.Append(staff);
    auto alice = Account(s, "A", "alice");
    alice->AddMemberOf("G1");
    // No group in the session has this ID, so it gets no row and the list starts with sales alone.
    alice->AddMemberOf("gone");
    UserPropsLogic props(s, {alice}, false);
    ASSERT_EQ(props.Groups().size(), 1U);
    const std::vector<std::shared_ptr<TCRVGroupObject>> added = {sales, staff};
    // Sales is already listed, so adding both groups gives two rows, not three.
    props.AddGroups(added);
    ASSERT_EQ(props.Groups().size(), 2U);
    // Row 0 is sales, which leaves staff. The stored membership is then just G2, so the unknown ID
    // "gone" is dropped as well.
    const std::vector<std::size_t> first = {0};
    props.RemoveGroups(first);
    props.Store();
    EXPECT_EQ(alice->MemberOfGroups(), std::vector<std::string>{"G2"});
}

}  // namespace
}  // namespace cv::user_props_test
