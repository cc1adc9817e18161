// The users view against the real server program: the administrator adds a
// user through the properties dialog, edits it, sees it signed in from a
// second console, disconnects it and deletes it. With CV_SCREENSHOT_DIR set,
// the users view and the properties dialog are saved as pictures.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <functional>

#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/dashboard_model.h"
#include "console/models/users/users_view_model.h"
#include "console/widgets/common/password_edit.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/shell/session_views.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/live_console.h"
#include "service/service_program.h"

namespace cv::live_users_test {
namespace {

using test::NoIdle;
using test::QuietSink;

using test::kAdminPassword;
constexpr std::string_view kUserPassword = "Live-Tester-Pass-42";

using test::OnNextModal;

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

class LiveUsers : public test::LiveConsole {};

TEST_F(LiveUsers, AddEditSignInDisconnectDelete) {
    ASSERT_NO_FATAL_FAILURE(StartServer());

    test::ConsoleWindow console(1280, 720);
    ASSERT_NO_THROW(console.SignIn(port_));
    ConsoleSession& session = console.session;
    MainWindow& window = console.window;
    // The dashboard's warning that the administrator still has its initial
    // password opens the administrator's properties.
    auto* dashboard = dynamic_cast<DashboardView*>(window.View(ConsoleView::Dashboard));
    ASSERT_NE(dashboard, nullptr);
    const auto warnings =
        dashboard->StatusTree()->findItems(Q(EnglishText("IDS_405")), Qt::MatchRecursive);
    ASSERT_EQ(warnings.size(), 1);
    QString caption;
    OnNextModal<UserPropsDialog>([&](UserPropsDialog* dialog) {
        caption = dialog->windowTitle();
        dialog->reject();
    });
    Q_EMIT dashboard->StatusTree()->itemClicked(warnings.front(), 0);
    EXPECT_EQ(caption, "Properties of admin");

    window.OpenSection(nsUsers);
    auto* view = dynamic_cast<SessionListView*>(window.ActiveView());
    ASSERT_NE(view, nullptr);

    const auto select = [&](std::string_view name) {
        const auto user = session.users.FindByName(name);
        ASSERT_NE(user, nullptr) << name;
        test::SelectShown(*view, user->ID());
    };

    // Add: a console user that may read the log, with its own password.
    OnNextModal<UserPropsDialog>([](UserPropsDialog* dialog) {
        QTest::keyClicks(dialog->Edit(UserPropsLogic::Field::Login), "livetester");
        QTest::keyClicks(dialog->Password(), Q(kUserPassword));
        dialog->findChild<QCheckBox*>("chkRoleLogReader")->click();
        dialog->OkButton()->click();
    });
    window.Action(MainAction::acUserAdd)->trigger();
    ASSERT_NE(session.users.FindByName("livetester"), nullptr);
    EXPECT_EQ(session.users.FindByName("livetester")->ServerRoles(),
              static_cast<std::uint32_t>(srLogReader));
    // The list the server sends carries no secret.
    EXPECT_TRUE(session.users.FindByName("livetester")->PassHash().empty());

    // Edit: the full name and the department.
    ASSERT_NO_FATAL_FAILURE(select("livetester"));
    OnNextModal<UserPropsDialog>([&](UserPropsDialog* dialog) {
        QTest::keyClicks(dialog->Edit(UserPropsLogic::Field::FullName), "Live Tester");
        QTest::keyClicks(dialog->Edit(UserPropsLogic::Field::Department), "Quality");
        test::SavePicture(*dialog, "users_properties_dialog.png");
        dialog->OkButton()->click();
    });
    window.Action(MainAction::acUserEdit)->trigger();
    ASSERT_NE(session.users.FindByName("livetester"), nullptr);
    EXPECT_EQ(session.users.FindByName("livetester")->FullName(), "Live Tester");
    EXPECT_EQ(session.users.FindByName("livetester")->Department(), "Quality");

    // Signed in from a second console, the user shows as connected.
    ConsoleSession otherSession;
    QuietSink sink;
    NoIdle idle;
    Clock clock;
    ConsoleClient other(otherSession, sink, idle, clock);
    ASSERT_NO_THROW(test::SignInTo(other, port_, "livetester", kUserPassword));
    ASSERT_TRUE(otherSession.loggedIn);
    window.Action(MainAction::acRefresh)->trigger();
    ASSERT_NO_FATAL_FAILURE(select("livetester"));
    EXPECT_TRUE(session.users.FindByName("livetester")->Connected());
    test::SavePicture(window, "users_view.png");

    // Disconnect ends the second console's connection.
    window.Action(MainAction::acUserDisconnect)->trigger();
    EXPECT_TRUE(test::Eventually([&] { return !other.CheckConnection(); }));
    EXPECT_FALSE(session.users.FindByName("livetester")->Connected());

    // Delete, after the question.
    ASSERT_NO_FATAL_FAILURE(select("livetester"));
    OnNextModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    window.Action(MainAction::acUserDelete)->trigger();
    EXPECT_EQ(session.users.FindByName("livetester"), nullptr);
    EXPECT_NE(session.users.FindByName("admin"), nullptr);
    EXPECT_TRUE(session.loggedIn);
}

}  // namespace
}  // namespace cv::live_users_test
