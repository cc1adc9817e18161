// The user actions' flows over the scripted request seam: which requests go
// out in which order, with which batch marker, what a refusal, a Cancel or a
// lost connection leaves, and what Duplicate copies.

#include "console/models/users/user_actions.h"
#include "console/models/common/console_lookups.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <pugixml.hpp>

#include "common/passfile/access_rights.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "support/scripted_requests.h"

namespace cv::user_actions_test {
namespace {

// Drives UserActions with scripted prompts in place of dialogs and a scripted request layer in
// place of a server. A test sets the answers and hooks on ScriptedPrompts, calls one action, and
// then compares the recorded request lines, wait box calls, warnings and reports. The hooks run
// while the action is waiting for its dialog, which is how a change made meanwhile by somebody
// else is placed between the copy an edit starts from and the comparison before its save. Fixture
// ties the parts to one session, and a test that needs a clean record builds another.
class ScriptedPrompts final : public UserActionPrompts {
  public:
    bool EditNewUser(const std::shared_ptr<TCRVUserObject>& user) override {
        if (newUser) {
            newUser(*user);
        }
        return accept;
    }
    // Edits the objects it is handed before it answers, so the changed description is there even
    // when the answer is no; the kept edit test depends on that. The meanwhile hook runs last,
    // after the edit and before the flow goes on to save.
    bool EditUsers(std::span<const std::shared_ptr<TCRVUserObject>> users) override {
        for (const auto& user : users) {
            user->SetDescription("edited");
        }
        edited = users.size();
        if (meanwhile) {
            meanwhile();
        }
        return accept;
    }
    // Records the conflict before answering, so a test can inspect it whichever answer is set.
    ConflictAnswer AnswerConflict(const EditConflict& conflict) override {
        conflicts.push_back(conflict);
        return conflictAnswer;
    }
    bool KeptLostEdit() override { return keepLost; }
    bool ConfirmDelete(std::span<const std::string> names) override {
        // Copied, because a span does not own the names it shows.
        askedToDelete.assign(names.begin(), names.end());
        return accept;
    }
    bool ConfirmResetTwoFactor() override { return accept; }
    void Warn(std::string_view text) override { warnings.emplace_back(text); }
    void Report(std::string_view text) override { reports.emplace_back(text); }

    // One answer for the new account, edit, delete and second factor questions; conflicts and lost
    // edits have their own.
    bool accept = true;
    // The connection dropped under the edited dialog and the edit was kept.
    bool keepLost = false;
    std::function<void(TCRVUserObject&)> newUser;
    // What another administrator changes while the dialog is open.
    std::function<void()> meanwhile;
    // Reload is the default, so a conflict a test did not expect leaves the account unsent.
    ConflictAnswer conflictAnswer = ConflictAnswer::Reload;
    std::vector<EditConflict> conflicts;
    std::size_t edited = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> reports;
    // The names the delete question listed.
    std::vector<std::string> askedToDelete;
};

// A signed-in server administrator with the built-in administrator and five plain accounts, whose
// ids are "ID-" and the name, so a request line shows which account it is about.
struct Fixture {
    Fixture() {
        session.loggedIn = true;
        session.SetRoles(srServerAdmin);
        TCRVUserObject& admin = session.users.Add();
        admin.SetID(std::string(AdminUserID));
        admin.SetName("admin");
        for (const char* name : {"alice", "bob", "carol", "dave", "erin"}) {
            TCRVUserObject& u = session.users.Add();
            u.SetID(std::string("ID-") + name);
            u.SetName(name);
        }
    }
    // Declaration order is construction order: the script points at the session, the requests at
    // the script, and the actions refer to the session, requests, wait box and prompts.
    ConsoleSession session;
    test::ScriptedRequests script{&session};
    test::ScriptedAccountRequests requests{script};
    test::RecordingWaitDialog wait{session};
    ScriptedPrompts prompts;
    UserActions actions{session, requests, wait, prompts};
};

using Lines = std::vector<std::string>;

// The delete question names the accounts it is about; No sends nothing. A
// long selection is named by its first ten.
TEST(UserActions, TheDeleteQuestionNamesTheAccounts) {
    Fixture f;
    f.prompts.accept = false;
    f.actions.Delete(std::vector<std::string>{"ID-alice", "ID-carol"});
    EXPECT_EQ(f.prompts.askedToDelete, (std::vector<std::string>{"alice", "carol"}));
    EXPECT_EQ(f.script.Lines(), Lines{});
    const std::vector<std::string> twelve = {"a", "b", "c", "d", "e", "f",
                                             "g", "h", "i", "j", "k", "l"};
    // Two names stay below the limit of ten, so no ellipsis follows.
    EXPECT_EQ(NamesInQuestion(std::span(twelve).first(2)), "a, b");
    EXPECT_EQ(NamesInQuestion(twelve), "a, b, c, d, e, f, g, h, i, j, \u2026");
}

// Each row signs in with some roles, may script one refusal or a Cancel, runs one flow, and states
// the requests, summary and warnings that must follow. A batch that did everything has an empty
// summary, so only an incomplete one has anything to report.
TEST(UserActions, BatchFlows) {
    const std::vector<std::string> all = {"ID-alice", "ID-bob", "ID-carol", "ID-dave", "ID-erin"};
    const std::vector<std::string> withAdmin = {std::string(AdminUserID), "ID-alice", "ID-bob"};
    const std::vector<std::string> three = {"ID-alice", "ID-bob", "ID-carol"};
    const struct Row {
        const char* name;
        std::uint32_t roles;
        bool autoCreateDB;
        // Counts requests from 1, including the list read an edit starts with. Call 2 is therefore
        // bob in a delete of three, but alice in an edit of three, where call 1 is the refresh.
        std::size_t failCall;  // 0: none
        // Counts progress updates from 1. The update for an account comes before its request, so a
        // Cancel at update 3 leaves two accounts sent and the third not.
        int cancelAtUpdate;    // 0: never
        std::function<BatchOutcome(UserActions&)> run;
        Lines sent;
        std::string summary;
        // Warnings are separate from the summary: leaving the built-in administrator out of a
        // larger delete warns once, yet the summary stays empty.
        std::size_t warnings;
    } rows[] = {
        {"delete skips the built-in administrator",
         srServerAdmin,
         true,
         0,
         0,
         [&](UserActions& a) { return a.Delete(withAdmin); },
         {"DeleteUser ID-alice", "DeleteUser ID-bob"},
         "",
         1},
        {"delete by an account administrator",
         srUserAdmin,
         true,
         0,
         0,
         [&](UserActions& a) { return a.Delete(three); },
         {"DeleteUser ID-alice", "DeleteUser ID-bob", "DeleteUser ID-carol"},
         "",
         0},
        {"a refusal in the middle: the rest goes on",
         srServerAdmin,
         false,
         2,
         0,
         [&](UserActions& a) { return a.Delete(three); },
         {"DeleteUser ID-alice", "DeleteUser ID-bob", "DeleteUser ID-carol"},
         "2 of 3 done.\nNot done:\nbob: Access is denied.",
         0},
        {"Cancel in the middle: what was done stays",
         srServerAdmin,
         false,
         0,
         3,
         [&](UserActions& a) { return a.Delete(all); },
         {"DeleteUser ID-alice", "DeleteUser ID-bob"},
         "Cancelled: 2 of 5 done.",
         0},
        {"edit of five users",
         srUserAdmin,
         false,
         0,
         0,
         [&](UserActions& a) { return a.Edit(all); },
         {"Refresh 1", "ModifyUser ID-alice", "ModifyUser ID-bob", "ModifyUser ID-carol",
          "ModifyUser ID-dave", "ModifyUser ID-erin"},
         "",
         0},
        {"a refused edit: the rest goes on",
         srGroupAdmin,
         false,
         2,
         0,
         [&](UserActions& a) { return a.Edit(three); },
         {"Refresh 1", "ModifyUser ID-alice", "ModifyUser ID-bob", "ModifyUser ID-carol"},
         "2 of 3 done.\nNot done:\nalice: Access is denied.",
         0},
        {"disconnecting the built-in administrator alone sends nothing",
         srServerAdmin,
         false,
         0,
         0,
         [&](UserActions& a) { return a.Disconnect(std::vector{std::string(AdminUserID)}); },
         {},
         "",
         0},
        {"group administrators may not delete or disconnect",
         srGroupAdmin,
         false,
         0,
         0,
         [&](UserActions& a) {
             // This outcome is dropped, but both calls record into the same script, so the empty
             // list of lines covers the delete as well.
             a.Delete(three);
             return a.Disconnect(three);
         },
         {},
         "",
         0},
        {"reset the second factor",
         srUserAdmin,
         false,
         0,
         0,
         [&](UserActions& a) { return a.ResetTwoFactor(three); },
         {"ResetTwoFactor ID-alice", "ResetTwoFactor ID-bob", "ResetTwoFactor ID-carol"},
         "",
         0},
        {"synchronise",
         srServerAdmin,
         false,
         0,
         0,
         [&](UserActions& a) { return a.Synchronize(std::vector<std::string>{"ID-bob"}); },
         {"SynchronizeUser ID-bob"},
         "",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built per row, so request and update counts start from 1 again.
        Fixture f;
        f.session.SetRoles(row.roles);
        f.session.options.AutoCreatePrivateDB = row.autoCreateDB;
        if (row.failCall != 0) {
            f.script.FailCall(row.failCall, "Access is denied.");
        }
        // Called for every row, as 0 means no Cancel.
        f.wait.CancelAtUpdate(row.cancelAtUpdate);
        const BatchOutcome outcome = row.run(f.actions);
        EXPECT_EQ(f.script.Lines(), row.sent);
        EXPECT_EQ(BatchSummary(outcome), row.summary);
        // No report at all is treated as an empty one, which matches the empty summary of a
        // complete batch.
        EXPECT_EQ(f.prompts.reports.empty() ? "" : f.prompts.reports.back(), row.summary);
        EXPECT_EQ(f.prompts.warnings.size(), row.warnings);
        // Requests of a batch go out marked (the list an edit reads first,
        // to compare, is read before the batch); the wait dialog is closed
        // at the end.
        for (const auto& sent : f.script.sent()) {
            EXPECT_EQ(sent.batch, sent.line.starts_with("Refresh") ? 0 : 1) << sent.line;
        }
        // Every show must have met its hide, after a Cancel or a refusal too, and the session's
        // batch marker must be back at 0.
        EXPECT_EQ(f.wait.Depth(), 0);
        EXPECT_EQ(f.session.refreshTag, 0);
    }
}

TEST(UserActions, BatchShowsProgressAndEditSendsCopies) {
    Fixture f;
    const std::vector<std::string> two = {"ID-alice", "ID-bob"};
    f.actions.Edit(two);
    // The count is of accounts finished before the named one: alice at 0/2, bob at 1/2, then a
    // closing update without text at 2/2. The list read before the save leaves no call here.
    EXPECT_EQ(f.wait.calls, (Lines{"show", "update Updating user data on the server... (alice) 0/2",
                                   "update Updating user data on the server... (bob) 1/2",
                                   "update  2/2", "hide"}));
    // Entry 0 is the refresh, so alice's data is entry 1; the assertion guards the indexing.
    ASSERT_EQ(f.script.sent().size(), 3U);
    EXPECT_NE(f.script.sent()[1].data.find("ID-alice"), std::string::npos);
    EXPECT_NE(f.script.sent()[1].data.find("edited"), std::string::npos);
    // The list keeps what the server has until it is read again.
    EXPECT_EQ(f.session.users.FindByID("ID-alice")->Description(), "");

    // Cancelled in the dialog: nothing is sent.
    f.script.Clear();
    f.prompts.accept = false;
    // Not even the refresh goes out, which shows that the list is read again only after the dialog
    // was accepted.
    f.actions.Edit(two);
    EXPECT_FALSE(f.actions.Add());
    EXPECT_TRUE(f.script.Lines().empty());
}

// The list read again before the save holds another administrator's change:
// the account is named with what changed; Reload leaves it unsent, Overwrite
// sends it. A change of the server's own bookkeeping (a sign-in) asks nothing.
TEST(UserActions, AChangeOnTheServerMeanwhileIsNamedBeforeTheSave) {
    for (const ConflictAnswer answer : {ConflictAnswer::Reload, ConflictAnswer::Overwrite}) {
        Fixture f;
        f.prompts.conflictAnswer = answer;
        // Changes the session's own list while the dialog works on copies, so the copy taken at
        // the start and the list differ when they are compared.
        f.prompts.meanwhile = [&] {
            f.session.users.FindByID("ID-bob")->SetDepartment("Sales");
            f.session.users.FindByID("ID-alice")->SetConnected(true);
        };
        const std::vector<std::string> two = {"ID-alice", "ID-bob"};
        f.actions.Edit(two);
        // Exactly one conflict: alice changed too, but only in her connected state, and is sent
        // without a question.
        ASSERT_EQ(f.prompts.conflicts.size(), 1U);
        EXPECT_EQ(f.prompts.conflicts[0].objectName, "bob");
        EXPECT_EQ(f.prompts.conflicts[0].changes, Lines{"Department"});
        EXPECT_EQ(f.script.Lines(),
                  answer == ConflictAnswer::Reload
                      ? (Lines{"Refresh 1", "ModifyUser ID-alice"})
                      : (Lines{"Refresh 1", "ModifyUser ID-alice", "ModifyUser ID-bob"}));
    }
    // An account deleted meanwhile is named as gone.
    Fixture f;
    // The temporary that FindByID returns lasts until the end of the statement, so the pointer is
    // valid throughout the removal.
    f.prompts.meanwhile = [&] { f.session.users.Remove(f.session.users.FindByID("ID-bob").get()); };
    f.actions.Edit(std::vector<std::string>{"ID-bob"});
    ASSERT_EQ(f.prompts.conflicts.size(), 1U);
    EXPECT_EQ(f.prompts.conflicts[0].changes, GoneFromServer());
    EXPECT_EQ(f.script.Lines(), Lines{"Refresh 1"});
}

// Follows an edit through a lost connection: Edit keeps it, TakeKeptEdit hands it over, and Resume
// opens it again and saves it. The copy from before the first edit travels with it as the base for
// the comparison.
TEST(UserActions, AKeptEditOpensAgainAndIsComparedWithTheCopyItStartedFrom) {
    Fixture f;
    // Not accepted but kept is how a dialog closed by a dropped connection looks to the flow;
    // without keepLost this would be an ordinary Cancel.
    f.prompts.accept = false;
    f.prompts.keepLost = true;
    f.actions.Edit(std::vector<std::string>{"ID-bob"});
    std::optional<KeptUserEdit> kept = f.actions.TakeKeptEdit();
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->edited.size(), 1U);
    EXPECT_EQ(kept->edited[0]->Description(), "edited");
    EXPECT_EQ(kept->started[0]->Description(), "");
    EXPECT_TRUE(f.script.Lines().empty());

    // Signed in again: another administrator moved bob meanwhile. The save
    // names that change, measured from the copy the edit started from.
    f.session.users.FindByID("ID-bob")->SetDepartment("Sales");
    f.prompts.accept = true;
    f.prompts.keepLost = false;
    f.prompts.conflictAnswer = ConflictAnswer::Overwrite;
    // Copied first, because Resume takes the kept edit by move and the second half needs it again.
    const KeptUserEdit again = *kept;
    f.actions.Resume(std::move(*kept));
    ASSERT_EQ(f.prompts.conflicts.size(), 1U);
    EXPECT_EQ(f.prompts.conflicts[0].changes, Lines{"Department"});
    // Two list reads: one on resuming, before the editor opens, and one before the save.
    EXPECT_EQ(f.script.Lines(), (Lines{"Refresh 1", "Refresh 1", "ModifyUser ID-bob"}));
    EXPECT_FALSE(f.actions.TakeKeptEdit().has_value());

    // An account deleted meanwhile is named; no editor opens.
    Fixture gone;
    gone.session.users.Remove(gone.session.users.FindByID("ID-bob").get());
    gone.actions.Resume(again);
    // The editor hook never ran, so the missing account was found by the first read; hence the
    // single refresh below.
    EXPECT_EQ(gone.prompts.edited, 0U);
    EXPECT_EQ(gone.prompts.warnings, Lines{ConsoleTextWith("msgKeptEditGone", "bob")});
    EXPECT_EQ(gone.script.Lines(), Lines{"Refresh 1"});
}

// Unlike a refusal, which lets the batch go on, a lost connection ends it by EAbort. The second
// request is recorded as it drops, and carol's is never made.
TEST(UserActions, LostConnectionEndsTheBatchWithoutReloads) {
    Fixture f;
    f.script.DropAt(2);
    const std::vector<std::string> three = {"ID-alice", "ID-bob", "ID-carol"};
    EXPECT_THROW(f.actions.Delete(three), EAbort);
    EXPECT_EQ(f.script.Lines(), (Lines{"DeleteUser ID-alice", "DeleteUser ID-bob"}));
    // The exception passes through the batch, so the wait box and the marker must be put back
    // while it unwinds.
    EXPECT_EQ(f.wait.Depth(), 0);
    EXPECT_EQ(f.session.refreshTag, 0);
}

TEST(UserActions, AddSendsTheName) {
    Fixture f;
    f.prompts.newUser = [](TCRVUserObject& user) { user.SetName("frank"); };
    f.session.options.AutoCreatePrivateDB = true;
    f.session.SetRoles(srUserAdmin);
    EXPECT_TRUE(f.actions.Add());
    // With automatic private databases on, the added database role must not change what is sent:
    // still one AddUser line per account.
    f.session.SetRoles(srUserAdmin | srDBAdmin);
    EXPECT_TRUE(f.actions.Add());
    EXPECT_EQ(f.script.Lines(), (Lines{"AddUser frank", "AddUser frank"}));
    // A single new account is no batch and goes out unmarked.
    EXPECT_EQ(f.script.sent()[0].batch, 0);
    EXPECT_NE(f.script.sent()[0].data.find("Name=\"frank\""), std::string::npos);
}

// The source carries a password, its hash, a passkey and a Sam name, so the checks for empty
// fields on the copy mean something. The full name and roles must come across.
TEST(UserActions, DuplicateCopiesNoCredentials) {
    Fixture f;
    TCRVUserObject& source = f.session.users.Add();
    source.SetID("ID-jsmith");
    source.SetName("jsmith");
    source.SetFullName("John Smith");
    // The name also stands in a DC part, so a replacement throughout the path would show up below.
    source.SetAdsPath("LDAP://dc1/CN=jsmith,OU=Staff,DC=jsmith,DC=corp");
    source.SetPassword("hunter2");
    source.SetPassHash(PassHashOf("hunter2"));
    source.SetFido2CredentialId("cred");
    source.SetFido2CredentialPk("pk");
    source.SetSam("jsmith");
    source.SetServerRoles(srDBAdmin);
    // Takes the next name in other letter case. Names compare without case, so jsmith2 is not free
    // and the copy becomes jsmith3.
    f.session.users.Add().SetName("JSmith2");

    // Only server administrators duplicate.
    f.session.SetRoles(srUserAdmin);
    EXPECT_FALSE(f.actions.Duplicate("ID-jsmith"));
    f.session.SetRoles(srServerAdmin);
    // The id is given in lower case on purpose: it must still find the account.
    ASSERT_TRUE(f.actions.Duplicate("id-jsmith"));
    ASSERT_EQ(f.script.Lines(), (Lines{"AddUser jsmith3"}));

    // The sent XML is loaded into a fresh object, so the checks see what the request carries and
    // not the object the action worked on.
    TCRVUserObject copy;
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(f.script.sent()[0].data.c_str()));
    copy.LoadFromXML(parsed.document_element());
    EXPECT_EQ(copy.Name(), "jsmith3");
    EXPECT_NE(copy.ID(), "ID-jsmith");
    // The length of a GUID's text: 32 digits and 4 hyphens.
    EXPECT_EQ(copy.ID().size(), 36U);
    EXPECT_EQ(copy.FullName(), "John Smith");
    EXPECT_EQ(copy.AdsPath(), "LDAP://dc1/CN=jsmith3,OU=Staff,DC=jsmith,DC=corp");
    EXPECT_EQ(copy.ServerRoles(), static_cast<std::uint32_t>(srDBAdmin));
    EXPECT_TRUE(copy.PassHash().empty());
    EXPECT_TRUE(copy.StoredPassword().empty());
    EXPECT_TRUE(copy.Fido2CredentialId().empty());
    EXPECT_TRUE(copy.Fido2CredentialPk().empty());
    EXPECT_TRUE(copy.Sam().empty());
    // Searches the raw text as well, which would show the plain password under any attribute, even
    // one LoadFromXML does not read.
    EXPECT_EQ(f.script.sent()[0].data.find("hunter2"), std::string::npos);
}

// Only a leading CN equal to the old name is renamed, whatever its letter case. Replacing "it"
// everywhere would turn DC=city into DC=cit2y. A path whose CN is another name, or that has no CN,
// comes back unchanged, and so does an empty one.
TEST(UserActions, RenamedAdsPathTouchesOnlyTheLeadingName) {
    const struct {
        const char* path;
        const char* expected;
    } rows[] = {
        {"LDAP://dc.city.org/CN=it,OU=IT,DC=city,DC=org",
         "LDAP://dc.city.org/CN=it2,OU=IT,DC=city,DC=org"},
        {"CN=IT,DC=corp", "CN=it2,DC=corp"},
        {"LDAP://dc/CN=other,DC=it", "LDAP://dc/CN=other,DC=it"},
        {"WinNT://CORP/it", "WinNT://CORP/it"},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(RenamedAdsPath(row.path, "it", "it2"), row.expected) << row.path;
    }
}

}  // namespace
}  // namespace cv::user_actions_test
