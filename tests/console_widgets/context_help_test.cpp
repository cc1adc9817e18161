// F1 in the console's dialogs opens the help page of each dialog's keyword,
// in the console's language; the server policies dialog's keyword follows
// its page.

#include <gtest/gtest.h>

#include <QTabWidget>
#include <QTest>
#include <functional>
#include <memory>
#include <set>

#include "common/model/policies.h"
#include "common/model/policy_container.h"
#include "console/client/console_session.h"
#include "console/models/databases/assign_database.h"
#include "console/models/policies/client_policy_form.h"
#include "console/models/policies/server_policy_form.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/databases/assign_database_dialog.h"
#include "console/widgets/imports/ad_import_wizard.h"
#include "console/widgets/policies/policy_dialogs.h"
#include "console/widgets/reports/report_dialog.h"
#include "console/widgets/shell/about_dialog.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/shell/two_factor_dialogs.h"
#include "console_widgets/console_stand_ins.h"
#include "support/ad_world.h"
#include "support/fake_ad_directories.h"
#include "support/scripted_requests.h"

namespace cv::context_help_test {
namespace {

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

std::string OpenedKeyword(const QList<QUrl>& urls) {
    if (urls.size() != 1) {
        return "(" + std::to_string(urls.size()) + " pages)";
    }
    return urls.front().path().section(QLatin1Char('/'), -1).toStdString();
}

TEST(ContextHelp, F1OpensTheKeywordsPageOfEachDialogFromTheNamedList) {
    SetConsoleLanguage(TextLanguage::English);
    Objects o;
    o.session.isAdmin = true;
    const struct {
        const char* keyword;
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
        test::OpenedLinks links;
        const std::unique_ptr<QDialog> dialog = c.make();
        ASSERT_NO_FATAL_FAILURE(test::PressHelpKey(dialog.get()));
        EXPECT_EQ(links.urls,
                  QList<QUrl>{QUrl(QStringLiteral("https://help.dralmond.com/server18/en/") +
                                   QString::fromLatin1(c.keyword))});
        EXPECT_TRUE(kNamedKeywords.contains(c.keyword));
    }
}

TEST(ContextHelp, TheMainWindowOpensTheDashboardsKeywordAsTheSignInGoes) {
    SetConsoleLanguage(TextLanguage::English);
    // The main window asks the dashboard, whose keyword follows the sign-in.
    ConsoleShell shell;
    ConsoleSession session;
    TPolicyContainer policy;
    const auto window = test::ShowOfflineWindow(shell, session, policy);
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn);
        session.loggedIn = signedIn;
        window->BuildNavigation();
        window->RefreshStatus();
        test::OpenedLinks links;
        ASSERT_NO_FATAL_FAILURE(test::PressHelpKey(window.get()));
        EXPECT_EQ(OpenedKeyword(links.urls), signedIn ? "server-manager" : "login-to-server");
    }
}

TEST(ContextHelp, ServerPoliciesFollowTheirPageAndGermanHasItsOwnPages) {
    SetConsoleLanguage(TextLanguage::German);
    Objects o;
    ServerPoliciesDialog dialog(o.serverForm, false);
    const struct {
        int page;
        const char* url;
    } cases[] = {
        {1, "https://help.dralmond.com/server18/de/server-policies-security"},
        // The last page has none of its own: the dialog's.
        {3, "https://help.dralmond.com/server18/de/server-policies"},
    };
    for (const auto& c : cases) {
        test::OpenedLinks links;
        dialog.Pages()->setCurrentIndex(c.page);
        ASSERT_NO_FATAL_FAILURE(test::PressHelpKey(&dialog));
        EXPECT_EQ(links.urls, QList<QUrl>{QUrl(QString::fromLatin1(c.url))}) << c.page;
    }
    SetConsoleLanguage(TextLanguage::English);
}

}  // namespace
}  // namespace cv::context_help_test
