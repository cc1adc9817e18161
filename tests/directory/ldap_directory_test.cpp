/*
 * Runs LdapDirectory against a slapd filled from an AdWorld, covering opening, paged search, name
 * translation and refused binds. The suite shares one server, started before the first test and
 * dropped after the last, while each test makes its own options and connections. The tests only
 * read the directory, so they do not depend on their order. Failures are compared by the key that
 * EDirectory carries, not by their wording.
 */
#include "common/directory/ldap_directory.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/directory/ads_path.h"
#include "common/directory/ads_utils.h"
#include "support/ad_world.h"
#include "support/required_tool.h"
#include "support/test_slapd.h"

namespace cv::ldap_directory_test {

using test::AdTestGuid;
using test::AdWorld;

// Large enough to pass both the server's limit of 1000 and one page of 4096, so that a search must
// fetch a second page with the remaining 904.
constexpr unsigned kTombstones = 5000;

class LdapDirectoryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        AdWorld world;
        world.AddUser("alice", 1);
        world.AddUser("bob", 2, 514);
        world.AddGroup("Sales", 10);
        world.AddMember("Sales", "alice");
        // The deleted objects take the GUID numbers 1000 to 5999, clear of the live ones (1, 2 and
        // 10) and of 77, which the tests use as a number nobody has.
        for (unsigned i = 0; i < kTombstones; ++i) {
            world.AddDeleted("old" + std::to_string(i), 1000 + i);
        }
        slapd_ = std::make_unique<test::TestSlapd>(world.Ldif());
    }
    // Drops the server when the suite ends instead of leaving it to the destruction of static
    // objects at exit.
    static void TearDownTestSuite() { slapd_.reset(); }

    void SetUp() override {
        // The skip reason is looked at before readiness, so that a missing tool is not reported as
        // a server that failed to start. A fatal failure here also keeps the test body from
        // running.
        if (!slapd_->Skip().empty()) {
            CV_TOOL_MISSING(slapd_->Skip());
        }
        ASSERT_TRUE(slapd_->Ready()) << slapd_->Failure();
    }

    static LdapBindOptions Options() {
        LdapBindOptions options;
        options.host = "127.0.0.1";
        options.port = slapd_->TlsPort();
        options.gcPort = slapd_->TlsPort();
        options.useTls = true;
        options.caFile = slapd_->CaFile();
        options.user = test::TestSlapd::kReaderDn;
        options.password = test::TestSlapd::kReaderPassword;
        return options;
    }

    static std::unique_ptr<test::TestSlapd> slapd_;
};

std::unique_ptr<test::TestSlapd> LdapDirectoryTest::slapd_;

// The key of the failure the call raised; "(none)" when it raised nothing.
std::string FailureKey(const std::function<void()>& call) {
    // Only EDirectory becomes a key; an exception of another type passes through and fails the
    // test.
    try {
        call();
    } catch (const EDirectory& error) {
        return error.Key();
    }
    return "(none)";
}

TEST_F(LdapDirectoryTest, OpensObjectsByGuidInStoredByteOrder) {
    LdapDirectory directory(Options());
    const std::string hex = OctetStringToHex(AdTestGuid(1));
    for (const char* prefix : {"LDAP://", "GC://"}) {
        const auto alice = directory.Open(AdsGuidPath(prefix, hex));
        ASSERT_TRUE(alice) << prefix;
        EXPECT_EQ(alice->First("sAMAccountName"), "alice");
        EXPECT_EQ(EntryGuidHex(*alice), hex);
        EXPECT_TRUE(IsUserObject(*alice));
        EXPECT_FALSE(alice->First("distinguishedName").empty());
        EXPECT_EQ(alice->First("memberOf"), AdWorld::UserDn("Sales"));
    }
    EXPECT_TRUE(IsAccountDisabled(*directory.Open("LDAP://" + AdWorld::UserDn("bob"))));
    // An object that is not there gives an empty result and no exception; number 77 was never
    // handed out.
    EXPECT_FALSE(directory.Open(AdsGuidPath("LDAP://", OctetStringToHex(AdTestGuid(77)))));
    EXPECT_FALSE(directory.Open(AdsGuidPath("LDAP://", OctetStringToHex(AdTestGuid(1000)))))
        << "a tombstone is not opened";
    EXPECT_FALSE(directory.Open("LDAP://CN=nobody,CN=Users,DC=corp,DC=test"));
    EXPECT_EQ(directory.Open("LDAP://RootDSE")->First("defaultNamingContext"), "DC=corp,DC=test");
}

TEST_F(LdapDirectoryTest, PagesDeletedObjectsThroughTheWellKnownContainer) {
    LdapDirectory directory(Options());
    DirectorySearch search;
    search.base = "LDAP://<WKGUID=" + std::string(kDeletedObjectsWkGuid) + ",DC=corp,DC=test>";
    search.scope = SearchScope::OneLevel;
    search.tombstones = true;
    search.pageSize = 4096;
    search.filter = "(&(cn=*)(|(objectClass=group)(objectClass=user)))";
    search.attributes = {"objectGUID"};
    // Read before the search because the bind happens on first use, not in the constructor, and so
    // belongs to the four trips counted below.
    const auto before = directory.RoundTrips();
    const auto rows = directory.Search(search);
    EXPECT_EQ(rows.size(), kTombstones);
    // The bind, the container's look-up and two pages.
    EXPECT_EQ(directory.RoundTrips() - before, 4u);
    // These are the four bytes every test GUID begins with, so a search result keeps the stored
    // byte order as well.
    EXPECT_EQ(EntryGuidHex(rows.front()).substr(0, 8), "01abff00");
    // Unpaged, the server's limit of 1000 stops the search; the failure
    // is worded by a key, so the console says it in its own language.
    search.pageSize = 0;
    EXPECT_EQ(FailureKey([&] { directory.Search(search); }), "dirSearchFailed");
    // A missing search base raises a failure, unlike Open, which returns nothing for a missing
    // object.
    search.base = AdsGuidPath("LDAP://", OctetStringToHex(AdTestGuid(77)));
    EXPECT_EQ(FailureKey([&] { directory.Search(search); }), "dirNoSuchObject");
}

TEST_F(LdapDirectoryTest, TranslatesThroughTheGlobalCatalog) {
    LdapDirectory directory(Options());
    NameTranslator translator(directory);
    EXPECT_EQ(translator.TranslateToNT4Name("alice@corp.test", "", ""), "CORP\\alice");
    EXPECT_EQ(translator.TranslateToNT4Name("", AdWorld::UserDn("bob"), ""), "CORP\\bob");
    // Put in unescaped, this name would close its own clause and add one that matches any cn;
    // escaped, it is a plain name that no entry has.
    EXPECT_THROW(translator.TranslateToNT4Name("x*)(cn=*@corp.test", "", ""), EDirectory)
        << "filter characters in a name are escaped, not interpreted";
}

// Each refusal says why, by a text key a program words in its own language;
// an untrusted certificate reads as such, not as a server that is down.
TEST_F(LdapDirectoryTest, RefusesUnprotectedAndUnverifiedBinds) {
    auto clear = Options();
    clear.useTls = false;
    clear.port = slapd_->PlainPort();
    // This refusal comes from the constructor itself; the cases below construct without trouble
    // and fail at Open.
    EXPECT_EQ(FailureKey([&] { LdapDirectory{clear}; }), "dirSimpleBindNeedsTls")
        << "a password never goes in clear text";

    auto wrongCa = Options();
    wrongCa.caFile = std::filesystem::path(CV_TEST_DATA).parent_path().parent_path() / "support" /
                     "ad_test.schema";  // not the issuing authority
    LdapDirectory unverified(wrongCa);
    EXPECT_EQ(FailureKey([&] { unverified.Open("LDAP://RootDSE"); }), "dirUntrustedCertificate");

    auto badPassword = Options();
    badPassword.password = "wrong";
    LdapDirectory refused(badPassword);
    EXPECT_EQ(FailureKey([&] { refused.Open("LDAP://RootDSE"); }), "dirBadCredentials");

    auto closed = Options();
    closed.port = 1;
    // Bounds the wait in case the connection attempt is not refused at once.
    closed.timeoutSeconds = 3;
    LdapDirectory unreachable(closed);
    try {
        unreachable.Open("LDAP://RootDSE");
        // Without this line the test would pass if Open returned normally.
        ADD_FAILURE() << "a closed port answered";
    } catch (const EDirectory& error) {
        EXPECT_EQ(error.Key(), "dirNotAnswering");
        // The English text, for logs, names the directory.
        EXPECT_NE(std::string(error.what()).find(":1"), std::string::npos) << error.what();
    }
}

}  // namespace cv::ldap_directory_test
