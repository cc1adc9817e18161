// F1 in the console's dialogs opens the help page of each dialog's keyword,
// in the console's language; the server policies dialog's keyword follows
// its page.

#include <gtest/gtest.h>

#include <QTabWidget>
#include <functional>
#include <memory>

#include "common/model/policies.h"
#include "common/model/policy_container.h"
#include "console/client/console_session.h"
#include "console/models/databases/assign_database.h"
#include "console/models/policies/client_policy_form.h"
#include "console/models/policies/server_policy_form.h"
#include "console/widgets/databases/assign_database_dialog.h"
#include "console/widgets/imports/ad_import_wizard.h"
#include "console/widgets/policies/policy_dialogs.h"
#include "console/widgets/reports/report_dialog.h"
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

TEST(ContextHelp, F1OpensTheKeywordsPageOfEachDialog) {
    SetConsoleLanguage(TextLanguage::English);
    Objects o;
    o.session.isAdmin = true;
    const struct {
        const char* keyword;
        std::function<std::unique_ptr<QDialog>()> make;
    } cases[] = {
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
