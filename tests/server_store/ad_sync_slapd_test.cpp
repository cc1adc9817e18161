/*
 * Runs three synchronisation rounds of one TADSynchronizer against a live LDAPS server and checks
 * what each leaves in the server's storage. An AdWorld built in memory is exported as LDIF to seed
 * the directory, the storage is pointed at its TLS port, and a single linked group is stored
 * beforehand, so the accounts and the nested group have to come out of the first round. The
 * directory is edited before the second round and stopped before the third. Objects fetched after
 * the first round are held throughout, so later checks see them changed in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "common/directory/ads_utils.h"
#include "common/directory/ldap_directory.h"
#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "server/core/server_settings.h"
#include "server/store/ad_sync.h"
#include "server/store/server_data.h"
#include "support/ad_world.h"
#include "support/handler_test_env.h"
#include "support/required_tool.h"
#include "support/test_slapd.h"

namespace cv::ad_sync_slapd_test {

using test::AdTestGuid;
using test::AdWorld;

std::string Hex(unsigned n) {
    return OctetStringToHex(AdTestGuid(n));
}

bool Has(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A whole synchronisation against a real directory server over LDAPS, the
// way the timer's worker starts it (RunADSync with the stored settings).
TEST(AdSyncSlapd, FollowsTheDirectoryAndChangesNothingWhenItIsGone) {
    AdWorld world;
    world.AddUser("alice", 1);
    world.AddUser("bob", 2);
    // 514 is 512 (normal account) plus 2 (disabled), so the first round must not create carol; the
    // later change to 512 lets the second round do it.
    world.AddUser("carol", 3, 514);
    world.AddUser("dave", 4);
    world.AddGroup("Sales", 10);
    world.AddGroup("Staff", 11);
    for (const char* member : {"alice", "bob", "carol", "dave", "Staff"}) {
        world.AddMember("Sales", member);
    }
    world.AddMember("Staff", "Sales");  // a cycle
    test::TestSlapd slapd(world.Ldif());
    if (!slapd.Skip().empty()) {
        CV_TOOL_MISSING(slapd.Skip());
    }
    ASSERT_TRUE(slapd.Ready()) << slapd.Failure();

    test::HandlerTestEnv env;
    auto& storage = env.Storage();
    // The TLS port goes together with UseSSLforLDAP and the CA file set below; the server's
    // certificate is checked against that CA.
    storage.ADServer = "127.0.0.1:" + std::to_string(slapd.TlsPort());
    storage.ADUserName = test::TestSlapd::kReaderDn;
    storage.ADPassword = test::TestSlapd::kReaderPassword;
    storage.ADSyncAction = dsaDelete;
    env.settings.UseSSLforLDAP = true;
    env.settings.LDAPCAFile = slapd.CaFile();
    auto sales = std::make_shared<TCRVGroupObject>();
    sales->SetGUID(Hex(10));
    sales->SetAdsSync(true);
    sales->SetAuthMode(amWindows);
    // The group is linked by its GUID and carries no name, so the name found after the round can
    // only have come from the directory.
    storage.Groups().Append(sales);

    TADSynchronizer sync(env.data);
    sync.RunADSync();
    EXPECT_EQ(sales->Name(), "Sales");
    const auto alice = storage.Users().FindByGUID(Hex(1));
    const auto bob = storage.Users().FindByGUID(Hex(2));
    ASSERT_NE(alice, nullptr);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(storage.Users().FindByGUID(Hex(3)), nullptr) << "disabled in the directory";
    EXPECT_EQ(alice->Sam(), "CORP\\alice");
    EXPECT_TRUE(Has(bob->MemberOfGroups(), sales->ID()));

    const auto dave = storage.Users().FindByGUID(Hex(4));
    ASSERT_NE(dave, nullptr);
    // Asserted now so that the loss of this membership in the second round is a real change.
    ASSERT_TRUE(Has(dave->MemberOfGroups(), sales->ID()));

    // In the directory: alice disabled, bob deleted (moved to the deleted
    // objects and marked), carol enabled, dave out of the group.
    ASSERT_TRUE(slapd.Modify(
        "dn: " + AdWorld::UserDn("alice") +
        "\nchangetype: modify\nreplace: userAccountControl\nuserAccountControl: 514\n\n"
        "dn: " +
        AdWorld::UserDn("carol") +
        "\nchangetype: modify\nreplace: userAccountControl\nuserAccountControl: 512\n\n"
        "dn: " +
        AdWorld::UserDn("Sales") +
        "\nchangetype: modify\ndelete: member\nmember: " + AdWorld::UserDn("bob") +
        "\nmember: " + AdWorld::UserDn("dave") + "\n\ndn: " + AdWorld::UserDn("dave") +
        "\nchangetype: modify\ndelete: memberOf\n\n"
        "dn: " +
        AdWorld::UserDn("bob") +
        "\nchangetype: modrdn\nnewrdn: CN=bob\\0ADEL:2\ndeleteoldrdn: 1\n"
        "newsuperior: CN=Deleted Objects,DC=corp,DC=test\n\n"
        "dn: CN=bob\\0ADEL:2,CN=Deleted Objects,DC=corp,DC=test\nchangetype: modify\n"
        "add: isDeleted\nisDeleted: TRUE\n"))
        << slapd.Failure();
    sync.RunADSync();
    EXPECT_TRUE(alice->Disabled());
    // The local pointer keeps bob alive after the removal, so his address can still be looked up;
    // a negative index means he is no longer in the list.
    EXPECT_LT(storage.Users().IndexOf(bob.get()), 0) << "deleted by the setting";
    EXPECT_EQ(sync.DeletedObjects(), std::vector<std::string>{Hex(2)});
    const auto carol = storage.Users().FindByGUID(Hex(3));
    ASSERT_NE(carol, nullptr) << "enabled now, so created";
    EXPECT_TRUE(Has(carol->MemberOfGroups(), sales->ID()));
    EXPECT_FALSE(Has(dave->MemberOfGroups(), sales->ID()));
    EXPECT_FALSE(dave->Disabled());
    // The nested group came with the first run and was refreshed by the
    // second: the cycle is a pair of memberships and nothing more.
    const auto staff = storage.Groups().FindByGUID(Hex(11));
    ASSERT_NE(staff, nullptr);
    EXPECT_TRUE(Has(staff->MemberOfGroups(), sales->ID()));
    EXPECT_TRUE(Has(sales->MemberOfGroups(), staff->ID()));
    EXPECT_EQ(storage.Groups().Count(), 2u);

    // The directory goes away: nothing changes, not even what it would
    // delete or disable.
    alice->SetName("renamed");
    // The rename just made is a probe: a round that still reached the directory would write
    // "alice" back over it.
    slapd.Stop();
    sync.RunADSync();
    EXPECT_EQ(alice->Name(), "renamed");
    EXPECT_GE(storage.Users().IndexOf(carol.get()), 0);
    EXPECT_FALSE(carol->Disabled());
    // alice, carol and dave are left; bob went in the second round.
    EXPECT_EQ(storage.Users().Count(), 3u);
}

}  // namespace cv::ad_sync_slapd_test
