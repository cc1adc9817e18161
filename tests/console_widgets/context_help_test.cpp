// F1 in the console's dialogs opens the help page of each dialog's keyword,
// in the console's language; the server policies dialog's keyword follows
// its page. A window without a keyword of its own opens the page of its
// area: each view of the main window its own, a message or file dialog that
// of the window it was opened over.

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <memory>
#include <set>

#include "common/model/policies.h"
#include "common/model/policy_container.h"
#include "common/wire/database_tree.h"
#include "console/client/console_session.h"
#include "console/models/databases/assign_database.h"
#include "console/models/policies/client_policy_form.h"
#include "console/models/policies/server_policy_form.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/program_options.h"
#include "console/models/users/user_props.h"
#include "console/widgets/alerts/alert_dialogs.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/select_users_dialog.h"
#include "console/widgets/databases/assign_database_dialog.h"
#include "console/widgets/databases/database_dialogs.h"
#include "console/widgets/groups/group_dialogs.h"
#include "console/widgets/imports/ad_import_wizard.h"
#include "console/widgets/log/audit_log_view.h"
#include "console/widgets/log/system_log_dialog.h"
#include "console/widgets/options/server_options_dialog.h"
#include "console/widgets/permissions/permission_dialogs.h"
#include "console/widgets/policies/policy_dialogs.h"
#include "console/widgets/reports/report_dialog.h"
#include "console/widgets/shell/about_dialog.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/shell/program_options_dialog.h"
#include "console/widgets/shell/two_factor_dialogs.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/console_stand_ins.h"
#include "support/ad_world.h"
#include "support/fake_ad_directories.h"
#include "support/scripted_requests.h"

namespace cv::context_help_test {
namespace {

// Members are built in this order and destroyed in the reverse one, and later members take earlier
// ones in their constructors: the form needs the policy, the client logic and the editor share one
// container, the wizard's model needs the session, the requests, the wait dialog and the
// directories. Moving a member above one it uses would hand it an object not yet built.
struct Objects {
    ConsoleSession session;
    TCRVPolicyObject policy;
    ServerPolicyForm serverForm{policy};
    TPolicyContainer container;
    ClientPolicyDialogLogic clientLogic{container};
    PolicyValueEditor editor{container, 0x50004};
    AssignDatabaseLogic assignLogic{session, {{"U1", "ann", false, true}}};
    test::AdWorld world = test::CycleDomain();
    test::FakeAdDirectories directories{world};
    test::ScriptedRequests script{&session};
    test::ScriptedImportRequests requests{script};
    test::RecordingWaitDialog wait{session};
    AdWizard adModel{session, requests, wait, directories, AdSettings{}};
};

// The help keywords the program's descriptions give its windows; a window
// with one of them opens its page, and no window asks for another (an
// object name is no page).
const std::set<std::string> kNamedKeywords = {"login-to-server",
                                              "server-manager",
                                              "enter-tfa-code",
                                              "activate-two-factor",
                                              "introduction",
                                              "assign-database",
                                              "server-policies",
                                              "server-policies-permissions",
                                              "server-policies-security",
                                              "server-policies-entries",
                                              "client-security-policies",
                                              "policy-editor",
                                              "active-directory-synch",
                                              "reports"};

// The pages of the console's areas, for windows and views the descriptions
// give no keyword.
const std::set<std::string> kAreaKeywords = {
    "users",
    "groups",
    "databases",
    "notifications",
    "log",
    "permissions",
    "server-options",
    "program-options",
    "server-mirroring",
    "system-log",
    "server-certificate",
};

// Gives the last part of the path, so a page whose path ends in en/users gives "users". With no
// page or several it gives a text such as "(0 pages)", which equals no keyword: the comparison
// then fails and its message shows how many pages were opened.
std::string OpenedKeyword(const QList<QUrl>& urls) {
    if (urls.size() != 1) {
        return "(" + std::to_string(urls.size()) + " pages)";
    }
    return urls.front().path().section(QLatin1Char('/'), -1).toStdString();
}

// One loop runs every case, and the whole address is compared, so the language part and the path
// before the keyword are tested together with the keyword itself.
TEST(ContextHelp, F1OpensTheKeywordsPageOfEachDialogFromTheNamedList) {
    SetConsoleLanguage(TextLanguage::English);
    Objects o;
    o.session.isAdmin = true;
    const struct {
        const char* keyword;
        // A function and not a finished dialog: each dialog is built only when its case runs and
        // is gone before the next one is built. The lambdas that use o hold it by reference, so o
        // has to stay declared above the table.
        std::function<std::unique_ptr<QDialog>()> make;
    } cases[] = {
        {"introduction", [] { return std::make_unique<AboutDialog>(QStringLiteral("18.0")); }},
        {"enter-tfa-code",
         [] { return std::make_unique<TfrmTwoFactorCode>(QStringLiteral("Code?"), true); }},
        {"activate-two-factor",
         [] {
             return std::make_unique<TfrmTwoFactorActivate>(std::span<const std::uint8_t>{},
                                                            QStringLiteral("JBSWY3DP"));
         }},
        {"assign-database", [&] { return std::make_unique<AssignDatabaseDialog>(o.assignLogic); }},
        {"server-policies-permissions",
         [&] { return std::make_unique<ServerPoliciesDialog>(o.serverForm, false); }},
        {"client-security-policies",
         [&] { return std::make_unique<ClientPolicyDialog>(o.clientLogic); }},
        {"policy-editor",
         [&] { return std::make_unique<PolicyEditorDialog>(o.editor, "Program Options", "idle"); }},
        {"active-directory-synch", [&] { return std::make_unique<AdImportWizard>(o.adModel); }},
        {"reports",
         [&] { return std::make_unique<ReportDialog>(o.session, ReportKind::Databases); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        // A new recorder for each case, so that a page opened by one dialog can't be counted for
        // the next. It stands before the dialog and therefore outlives it.
        test::OpenedLinks links;
        const std::unique_ptr<QDialog> dialog = c.make();
        // A fatal failure inside a helper only leaves the helper. The macro passes it on and ends
        // this test, so the comparison below never runs on a key press that failed.
        ASSERT_NO_FATAL_FAILURE(test::PressHelpKey(dialog.get()));
        // Comparing the whole list also fails when nothing opened or when one key press opened two
        // pages.
        EXPECT_EQ(links.urls,
                  QList<QUrl>{QUrl(QStringLiteral("https://help.dralmond.com/server18/en/") +
                                   QString::fromLatin1(c.keyword))});
        // Holds the table against the set in one direction: a row whose keyword is missing from
        // the set fails, while a keyword of the set without a row here goes unnoticed.
        EXPECT_TRUE(kNamedKeywords.contains(c.keyword));
    }
}

class NoBrowser final : public SignInBrowser {
  public:
    // Refuses every address, so no browser can start from the server options dialog while the test
    // runs.
    bool Open(const std::string&) override { return false; }
};

// The windows that open the page of their area, each as its action makes it.
TEST(ContextHelp, F1OpensTheAreasPageInEveryOtherWindow) {
    SetConsoleLanguage(TextLanguage::English);
    test::AnnOnSales world;
    // A reference, not a copy: the sign-in set on the next line has to reach the same session that
    // belongs to the world's database and permission.
    ConsoleSession& session = world.session;
    session.loggedIn = true;
    // From here on the objects are captured by reference in the functions of the table, which run
    // only in the loop at the end. They have to live in this scope and be declared before the
    // table.
    TCRVGroupObject group;
    group.SetID("G1");
    group.SetName("Sales");
    TCRVAlertObject alert;
    std::vector<std::string> recent;
    const EntryTree tree;
    test::ScriptedRequests script{&session};
    test::ScriptedIdentityRequests identityRequests{script};
    NoBrowser browser;
    IdentityServices identity{identityRequests, browser, "console-app", {}, "https://x.example"};
    // The dialogs made by a function run their own loop: F1 is pressed from
    // inside it.
    const auto fromLoop = [](std::function<void()> open) {
        // The function is captured by value, because the parameter of the outer lambda is gone by
        // the time the case runs.
        return [open] {
            test::OpenedLinks links;
            // Has to be arranged before the dialog is opened: open() doesn't return until the
            // dialog is closed, so a key press written after it would come too late.
            test::OnNextModalOf<QDialog>([](QDialog* dialog) {
                test::PressHelpKey(dialog);
                // Ends the dialog's own loop. Without it open() would never return and the test
                // would hang.
                dialog->reject();
            });
            open();
            return links.urls;
        };
    };
    // For windows that can be built without running a loop: the key is pressed on the finished
    // window, which is destroyed when the function returns. The result is a QWidget pointer so
    // that dialogs of different classes fit one table; QWidget's virtual destructor makes deleting
    // them through it correct.
    const auto made = [](std::function<std::unique_ptr<QWidget>()> make) {
        return [make] {
            test::OpenedLinks links;
            const std::unique_ptr<QWidget> window = make();
            test::PressHelpKey(window.get());
            return links.urls;
        };
    };
    UserPropsLogic userLogic(session, {session.users.FindByID("ANN")}, false);
    AddDatabaseInput added;
    ProgramOptions options;
    QWidget logArea;
    // A bare widget takes the place of the log view. It is given the log area's page by name, so
    // that the file dialog opened over it has a window to take the page from.
    NameHelpPage(logArea, AreaHelpKeyword(ConsoleView::Log));
    const struct {
        const char* window;
        const char* keyword;
        std::function<QList<QUrl>()> pressF1;
    } cases[] = {
        {"user properties", "users",
         made([&] { return std::make_unique<UserPropsDialog>(session, userLogic); })},
        {"group properties", "groups",
         made([&] { return std::make_unique<GroupPropsDialog>(session, group, false); })},
        {"add database", "databases", fromLoop([&] { ShowAddDatabaseDialog(nullptr, added); })},
        {"server options", "server-options", made([&] {
             return std::make_unique<ServerOptionsDialog>(
                 session, TestMailRecipients{{"a@example.com"}, "a@example.com"}, identity);
         })},
        {"program options", "program-options",
         fromLoop([&] { ShowProgramOptionsDialog(nullptr, options); })},
        {"permission editor", "permissions", made([&] {
             return std::make_unique<PermissionEditorDialog>(session, world.database,
                                                             world.permission, false, &tree);
         })},
        {"new notification", "notifications", made([&] {
             return std::make_unique<AlertPropsDialog>(session, alert, true, recent, nullptr);
         })},
        // The log is opened in Qt's file dialog, over the log view.
        {"open log", "log", made([&] {
             auto files = std::make_unique<QFileDialog>(&logArea);
             // The platform's native file dialog is not made of Qt widgets and would not receive
             // the key press sent to this object.
             files->setOption(QFileDialog::DontUseNativeDialog);
             return files;
         })},
        {"log filter", "log",
         made([] { return std::make_unique<LogFilterDialog>(LogFilterSettings{}); })},
        {"system log", "system-log",
         made([] { return std::make_unique<SystemLogDialog>(SystemLogPlace{}); })},
        // The picker of users and groups serves many windows: the page of
        // the one it was opened over.
        {"picker over the permission editor", "permissions",
         [&] {
             // Written out instead of using made(), because two windows have to be alive at once.
             // The picker is declared after its parent and so destroyed first; otherwise the
             // parent's destructor would try to delete a child that lives on the stack.
             test::OpenedLinks links;
             PermissionEditorDialog editor(session, world.database, world.permission, false, &tree);
             editor.show();
             SelectUsersDialog picker(session, TSelectMode::smUsers, &editor);
             test::PressHelpKey(&picker);
             return links.urls;
         }},
        // A question over a dialog: the dialog's page.
        {"message box over the group properties", "groups",
         [&] {
             // The same order as for the picker: the recorder first, then the dialog, then the box
             // that has it as parent.
             test::OpenedLinks links;
             GroupPropsDialog dialog(session, group, false);
             dialog.show();
             QMessageBox box(QMessageBox::Question, QStringLiteral("?"), QStringLiteral("?"),
                             QMessageBox::Ok, &dialog);
             test::PressHelpKey(&box);
             return links.urls;
         }},
    };
    QObject owner;
    // Has to come before the loop: some cases press the key in Qt's own file dialog and message
    // box, which know nothing of the console's help pages.
    AnswerHelpKeyEverywhere(owner);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        // Only the last part of the address is compared here; the tests that compare whole
        // addresses cover the rest of it.
        EXPECT_EQ(OpenedKeyword(c.pressF1()), c.keyword);
        EXPECT_TRUE(kAreaKeywords.contains(c.keyword));
    }
}

// Each view of the main window opens the page of its area (the dashboard's
// follows the sign-in, below).
TEST(ContextHelp, EachViewOfTheMainWindowOpensItsAreasPage) {
    SetConsoleLanguage(TextLanguage::English);
    ConsoleShell shell;
    ConsoleSession session;
    // The session is set up before the window is made and before its navigation is built from it.
    session.loggedIn = true;
    session.isAdmin = true;
    TPolicyContainer policy;
    const auto window = test::ShowOfflineWindow(shell, session, policy);
    window->BuildNavigation();
    window->RefreshStatus();
    const struct {
        int section;
        const char* keyword;
    } cases[] = {
        {nsDatabases, "databases"},  {nsUsers, "users"}, {nsGroups, "groups"},
        {nsAlerts, "notifications"}, {nsLog, "log"},     {nsReports, "reports"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        // All cases use the same window, each coming from the view of the case before, so a
        // keyword that stuck to the previous view would fail here.
        window->OpenSection(c.section);
        test::OpenedLinks links;
        ASSERT_NO_FATAL_FAILURE(test::PressHelpKey(window.get()));
        EXPECT_EQ(OpenedKeyword(links.urls), c.keyword);
    }
}

TEST(ContextHelp, TheMainWindowOpensTheDashboardsKeywordAsTheSignInGoes) {
    SetConsoleLanguage(TextLanguage::English);
    // The main window asks the dashboard, whose keyword follows the sign-in.
    ConsoleShell shell;
    // The session starts signed out and is changed while the window exists; one window has to show
    // both keywords.
    ConsoleSession session;
    TPolicyContainer policy;
    const auto window = test::ShowOfflineWindow(shell, session, policy);
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn);
        session.loggedIn = signedIn;
        // Both calls are repeated after each change of the sign-in, to bring the window up to date
        // before the key is pressed.
        window->BuildNavigation();
        window->RefreshStatus();
        test::OpenedLinks links;
        ASSERT_NO_FATAL_FAILURE(test::PressHelpKey(window.get()));
        // No section is opened in this test, so the answer comes from the view the window starts
        // with: "login-to-server" in the first round, "server-manager" in the second.
        EXPECT_EQ(OpenedKeyword(links.urls), signedIn ? "server-manager" : "login-to-server");
    }
}

TEST(ContextHelp, ServerPoliciesFollowTheirPageAndGermanHasItsOwnPages) {
    SetConsoleLanguage(TextLanguage::German);
    Objects o;
    ServerPoliciesDialog dialog(o.serverForm, false);
    const struct {
        // The index of the tab, counted from 0: 1 is the second page, 3 the fourth.
        int page;
        const char* url;
    } cases[] = {
        {1, "https://help.dralmond.com/server18/de/server-policies-security"},
        // The last page has none of its own: the dialog's.
        {3, "https://help.dralmond.com/server18/de/server-policies"},
    };
    for (const auto& c : cases) {
        test::OpenedLinks links;
        // The page is changed on an open dialog between two key presses, so the keyword has to be
        // looked up at the press and not once when the dialog is built.
        dialog.Pages()->setCurrentIndex(c.page);
        ASSERT_NO_FATAL_FAILURE(test::PressHelpKey(&dialog));
        EXPECT_EQ(links.urls, QList<QUrl>{QUrl(QString::fromLatin1(c.url))}) << c.page;
    }
    // The language is set for the program and not for the dialog, so it would stay German for
    // tests that run later in the same process.
    SetConsoleLanguage(TextLanguage::English);
}

}  // namespace
}  // namespace cv::context_help_test
