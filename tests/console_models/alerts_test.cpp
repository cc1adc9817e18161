// The notifications view and its actions over a scripted request seam: the
// rows and status line, when the actions are enabled, what add, properties
// and delete send, and when the mail settings reminder shows.

#include <gtest/gtest.h>

#include <functional>

#include "common/model/alerts.h"
#include "console/client/console_session.h"
#include "console/models/alerts/alert_actions.h"
#include "console/models/alerts/alerts_view_model.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/action_rules.h"
#include "tests/support/scripted_requests.h"

namespace cv::alerts_test {
namespace {

// Stands in for the dialogs that AlertActions opens. The two text lists keep what the user would
// have been shown, so a test can count and compare messages instead of watching a window.
class Prompts final : public AlertActionPrompts {
  public:
    // While this is unset, EditAlert returns false, which the actions take as Cancel. A test that
    // expects a save has to assign it and return true.
    std::function<bool(TCRVAlertObject&, bool)> edit;
    bool confirm = true;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
    bool EditAlert(TCRVAlertObject& alert, bool adding) override {
        return edit ? edit(alert, adding) : false;
    }
    bool ConfirmDelete() override { return confirm; }
    void Warn(std::string_view text) override { warnings.emplace_back(text); }
    void Inform(std::string_view text) override { notes.emplace_back(text); }
};

// Members are built in the order they are declared, and the later ones hold references to the
// earlier ones. The session must therefore come first and the actions last.
struct Fixture {
    ConsoleSession session;
    test::ScriptedRequests script{&session};
    test::ScriptedAlertRequests requests{script};
    test::RecordingWaitDialog wait{session};
    Prompts prompts;
    AlertActions actions{session, requests, wait, prompts};

    Fixture() {
        session.loggedIn = true;
        session.isAdmin = true;
        // With these three mail settings filled in, no reminder is due. A test that wants one
        // blanks a setting after building the fixture.
        session.options.SMTPServer = "mail.example.com";
        session.options.SenderEMail = "server@example.com";
        session.options.SMTPAccount = "server";
        // The names are numbers kept as text, picked so that the two orders differ: as text they
        // sort 10, 2, 9, as numbers 2, 9, 10.
        for (const auto& [id, name, type] :
             {std::tuple{"A1", "2", 7}, std::tuple{"A2", "10", 19}, std::tuple{"A3", "9", 29}}) {
            TCRVAlertObject& a = session.alerts.Add();
            a.SetID(id);
            a.SetName(name);
            a.SetAlertType(type);
            a.Recipients() = {"ops@example.com"};
        }
    }
};

TEST(AlertsView, RowsShowCaptionNotesAndJoinedRecipients) {
    // The cases fix the joining rules: a semicolon already at the end of a recipient is dropped
    // and not doubled, blanks around an address are trimmed, and an empty list gives an empty
    // text.
    const struct {
        std::vector<std::string> recipients;
        std::string text;
    } cases[] = {
        {{"a@example.com", "b@example.com"}, "a@example.com; b@example.com"},
        {{"a@example.com;"}, "a@example.com"},
        {{" a@example.com "}, "a@example.com"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AlertRecipientsText(c.recipients), c.text);
    }
    TCRVAlertObject alert;
    alert.SetName("4");
    alert.SetAlertType(29);
    alert.SetDescription("Watch the archive");
    alert.Recipients() = {"a@example.com", "b@example.com"};
    const ListRow row = AlertRow(alert);
    // The cell order is part of the contract, since sorting picks a cell by its column index. The
    // type reaches the row as its caption, not as the number 29.
    EXPECT_EQ(row.cells,
              (std::vector<std::string>{"4", "Bulk deletion of entries", "Watch the archive",
                                        "a@example.com; b@example.com"}));
    // A type without a caption gives an empty text, not a key or an error.
    EXPECT_EQ(AlertCaption(34), "");
    EXPECT_TRUE(AlertColumns()[0].rightAligned);
}

// Part of the captions are the server's alert names, under its keys; a lookup
// by the wrong key shows the key itself instead of a caption.
TEST(AlertsView, EveryTypeHasACaptionInEveryLanguage) {
    EXPECT_EQ(AlertCaption(24), "A folder has been modified.");
    for (const auto language : {TextLanguage::English, TextLanguage::German, TextLanguage::French,
                                TextLanguage::Spanish, TextLanguage::Dutch}) {
        SetConsoleLanguage(language);
        for (int type = 0; type < kAlertEventCount; ++type) {
            const std::string caption = AlertCaption(type);
            EXPECT_FALSE(caption.starts_with("alEvent") || caption.starts_with("str"))
                << static_cast<int>(language) << " " << type << " " << caption;
        }
    }
    // The language is not part of a session, so it outlives this test. Other tests compare English
    // captions and would fail if Dutch were left set.
    SetConsoleLanguage(TextLanguage::English);
}

TEST(AlertsView, SortsByNumberAndSearchesTheTypeCaption) {
    Fixture f;
    ListRows rows;
    rows.SetColumns(AlertColumns());
    rows.SetRows(AlertRows(f.session));
    // Column 0 is the number column and true asks for ascending order. Shown(i) below then reads
    // the rows in display order, not in the order they were added.
    rows.SetSort(0, true);
    std::vector<std::string> order;
    for (std::size_t i = 0; i < rows.ShownCount(); ++i) {
        order.push_back(rows.Shown(i).cells[0]);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"2", "9", "10"}));
    // Only the caption holds "bulk"; recipients are not searched.
    rows.SetFilter("bulk");
    // The match ignores case: "bulk" finds "Bulk deletion of entries", the caption of type 29,
    // which the fixture gives to A3 alone.
    ASSERT_EQ(rows.ShownCount(), 1u);
    EXPECT_EQ(rows.Shown(0).id, "A3");
    rows.SetFilter("ops@");
    EXPECT_EQ(rows.ShownCount(), 0u);
    // The arguments are rows shown, rows in total and whether a filter is on. The shown count
    // appears just with a filter, and a total of zero replaces the whole text.
    EXPECT_EQ(AlertsStatusText(1, 3, true), "Filtered notifications | 1 of 3 total");
    EXPECT_EQ(AlertsStatusText(3, 3, false), "All notifications | 3 total");
    EXPECT_EQ(AlertsStatusText(0, 0, false), "No notifications available");
}

// Adding needs an administrator on a server that is not a mirror, whatever is selected. Editing
// and deleting need a selected row as well, so the two share one expected column.
TEST(AlertsView, ActionsFollowRoleSelectionAndMirror) {
    const struct {
        const char* name;
        bool admin;
        int mirrorRole;
        std::size_t selected;
        bool add, edit;
    } cases[] = {
        {"admin, nothing selected", true, 0, 0, true, false},
        {"admin, one selected", true, 0, 1, true, true},
        {"account administrator", false, 0, 1, false, false},
        {"mirror", true, 2, 1, false, false},
    };
    for (const auto& c : cases) {
        ConsoleSession s;
        s.loggedIn = true;
        s.isAdmin = c.admin;
        // The non-administrator case gets the account role instead of no role, which proves that
        // managing accounts does not open the notification actions.
        s.isUserAdmin = !c.admin;
        s.serverInfo.mirrorRole = c.mirrorRole;
        const ActionSet set = ActionRules::Compute(s, ShownView{ConsoleView::Alerts, c.selected});
        EXPECT_EQ(set.enabled(MainAction::acAlertAdd), c.add) << c.name;
        EXPECT_EQ(set.enabled(MainAction::acAlertEdit), c.edit) << c.name;
        EXPECT_EQ(set.enabled(MainAction::acAlertDelete), c.edit) << c.name;
        // Elsewhere they are off.
        EXPECT_FALSE(ActionRules::Compute(s, ShownView{ConsoleView::Users, c.selected})
                         .enabled(MainAction::acAlertAdd));
    }
}

// A missing server or sender brings the reminder after both actions, but a missing account brings
// it after a change alone. For the second row, Add expects 0 notes and Edit expects 1.
TEST(AlertActions, MailReminderDependsOnAddOrChange) {
    const struct {
        const char* server;
        const char* sender;
        const char* account;
        bool afterAdd, afterEdit;
    } cases[] = {
        {"mail", "s@example.com", "acct", false, false},
        {"mail", "s@example.com", "", false, true},
        {"", "s@example.com", "acct", true, true},
        {"mail", "", "acct", true, true},
    };
    for (const auto& c : cases) {
        for (const bool adding : {true, false}) {
            // A fresh fixture for each pass starts the notes at zero, so the count below belongs
            // to a single action.
            Fixture f;
            f.session.options.SMTPServer = c.server;
            f.session.options.SenderEMail = c.sender;
            f.session.options.SMTPAccount = c.account;
            f.prompts.edit = [](TCRVAlertObject& alert, bool) {
                alert.Recipients() = {"x@example.com"};
                return true;
            };
            EXPECT_TRUE(adding ? f.actions.Add() : f.actions.Edit("A1"));
            EXPECT_EQ(f.prompts.notes.size(), (adding ? c.afterAdd : c.afterEdit) ? 1u : 0u)
                << c.server << "|" << c.sender << "|" << c.account << " adding " << adding;
        }
    }
}

TEST(AlertActions, AddSendsTheDefinitionAndARefusalShowsNoReminder) {
    Fixture f;
    // A reminder is due with the server blank. That gives the empty notes of the refused add
    // further down their meaning: the refusal held the reminder back, not complete settings.
    f.session.options.SMTPServer.clear();
    f.prompts.edit = [](TCRVAlertObject& alert, bool adding) {
        EXPECT_TRUE(adding);
        EXPECT_EQ(alert.Name(), "");
        alert.SetAlertType(7);
        alert.Recipients() = {"x@example.com"};
        return true;
    };
    ASSERT_TRUE(f.actions.Add());
    // Modify and delete lines carry the alert's ID after the blank. The add line has nothing
    // there, as the new alert has no ID to name.
    ASSERT_EQ(f.script.Lines(), std::vector<std::string>{"AddAlert "});
    const std::string& xml = f.script.sent()[0].data;
    EXPECT_NE(xml.find("AlertType=\"7\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("x@example.com"), std::string::npos) << xml;
    EXPECT_EQ(f.prompts.notes.size(), 1u);

    Fixture refused;
    refused.session.options.SMTPServer.clear();
    // The callback captures nothing, so it can be shared between fixtures without tying one to the
    // other.
    refused.prompts.edit = f.prompts.edit;
    refused.script.FailCall(1, "Access denied.");
    EXPECT_FALSE(refused.actions.Add());
    EXPECT_EQ(refused.prompts.warnings, std::vector<std::string>{"Access denied."});
    EXPECT_TRUE(refused.prompts.notes.empty());
    // Cancel sends nothing.
    Fixture cancelled;
    EXPECT_FALSE(cancelled.actions.Add());
    EXPECT_TRUE(cancelled.script.Lines().empty());
}

TEST(AlertActions, EditWorksOnACopyAndReloadsOnce) {
    Fixture f;
    f.prompts.edit = [](TCRVAlertObject& alert, bool adding) {
        EXPECT_FALSE(adding);
        alert.SetDescription("changed");
        return true;
    };
    // The lower case ID still finds A1, and the request below carries the ID as the list spells
    // it.
    EXPECT_TRUE(f.actions.Edit("a1"));
    // The server's copy is read again before the save, to compare.
    EXPECT_EQ(f.script.Lines(), (std::vector<std::string>{"Refresh 4", "ModifyAlert A1"}));

    // A refusal leaves the list as the server has it and reloads nothing.
    Fixture refused;
    refused.prompts.edit = f.prompts.edit;
    // Calls are counted from 1. The first is the refresh, so failing the second hits the save
    // itself.
    refused.script.FailCall(2, "The server refused.");
    EXPECT_FALSE(refused.actions.Edit("A1"));
    // The fixture sets no description, so an empty one here shows that "changed" went into the
    // editor's copy and was dropped with it.
    EXPECT_EQ(refused.session.alerts.FindByID("A1")->Description(), "");
    EXPECT_EQ(refused.script.Lines(), (std::vector<std::string>{"Refresh 4", "ModifyAlert A1"}));
}

TEST(AlertActions, DeleteSendsOneRequestPerAlert) {
    Fixture f;
    // The last ID is not in the session's list. It sends no request and is left out of the total,
    // so three deletions still make a complete outcome.
    const std::vector<std::string> ids = {"A1", "A2", "A3", "gone"};
    const BatchOutcome outcome = f.actions.Delete(ids);
    EXPECT_TRUE(outcome.Complete());
    EXPECT_EQ(f.script.Lines(),
              (std::vector<std::string>{"DeleteAlert A1", "DeleteAlert A2", "DeleteAlert A3"}));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.script.sent()[i].batch, 1) << i;
    }
    // Each request above went out with batch 1, and the session's tag must be back at 0 once the
    // run ends.
    EXPECT_EQ(f.session.refreshTag, 0);

    // A refusal is noted and the rest still goes; the summary names it.
    Fixture refused;
    // The second request is for A2, whose name is "10". The summary below uses that name and not
    // the ID, and its total is 3 although four IDs were passed.
    refused.script.FailCall(2, "Not found.");
    const BatchOutcome partial = refused.actions.Delete(ids);
    EXPECT_EQ(partial.done, 2u);
    ASSERT_EQ(refused.prompts.warnings.size(), 1u);
    EXPECT_EQ(refused.prompts.warnings[0], "2 of 3 done.\nNot done:\n10: Not found.");
    // A refused request is still listed by the script, so three lines prove that A3 was tried
    // after A2 failed.
    EXPECT_EQ(refused.script.Lines().size(), 3u);

    // No after Cancel of the question; a lost connection goes up, the
    // marker cleared.
    Fixture no;
    no.prompts.confirm = false;
    // Declining the question leaves the total at 0 instead of 4: the IDs are not counted as
    // failed.
    EXPECT_EQ(no.actions.Delete(ids).total, 0u);
    EXPECT_TRUE(no.script.Lines().empty());
    Fixture dropped;
    dropped.script.DropAt(1);
    // A dropped connection is not collected like a refusal but thrown to the caller, so the wait
    // dialog has to be closed and the tag reset while the exception passes through.
    EXPECT_THROW(dropped.actions.Delete(ids), EAbort);
    EXPECT_EQ(dropped.session.refreshTag, 0);
    EXPECT_EQ(dropped.wait.Depth(), 0);
}

}  // namespace
}  // namespace cv::alerts_test
