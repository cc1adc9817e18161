// On a small screen (1024 by 600 under its own virtual display) every window
// opens within the screen's free room, and in each of the five languages the
// windows with the longest captions cut none off and the widest ones keep
// their buttons on the screen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/model/alerts.h"
#include "common/model/policies.h"
#include "common/model/policy_container.h"
#include "common/wire/database_tree.h"
#include "console/client/console_session.h"
#include "console/models/databases/assign_database.h"
#include "console/models/policies/client_policy_form.h"
#include "console/models/policies/server_policy_form.h"
#include "console/models/shell/console_shell.h"
#include "console/models/users/user_props.h"
#include "console/widgets/alerts/alert_dialogs.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/text_fit.h"
#include "console/widgets/databases/assign_database_dialog.h"
#include "console/widgets/groups/group_dialogs.h"
#include "console/widgets/imports/ad_import_wizard.h"
#include "console/widgets/options/server_options_dialog.h"
#include "console/widgets/permissions/permission_dialogs.h"
#include "console/widgets/policies/policy_dialogs.h"
#include "console/widgets/reports/report_dialog.h"
#include "console/widgets/shell/about_dialog.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/cut_captions.h"
#include "platform/machine_settings.h"
#include "support/ad_world.h"
#include "support/fake_ad_directories.h"
#include "support/scripted_requests.h"
#include "support/temp_folder.h"

namespace cv::small_screen_test {
namespace {

// Leaves the console in English for the tests after this one.
struct EnglishAfterwards {
    ~EnglishAfterwards() { ApplyConsoleLanguage(TextLanguage::English); }
};

// What the windows of the tests are made of: Ann's permission on Sales, a
// group, a notification, both policies.
struct World {
    test::AnnOnSales sales;
    ConsoleSession& session = sales.session;
    TCRVGroupObject group;
    TCRVAlertObject alert;
    TCRVPolicyObject policy;
    ServerPolicyForm serverForm{policy};
    TPolicyContainer container;
    ClientPolicyDialogLogic clientLogic{container};
    AssignDatabaseLogic assignLogic{session, {{"U1", "ann", false, true}}};
    UserPropsLogic userLogic{session, {session.users.FindByID("ANN")}, false};
    const EntryTree tree;

    World() {
        session.loggedIn = true;
        group.SetID("G1");
        group.SetName("Sales");
    }
};

// The window, shown with what it opened at, within the screen's free room.
void ExpectWithinScreen(QWidget& window) {
    window.show();
    ASSERT_TRUE(test::Exposed(&window));
    const QRect room = window.screen()->availableGeometry();
    EXPECT_TRUE(room.contains(window.frameGeometry()))
        << window.objectName().toStdString() << " at " << window.frameGeometry().height()
        << " px tall, " << window.frameGeometry().bottom() << " px down, on a screen of "
        << room.height();
}

TEST(SmallScreen, EveryWindowOpensWithinTheScreen) {
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    ASSERT_LE(QGuiApplication::primaryScreen()->availableGeometry().height(), 600)
        << "runs on a 1024x600 display";
    World w;
    const struct {
        const char* window;
        std::function<std::unique_ptr<QWidget>()> make;
    } cases[] = {
        {"server policies",
         [&] { return std::make_unique<ServerPoliciesDialog>(w.serverForm, false); }},
        {"client security policies",
         [&] { return std::make_unique<ClientPolicyDialog>(w.clientLogic); }},
        {"permission editor",
         [&] {
             return std::make_unique<PermissionEditorDialog>(w.session, w.sales.database,
                                                             w.sales.permission, false, &w.tree);
         }},
        {"user properties",
         [&] { return std::make_unique<UserPropsDialog>(w.session, w.userLogic); }},
        {"group properties",
         [&] { return std::make_unique<GroupPropsDialog>(w.session, w.group, false); }},
        {"notification",
         [&] {
             return std::make_unique<AlertPropsDialog>(w.session, w.alert, true,
                                                       std::vector<std::string>{}, nullptr);
         }},
        {"assign database", [&] { return std::make_unique<AssignDatabaseDialog>(w.assignLogic); }},
        {"report", [&] { return std::make_unique<ReportDialog>(w.session, ReportKind::Users); }},
        {"about", [] { return std::make_unique<AboutDialog>(QStringLiteral("18.0")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        const std::unique_ptr<QWidget> window = c.make();
        ExpectWithinScreen(*window);
    }
    // The main window as the program places it at its first start.
    const test::TempFolder folder;
    const MachineSettingsStore registry(folder / "registry.ini");
    ConsoleShell shell;
    ConsoleSession session;
    TPolicyContainer policy;
    test::OfflineWindow main(shell, session, policy, &registry);
    ExpectWithinScreen(main);
    // Signed in, on each view, after the window kept its frame on the screen.
    session.loggedIn = true;
    session.SetRoles(0x01);
    main.BuildNavigation();
    main.RefreshStatus();
    for (const int section : {nsDatabases, nsUsers, nsGroups, nsAlerts, nsLog, nsReports}) {
        main.OpenSection(section);
        // What the view asks of the window's size is laid out; the window
        // kept its frame on the screen once the desktop had framed it.
        test::LayOut();
        EXPECT_TRUE(test::Eventually([&] {
            return main.screen()->availableGeometry().contains(main.frameGeometry());
        })) << "section "
            << section << ": " << main.frameGeometry().height() << " px tall, "
            << main.frameGeometry().bottom() << " px down";
    }
    test::KeepPicture(&main, QStringLiteral("small_main_window.png"));
}

// In each language, the windows whose captions are the longest: the rows of
// the permission editor, the client policies with their names, the
// permissions list's summaries.
TEST(SmallScreen, TheLongestCaptionsAreShownWholeInEachLanguage) {
    const EnglishAfterwards english;
    for (const TextLanguage language :
         {TextLanguage::English, TextLanguage::German, TextLanguage::French, TextLanguage::Spanish,
          TextLanguage::Dutch}) {
        SCOPED_TRACE(TextLanguageName(language));
        ApplyConsoleLanguage(language);
        World w;
        // The server's policy governs a right, so that its row says so.
        w.sales.permission.Attr = arOpenDatabase | arRead;
        PermissionEditorDialog editor(w.session, w.sales.database, w.sales.permission, false,
                                      &w.tree);
        ClientPolicyDialog policies(w.clientLogic);
        for (QDialog* dialog : {static_cast<QDialog*>(&editor), static_cast<QDialog*>(&policies)}) {
            dialog->show();
            ASSERT_TRUE(test::Exposed(dialog));
            QApplication::processEvents();
            EXPECT_EQ(test::CutTexts(*dialog), std::vector<std::string>{})
                << dialog->objectName().toStdString();
        }
        // The client policy's parts named whole, each with its policies
        // listed whole.
        auto* parts = policies.findChild<QTreeWidget*>(QStringLiteral("TreeView"));
        auto* list = policies.findChild<QTreeWidget*>(QStringLiteral("ListView"));
        ASSERT_NE(parts, nullptr);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(test::CutCells(*parts), std::vector<std::string>{});
        for (QTreeWidgetItemIterator it(parts); *it != nullptr; ++it) {
            parts->setCurrentItem(*it);
            QApplication::processEvents();
            EXPECT_EQ(test::CutCells(*list), std::vector<std::string>{})
                << (*it)->text(0).toStdString();
        }
        test::KeepPicture(
            &editor, QStringLiteral("small_permission_editor_%1.png")
                         .arg(QString::fromStdString(std::string(TextLanguageName(language)))));
        test::KeepPicture(
            &policies, QStringLiteral("small_client_policies_%1.png")
                           .arg(QString::fromStdString(std::string(TextLanguageName(language)))));
    }
}

// A web sign-in that never opens: the identity pages are only shown.
class NoBrowser final : public SignInBrowser {
  public:
    bool Open(const std::string&) override { return false; }
};

// The server options, ten pages on tabs, and the directory import wizard,
// as the console opens them (its dialogs fitted to their content and the
// screen) in each language: within the screen, every button and tab in
// reach, no caption cut.
TEST(SmallScreen, TheServerOptionsAndTheDirectoryWizardFitInEachLanguage) {
    ASSERT_LE(QGuiApplication::primaryScreen()->availableGeometry().width(), 1024)
        << "runs on a 1024x600 display";
    const EnglishAfterwards english;
    QObject console;
    FitDialogsToContent(console);
    for (const TextLanguage language :
         {TextLanguage::English, TextLanguage::German, TextLanguage::French, TextLanguage::Spanish,
          TextLanguage::Dutch}) {
        const std::string name(TextLanguageName(language));
        SCOPED_TRACE(name);
        ApplyConsoleLanguage(language);
        ConsoleSession session;
        session.loggedIn = true;
        session.isAdmin = true;
        test::ScriptedRequests script{&session};
        test::ScriptedImportRequests imports{script};
        test::ScriptedIdentityRequests identity;
        test::RecordingWaitDialog wait{session};
        test::AdWorld world = test::CycleDomain();
        test::FakeAdDirectories directories{world};
        NoBrowser browser;
        const IdentityServices services{identity, browser, "console-app", {}, ""};
        AdWizard model(session, imports, wait, directories, AdSettings{});
        ServerOptionsDialog options(session, {{"a@example.com"}, "a@example.com"}, services);
        AdImportWizard wizard(model);
        for (QDialog* dialog : {static_cast<QDialog*>(&options), static_cast<QDialog*>(&wizard)}) {
            SCOPED_TRACE(dialog->objectName().toStdString());
            ExpectWithinScreen(*dialog);
            QApplication::processEvents();
            EXPECT_EQ(test::CutTexts(*dialog), std::vector<std::string>{});
            for (const QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->isVisible()) {
                    EXPECT_TRUE(dialog->rect().contains(
                        QRect(button->mapTo(dialog, QPoint(0, 0)), button->size())))
                        << button->text().toStdString();
                }
            }
        }
        // Each page of the options shown in turn, none wider than the dialog.
        auto* pages = options.findChild<QTabWidget*>(QStringLiteral("pcOptions"));
        ASSERT_NE(pages, nullptr);
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            QApplication::processEvents();
            EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(
                options.frameGeometry()))
                << pages->tabText(page).toStdString();
            EXPECT_EQ(test::CutTexts(options), std::vector<std::string>{})
                << pages->tabText(page).toStdString();
        }
        pages->setCurrentIndex(0);
        test::KeepPicture(
            &options,
            QStringLiteral("small_server_options_%1.png").arg(QString::fromStdString(name)));
        test::KeepPicture(
            &wizard,
            QStringLiteral("small_directory_wizard_%1.png").arg(QString::fromStdString(name)));
    }
}

}  // namespace
}  // namespace cv::small_screen_test
