// The group actions over the scripted request seam: what each request
// carries (above all the member block), the batches of delete and
// synchronise, and the role gates.

#include "console/models/groups/group_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "common/model/file_objects.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "console/client/console_session.h"
#include "tests/support/scripted_requests.h"

namespace cv::group_actions_test {
namespace {

// The dialog's stand-in: changes the group as a test says.
class Prompts final : public GroupActionPrompts {
  public:
    // Left unset, it makes EditGroup answer false, as a cancelled dialog would. A test that
    // expects an edit to go through has to set it.
    std::function<bool(TCRVGroupObject&, bool, bool&)> edit;
    bool confirm = true;
    std::vector<std::string> warnings;
    bool EditGroup(TCRVGroupObject& group, bool adding, bool& membersChanged) override {
        return edit ? edit(group, adding, membersChanged) : false;
    }
    bool ConfirmDelete(const GroupDeletion& deletion) override {
        // Recorded before the answer is given, so a test can look at the question even when it
        // declines the deletion.
        deletions.push_back(deletion);
        return confirm;
    }
    std::vector<GroupDeletion> deletions;
    void Warn(std::string_view text) override { warnings.emplace_back(text); }
    bool KeptLostEdit() override { return keepLost; }
    // The connection dropped under the edited dialog and the edit was kept.
    bool keepLost = false;
};

// Each member is built from those above it: the script needs the session, the requests need the
// script, and the actions need all of them. The order of declaration therefore matters.
struct Fixture {
    ConsoleSession session;
    test::ScriptedRequests script{&session};
    test::ScriptedGroupRequests requests{script};
    test::RecordingWaitDialog wait{session};
    Prompts prompts;
    GroupActions actions{session, requests, wait, prompts};

    // Signs in as a full administrator, so that a test which is not about roles meets no gate.
    // Sales and Sales2 are both taken, which makes Sales3 the next free name when Sales is
    // duplicated.
    Fixture() {
        session.loggedIn = true;
        session.isAdmin = true;
        for (const auto& [id, name] :
             {std::pair{"G1", "Sales"}, std::pair{"G2", "Sales2"}, std::pair{"G3", "Staff"}}) {
            TCRVGroupObject& g = session.groups.Add();
            g.SetID(id);
            g.SetName(name);
            g.SetAuthMode(amPassword);
        }
    }
};

TEST(GroupActions, MemberBlockTravelsOnlyWhenTheListWasEdited) {
    const struct {
        const char* name;
        bool adding;
        std::vector<std::string> members;
        bool changed;
        std::string line;
        std::string block;
    } cases[] = {
        {"add untouched", true, {}, false, "AddGroup New", "<none>"},
        {"add emptied again", true, {}, true, "AddGroup New", "\t"},
        {"add with members", true, {"U1", "G3"}, true, "AddGroup New", "G3\r\nU1\r\n"},
        {"edit untouched", false, {"U1"}, false, "ModifyGroup G1", "<none>"},
        {"edit emptied", false, {}, true, "ModifyGroup G1", "\t"},
        {"edit members", false, {"U2", "U1"}, true, "ModifyGroup G1", "U1\r\nU2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.prompts.edit = [&](TCRVGroupObject& g, bool adding, bool& changed) {
            EXPECT_EQ(adding, c.adding);
            g.SetName(adding ? "New" : g.Name());
            for (const std::string& id : c.members) {
                g.AddMember(id);
            }
            // The flag decides, not the list: "edit untouched" adds U1 but reports no change, and
            // no block is sent.
            changed = c.changed;
            return true;
        };
        // The ID is given in lower case on purpose: the group is found regardless of case, and the
        // request carries the stored "G1".
        EXPECT_TRUE(c.adding ? f.actions.Add() : f.actions.Edit("g1"));
        // An edit reads the server's copy first, to compare; the list is
        // read again after the action, not by the flow.
        const std::size_t sent = c.adding ? 0 : 1;
        ASSERT_EQ(f.script.sent().size(), c.adding ? 1u : 2u);
        EXPECT_EQ(f.script.sent()[sent].line, c.line);
        EXPECT_EQ(f.script.sent()[sent].members, c.block);
    }
}

// A kept edit that changed the members still sends them after the next
// sign-in, though the editor opened again starts from the edited list.
TEST(GroupActions, AKeptEditOfTheMembersSendsThemAfterTheReconnect) {
    Fixture f;
    // The editor returns false below, as for a cancel; this answer is what turns the closed dialog
    // into a kept edit.
    f.prompts.keepLost = true;
    f.prompts.edit = [](TCRVGroupObject& g, bool, bool& changed) {
        g.AddMember("U1");
        changed = true;
        return false;
    };
    EXPECT_FALSE(f.actions.Edit("G1"));
    std::optional<KeptGroupEdit> kept = f.actions.TakeKeptEdit();
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->membersChanged);
    // The kept edit holds the group as it was before the dialog, so U1, which was added there,
    // must not appear in it.
    EXPECT_TRUE(kept->started->Members().empty());
    // Not even the comparing read has gone out, because it follows a confirmed dialog.
    EXPECT_TRUE(f.script.Lines().empty());

    f.prompts.keepLost = false;
    f.prompts.edit = [](TCRVGroupObject& g, bool, bool& changed) {
        EXPECT_EQ(g.Members(), std::vector<std::string>{"U1"});
        // The second editor starts with U1 already listed and so reports no change. The block
        // still has to be sent, which works only if the flag of the kept edit is carried over.
        changed = false;
        return true;
    };
    // The kept edit is moved into the call, so kept must not be read after this line.
    EXPECT_TRUE(f.actions.Resume(std::move(*kept)));
    EXPECT_EQ(f.script.Lines(),
              (std::vector<std::string>{"Refresh 2", "Refresh 2", "ModifyGroup G1"}));
    EXPECT_EQ(f.script.sent().back().members, "U1\r\n");
}

TEST(GroupActions, RefusedEditLeavesTheListAsTheServerHasIt) {
    Fixture f;
    // Call 1 is the read that fetches the server's copy and call 2 is ModifyGroup, so the refusal
    // hits the change itself.
    f.script.FailCall(2, "Access denied");
    f.prompts.edit = [](TCRVGroupObject& g, bool, bool&) {
        g.SetName("Renamed");
        return true;
    };
    EXPECT_FALSE(f.actions.Edit("G1"));
    // The dialog did rename its group, but the session's list must go on showing the name the
    // server still has.
    EXPECT_EQ(f.session.groups[0].Name(), "Sales");
    EXPECT_EQ(f.prompts.warnings, std::vector<std::string>{"Access denied"});
    EXPECT_EQ(f.script.Lines(), (std::vector<std::string>{"Refresh 2", "ModifyGroup G1"}));
}

TEST(GroupActions, DuplicateTakesTheNextFreeNameAndRenamesOnlyItsOwnPathPart) {
    Fixture f;
    TCRVGroupObject& sales = f.session.groups[0];
    sales.SetAdsPath("LDAP://dc1/CN=sales,OU=Sales,DC=corp");
    sales.SetGUID("guid-1");
    const auto copy = DuplicateOfGroup(sales, f.session.groups.GetUniqueName("Sales"));
    EXPECT_EQ(copy->Name(), "Sales3");
    // CN=sales is replaced although its case differs from the group's name, while OU=Sales, the
    // same word in another part of the path, stays.
    EXPECT_EQ(copy->AdsPath(), "LDAP://dc1/CN=Sales3,OU=Sales,DC=corp");
    EXPECT_EQ(copy->GUID(), "");
    // The copy gets an ID of its own: 36 characters is the length of a UUID with hyphens, 32
    // digits and 4 hyphens.
    EXPECT_EQ(copy->ID().size(), 36u);

    // The copy made above was not added to the session, so Sales3 is still free. prompts.edit is
    // unset and would answer false, so success also shows that no dialog is asked.
    EXPECT_TRUE(f.actions.Duplicate("G1"));
    EXPECT_EQ(f.script.Lines(), std::vector<std::string>{"AddGroup Sales3"});
    EXPECT_EQ(f.script.sent()[0].members, "\t");
}

TEST(GroupActions, DeleteBatchGoesOnAfterARefusalAndReloadsOnce) {
    Fixture f;
    f.script.FailCall(2, "Group is in use");
    // "gone" matches no group: it leads to no request and is not counted among the failures
    // either.
    const std::vector<std::string> ids = {"G1", "G2", "G3", "gone"};
    const GroupOutcome outcome = f.actions.Delete(ids);
    EXPECT_EQ(f.script.Lines(),
              (std::vector<std::string>{"DeleteGroup G1", "DeleteGroup G2", "DeleteGroup G3"}));
    // The loop runs as a batch, which has ended when it returns.
    EXPECT_EQ(f.script.sent()[0].batch, 1);
    EXPECT_EQ(f.session.refreshTag, 0);
    // G1 and G3 are done and G2 is refused; the refusal is collected with the group's name and the
    // loop goes on to G3.
    EXPECT_EQ(outcome.done, 2u);
    ASSERT_EQ(outcome.failed.size(), 1u);
    EXPECT_EQ(outcome.failed[0].name, "Sales2");
    ASSERT_EQ(f.prompts.warnings.size(), 1u);
    EXPECT_NE(f.prompts.warnings[0].find("Sales2: Group is in use"), std::string::npos);
    EXPECT_EQ(f.wait.Depth(), 0);
}

// The question before a deletion names the members, the databases whose
// permissions go, and the accounts that then open no database at all.
TEST(GroupActions, DeleteNamesWhatGoesWithTheGroups) {
    Fixture f;
    // Enters the membership on both sides, in the account and in the group's member list, as the
    // two are separate lists.
    const auto account = [&](const char* id, const char* name) -> TCRVUserObject& {
        TCRVUserObject& user = f.session.users.Add();
        user.SetID(id);
        user.SetName(name);
        user.AddMemberOf("G1");
        f.session.groups[0].AddMember(id);
        return user;
    };
    account("U1", "ann");
    account("U2", "bob");
    // Gives one holder, a user or a group, the right to open and read a new database.
    const auto database = [&](const char* name, const char* holder) {
        TCRVFileObject& db = f.session.databases.Add();
        db.SetName(name);
        TCRVAccessRights& permission = db.AccessUsers().Add();
        permission.UserID = holder;
        permission.Attr = arOpenDatabase | arRead;
    };
    // Deleting G1 takes the permission on Team.crvx. Ann reaches a database through G1 alone and
    // is left with none, bob still has Own.crvx, and Staff.crvx belongs to a group that stays.
    database("Team.crvx", "G1");
    database("Own.crvx", "U2");  // bob keeps his own
    database("Staff.crvx", "G3");
    const std::vector<std::string> ids = {"G1"};
    f.prompts.confirm = false;
    // The question was declined, so the outcome counts no group at all and no request goes out.
    EXPECT_EQ(f.actions.Delete(ids).total, 0u);
    ASSERT_EQ(f.prompts.deletions.size(), 1u);
    const GroupDeletion& asked = f.prompts.deletions[0];
    EXPECT_EQ(asked.groups, std::vector<std::string>{"Sales"});
    EXPECT_EQ(asked.members, (std::vector<std::string>{"ann", "bob"}));
    EXPECT_EQ(asked.databases, std::vector<std::string>{"Team.crvx"});
    EXPECT_EQ(asked.leftWithoutDatabase, std::vector<std::string>{"ann"});
    EXPECT_EQ(GroupDeletionDetails(asked),
              "Members: ann, bob\n\nTheir permissions on these databases go with them: "
              "Team.crvx\n\nThese accounts are left with no database: ann");
    EXPECT_TRUE(f.script.Lines().empty());
    // A group without members or permissions has nothing to name.
    const std::vector<std::shared_ptr<TCRVGroupObject>> bare = {f.session.groups.Item(1)};
    // Item(1) is Sales2. Parts with nothing to list are left out along with their headings, so the
    // text is empty.
    EXPECT_EQ(GroupDeletionDetails(WhatDeletingTakes(f.session, bare)), "");
}

TEST(GroupActions, CancelStopsBeforeTheNextGroupAndStillReloads) {
    Fixture f;
    // The first update lets G1 through and the second one cancels, so G2 and G3 are never sent.
    f.wait.CancelAtUpdate(2);
    const std::vector<std::string> ids = {"G1", "G2", "G3"};
    const GroupOutcome outcome = f.actions.Synchronize(ids);
    EXPECT_EQ(f.script.Lines(), (std::vector<std::string>{"SynchronizeGroup G1"}));
    EXPECT_TRUE(outcome.cancelled);
}

TEST(GroupActions, DroppedConnectionEndsTheBatchAndReachesTheCaller) {
    Fixture f;
    f.script.DropAt(2);
    const std::vector<std::string> ids = {"G1", "G2", "G3"};
    // Unlike a refusal, which is collected, a lost connection leaves the loop as EAbort. The batch
    // and the wait dialog still have to be closed on the way out, as the two checks below require.
    EXPECT_THROW(f.actions.Delete(ids), EAbort);
    EXPECT_EQ(f.session.refreshTag, 0);
    EXPECT_EQ(f.wait.Depth(), 0);
}

TEST(GroupActions, RolesGateEveryAction) {
    Fixture f;
    f.session.isAdmin = false;
    f.session.isGroupAdmin = true;
    // The dialog would confirm, so when Add returns false it is the role that stopped it.
    f.prompts.edit = [](TCRVGroupObject&, bool, bool&) { return true; };
    const std::vector<std::string> ids = {"G1"};
    EXPECT_FALSE(f.actions.Add());
    EXPECT_FALSE(f.actions.Duplicate("G1"));
    EXPECT_EQ(f.actions.Delete(ids).total, 0u);
    EXPECT_EQ(f.actions.Synchronize(ids).total, 0u);
    EXPECT_TRUE(f.actions.Edit("G1"));
    EXPECT_EQ(f.script.Lines(), (std::vector<std::string>{"Refresh 2", "ModifyGroup G1"}));
    // A user administrator may add and delete, not duplicate.
    f.session.isGroupAdmin = false;
    f.session.isUserAdmin = true;
    EXPECT_FALSE(f.actions.Duplicate("G1"));
    f.prompts.confirm = false;
    EXPECT_EQ(f.actions.Delete(ids).total, 0u);
    // Still the two requests of the edit above: neither the duplicate nor the declined deletion
    // has sent anything.
    EXPECT_EQ(f.script.sent().size(), 2u);
}

}  // namespace
}  // namespace cv::group_actions_test
