/*
 * Checks the directory helpers without a server: bind flags, hex forms of octet strings, the
 * disabled bit, filter escaping, path parsing and name translation. The earlier tests call free
 * functions on literals or on entries built in place, while the last one loads an AdWorld into a
 * FakeDirectory and lets a NameTranslator search it. Malformed hex comes back as an empty
 * optional, whereas malformed paths and filters and names that cannot be resolved throw
 * EDirectory.
 */
#include "common/directory/ads_utils.h"

#include <gtest/gtest.h>

#include "common/directory/ads_path.h"
#include "common/directory/fake_directory.h"
#include "support/ad_world.h"

namespace cv::ads_utils_test {

TEST(AdsUtils, BindFlags) {
    // Both values share the bits 0x05; passing true drops 0xC0 and adds 0x02.
    EXPECT_EQ(GetADsBindFlags(false), 0xC5u);
    EXPECT_EQ(GetADsBindFlags(true), 0x7u);
}

TEST(AdsUtils, GuidHexKeepsStoredByteOrder) {
    // The bytes are written as they are stored, without the swapping that GUID text applies to its
    // first three fields: 0x1234 sits in the fifth to eighth bytes as 00001234.
    EXPECT_EQ(OctetStringToHex(test::AdTestGuid(0x1234)),
              "01abff000000123410111213141516"
              "17");
    EXPECT_EQ(OctetStringToHex(""), "");
    // Either letter case is read, and the explicit length 4 keeps the final zero byte in the
    // expected string.
    EXPECT_EQ(HexToOctets("01ABff00"), std::string("\x01\xab\xff\x00", 4));
    EXPECT_EQ(HexToOctets("0g"), std::nullopt);
    EXPECT_EQ(HexToOctets("012"), std::nullopt);
}

TEST(AdsUtils, DisabledIsBitTwoOfUserAccountControl) {
    struct Case {
        const char* value;
        bool disabled;
    };
    // 514 is 512 + 2 and 66050 is 65536 + 512 + 2. The negative value is 0x80000002 as a signed
    // 32-bit number, so the sign must not hide the bit. Text that is no number counts as enabled.
    for (const Case c :
         {Case{"514", true}, Case{"512", false}, Case{"2", true}, Case{"66050", true},
          Case{"-2147483646", true}, Case{"abc", false}, Case{"", false}}) {
        DirectoryEntry entry;
        entry.Add("userAccountControl", c.value);
        EXPECT_EQ(IsAccountDisabled(entry), c.disabled) << c.value;
    }
    EXPECT_FALSE(IsAccountDisabled(DirectoryEntry{})) << "missing attribute: enabled";
}

TEST(AdsUtils, FilterValuesAreEscaped) {
    EXPECT_EQ(EscapeFilterValue("a*b(c)d\\e"), "a\\2ab\\28c\\29d\\5ce");
    // The length is given because a plain literal would end at the zero byte and leave the escape
    // of NUL untested.
    EXPECT_EQ(EscapeFilterValue(std::string("x\0y", 3)), "x\\00y");
    EXPECT_EQ(EscapeFilterValue("Müller"), "Müller");
    EXPECT_EQ(EscapeFilterBytes(std::string("\x01\xff", 2)), "\\01\\ff");
    // An escaped value matches itself and nothing wider.
    DirectoryEntry entry;
    entry.Add("cn", "a*b");
    EXPECT_TRUE(MatchesFilter(entry, "(cn=" + EscapeFilterValue("a*b") + ")"));
    DirectoryEntry other;
    other.Add("cn", "axxb");
    EXPECT_FALSE(MatchesFilter(other, "(cn=" + EscapeFilterValue("a*b") + ")"));
    // The same text unescaped is a wildcard that does match axxb, which shows that the mismatch
    // above comes from the escaping.
    EXPECT_TRUE(MatchesFilter(other, "(cn=a*b)"));
    EXPECT_THROW(MatchesFilter(other, "(cn=a"), EDirectory);
}

TEST(AdsUtils, PathForms) {
    const auto byName = ParseAdsPath("LDAP://dc1.corp.test:636/CN=a/b,DC=corp,DC=test");
    EXPECT_EQ(byName.host, "dc1.corp.test");
    EXPECT_EQ(byName.port, 636);
    EXPECT_EQ(byName.dn, "CN=a/b,DC=corp,DC=test");
    // Here the slash does not end a host, since the text before it is already part of a name.
    EXPECT_EQ(ParseAdsPath("LDAP://CN=a/b,DC=corp").host, "") << "a name may hold a slash";
    const auto guid = ParseAdsPath("GC://<GUID=01abff00000012341011121314151617>");
    EXPECT_EQ(guid.provider, AdsProvider::GlobalCatalog);
    EXPECT_EQ(guid.target, AdsTarget::Guid);
    // The digits are returned in upper case although the path gave them in lower case.
    EXPECT_EQ(guid.guid, "01ABFF00000012341011121314151617");
    const auto wk =
        ParseAdsPath("LDAP://<WKGUID=18E2EA80684F11D2B9AA00C04F79F805,DC=corp,DC=test>");
    EXPECT_EQ(wk.target, AdsTarget::WellKnownGuid);
    EXPECT_EQ(wk.dn, "DC=corp,DC=test");
    EXPECT_EQ(ParseAdsPath("LDAP://RootDSE").target, AdsTarget::RootDse);
    EXPECT_EQ(ParseAdsPath("LDAP://dc1/RootDSE").host, "dc1");
    // A bracketed IPv6 address: its own colons are no port.
    const auto v6 = ParseAdsPath("LDAP://[fd00::1]:3269/DC=corp,DC=test");
    EXPECT_EQ(v6.host, "[fd00::1]");
    EXPECT_EQ(v6.port, 3269);
    // Port 0 stands for a path that names no port.
    EXPECT_EQ(ParseAdsPath("LDAP://[fd00::1]/DC=corp").port, 0);
    for (const char* bad : {"LDAP://[fd00::1]:x/DC=corp", "LDAP://[fd00::1]:30::89/DC=corp",
                            "LDAP://[fd00::1]x/DC=corp"}) {
        EXPECT_THROW(ParseAdsPath(bad), EDirectory) << bad;
    }
    // In turn: a foreign provider, a GUID of two digits instead of 32, a port above 65535, and a
    // well-known GUID without the name it is relative to.
    for (const char* bad : {"WinNT://x", "LDAP://<GUID=12>", "LDAP://h:99999/CN=x",
                            "LDAP://<WKGUID=18E2EA80684F11D2B9AA00C04F79F805>"}) {
        EXPECT_THROW(ParseAdsPath(bad), EDirectory) << bad;
    }
    EXPECT_EQ(AdsGuidPath(AdsPrefix(1), "ab"), "GC://<GUID=ab>");
    EXPECT_EQ(AdsGuidPath(AdsPrefix(0), "ab"), "LDAP://<GUID=ab>");
}

TEST(AdsUtils, TranslatesToDownLevelNames) {
    test::AdWorld world;
    world.AddUser("alice", 1);
    world.AddUser("bob", 2).Add("displayName", "Same Name");
    world.AddUser("bert", 3).Add("displayName", "Same Name");
    world.Find("alice")->Add("displayName", "Alice A");
    FakeDirectory directory;
    world.LoadInto(directory);
    NameTranslator translator(directory);
    EXPECT_EQ(translator.TranslateToNT4Name("alice@corp.test", "", ""), "CORP\\alice");
    EXPECT_EQ(translator.TranslateToNT4Name("", test::AdWorld::UserDn("bob"), ""), "CORP\\bob");
    EXPECT_EQ(translator.TranslateToNT4Name("", "", "Alice A"), "CORP\\alice");
    // Bob and bert both carry this display name, so the translation fails instead of picking one
    // of them.
    EXPECT_THROW(translator.TranslateToNT4Name("", "", "Same Name"), EDirectory)
        << "a display name that is not unique";
    EXPECT_THROW(translator.TranslateToNT4Name("nobody@corp.test", "", ""), EDirectory);
    EXPECT_THROW(translator.TranslateToNT4Name("", "", ""), EDirectory);
    // The principal name wins over the others.
    EXPECT_EQ(translator.TranslateToNT4Name("bob@corp.test", test::AdWorld::UserDn("alice"), ""),
              "CORP\\bob");
}

}  // namespace cv::ads_utils_test
