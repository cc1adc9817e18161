// The main window against the real server program: signed in as the
// built-in administrator, it walks every node of the navigation and signs
// out. With CV_SCREENSHOT_DIR set, every view is also saved as a picture.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <cstdlib>
#include <functional>

#include "common/model/policy_container.h"
#include "console/client/console_session.h"
#include "console/models/console_shell.h"
#include "console/widgets/base_list_view.h"
#include "console/widgets/main_window.h"
#include "console/widgets/session_views.h"
#include "service/service_program.h"

namespace cv::live_window_test {
namespace {

constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";

class RefuseUnknownCertificates final : public CertificatePrompt {
  public:
    bool ConfirmCertificate(const CertificateFacts&) override { return false; }
};

class LiveWindow : public ServiceProgram {};

TEST_F(LiveWindow, SignsInWalksEveryNodeAndSignsOut) {
    PrepareBase("InitialAdminPassword=" + std::string(kAdminPassword) + "\n");
    ASSERT_NO_FATAL_FAILURE(StartAndWait());

    ConsoleShell shell;
    ConsoleSession session;
    TPolicyContainer policy;
    MainWindow window(shell, session, policy, nullptr);
    window.resize(1100, 700);
    window.show();

    TrustSettings trust;
    trust.caFile = test::SharedCertificates().CACert();
    RefuseUnknownCertificates refuse;
    shell.signedInName = "admin";
    ASSERT_NO_THROW(window.Client().Connect("localhost", port_, trust, refuse));
    ASSERT_NO_THROW(window.Client().SignIn("admin", kAdminPassword));
    ASSERT_TRUE(session.loggedIn);
    EXPECT_EQ(window.LoginButton()->text(), "  Log Out  ");

    const char* folder = std::getenv("CV_SCREENSHOT_DIR");
    const bool pictures = folder != nullptr && *folder != '\0';
    if (pictures) {
        QDir().mkpath(QString::fromLocal8Bit(folder));
    }

    // Every node in tree order shows a view of its own.
    QTreeView* tree = window.NavigationTree();
    const QAbstractItemModel* model = tree->model();
    int visited = 0;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex index = model->index(r, 0, parent);
            tree->setCurrentIndex(index);
            ++visited;
            SCOPED_TRACE(index.data().toString().toStdString());
            ASSERT_TRUE(session.loggedIn);  // the connection stayed
            ASSERT_NE(window.ActiveView(), nullptr);
            EXPECT_TRUE(window.ActiveView()->isVisible());
            if (pictures) {
                QTest::qWait(100);
                const QString name = QStringLiteral("live_%1_%2.png")
                                         .arg(visited, 2, 10, QLatin1Char('0'))
                                         .arg(visited == 1 ? QStringLiteral("Dashboard")
                                                           : index.data().toString().remove(' '));
                EXPECT_TRUE(window.grab().save(QString::fromLocal8Bit(folder) + "/" + name));
            }
            walk(index);
        }
    };
    walk({});
    EXPECT_EQ(visited, 11);

    // The users view lists the administrator the server reported.
    window.OpenSection(nsUsers);
    auto* users = dynamic_cast<SessionListView*>(window.ActiveView());
    ASSERT_NE(users, nullptr);
    EXPECT_TRUE(users->Rows().FindShown(session.myId).has_value());

    window.Action(MainAction::acRefresh)->trigger();
    EXPECT_TRUE(session.loggedIn);

    window.Action(MainAction::acDisconnect)->trigger();
    EXPECT_FALSE(session.loggedIn);
    EXPECT_EQ(model->rowCount(model->index(0, 0, {})), 0);
    EXPECT_EQ(window.ActiveView(), window.View(ConsoleView::Dashboard));
}

}  // namespace
}  // namespace cv::live_window_test
