// The Active Directory wizard against a throwaway directory server and the
// real server: the explorer over LDAPS with a group cycle, a search with
// hostile input, an import of users, groups and memberships, and a second run
// that deletes an account whose directory object was deleted; then the same
// directory read with Kerberos, signed and sealed.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/directory/ads_utils.h"
#include "common/model/server_settings_storage.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"
#include "console/models/imports/ad_wizard.h"
#include "service/service_program.h"
#include "support/ad_world.h"
#include "support/fake_ad_directories.h"
#include "support/required_tool.h"
#include "support/scripted_requests.h"
#include "support/test_kdc.h"
#include "support/test_slapd.h"

namespace cv::ad_import_live_test {
namespace {

// Drives AdWizard page by page and checks its rows, its outcome and the lists left in the console
// session. In the fixture, directory objects come from a local slapd, the wizard sends its changes
// through ConsoleRequests and ConsoleClient to a running server, and the reloaded lists end up in
// session_. Its single test is one long sequence: the second run needs the accounts the first one
// imported. The Kerberos test has no server behind it, so scripted requests take the place of the
// client and nothing is imported.
constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";

using test::ExplorerNode;
using test::ExplorerSubtree;
using test::kHostileName;

// Members are initialised in the order they are declared, so the session, views, idle handler and
// clock must stay above client_, and client_ above requests_, which is built from it.
class AdImportAgainstServer : public ServiceProgram {
  protected:
    // The order matters: the directory comes first because its port and CA file go into the
    // wizard's settings, and the server's storage must be on disk before the server process starts
    // and reads it.
    void SetUp() override {
        slapd_ = std::make_unique<test::TestSlapd>(test::CycleDomain().Ldif());
        if (!slapd_->Skip().empty()) {
            CV_TOOL_MISSING(slapd_->Skip());
        }
        ASSERT_TRUE(slapd_->Ready()) << slapd_->Failure();
        PrepareBase();
        fs::create_directories(folder_ / "Data" / "DB");
        // The administrator's password is set here, in the file the server starts from, so that
        // the sign-in below can use the same constant.
        storage_.InitializeSettings([] { return SecureString(kAdminPassword); });
        storage_.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        // A fatal assertion leaves only the function it stands in. Without this wrapper a server
        // that did not start would still be connected to, and the real cause would be buried under
        // a later error.
        ASSERT_NO_FATAL_FAILURE(StartAndWait());
        TrustSettings trust;
        // This is the authority the server makes for itself at its first start, so the file can be
        // used only after StartAndWait has returned.
        trust.caFile = folder_ / "CA" / "default_CA.crt";
        RefuseCertificates refuse;
        client_.Connect("localhost", port_, trust, refuse);
        client_.SignIn("admin", kAdminPassword);
        client_.SendRefresh(nsGroups);
    }

    // The path is host, port and base DN in one string. Both modes read the same directory with
    // the same account; searchMode alone decides whether the first Next() leads to the search page
    // or to the explorer.
    AdSettings Settings(bool searchMode) const {
        AdSettings settings;
        settings.path = "127.0.0.1:" + std::to_string(slapd_->TlsPort()) + "/DC=corp,DC=test";
        settings.useSsl = true;
        settings.caFile = slapd_->CaFile().string();
        settings.useThisAccount = true;
        settings.userName = test::TestSlapd::kReaderDn;
        settings.searchMode = searchMode;
        return settings;
    }

    std::unique_ptr<AdWizard> Wizard(bool searchMode) {
        auto wizard =
            std::make_unique<AdWizard>(session_, requests_, wait_, factory_, Settings(searchMode));
        // The password is no part of AdSettings; it is written through the reference the wizard
        // returns, and has to be there before the first Next() opens the directory.
        wizard->Password() = test::TestSlapd::kReaderPassword;
        return wizard;
    }

    std::unique_ptr<test::TestSlapd> slapd_;
    TCRVServerSettingsStorage storage_;
    ConsoleSession session_;
    NoViews views_;
    NoIdle idle_;
    Clock clock_;
    ConsoleClient client_{session_, views_, idle_, clock_};
    ConsoleRequests requests_{client_};
    test::RecordingWaitDialog wait_{session_};
    LdapDirectoryFactory factory_;
};

TEST_F(AdImportAgainstServer, ExploresSearchesImportsAndDeletesWhatLeftTheDirectory) {
    // The search: the hostile name finds the one account that holds it.
    auto search = Wizard(true);
    ASSERT_EQ(search->Next(), "");
    ASSERT_EQ(search->Page(), AdPage::Search);
    // The characters *, ( and ) are syntax in an LDAP filter. Unless they are escaped, this text
    // would change or break the filter instead of matching the one account.
    ASSERT_EQ(search->Search(std::string(kHostileName.substr(0, 8)), "", true, true), "");
    ASSERT_EQ(search->SearchRows().size(), 1u);
    EXPECT_EQ(search->SearchRows()[0].name, kHostileName);
    ASSERT_EQ(search->Search("", "", true, false), "");
    // The three are alice, bob and the hostile name. bob counts here although his account is
    // disabled, because a search only lists; the import is what skips him.
    EXPECT_EQ(search->SearchRows().size(), 3u) << "people only: no computer, no reader";

    // The explorer: Sales holds Ops, which holds Sales again.
    auto wizard = Wizard(false);
    ASSERT_EQ(wizard->Next(), "");
    ASSERT_EQ(wizard->Page(), AdPage::Explorer);
    AdExplorer& explorer = *wizard->Explorer();
    const int users = ExplorerNode(explorer, "CN=Users");
    ASSERT_GT(users, 0);
    // Sales is looked up among the children of Users, so Users has to be expanded first.
    ASSERT_EQ(explorer.Expand(users, false), "");
    const int sales = ExplorerNode(explorer, "CN=Sales");
    ASSERT_EQ(explorer.Expand(sales, true), "");
    // Sales is not listed a second time below Ops, which shows that the deep expansion stops at a
    // group it has already passed instead of going round the cycle.
    EXPECT_EQ(ExplorerSubtree(explorer, sales),
              (std::vector<std::string>{"CN=Sales", "CN=alice", "CN=Ops", "CN=x*)(|(cn*"}));

    // Everything under Users: the groups, then the people.
    explorer.SetChecked(users, true);
    EXPECT_EQ(wizard->NextCaption(), "Import");
    ASSERT_EQ(wizard->Next(), "");
    ASSERT_EQ(wizard->Page(), AdPage::Progress);
    EXPECT_FALSE(wizard->Outcome().cancelled);
    std::vector<std::string> rows;
    // Checking the container also reaches the groups' members by a second way, yet each object has
    // one row. The groups stand before the people, and a skipped account is reported, not dropped
    // silently.
    for (const ImportRow& row : wizard->Run()->Rows()) {
        rows.push_back(row.name + ": " + row.status);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "CN=Sales: Successfully added.", "CN=Ops: Successfully added.",
                        "CN=alice: Successfully added.", "CN=bob: Skipped disabled account.",
                        "CN=x*)(|(cn*: Successfully added."}));

    // The server's own lists, reloaded at the run's end.
    const auto salesGroup = session_.groups.FindByName("Sales");
    const auto opsGroup = session_.groups.FindByName("Ops");
    const auto alice = session_.users.FindByName("alice");
    // The pointers are used right below, so a missing object must end the test here.
    ASSERT_TRUE(salesGroup && opsGroup && alice);
    EXPECT_EQ(alice->MemberOfGroups(), std::vector<std::string>{salesGroup->ID()});
    EXPECT_EQ(alice->Sam(), "CORP\\alice");
    EXPECT_TRUE(alice->AdsSync());
    // The cycle is imported as it stands: each of the two groups is a member of the other.
    EXPECT_EQ(salesGroup->MemberOfGroups(), std::vector<std::string>{opsGroup->ID()});
    EXPECT_EQ(opsGroup->MemberOfGroups(), std::vector<std::string>{salesGroup->ID()});
    EXPECT_EQ(session_.users.FindByName("bob"), nullptr);
    EXPECT_EQ(session_.users.FindByName("ws01$"), nullptr);

    // alice is deleted in the directory: her tombstone is in the container.
    ASSERT_TRUE(slapd_->Modify("dn: " + test::AdWorld::UserDn("alice") +
                               "\nchangetype: delete\n\n"
                               "dn: CN=alice DEL,CN=Deleted Objects,DC=corp,DC=test\n"
                               "changetype: add\nobjectClass: user\ncn: alice\nisDeleted: TRUE\n"
                               "objectGUID:: " +
                               std::string("Aav/AAAAAAEQERITFBUWFw==") + "\n"))
        << slapd_->Failure();
    auto second = Wizard(false);
    ASSERT_EQ(second->Next(), "");
    // The first Next() has already compared the server's accounts with the directory, so the list
    // is filled before its own page is shown.
    ASSERT_EQ(second->NotFound().size(), 1u);
    EXPECT_EQ(second->NotFound()[0].id, alice->ID());
    EXPECT_EQ(second->NextCaption(), "Next >");
    second->NotFound()[0].action = NotFoundAction::Delete;
    EXPECT_EQ(second->PendingDeletes(), 1u);
    // With an entry to decide on, this step only leads to the NotFound page. The deletion is
    // carried out by the Next() after it.
    ASSERT_EQ(second->Next(), "");
    ASSERT_EQ(second->Page(), AdPage::NotFound);
    ASSERT_EQ(second->Next(), "");
    EXPECT_TRUE(second->Outcome().notFoundError.empty()) << second->Outcome().notFoundError;
    EXPECT_EQ(session_.users.FindByName("alice"), nullptr);
    // Deleting alice leaves the group she belonged to in place.
    EXPECT_NE(session_.groups.FindByName("Sales"), nullptr);

    // Back and Import again: the entry was done, nothing more is sent.
    second->Back();
    ASSERT_EQ(second->Page(), AdPage::Explorer);
    EXPECT_EQ(second->PendingDeletes(), 0u);
}

// The console's own Kerberos ticket, signed and sealed, without TLS.
TEST(AdImportKerberos, BrowsesAndSearchesWithTheUsersTicket) {
    // The KDC has to be up first: the keytab is made from it, and slapd is started with that
    // keytab to accept tickets for ldap/localhost.
    test::TestKdc kdc;
    if (!kdc.Skip().empty()) {
        CV_TOOL_MISSING(kdc.Skip());
    }
    ASSERT_TRUE(kdc.Ready()) << kdc.Failure();
    const auto keytab = kdc.Folder() / "ldap.keytab";
    ASSERT_TRUE(kdc.AddServiceKeytab("ldap/localhost", keytab)) << kdc.Failure();
    test::TestSlapd slapd(test::CycleDomain().Ldif(), keytab);
    if (!slapd.Skip().empty()) {
        CV_TOOL_MISSING(slapd.Skip());
    }
    ASSERT_TRUE(slapd.Ready()) << slapd.Failure();

    ConsoleSession session;
    test::ScriptedRequests script(&session);
    test::ScriptedImportRequests requests(script);
    test::RecordingWaitDialog wait(session);
    LdapDirectoryFactory factory;
    AdSettings settings;
    settings.path = "localhost:" + std::to_string(slapd.PlainPort()) + "/DC=corp,DC=test";
    settings.searchMode = true;
    AdWizard wizard(session, requests, wait, factory, settings);
    ASSERT_EQ(wizard.Next(), "");
    ASSERT_EQ(wizard.Search("ali", "", true, true), "");
    ASSERT_EQ(wizard.SearchRows().size(), 1u);
    // The GUID is a binary attribute, so comparing it as hex also shows that its bytes came
    // through the sealed connection unchanged.
    EXPECT_EQ(wizard.SearchRows()[0].guid, OctetStringToHex(test::AdTestGuid(1)));
}

}  // namespace
}  // namespace cv::ad_import_live_test
