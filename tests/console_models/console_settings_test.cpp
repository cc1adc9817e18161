/*
 * Exercises the console's settings objects: the property registry, the settings file, and the
 * look-ups and navigation of storage items. Two helpers, Describe and Unchanged, walk an object's
 * class information, so they need no list of members of their own, while the Fill overloads give
 * objects known values. The round trip first shows through Unchanged that the fill reached the
 * properties, then saves, loads into a second container and compares the two descriptions. Tests
 * that write files share a fixture with a temporary folder; the others work in memory.
 */
#include "console/models/shell/console_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace cv::console_settings_test {
namespace {

namespace fs = std::filesystem;

// Every property the registry knows, with its value, nested objects and
// collection items included.
std::string Describe(const TPersistent& object) {
    // One "Name=value" line goes out for each property, and nested objects and items are described
    // by recursion inside braces. Two objects can so be compared as two strings, and a failed
    // comparison shows the name of the property that differs.
    std::string out;
    for (const TPropInfo* p : object.ClassInfo().Properties()) {
        out += p->Name() + "=";
        switch (p->Category()) {
            case TPropCategory::Ordinal:
            case TPropCategory::Int64:
                out += std::to_string(p->GetOrd(object));
                break;
            case TPropCategory::Float:
                // std::to_string writes six decimals, so a smaller difference would not show. The
                // values used by the fills, such as 45000.5 and 45001.75, come out exactly.
                out += std::to_string(p->GetFloat(object));
                break;
            case TPropCategory::Text:
                out += p->GetText(object);
                break;
            case TPropCategory::Variant:
                out += p->GetVariant(object).AsText();
                break;
            case TPropCategory::Strings:
                for (const std::string& line : p->Lines(object)) {
                    // The bar after each line keeps the list's division visible: {"a", "b"} gives
                    // "a|b|" while {"ab"} gives "ab|".
                    out += line + "|";
                }
                break;
            case TPropCategory::Collection:
                for (std::size_t i = 0; i < p->Count(object); ++i) {
                    out += "{" + Describe(p->Item(object, i)) + "}";
                }
                break;
            case TPropCategory::Object:
                // The pointer is followed at once, so an Object property must hold an object by
                // the time it is described.
                out += "{" + Describe(*p->Object(object)) + "}";
                break;
        }
        out += "\n";
    }
    return out;
}

// The properties (but nested objects) whose values are alike in both objects;
// collections and lists are compared by their sizes.
std::vector<std::string> Unchanged(const TPersistent& filled, const TPersistent& fresh) {
    // An empty result means that the filled object differs from a fresh one in each property
    // compared. Nested objects are left out and need a call of their own.
    std::vector<std::string> same;
    for (const TPropInfo* p : filled.ClassInfo().Properties()) {
        if (p->Category() == TPropCategory::Object) {
            continue;
        }
        std::string a;
        std::string b;
        if (p->Category() == TPropCategory::Collection) {
            // One added item is enough to make the counts differ, 1 against 0. Whether the item
            // itself was filled is not seen here, so the round trip test calls this function again
            // on the items.
            a = std::to_string(p->Count(filled));
            b = std::to_string(p->Count(fresh));
        } else if (p->Category() == TPropCategory::Strings) {
            a = std::to_string(p->Lines(filled).size());
            b = std::to_string(p->Lines(fresh).size());
        } else if (p->Category() == TPropCategory::Text) {
            a = p->GetText(filled);
            b = p->GetText(fresh);
        } else if (p->Category() == TPropCategory::Float) {
            a = std::to_string(p->GetFloat(filled));
            b = std::to_string(p->GetFloat(fresh));
        } else {
            a = std::to_string(p->GetOrd(filled));
            b = std::to_string(p->GetOrd(fresh));
        }
        if (a == b) {
            same.push_back(p->Name());
        }
    }
    return same;
}

// Each value has to differ from what a new TServerItem holds, or Unchanged reports the property. A
// property newly added to the registry therefore needs a line here too, and the same goes for the
// other overloads.
void Fill(TServerItem& s) {
    s.ServerType = stSFTP;
    s.SetHost("srv.example");
    s.Port = "22";
    s.Path = "/db";
    s.UserName = "user";
    s.Passive = true;
    // The characters &, < and > have a meaning in markup, so this password only survives the file
    // if they are written and read back with care.
    s.Password = "pw&<x>";
    s.PrivateKey = "key";
    s.KeyPassword = "kpw";
    s.HostFingerprint = "ssh-ed25519 AA";
    s.Authentication = 2;
    s.SSLCertFile = "c.pem";
    s.SSLCertKey = "k.pem";
    // The versions are a set kept as bits, with the enumerator's value as the position of its bit;
    // one version gives one set bit.
    s.SSLVersions = 1u << sslvTLSv1_3;
    s.ServiceID = 4;
}

// The title also makes the UUID, so the storage and the backup location get different ones: "s"
// gives "uuid-s" and "b" gives "uuid-b".
void Fill(TFileStorageItem& f, const char* title) {
    f.Title = title;
    f.UUID = std::string("uuid-") + title;
    f.LocationID = kUrlLocationID;
    f.Host = "h";
    f.Port = 990;
    f.Path = "/p";
    f.Username = "u";
    f.Password = "p";
    f.AccessToken = "at";
    f.RefreshToken = "rt";
    f.TokenExpires = 45000.5;
    f.ServerType = stFTPES;
    f.Passive = true;
    f.ServiceID = 3;
    f.Authentication = 2;
    f.PrivateKey = "pk";
    f.KeyPassword = "kp";
    f.SSLCertFile = "cf";
    f.SSLCertKey = "ck";
    f.HostFingerprint = "fp";
    f.LastFile = "last.crvx";
    f.SortColumn = 2;
    f.SortDirection = 1;
}

void Fill(TMRUItem& m) {
    m.UUID = "m1";
    m.FileName = "a.crvx";
    m.Location = flHiDrive;
    // This is the UUID which the fill gives the storage location titled "s", so the recent item
    // points to a location in the same container.
    m.FileStorageUUID = "uuid-s";
    m.Path = "/p/a.crvx";
    m.Opened = 45001.75;
    m.Size = 1234;
    m.IsFavorited = true;
    m.LastNodeFinger = "node";
    m.LastItemFinger = "item";
}

void Fill(TOidcProvider& p) {
    p.FId = "prov-1";
    p.FDiscoveryEndpoint = "https://idp.example/.well-known/openid-configuration";
    p.FDisplayName = "oidc_1";
    p.FUserIdClaim = "oid";
    p.FClientId = "client";
    p.FClientSecret = "secret";
    p.FRedirectURI = "http://127.0.0.1/cb";
    p.FLastAccessed = 45002.5;
    p.FUserNameClaim = "preferred_username";
    p.FBaseAPI = "https://idp.example/api";
    p.FProviderName = "Auth0";
    p.FScopes = {"openid", "email"};
    // Like the SSL versions, the response types are a bit set, here with the bit of rtCode alone.
    p.FResponseTypes = 1u << rtCode;
}

// Each collection gets one item and each list at least one line, which is what makes their sizes
// differ from those of a fresh container. The six properties that are not stored are filled as
// well, so that the round trip can show them missing after the load.
void Fill(TSettingsContainer& s) {
    Fill(s.Servers.Add());
    s.AppsToPrevent = {"a.exe"};
    s.AppsToIgnore = {"b.exe"};
    s.SitesToIgnoreStatic = {"site.example"};
    s.CustomBrowsers = {"/usr/bin/browser"};
    TGenTemplate& g = s.GenTemplates.Add();
    g.TemplateName = "Long";
    g.MaxLength = 40;
    g.Special = false;
    s.HardwareToken = "hw";
    s.AddOnPassword = "addon";
    s.IsValidAddOnPassword = true;
    s.TrustedURIs = {"https://a.example", "https://b.example"};
    s.AzureIdToken = "id-token";
    s.AzureAccessToken = "access-token";
    s.AzureRefreshToken = "refresh-token";
    s.AzureUPN = "u@example.com";
    s.AzureName = "User";
    s.AzureUserId = "oid";
    s.AzureTenant = "tenant";
    s.OidcID = "prov-1";
    s.OidcIdToken = "oidc-id-token";
    s.OidcRefreshToken = "oidc-refresh";
    s.OidcUserName = "ouser";
    s.OidcUserId = "ouid";
    Fill(s.OidcProviders.Add());
    Fill(s.StorageLocations.Add(), "s");
    Fill(s.BackupLocations.Add(), "b");
    Fill(s.MRUItems.Add());
    // Called for its side effect: the first call makes the token, and without it DeviceToken would
    // be as empty as in a fresh container.
    s.TrustedDeviceToken();
}

// The process number in the folder's name keeps test programs that run at the same time apart.
// Within one program the tests run in turn, and each removes the folder with its contents before
// the next one makes it again.
class ConsoleSettings : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cv_console_settings_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST_F(ConsoleSettings, PropertiesInFileOrder) {
    std::vector<std::string> names;
    for (const TPropInfo* p : TSettingsContainer::StaticClassInfo().Properties()) {
        // IsStored is asked for a fresh container, and the mark puts its answer into the same list
        // as the order. The six marked names are those the round trip test expects to be empty
        // after loading.
        names.push_back(p->Name() + (p->IsStored(TSettingsContainer()) ? "" : " (not stored)"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Servers",
                         "AppsToPrevent (not stored)",
                         "AppsToIgnore (not stored)",
                         "SitesToIgnoreStatic",
                         "CustomBrowsers",
                         "GenTemplates",
                         "HardwareToken",
                         "AddOnPassword",
                         "IsValidAddOnPassword",
                         "TrustedURIs",
                         "AzureIdToken (not stored)",
                         "AzureAccessToken (not stored)",
                         "AzureRefreshToken",
                         "AzureUPN",
                         "AzureName",
                         "AzureUserId",
                         "AzureTenant",
                         "OidcID (not stored)",
                         "OidcIdToken (not stored)",
                         "OidcRefreshToken",
                         "OidcUserName",
                         "OidcUserId",
                         "OidcProviders",
                         "StorageLocations",
                         "BackupLocations",
                         "MRUItems",
                         "DeviceToken",
                     }));
}

TEST_F(ConsoleSettings, RoundTripsEveryStoredPropertyAndLeavesOutTheOthers) {
    TSettingsContainer saved;
    Fill(saved);
    // The fill reaches every property, so the comparison below covers them all.
    EXPECT_TRUE(Unchanged(saved, TSettingsContainer()).empty());
    // The container's own comparison looks only at the number of items, so the first item of these
    // collections is compared property by property.
    EXPECT_TRUE(Unchanged(saved.Servers[0], TServerItem()).empty());
    EXPECT_TRUE(Unchanged(saved.StorageLocations[0], TFileStorageItem()).empty());
    EXPECT_TRUE(Unchanged(saved.MRUItems[0], TMRUItem()).empty());
    EXPECT_TRUE(Unchanged(saved.OidcProviders[0], TOidcProvider()).empty());

    const fs::path file = dir_ / std::string(kConsoleSettingsFileName);
    saved.SaveToFile(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. 0600 lets the owner alone read
    // and write the file, which holds passwords and tokens.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TSettingsContainer loaded;
    ASSERT_TRUE(loaded.LoadFromFile(file));
    // These six had values when the file was saved, so finding them empty shows that the file does
    // not carry them.
    EXPECT_EQ(loaded.AppsToPrevent.size(), 0u);
    EXPECT_EQ(loaded.AppsToIgnore.size(), 0u);
    EXPECT_EQ(loaded.AzureIdToken, "");
    EXPECT_EQ(loaded.AzureAccessToken, "");
    EXPECT_EQ(loaded.OidcID, "");
    EXPECT_EQ(loaded.OidcIdToken, "");

    // The same six are emptied in the saved object, which leaves both sides alike if the rest came
    // through. Without this the whole-object comparison would fail on properties that are meant to
    // be lost.
    saved.AppsToPrevent.clear();
    saved.AppsToIgnore.clear();
    saved.AzureIdToken.clear();
    saved.AzureAccessToken.clear();
    saved.OidcID.clear();
    saved.OidcIdToken.clear();
    EXPECT_EQ(Describe(loaded), Describe(saved));
    // Two objects that had both lost a value would still compare equal, so a few values are
    // checked against the literals from the fill.
    EXPECT_EQ(loaded.Servers[0].Password, "pw&<x>");
    EXPECT_EQ(loaded.GenTemplates[0].TemplateName, "Long");
    EXPECT_EQ(loaded.GenTemplates[0].MaxLength, 40);
}

// The token is 64 lower-case hex digits, made on the first request. Making it marks the container
// as modified, which tells the owner that there is something to save.
TEST_F(ConsoleSettings, TrustedDeviceTokenIsMadeOnceAndKept) {
    TSettingsContainer a;
    const std::string token = a.TrustedDeviceToken();
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(a.Modified());
    EXPECT_EQ(a.TrustedDeviceToken(), token);

    const fs::path file = dir_ / "s.appdata";
    a.SaveToFile(file);
    TSettingsContainer b;
    ASSERT_TRUE(b.LoadFromFile(file));
    EXPECT_EQ(b.TrustedDeviceToken(), token);
    // The loaded token is handed out as it is. Had the call made a new one, the container would
    // now count as modified.
    EXPECT_FALSE(b.Modified());

    TSettingsContainer other;
    // A container that loaded nothing makes a token of its own, so the value is not a fixed one.
    EXPECT_NE(other.TrustedDeviceToken(), token);
}

TEST(ConsoleSettingsContainer, ClearDataAndStorageLookUps) {
    TSettingsContainer s;
    s.IsValidAddOnPassword = true;
    s.AddOnPassword = "a";
    s.AzureAccessToken = "b";
    s.AzureRefreshToken = "c";
    s.AzureIdToken = "kept";
    s.ClearData();
    EXPECT_FALSE(s.IsValidAddOnPassword);
    // The joined text is empty only if all three parts are. AzureIdToken is the counterexample:
    // ClearData leaves it alone.
    EXPECT_EQ(s.AddOnPassword + s.AzureAccessToken + s.AzureRefreshToken, "");
    EXPECT_EQ(s.AzureIdToken, "kept");

    s.CheckHardwareToken("abc");
    EXPECT_EQ(s.HardwareToken, "abc");

    s.StorageLocations.Add().UUID = "S1";
    s.BackupLocations.Add().UUID = "B1";
    s.BackupLocations.Add().UUID = "s1";
    // Letter case does not matter, and the storage locations are searched before the backup
    // locations. "s1" fits an item in both lists, the backup's even letter for letter, and the
    // storage location still wins.
    EXPECT_EQ(s.FindStorageLocation("s1"), &s.StorageLocations[0]);
    EXPECT_EQ(s.FindStorageLocation("b1"), &s.BackupLocations[0]);
    EXPECT_EQ(s.FindStorageLocation("x"), nullptr);

    s.TrustedKeys.insert("b");
    s.TrustedKeys.insert("A");
    s.TrustedKeys.insert("a");
    // The set compares without regard to case, so "a" counts as a duplicate of "A" and the
    // spelling inserted first stays.
    EXPECT_EQ(std::vector<std::string>(s.TrustedKeys.begin(), s.TrustedKeys.end()),
              (std::vector<std::string>{"A", "b"}));
}

TEST(FileStorageItems, TitlesUrlsAndRecentDatabases) {
    TFileStorageItems items;
    EXPECT_EQ(items.FindUniqueTitle("Cloud"), "Cloud");
    items.Add().Title = "Cloud";
    items.Add().Title = "cloud (2)";
    // "Cloud" is taken, and so is "Cloud (2)" because titles are compared without case, which
    // leaves 3 as the first free number. A title that is free comes back unchanged, as above.
    EXPECT_EQ(items.FindUniqueTitle("Cloud"), "Cloud (3)");
    EXPECT_EQ(items.FindByTitle("CLOUD"), &items[0]);

    TFileStorageItem& byUrl = items.Add();
    byUrl.Host = "dav.example";
    byUrl.Path = "/store";
    byUrl.ServerType = stWebDAVs;
    // The reference byUrl is used again after this call, so the collection has to keep its items
    // in place when it grows.
    items.Add();  // not a URL location
    // Host and path already fit, but only items with kUrlLocationID are searched by URL; setting
    // it on the next line is all that the match needs.
    EXPECT_EQ(items.FindByURL("davs://DAV.example/store/a.crvx"), nullptr);
    byUrl.LocationID = kUrlLocationID;
    EXPECT_EQ(items.FindByURL("davs://DAV.example/store/a.crvx"), &byUrl);

    EXPECT_EQ(byUrl.CombineURL("a"), "davs://dav.example/store/a");
    byUrl.Port = 8443;
    // The port appears in the URL once one is set; before that the address has none.
    EXPECT_EQ(byUrl.CombineURL("a"), "davs://dav.example:8443/store/a");
    byUrl.Path.clear();
    // With both path and name empty, a single slash still follows the host and port.
    EXPECT_EQ(byUrl.CombineURL(""), "davs://dav.example:8443/");

    TMRUItems recent;
    recent.Add().Path = "/a.crvx";
    TMRUItem& second = recent.Add();
    second.Path = "/B.crvx";
    second.FileStorageUUID = "Store";
    EXPECT_EQ(recent.FindByDisplayName("/b.crvx"), &second);
    EXPECT_EQ(recent.FindItem("STORE", "/b.CRVX"), &second);
    // An empty storage UUID is compared like any other and does not stand for every storage, so
    // the item kept in "Store" is not found.
    EXPECT_EQ(recent.FindItem("", "/b.crvx"), nullptr);
}

TEST(FileStorageItem, Navigation) {
    TFileStorageItem item;
    item.Path = "/root";
    EXPECT_EQ(item.GetCurrentPath(), "/root");
    item.Navigate("/root/a");
    item.Navigate("/root/a/b");
    item.Navigate("/root/a/b");  // the same path again
    // Each Navigate puts the path being left on the back list, even when the new path is the same.
    // That is why "/root/a/b" is there, and why the first GoBack below seems to stay where it is.
    EXPECT_EQ(item.HistoryBack, (std::vector<std::string>{"/root", "/root/a", "/root/a/b"}));
    item.GoBack();
    EXPECT_EQ(item.GetCurrentPath(), "/root/a/b");
    item.GoBack();
    EXPECT_EQ(item.GetCurrentPath(), "/root/a");
    EXPECT_TRUE(item.CanGoForward());
    item.GoForward();
    EXPECT_EQ(item.GetCurrentPath(), "/root/a/b");

    item.GoUp();
    EXPECT_EQ(item.GetCurrentPath(), "/root/a");
    // One step forward was still left before GoUp. Going up counts as a new navigation: it drops
    // the forward list and records the path it left.
    EXPECT_FALSE(item.CanGoForward());
    EXPECT_EQ(item.HistoryBack.back(), "/root/a/b");
    item.Navigate("/");
    const auto back = item.HistoryBack;
    item.GoUp();  // at the root nothing changes
    EXPECT_EQ(item.GetCurrentPath(), "/");
    EXPECT_EQ(item.HistoryBack, back);
    // The loop ends only if each GoBack takes an entry off the back list. It finishes at the path
    // the item had before the first Navigate.
    while (item.CanGoBack()) {
        item.GoBack();
    }
    EXPECT_EQ(item.GetCurrentPath(), "/root");
    item.GoBack();  // nothing left
    EXPECT_EQ(item.GetCurrentPath(), "/root");
}

TEST(FileStorageItem, ParentRemotePath) {
    // Empty segments and "." are dropped and ".." removes the segment before it, so "/a/./b/../c"
    // is read as "/a/c" and its parent is "/a". An absolute path stops at "/", while a relative
    // one runs out to the empty string.
    const struct {
        const char* path;
        const char* parent;
    } cases[] = {
        {"/db/sub", "/db"}, {"/db/sub/", "/db"}, {"/db", "/"},       {"/", "/"},
        {"", ""},           {"a/b", "a"},        {"a", ""},          {"/a/./b/../c", "/a"},
        {"/..", "/"},       {"../x", ""},        {"//a//b//", "/a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParentRemotePath(c.path), c.parent) << c.path;
    }
}

}  // namespace
}  // namespace cv::console_settings_test
