// Accounts of the older directory provider against a throwaway directory
// server: the wizard's connect links each shape of "WinNT://" account it can
// translate to its object, and the import that follows updates those
// accounts, reads again the members the console knows of an imported group
// and drops a membership the directory no longer has.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/directory/ads_utils.h"
#include "console/client/console_session.h"
#include "console/models/imports/ad_wizard.h"
#include "support/ad_world.h"
#include "support/fake_ad_directories.h"
#include "support/scripted_requests.h"
#include "support/test_slapd.h"

namespace cv::ad_older_accounts_test {
namespace {

using test::AdWorld;

std::string Key(unsigned n) {
    return OctetStringToHex(test::AdTestGuid(n));
}

AdWorld Domain() {
    AdWorld world = test::CycleDomain();
    world.AddUser("dave", 5);
    world.AddUser("carol", 6);
    world.AddUser("erin", 7);
    return world;
}

struct Shape {
    const char* id;
    bool isGroup;
    const char* path;
    // WinAuth for users, AdsSync for groups.
    bool eligible;
    const char* guidBefore;
    std::string guidAfter;
    const char* why;
};

TEST(AdOlderAccounts, ConnectLinksTranslatableAccountsAndTheImportUpdatesThem) {
    test::TestSlapd slapd(Domain().Ldif());
    ASSERT_TRUE(slapd.Ready()) << slapd.Skip() << slapd.Failure();

    const Shape shapes[] = {
        {"U-ALICE", false, "WinNT://CORP/alice", true, "", Key(1), "NetBIOS domain"},
        {"U-CAROL", false, "WinNT://corp.test/carol", true, "", Key(6), "DNS domain"},
        {"U-ERIN", false, "winnt://DC1.Corp.Test/erin", true, "", Key(7), "machine of the domain"},
        {"U-HOSTILE", false, "WinNT://CORP/x*)(|(cn*", true, "", Key(3), "filter escaped"},
        {"U-OTHER", false, "WinNT://OTHER/bob", true, "", "", "unknown domain"},
        {"U-SUFFIX", false, "WinNT://xcorp.test/bob", true, "", "", "not a machine of it"},
        {"U-NOBODY", false, "WinNT://CORP/nobody", true, "", "", "no such account"},
        {"U-ISGROUP", false, "WinNT://CORP/Ops", true, "", "", "a group is no user"},
        {"U-LOCAL", false, "WinNT://CORP/bob", false, "", "", "no Windows sign-in"},
        {"U-LINKED", false, "WinNT://CORP/bob", true, "00ff", "00ff", "has a GUID already"},
        {"U-NONAME", false, "WinNT://CORP/", true, "", "", "no name"},
        {"G-SALES", true, "WinNT://CORP/Sales", true, "", Key(10), "group"},
        {"G-OPS", true, "WinNT://CORP/Ops", false, "", "", "group not kept in step"},
        {"G-ISUSER", true, "WinNT://CORP/bob", true, "", "", "a user is no group"},
    };
    ConsoleSession session;
    for (const Shape& s : shapes) {
        TCrvAdObject* account = nullptr;
        if (s.isGroup) {
            TCRVGroupObject& group = session.groups.Add();
            group.SetAdsSync(s.eligible);
            account = &group;
        } else {
            TCRVUserObject& user = session.users.Add();
            user.SetWinAuth(s.eligible);
            account = &user;
        }
        account->SetID(s.id);
        account->SetName(s.id);
        account->SetAdsPath(s.path);
        account->SetGUID(s.guidBefore);
    }
    // Linked already; the console still takes dave for a member of Sales,
    // which he is not in the directory. "gone" has left the directory.
    TCRVUserObject& dave = session.users.Add();
    dave.SetID("U-DAVE");
    dave.SetGUID(Key(5));
    dave.SetAdsSync(true);
    dave.SetDN(AdWorld::UserDn("dave"));
    dave.MemberOfGroups() = {"G-SALES"};
    TCRVUserObject& gone = session.users.Add();
    gone.SetID("U-GONE");
    gone.SetGUID(Key(99));
    gone.SetDN(AdWorld::UserDn("gone"));
    gone.MemberOfGroups() = {"G-SALES"};
    session.groups.DeriveMembersOnRead(session.users);

    AdSettings settings;
    settings.path = "127.0.0.1:" + std::to_string(slapd.TlsPort()) + "/DC=corp,DC=test";
    settings.useSsl = true;
    settings.caFile = slapd.CaFile().string();
    settings.useThisAccount = true;
    settings.userName = test::TestSlapd::kReaderDn;
    settings.searchMode = true;
    test::ScriptedRequests script(&session);
    test::ScriptedImportRequests requests(script);
    test::RecordingWaitDialog wait(session);
    LdapDirectoryFactory factory;
    AdWizard wizard(session, requests, wait, factory, settings);
    wizard.Password() = test::TestSlapd::kReaderPassword;

    ASSERT_TRUE(AdWizard::ConversionRequired(session));
    ASSERT_EQ(wizard.Next(), "");
    ASSERT_EQ(wizard.Page(), AdPage::Search);
    for (const Shape& s : shapes) {
        const std::shared_ptr<TCrvAdObject> account =
            s.isGroup ? std::shared_ptr<TCrvAdObject>(session.groups.FindByID(s.id))
                      : std::shared_ptr<TCrvAdObject>(session.users.FindByID(s.id));
        ASSERT_NE(account, nullptr) << s.id;
        EXPECT_EQ(account->GUID(), s.guidAfter) << s.id << ": " << s.why;
    }
    EXPECT_TRUE(script.Lines().empty()) << "the conversion sends nothing";

    // Sales with its members: the converted accounts are updated, not added
    // again; dave, a member the console knew, is read again and leaves Sales.
    ASSERT_EQ(wizard.Search("Sales", "", false, true), "");
    ASSERT_EQ(wizard.SearchRows().size(), 1u);
    wizard.SearchRows()[0].checked = true;
    ASSERT_EQ(wizard.Next(), "");
    ASSERT_EQ(wizard.Page(), AdPage::Progress);
    EXPECT_EQ(script.Lines(), (std::vector<std::string>{
                                  "ModifyGroup G-SALES", "ModifyUser U-DAVE", "ModifyUser U-ALICE",
                                  "AddGroup Ops", "ModifyUser U-HOSTILE", "ModifyGroup G-SALES"}));
    EXPECT_TRUE(dave.MemberOfGroups().empty());
    EXPECT_EQ(gone.MemberOfGroups(), std::vector<std::string>{"G-SALES"})
        << "a member the directory no longer has is left as it is";
    EXPECT_EQ(session.users.FindByID("U-ALICE")->MemberOfGroups(),
              std::vector<std::string>{"G-SALES"});
}

}  // namespace
}  // namespace cv::ad_older_accounts_test
