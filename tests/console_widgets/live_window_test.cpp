// The main window against the real server program: signed in as the
// built-in administrator, it walks every node of the navigation and signs
// out. With CV_SCREENSHOT_DIR set, every view is also saved as a picture.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "common/model/policy_container.h"
#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/dashboard_model.h"
#include "console/models/shell/program_options.h"
#include "console/models/shell/sign_in_flow.h"
#include "console/widgets/common/base_list_view.h"
#include "console/widgets/common/password_edit.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/shell/session_views.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/live_console.h"
#include "platform/machine_settings.h"
#include "service/service_program.h"
#include "support/temp_folder.h"

namespace cv::live_window_test {
namespace {

using test::NoIdle;
using test::QuietSink;

using test::kAdminPassword;

class LiveWindow : public test::LiveConsole {};

TEST_F(LiveWindow, SignsInWalksEveryNodeAndSignsOut) {
    ASSERT_NO_FATAL_FAILURE(StartServer());

    test::ConsoleWindow console(1100, 700);
    ASSERT_NO_THROW(console.SignIn(port_));
    ConsoleSession& session = console.session;
    MainWindow& window = console.window;
    ASSERT_TRUE(session.loggedIn);
    EXPECT_EQ(window.LoginButton()->text(), "  &Log Out  ");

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
                test::LayOut();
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

// Runs the action, answering each question it asks with the button;
// returns how many it asked.
int AnsweredWith(QMessageBox::StandardButton button, QAction* action) {
    return test::ModalsWithin<QMessageBox>([action] { action->trigger(); },
                                           [button](QMessageBox* box) {
                                               ASSERT_NE(box->button(button), nullptr);
                                               box->button(button)->click();
                                           });
}

// What the status tree shows, as "caption|value" per row, groups as "#caption".
std::vector<std::string> TreeRows(QTreeWidget* tree) {
    std::vector<std::string> rows;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = tree->topLevelItem(g);
        rows.push_back("#" + group->text(0).toStdString());
        for (int r = 0; r < group->childCount(); ++r) {
            rows.push_back(group->child(r)->text(0).toStdString() + "|" +
                           group->child(r)->text(1).toStdString());
        }
    }
    return rows;
}

TEST_F(LiveWindow, DashboardSignsInControlsTheServerAndReturnsAfterRestart) {
    ASSERT_NO_FATAL_FAILURE(StartServer());

    ConsoleShell shell;
    ConsoleSession session;
    TPolicyContainer policy;
    // A console that has never signed in before.
    const test::TempFolder settings("cv_live_card");
    const MachineSettingsStore registry(settings / "user.ini");
    MainWindow window(shell, session, policy, &registry);
    window.resize(1100, 700);
    window.show();
    window.Action(MainAction::acConnect)->trigger();
    auto* dashboard = dynamic_cast<DashboardView*>(window.View(ConsoleView::Dashboard));
    ASSERT_NE(dashboard, nullptr);
    EXPECT_EQ(dashboard->Card(), 0);

    const char* folder = std::getenv("CV_SCREENSHOT_DIR");
    const bool pictures = folder != nullptr && *folder != '\0';
    const auto picture = [&](const char* name) {
        if (pictures) {
            QDir().mkpath(QString::fromLocal8Bit(folder));
            test::LayOut();
            EXPECT_TRUE(window.grab().save(QString::fromLocal8Bit(folder) + "/" + name));
        }
    };

    // The sign-in card: standard mode, the password typed into the card.
    window.SignIn().Trust().caFile = test::SharedCertificates().CACert();
    const auto signInThroughCard = [&] {
        dashboard->AuthModeBox()->setCurrentIndex(1);
        dashboard->ServerEdit()->setText("localhost");
        dashboard->PortEdit()->setText(QString::number(port_));
        dashboard->LoginEdit()->setText("admin");
        dashboard->PasswordField()->setText(QString::fromUtf8(
            kAdminPassword.data(), static_cast<qsizetype>(kAdminPassword.size())));
        dashboard->findChild<QPushButton*>("btnLogin")->click();
    };
    // The server keeps one console session per account and address: a
    // second console signing in as the same administrator ends the first,
    // which then finds its connection closed and shows the card again.
    const auto waitForCard = [&] {
        EXPECT_TRUE(test::Eventually([&] { return !session.loggedIn; }));
        EXPECT_EQ(dashboard->Card(), 0);
    };
    const auto pausedAsSecondConsoleSees = [&] {
        ConsoleSession watcherSession;
        QuietSink sink;
        NoIdle idle;
        Clock clock;
        ConsoleClient watcher(watcherSession, sink, idle, clock);
        test::SignInTo(watcher, port_);
        EXPECT_TRUE(watcherSession.loggedIn);
        const bool paused = watcherSession.paused;
        watcher.Disconnect();
        return paused;
    };
    dashboard->AuthModeBox()->setCurrentIndex(1);
    dashboard->ServerEdit()->setText("localhost");
    dashboard->PortEdit()->setText(QString::number(port_));
    dashboard->LoginEdit()->setText("admin");
    dashboard->PasswordField()->setText(
        QString::fromUtf8(kAdminPassword.data(), static_cast<qsizetype>(kAdminPassword.size())));
    picture("dashboard_sign_in.png");
    EXPECT_EQ(dashboard->Status().toStdString(), ConsoleText("IDS_16"));
    dashboard->findChild<QPushButton*>("btnLogin")->click();
    ASSERT_TRUE(session.loggedIn);
    EXPECT_TRUE(dashboard->PasswordField()->text().isEmpty());
    EXPECT_EQ(dashboard->Card(), 1);
    // The card's values are kept for the next start, never the password.
    EXPECT_EQ(registry.Read(kLoginKey, "server"), "localhost");
    EXPECT_EQ(registry.Read(kLoginKey, "portnumber"), std::to_string(port_));
    EXPECT_EQ(registry.Read(kLoginKey, "login"), "admin");
    EXPECT_EQ(registry.Read(kLoginKey, "authmode"), "1");
    EXPECT_EQ(test::ReadTextFile(settings / "user.ini").find(kAdminPassword), std::string::npos);

    // The rows are the server's status, its warnings first (the initial
    // administrator password is still the configured one).
    ASSERT_FALSE(session.serverInfo.warnings.empty());
    std::vector<std::string> expected;
    for (const StatusGroup& group : DashboardStatus(session, "")) {
        expected.push_back("#" + group.caption);
        for (const StatusRow& row : group.rows) {
            expected.push_back(row.caption + "|" + row.value);
        }
    }
    const std::vector<std::string> shown = TreeRows(dashboard->StatusTree());
    EXPECT_EQ(shown, expected);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.front(), "#Warnings");
    EXPECT_NE(std::find(shown.begin(), shown.end(),
                        "Server port for the console:|" + std::to_string(port_)),
              shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Status:|Server is running"), shown.end());
    picture("dashboard_status.png");

    // Pause and continue, each seen by a second console.
    window.Action(MainAction::acServerStop)->trigger();
    EXPECT_TRUE(session.paused);
    EXPECT_FALSE(window.Action(MainAction::acServerStop)->isEnabled());
    EXPECT_TRUE(window.Action(MainAction::acServerContinue)->isEnabled());
    const auto status = TreeRows(dashboard->StatusTree());
    EXPECT_NE(std::find(status.begin(), status.end(), "Status:|Server is paused"), status.end());
    picture("dashboard_paused.png");
    bool paused = false;
    ASSERT_NO_THROW(paused = pausedAsSecondConsoleSees());
    EXPECT_TRUE(paused);
    waitForCard();

    signInThroughCard();
    ASSERT_TRUE(session.loggedIn);
    EXPECT_TRUE(session.paused);
    window.Action(MainAction::acServerContinue)->trigger();
    EXPECT_FALSE(session.paused);
    ASSERT_NO_THROW(paused = pausedAsSecondConsoleSees());
    EXPECT_FALSE(paused);
    waitForCard();

    signInThroughCard();
    ASSERT_TRUE(session.loggedIn);
    EXPECT_FALSE(session.paused);

    // "No" to the restart question sends nothing.
    EXPECT_EQ(AnsweredWith(QMessageBox::No, window.Action(MainAction::acServerRestart)), 1);
    // The server still answers on the connection.
    ASSERT_TRUE(window.Action(MainAction::acServerRefresh)->isEnabled());
    window.Action(MainAction::acServerRefresh)->trigger();
    EXPECT_TRUE(window.Client().CheckConnection());
    EXPECT_TRUE(session.loggedIn);

    // A restart closes the connection; the connection check brings back
    // the sign-in card.
    EXPECT_EQ(AnsweredWith(QMessageBox::Yes, window.Action(MainAction::acServerRestart)), 1);
    waitForCard();
    EXPECT_EQ(window.ActiveView(), dashboard);
    picture("dashboard_after_restart.png");
}

// A console whose stored language is another starts in it: the window's
// captions, the side panel and the status come from that language's texts,
// and the server-name row stays English as in every language. With
// CV_SCREENSHOT_DIR set, the dashboard and the users view of each language
// are saved, to be looked at for cut-off labels.
TEST_F(LiveWindow, StartsInTheStoredLanguage) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const char* folder = std::getenv("CV_SCREENSHOT_DIR");
    const bool pictures = folder != nullptr && *folder != '\0';
    if (pictures) {
        QDir().mkpath(QString::fromLocal8Bit(folder));
    }
    struct Language {
        int number;
        const char* code;
        const char* logOut;
        const char* users;
        const char* status;
        const char* serverName;
    };
    const Language languages[] = {
        {1, "en", "Log Out", "Users", "Status:", "Server name:"},
        {2, "de", "Abmelden", "Benutzer", "Status:", "Servername:"},
        {3, "fr",
         "Se d\xC3\xA9"
         "connecter",
         "Utilisateurs", "\xC3\x89tat :", "Nom du serveur :"},
        {4, "es", "Cerrar sesi\xC3\xB3n", "Usuarios", "Estado:", "Nombre del servidor:"},
        {5, "nl", "Afmelden", "Gebruikers", "Status:", "Servernaam:"},
    };
    for (const Language& language : languages) {
        SCOPED_TRACE(language.code);
        const test::TempFolder settings("cv_live_language");
        const MachineSettingsStore registry(settings / "user.ini");
        ProgramOptions options;
        options.language = language.number;
        SaveProgramOptions(registry, options);

        ConsoleShell shell;
        ConsoleSession session;
        TPolicyContainer policy;
        MainWindow window(shell, session, policy, &registry);
        window.resize(1100, 700);
        window.show();
        EXPECT_EQ(GetConsoleLanguage(), static_cast<TextLanguage>(language.number));

        shell.signedInName = "admin";
        ASSERT_NO_THROW(test::SignInTo(window.Client(), port_));
        ASSERT_TRUE(session.loggedIn);
        EXPECT_EQ(window.LoginButton()->text(),
                  QStringLiteral("  &") + QString::fromUtf8(language.logOut) + "  ");

        auto* dashboard = dynamic_cast<DashboardView*>(window.View(ConsoleView::Dashboard));
        ASSERT_NE(dashboard, nullptr);
        const auto rows = TreeRows(dashboard->StatusTree());
        const auto starts = [&](const std::string& start) {
            return std::any_of(rows.begin(), rows.end(),
                               [&](const std::string& row) { return row.starts_with(start); });
        };
        EXPECT_TRUE(starts(std::string(language.status) + "|"));
        EXPECT_TRUE(starts(std::string(language.serverName) + "|"));
        if (pictures) {
            test::LayOut();
            EXPECT_TRUE(window.grab().save(
                QString::fromLocal8Bit(folder) +
                QStringLiteral("/language_%1_dashboard.png").arg(QLatin1String(language.code))));
        }

        window.OpenSection(nsUsers);
        const QModelIndex current = window.NavigationTree()->currentIndex();
        EXPECT_EQ(current.data().toString(), QString::fromUtf8(language.users));
        // The count line under the title is shown whole: the header has the room.
        test::LayOut();
        int statusLines = 0;
        for (const QLabel* label : window.ActiveView()->findChildren<QLabel*>()) {
            if (label->toolTip().contains(QLatin1String(" | "))) {
                ++statusLines;
                EXPECT_EQ(label->text().toStdString(), label->toolTip().toStdString());
            }
        }
        EXPECT_EQ(statusLines, 1);
        if (pictures) {
            test::LayOut();
            EXPECT_TRUE(window.grab().save(
                QString::fromLocal8Bit(folder) +
                QStringLiteral("/language_%1_users.png").arg(QLatin1String(language.code))));
        }
        window.Action(MainAction::acDisconnect)->trigger();
        EXPECT_FALSE(session.loggedIn);
    }
    SetConsoleLanguage(TextLanguage::English);
    LoadStrings();
}

}  // namespace
}  // namespace cv::live_window_test
