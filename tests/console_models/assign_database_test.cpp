// The assign database dialog's logic and run: the matrix's rows and click
// rules, the names it makes, the databases it offers, and one request per
// account where a refusal is reported and the others go on.

#include "console/models/databases/assign_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/model/file_objects.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "console/client/console_session.h"
#include "console/client/reply_dispatcher.h"
#include "console/models/permissions/permission_rights.h"
#include "support/scripted_assign.h"
#include "support/scripted_requests.h"

namespace cv::assign_database_test {
namespace {

using test::Hex;
using test::ScriptedAssign;

// Each of the three databases serves a check: D1 is the usual target, D2 has a key type that keeps
// it out of the offered list, and D3 occupies the default name for a new database.
struct Fixture {
    Fixture() {
        session.isAdmin = true;
        Held("D1", "Team.crvx");
        Held("D2", "Locked.crvx").SetKeyType(1);
        Held("D3", "New Database.crvx");
    }
    // A database of the console's list.
    TCRVFileObject& Held(std::string_view id, std::string_view name) {
        // The entry is returned by reference so that a caller can set more on it in the same
        // statement, as the constructor does with the key type of D2.
        TCRVFileObject& held = session.databases.Add();
        held.SetID(id);
        held.SetName(name);
        return held;
    }
    ConsoleSession session;
    ScriptedAssign requests;
    test::RecordingWaitDialog wait{session};
};

std::vector<AssignAccount> Accounts(std::initializer_list<const char*> names) {
    std::vector<AssignAccount> accounts;
    for (const char* name : names) {
        // The ID is the name with "U-" in front, which is how the expected requests below can be
        // read. Accounts start out checked, so a test has to uncheck one to leave it out.
        accounts.push_back({std::string("U-") + name, name, false, true});
    }
    return accounts;
}

TEST(AssignDatabaseLogic, MatrixStartsFromTheTemplateAndItsRulesCascade) {
    Fixture f;
    // The policy has to be set before the logic is built, because the matrix is expected to show
    // the print row as disabled from the start.
    f.session.policies.DefaultPolicy()->SetValue(TPolicyValue::AllowPrint, TVariant(false));
    AssignDatabaseLogic logic(f.session, Accounts({"ann"}));
    CheckMatrixModel& m = logic.Matrix();
    for (int row = 0; row < 16; ++row) {
        EXPECT_EQ(m.AllowChecked(row), row < 12) << row;
        EXPECT_FALSE(m.DenyChecked(row));
    }
    // Each right is named as the permission editor names the same bit.
    const std::vector<std::string> editor = DatabaseRightCaptions();
    // The matrix and the permission editor keep their own row orders, so rows cannot be compared
    // by index. The right's bit is looked up in the editor's table, and its position there picks
    // the caption.
    for (int row = 0; row < 16; ++row) {
        const std::uint32_t bit = kAssignRightBits[static_cast<std::size_t>(row)];
        const auto at = std::find(kDatabaseRightBits.begin(), kDatabaseRightBits.end(), bit);
        ASSERT_NE(at, kDatabaseRightBits.end()) << row;
        EXPECT_EQ(m.At(row).text, editor[static_cast<std::size_t>(at - kDatabaseRightBits.begin())])
            << row;
    }
    EXPECT_EQ(m.At(10).text, "Save local copy");
    // Print is forbidden by the policy: shown checked, never sent.
    EXPECT_FALSE(m.AllowEnabled(8));
    EXPECT_TRUE(m.AllowChecked(8));
    // The template's full word is 0x127EF, as the new database test below sends it. Taking out the
    // print bit 0x100 leaves 0x126EF, although the box is still checked.
    EXPECT_EQ(logic.AllowWord(), 0x126EFU);
    EXPECT_EQ(logic.AllowWord() & ~kAssignDefinedRights, 0U);

    struct Step {
        const char* what;
        std::function<void()> act;
        std::uint32_t allow;
        std::uint32_t deny;
        bool warning;
    };
    // The steps run in this order on one matrix, so each expected word builds on the step before.
    // Allowing modify on an empty matrix gives 0x2002: its own 0x2 plus 0x2000 for access, which
    // it cannot do without. Moving or adding a step changes the words expected after it.
    const Step steps[] = {
        // Print stays checked on screen (its box is disabled) but is never sent.
        {"deny of access clears every enabled allow", [&] { m.SetDenyChecked(0, true); }, 0, 0x2000,
         false},
        {"allow of modify brings access back and clears its deny",
         [&] { m.SetAllowChecked(2, true); }, 0x2002, 0, false},
        {"grant allows every enabled row and warns", [&] { m.SetAllowChecked(12, true); },
         0xF37EF & ~0x100U, 0, true},
        {"unchecking access clears the others", [&] { m.SetAllowChecked(0, false); }, 0x0, 0,
         false},
        {"grant again warns no more", [&] { m.SetAllowChecked(12, true); }, 0xF37EF & ~0x100U, 0,
         false},
        {"unchecking read leaves modify", [&] { m.SetAllowChecked(1, false); }, 0xF37EF & ~0x101U,
         0, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(Hex(logic.AllowWord()), Hex(step.allow));
        EXPECT_EQ(Hex(logic.DenyWord()), Hex(step.deny));
        // The warning is asked for after each step, including those that should not raise it. It
        // comes with the first grant and stays away at the second, even though the grant was
        // cleared in between.
        EXPECT_EQ(logic.TakeGrantWarning(), step.warning);
    }
}

TEST(AssignDatabaseLogic, DatabaseAdministratorsGetNoGrantRowAndOnlyTheirDatabases) {
    Fixture f;
    f.session.isAdmin = false;
    f.session.isDBAdmin = true;
    f.session.myId = "ME";
    TCRVUserObject& me = f.session.users.Add();
    me.SetID("ME");
    me.SetName("dba");
    // The grant right on Team only.
    TCRVAccessRights& grant = f.session.databases[0].AccessUsers().Add();
    grant.UserID = "ME";
    // The word is the access bit 0x2000 together with 0x1000 for the grant right. D3 has no such
    // entry for this user and is therefore not offered.
    grant.Attr = 0x3000;
    AssignDatabaseLogic logic(f.session, Accounts({"ann"}));
    ASSERT_EQ(logic.Databases().size(), 1U);
    EXPECT_EQ(logic.Databases()[0].name, "Team.crvx");
    EXPECT_FALSE(logic.NewTargetsOffered());
    EXPECT_FALSE(logic.Matrix().AllowEnabled(kAssignGrantRow));
    EXPECT_FALSE(logic.Matrix().DenyEnabled(kAssignGrantRow));
    // The target is set directly, past the check of whether it is offered. OkEnabled has to refuse
    // it by itself and not rely on the dialog hiding the choice.
    logic.target = AssignTarget::New;
    EXPECT_FALSE(logic.OkEnabled());
}

TEST(AssignDatabaseLogic, NamesAndWhenOkMayClose) {
    Fixture f;
    // This takes the private name that the account jdoe would get, which forces the numbered name
    // checked further down.
    f.Held("D4", "Private_DB_jdoe.crvx");
    AssignDatabaseLogic logic(f.session, Accounts({"ann", "bob"}));
    EXPECT_EQ(logic.Caption(), "Assign database to ann, bob");
    // The database with its own password is not offered.
    ASSERT_EQ(logic.Databases().size(), 3U);
    // D2 is skipped, so positions in the offered list differ from those in the session. Index 1
    // here is D3.
    EXPECT_EQ(logic.Databases()[1].name, "New Database.crvx");
    // D3 is already called "New Database.crvx", so the suggestion moves on to the first free
    // number, which is 2.
    EXPECT_EQ(logic.newName, "New Database (2)");
    EXPECT_TRUE(logic.OkEnabled());
    // A value of -1 means that no database is chosen. The logic starts with one chosen, or OK
    // would not have been enabled above.
    logic.database = -1;
    EXPECT_FALSE(logic.OkEnabled());

    logic.target = AssignTarget::New;
    // A name of blanks counts as no name and turns OK off. Names with other problems are reported
    // by CloseError when the dialog is about to close.
    logic.newName = "  ";
    EXPECT_FALSE(logic.OkEnabled());
    // The blanks are trimmed and the extension is replaced, giving "team.crvx". That equals the
    // held "Team.crvx" because case is ignored.
    logic.newName = " team.txt ";
    EXPECT_EQ(logic.CloseError(), "\"team.crvx\" already exists.");
    logic.newName = "a|b";
    EXPECT_FALSE(logic.CloseError().empty());
    logic.newName = "Fresh";
    EXPECT_EQ(logic.CloseError(), "");

    EXPECT_EQ(logic.MakePrivateName("Private_DB_a/b?c", {}), "Private_DB_a_b_c");
    // Each character that a file name may not hold becomes one underscore, so neighbours are not
    // merged: the three characters after x give three underscores. The percent sign is kept.
    EXPECT_EQ(logic.MakePrivateName("P_<x>:\"y|%*", {}), "P__x___y_%_");
    EXPECT_EQ(logic.MakePrivateName("Private_DB_jdoe", {}), "Private_DB_jdoe (2)");
    // The second argument lists names to avoid besides the session's databases. Here "team_x"
    // blocks the plain name in spite of its case and "Team_x (2)" blocks the next, which leaves
    // (3).
    EXPECT_EQ(logic.MakePrivateName("Team_x", {"team_x", "Team_x (2)"}), "Team_x (3)");
}

TEST(AssignDatabaseFlow, ExistingDatabaseSendsEachAccountsOwnPermission) {
    Fixture f;
    // Bob already has a permission on this database, so his request must modify P-bob. The
    // accounts without one get an add.
    TCRVAccessRights& held = f.session.databases[0].AccessUsers().Add();
    held.ID = "P-bob";
    held.UserID = "U-bob";
    held.Attr = 0x80000010;  // a bit the matrix has no row for stays
    held.ValidFrom = 45000;
    held.ItemAllowRights = {"E1=3"};
    AssignDatabaseLogic logic(f.session, Accounts({"ann", "bob", "cy", "dan"}));
    logic.Accounts()[3].checked = false;
    // Denying row 9 moves its bit 0x200 from the allow word to the deny word: 0x127EF becomes
    // 0x125EF. Joined with bob's held 0x80000010 this gives the 0x800125FF expected below.
    logic.Matrix().SetDenyChecked(9, true);
    f.requests.refuse = "U-cy";
    AssignDatabaseFlow flow(f.session, f.requests, f.requests, f.wait);
    const BatchOutcome outcome = flow.Run(logic);
    // Dan is unchecked and does not count at all, neither in the total nor as failed.
    EXPECT_EQ(outcome.total, 3U);
    EXPECT_EQ(outcome.done, 2U);
    ASSERT_EQ(outcome.failed.size(), 1U);
    EXPECT_EQ(outcome.failed[0].name, "cy");
    EXPECT_EQ(outcome.failed[0].message, "Access is denied.");
    // The status line names what was done, and why the rest was not.
    const AssignNotice notice = AssignOutcomeNotice(logic, outcome);
    EXPECT_TRUE(notice.failure);
    EXPECT_EQ(notice.text,
              "Database Team.crvx assigned to ann, bob. 1 of 3 not assigned: Access is denied.");
    const std::vector<std::string> expected = {
        "add D1 U-ann 125EF/200", "modify D1 P-bob U-bob 800125FF/200", "add D1 U-cy 125EF/200"};
    EXPECT_EQ(f.requests.calls, expected);
    ASSERT_EQ(f.requests.modified.size(), 1U);
    // The validity date and the item rights have no place in the matrix. They must travel along
    // unchanged, or saving new rights would wipe them.
    EXPECT_EQ(f.requests.modified[0]->ValidFrom, 45000);
    EXPECT_EQ(f.requests.modified[0]->ItemAllowRights, std::vector<std::string>{"E1=3"});
    // Three accounts are counted from 0 to 2, so the first one shows 0/2.
    EXPECT_EQ(f.wait.calls.at(1), "update ann - Team.crvx 0/2");
    // The console's copy stays as the server sent it until the refresh.
    EXPECT_EQ(held.Attr, 0x80000010U);
}

TEST(AssignDatabaseFlow, NewAndPrivateDatabases) {
    Fixture f;
    {
        AssignDatabaseLogic logic(f.session, Accounts({"ann", "bob"}));
        logic.target = AssignTarget::New;
        logic.newName = "Shared";
        logic.comments = "For the team";
        // The refresh after the creation brings the database.
        f.requests.onRefresh = [&f] {
            // The callback may run on more than one refresh and stays installed for the later
            // blocks. The check keeps D9 from being added twice.
            if (f.session.databases.FindByName("Shared.crvx") == nullptr) {
                f.Held("D9", "Shared.crvx");
            }
        };
        AssignDatabaseFlow flow(f.session, f.requests, f.requests, f.wait);
        const BatchOutcome outcome = flow.Run(logic);
        // Ann gets no add request of her own and still counts as assigned, so the creation covers
        // the first account. Bob's request needs the ID D9, which is known only after the refresh.
        EXPECT_TRUE(outcome.Complete());
        const AssignNotice notice = AssignOutcomeNotice(logic, outcome);
        EXPECT_FALSE(notice.failure);
        EXPECT_EQ(notice.text, "Database Shared.crvx assigned to ann, bob.");
        // The list is read once the database is made, so that the others
        // join it; at the end it is read after the action.
        const std::vector<std::string> expected = {"create Shared.crvx For the team", "refresh 0",
                                                   "add D9 U-bob 127EF/0"};
        EXPECT_EQ(f.requests.calls, expected);
    }
    // The blocks share one fixture, so the recorded calls are cleared while the session keeps the
    // database made above.
    f.requests.calls.clear();
    {
        // The first two names differ but both mask to "Team_a_b". No refresh runs between the
        // requests, so the flow itself has to remember the names it has used to number the second
        // one.
        AssignDatabaseLogic logic(f.session, {{"U-1", "a/b", false, true},
                                              {"U-2", "a?b", false, true},
                                              {"U-3", "solo", false, true}});
        logic.target = AssignTarget::Private;
        // The prefix is given without a separator; the underscore before the account name is added
        // for it.
        logic.prefix = "Team";
        AssignDatabaseFlow flow(f.session, f.requests, f.requests, f.wait);
        const BatchOutcome outcome = flow.Run(logic);
        EXPECT_TRUE(outcome.Complete());
        EXPECT_EQ(AssignOutcomeNotice(logic, outcome).text,
                  "Private databases made for a/b, a?b, solo.");
        const std::vector<std::string> expected = {"private Team_a_b.crvx U-1",
                                                   "private Team_a_b (2).crvx U-2",
                                                   "private Team_solo.crvx U-3"};
        EXPECT_EQ(f.requests.calls, expected);
        // One permission for the account, with the masked words.
        EXPECT_NE(f.requests.lastXml.find("<AccessRights><Client"), std::string::npos);
        // The recorded XML is that of the last request, hence the third account.
        EXPECT_NE(f.requests.lastXml.find("U-3"), std::string::npos);
    }
    f.requests.calls.clear();
    {
        // Every account unchecked: nothing is sent.
        AssignDatabaseLogic logic(f.session, Accounts({"ann"}));
        logic.Accounts()[0].checked = false;
        AssignDatabaseFlow flow(f.session, f.requests, f.requests, f.wait);
        // A run over no accounts has nothing that failed and so counts as complete.
        EXPECT_TRUE(flow.Run(logic).Complete());
        EXPECT_TRUE(f.requests.calls.empty());
    }
}

}  // namespace
}  // namespace cv::assign_database_test
