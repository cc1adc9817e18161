#include <gtest/gtest.h>

#include <memory>

#include "common/directory/ads_path.h"
#include "common/directory/ads_utils.h"
#include "common/directory/ldap_directory.h"
#include "support/ad_world.h"
#include "support/required_tool.h"
#include "support/test_kdc.h"
#include "support/test_slapd.h"

namespace cv::ldap_gssapi_test {

// The service's own Kerberos credentials, signed and sealed, against a
// directory whose service key the throwaway realm issued.
TEST(LdapGssapi, BindsWithKerberosAndASecurityLayer) {
    test::TestKdc kdc;
    if (!kdc.Skip().empty()) {
        CV_TOOL_MISSING(kdc.Skip());
    }
    ASSERT_TRUE(kdc.Ready()) << kdc.Failure();
    const auto keytab = kdc.Folder() / "ldap.keytab";
    ASSERT_TRUE(kdc.AddServiceKeytab("ldap/localhost", keytab)) << kdc.Failure();

    test::AdWorld world;
    world.AddUser("alice", 1);
    test::TestSlapd slapd(world.Ldif(), keytab);
    if (!slapd.Skip().empty()) {
        CV_TOOL_MISSING(slapd.Skip());
    }
    ASSERT_TRUE(slapd.Ready()) << slapd.Failure();

    LdapBindOptions options;
    options.host = "localhost";
    options.port = slapd.PlainPort();
    LdapDirectory directory(options);
    const auto alice =
        directory.Open(AdsGuidPath("LDAP://", OctetStringToHex(test::AdTestGuid(1))));
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->First("sAMAccountName"), "alice");
    const auto whoAmI = directory.Open("LDAP://RootDSE");
    ASSERT_TRUE(whoAmI);

    // Without a ticket there is no bind, and no fall-back to anything weaker.
    ::setenv("KRB5CCNAME", ("FILE:" + (kdc.Folder() / "none").string()).c_str(), 1);
    LdapDirectory noTicket(options);
    EXPECT_THROW(noTicket.Open("LDAP://RootDSE"), EDirectory);
}

}  // namespace cv::ldap_gssapi_test
