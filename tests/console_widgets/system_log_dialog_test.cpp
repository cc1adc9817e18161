// The System log action's window: for a server on this machine the journal
// is really read (journalctl must be installed) and shown read-only; for a
// server elsewhere the window says where its log is and how to read it.

#include "console/widgets/log/system_log_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>

#include "console/models/common/console_texts.h"
#include "console/models/shell/action_rules.h"
#include "console/widgets/common/qt_texts.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/live_console.h"

namespace cv::system_log_dialog_test {
namespace {

TEST(SystemLogDialog, ReadsThisMachinesJournalOrSaysWhereTheLogIs) {
    SetConsoleLanguage(TextLanguage::English);
    {
        const SystemLogDialog local(LocateSystemLog("localhost:4430"));
        EXPECT_TRUE(local.Text()->isReadOnly());
        EXPECT_TRUE(local.Header()->text().contains("\"Corvane-Server-18\""));
        const QString text = local.Text()->toPlainText();
        // This machine's journal may hold entries or none; a reader that
        // could not run or failed says so and fails the test.
        EXPECT_FALSE(text.startsWith(Tr("SysLogFailed").section('%', 0, 0))) << text.toStdString();
        EXPECT_FALSE(text.isEmpty());
    }
    const SystemLogDialog remote(LocateSystemLog("vault2.corp.test:4430"));
    EXPECT_TRUE(remote.Text()->isReadOnly());
    EXPECT_EQ(remote.Header()->text(),
              "The server runs on vault2.corp.test. Its event log is the system journal of that "
              "computer, under the identifier \"Corvane-Server-18\". To read it there, enter:");
    EXPECT_EQ(remote.Text()->toPlainText(),
              "journalctl --no-pager --quiet --output=short-iso --lines=1000 "
              "--identifier=Corvane-Server-18");
}

// The action of a console signed in to a server on this machine opens the
// journal of that server, not the instructions for a remote one.
class LiveSystemLog : public test::LiveConsole {};

TEST_F(LiveSystemLog, TheActionShowsTheJournalOfTheServerOnThisMachine) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    test::ConsoleWindow console;
    console.SignIn(port_);
    bool seen = false;
    test::OnNextModal<SystemLogDialog>([&](SystemLogDialog* dialog) {
        seen = true;
        const QString header = dialog->Header()->text();
        const QString text = dialog->Text()->toPlainText();
        EXPECT_TRUE(header.contains("\"Corvane-Server-18\"")) << header.toStdString();
        EXPECT_TRUE(header.startsWith(Tr("SysLogLocal").section('%', 0, 0)))
            << header.toStdString();
        EXPECT_FALSE(text.startsWith("journalctl ")) << text.toStdString();
        EXPECT_FALSE(text.startsWith(Tr("SysLogFailed").section('%', 0, 0))) << text.toStdString();
        dialog->reject();
    });
    console.window.Action(MainAction::acSystemLog)->trigger();
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace cv::system_log_dialog_test
