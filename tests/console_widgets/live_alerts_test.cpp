// The notifications view and its dialog against the real server program: an
// alert made in the dialog fires when a user is added and its mail reaches a
// local SMTP sink; a second alert limited to a database through the
// database picker is changed and both are deleted. With CV_SCREENSHOT_DIR
// set, the dialog and the view are kept as pictures.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "common/model/request_documents.h"
#include "common/model/server_settings_storage.h"
#include "console/client/account_requests.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"
#include "console/client/console_session.h"
#include "console/client/database_requests.h"
#include "console/client/reply_loaders.h"
#include "console/models/shell/action_rules.h"
#include "console/widgets/alerts/alert_dialogs.h"
#include "console/widgets/alerts/entry_pickers.h"
#include "console/widgets/common/property_grid.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/shell/session_views.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/live_console.h"
#include "service/service_program.h"
#include "support/smtp_sink.h"

namespace cv::live_alerts_test {
namespace {

using test::KeepPicture;
using test::WhenShown;

using test::kAdminPassword;

class LiveAlerts : public test::LiveConsole {
  protected:
    // The server's mail goes to the sink; the account for it is left empty,
    // so a changed alert brings the reminder and a new one does not.
    void StartWithMail() {
        PrepareBase("InitialAdminPassword=" + std::string(kAdminPassword) + "\n");
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        storage.SMTPSettings().SetSMTPServer("127.0.0.1");
        storage.SMTPSettings().SetSMTPPort(sink_.Port());
        storage.SMTPSettings().SetSenderEMail("server@corp.example");
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        ASSERT_NO_FATAL_FAILURE(StartAndWait());
    }

    test::SmtpSink sink_;
};

void AddRecipient(AlertPropsDialog* dialog, const char* address) {
    dialog->RecipientBox()->setEditText(address);
    ASSERT_TRUE(dialog->AddButton()->isEnabled()) << address;
    dialog->AddButton()->click();
}

TEST_F(LiveAlerts, AnAlertMadeInTheDialogMailsOnTheServersEvent) {
    ASSERT_NO_FATAL_FAILURE(StartWithMail());
    test::ConsoleWindow console;
    ASSERT_NO_THROW(console.SignIn(port_));
    MainWindow& window = console.window;
    ConsoleSession& session = console.session;
    ASSERT_NO_THROW(ConsoleRequests(window.Client()).CreateDatabase("Team.crvx", ""));
    ASSERT_NO_THROW(window.Client().GetAllInfo());
    ASSERT_EQ(session.databases.Count(), 1u);
    window.OpenSection(nsAlerts);
    auto* view = dynamic_cast<SessionListView*>(window.ActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Status().toStdString(), "No notifications available");

    // A new user: mailed to two recipients.
    bool reminded = false;
    WhenShown<AlertPropsDialog>([](AlertPropsDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle().toStdString(), "New notification");
        EXPECT_FALSE(dialog->OkButton()->isEnabled());
        dialog->EventBox()->setCurrentIndex(7);
        AddRecipient(dialog, "ops@corp.example");
        AddRecipient(dialog, "audit@corp.example");
        EXPECT_TRUE(dialog->OkButton()->isEnabled());
        KeepPicture(dialog, "alerts_1_new_notification.png");
        dialog->accept();
    });
    window.Action(MainAction::acAlertAdd)->trigger();
    ASSERT_EQ(session.alerts.Count(), 1u);
    const std::string firstId = session.alerts[0].ID();
    EXPECT_EQ(session.alerts[0].Name(), "1");
    EXPECT_EQ(view->Rows().Shown(0).cells[3], "ops@corp.example; audit@corp.example");

    TCRVUserObject user;
    user.SetName("dave");
    user.SetAuthMode(amPassword);
    ASSERT_NO_THROW(ConsoleRequests(window.Client())
                        .AddUser("dave", UserRequestDocument(user, UserSecrets::Sent)));
    const auto messages = sink_.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    const std::string to = messages[0].dump();
    EXPECT_NE(to.find("ops@corp.example"), std::string::npos) << to;
    EXPECT_NE(to.find("audit@corp.example"), std::string::npos) << to;
    EXPECT_NE(to.find("dave"), std::string::npos) << to;

    // A bulk deletion alert limited to one database, chosen in the picker;
    // the parameter is edited in place and held to its bounds.
    WhenShown<AlertPropsDialog>([](AlertPropsDialog* dialog) {
        dialog->EventBox()->setCurrentIndex(29);
        AddRecipient(dialog, "ops@corp.example");
        dialog->Pages()->setCurrentIndex(1);
        dialog->SelectedDatabasesRadio()->click();
        WhenShown<SelectDatabaseDialog>([](SelectDatabaseDialog* picker) {
            ASSERT_EQ(picker->Tree()->topLevelItemCount(), 1);
            picker->Tree()->topLevelItem(0)->setSelected(true);
            KeepPicture(picker, "alerts_2_select_database.png");
            picker->OkButton()->click();
        });
        dialog->findChild<QPushButton*>("acAddDatabase")->click();
        ASSERT_TRUE(dialog->Params()->EditRow(0));
        auto* editor = dialog->Params()->findChild<QSpinBox*>();
        ASSERT_NE(editor, nullptr);
        editor->findChild<QLineEdit*>()->selectAll();
        QTest::keyClicks(editor->findChild<QLineEdit*>(), "5000");
        QTest::keyClick(editor->findChild<QLineEdit*>(), Qt::Key_Return);
        EXPECT_EQ(PropertyText(dialog->Logic().Params()[0], 1), "1000");
        KeepPicture(dialog, "alerts_3_properties_advanced.png");
        dialog->accept();
    });
    window.Action(MainAction::acAlertAdd)->trigger();
    ASSERT_EQ(session.alerts.Count(), 2u);
    const auto second = session.alerts.FindByName("2");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->AlertType(), 29);
    EXPECT_EQ(second->Params(), "1000");
    EXPECT_TRUE(second->UseSelFiles());
    ASSERT_EQ(second->SelectedFiles().size(), 1u);
    EXPECT_EQ(second->SelectedFiles()[0], session.databases[0].ID());

    // A change to event 4 drops the database limit the event cannot show;
    // the account is not set, so the reminder follows.
    test::SelectShown(*view, second->ID());
    WhenShown<AlertPropsDialog>([&reminded](AlertPropsDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle().toStdString(), "Notification properties");
        dialog->EventBox()->setCurrentIndex(4);
        EXPECT_FALSE(dialog->NoSettingsLabel()->isHidden());
        WhenShown<QMessageBox>([&reminded](QMessageBox* box) {
            reminded = box->text().contains("SMTP settings");
            box->accept();
        });
        dialog->accept();
    });
    window.Action(MainAction::acAlertEdit)->trigger();
    EXPECT_TRUE(reminded);
    const auto changed = session.alerts.FindByName("2");
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->AlertType(), 4);
    EXPECT_FALSE(changed->UseSelFiles());
    EXPECT_TRUE(changed->SelectedFiles().empty());
    EXPECT_EQ(view->Status().toStdString(), "All notifications | 2 total");
    KeepPicture(&window, "alerts_4_view.png");

    // Both go after Yes, with one reload.
    view->GetListTree()->selectAll();
    WhenShown<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    window.Action(MainAction::acAlertDelete)->trigger();
    ASSERT_TRUE(session.loggedIn);
    EXPECT_EQ(session.alerts.Count(), 0u);
    EXPECT_EQ(view->Status().toStdString(), "No notifications available");
}

}  // namespace
}  // namespace cv::live_alerts_test
