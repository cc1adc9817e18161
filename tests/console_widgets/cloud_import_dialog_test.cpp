// The import wizards offscreen against the test provider: the provider list,
// the sign-in with the provider's application credentials, the search list
// with its check boxes, and the guards of providers that cannot be read.

#include "console/widgets/imports/cloud_import_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "platform/exceptions.h"
#include "support/curl_browser.h"
#include "support/scripted_requests.h"
#include "support/temp_folder.h"
#include "support/test_oidc_provider.h"

namespace cv::cloud_import_dialog_test {
namespace {

using nlohmann::json;

struct OidcFixture {
    // Every identity change ends as a lost connection would: silently, and
    // not made.
    OidcFixture() { identity.Script().DropAll(); }

    test::TestOidcProvider provider;
    test::TempFolder folder{"cv_cloudwizard"};
    ConsoleSession session;
    test::ScriptedRequests script{&session};
    test::ScriptedImportRequests requests{script};
    test::ScriptedIdentityRequests identity;
    test::RecordingWaitDialog wait{session};
    test::CurlBrowser browser{provider.CaFile()};

    CloudImportServices Services() {
        return {session, requests,         identity,        wait,   browser, "",
                "",      folder / "cache", provider.Http(), nullptr};
    }
    void AddProvider(std::string_view kind, std::string_view name) {
        auto record = std::make_shared<TOidcProvider>();
        record->FProviderName = kind;
        record->FDisplayName = name;
        record->FDiscoveryEndpoint = provider.DiscoveryEndpoint();
        record->FClientId = "service";
        // As typed by the administrator in this session.
        record->FClientSecret = SecureString("s3cret+&=%/x");
        record->FBaseAPI = provider.Issuer() + "/api/";
        session.oidcProviders.Append(record);
    }
};

TEST(CloudImportDialog, OidcWizardSignsInSearchesAndGuardsProviderKinds) {
    OidcFixture f;
    f.AddProvider("PingIdentity", "Ping");
    f.AddProvider("Auth0", "Zero");
    f.AddProvider("OIDC", "Plain");
    f.provider.Script(
        {{"GET /api/users?",
          {{"body",
            {{"_embedded", {{"users", {{{"id", "p1"}, {"username", "ann"}}}}}},
             {"_links", {{"next", {{"href", "{base}/api/users?page=2"}}}}}}}}},
         {"GET /api/users?page=2",
          {{"body", {{"_embedded", {{"users", {{{"id", "p2"}, {"username", "bob"}}}}}}}}}},
         {"GET /api/groups?",
          {{"body", {{"_embedded", {{"groups", {{{"id", "g1"}, {"name", "Team"}}}}}}}}}}});
    OidcImportLogic logic(f.session, f.identity, f.folder / "cache", f.provider.Http());
    CloudImportDialog dialog(logic, nullptr, f.Services());
    EXPECT_EQ(dialog.windowTitle(), "Import from external Identity Provider");
    ASSERT_EQ(dialog.LoginList()->count(), 3);
    EXPECT_EQ(dialog.LoginList()->currentIndex(), 0);
    EXPECT_EQ(dialog.NextButton()->text(), "Sign In");
    EXPECT_TRUE(dialog.NextButton()->isEnabled());

    dialog.Next();
    ASSERT_EQ(dialog.Card(), CloudCard::Search) << dialog.LastError().toStdString();
    EXPECT_TRUE(dialog.UsersBox()->isChecked());
    EXPECT_FALSE(dialog.GroupsBox()->isChecked());
    EXPECT_TRUE(dialog.GroupsBox()->isEnabled());
    dialog.GroupsBox()->setChecked(true);
    dialog.Search();
    QTreeWidget* list = dialog.SearchList();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_FALSE(dialog.NextButton()->isEnabled());
    // Sorted by name as the console's language sorts, whatever the order
    // the directory gave: ann, bob, Team.
    EXPECT_EQ(list->topLevelItem(2)->text(0), "Team");
    EXPECT_EQ(list->topLevelItem(2)->text(1), "Group");
    EXPECT_EQ(list->topLevelItem(1)->text(3), " ");
    // Checking a sorted row checks the entry it shows.
    ASSERT_EQ(list->topLevelItem(1)->text(0), "bob");
    list->topLevelItem(1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(logic.CheckedCount(), 1u);
    for (const CloudSearchRow& row : logic.rows) {
        EXPECT_EQ(row.checked, row.entry.displayName == "bob") << row.entry.displayName;
    }
    EXPECT_TRUE(dialog.NextButton()->isEnabled());
    EXPECT_EQ(dialog.NextButton()->text(), "Import");

    // Back to the provider list: Auth0 reads no groups.
    dialog.Back();
    ASSERT_EQ(dialog.Card(), CloudCard::Login);
    dialog.LoginList()->setCurrentIndex(1);
    dialog.Next();
    ASSERT_EQ(dialog.Card(), CloudCard::Search);
    EXPECT_FALSE(dialog.GroupsBox()->isChecked());
    EXPECT_FALSE(dialog.GroupsBox()->isEnabled());

    // The generic kind has no directory: the wizard says so and stays.
    dialog.Back();
    dialog.LoginList()->setCurrentIndex(2);
    dialog.Next();
    EXPECT_EQ(dialog.Card(), CloudCard::Login);
    EXPECT_EQ(dialog.LastError().toStdString(), ConsoleText(kNoDirectoryConnectorKey));
    EXPECT_EQ(logic.Directory(), nullptr);
}

}  // namespace
}  // namespace cv::cloud_import_dialog_test
