/*
 * Exercises one server entry and the list that holds such entries. A type, host, port, path and
 * file name go in, and a full URL or a shorter display name comes out; both forms are later used
 * to find the entry again. Copying an entry and passing its password through the property text are
 * covered too. Each test builds its own objects, so the order of the tests does not matter.
 */
#include "console/models/shell/server_items.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::server_items_test {
namespace {

TEST(ServerItem, AddressesAndDisplayNames) {
    // Slashes are normalised where the parts meet: path "//a///" with file "f" gives "/a/f", and
    // an empty path gives "/". The display name leaves out the port and the file and ends in one
    // slash. FTPES and FTPS both appear as plain ftp.
    const struct Case {
        TServerType type;
        const char* host;
        const char* port;
        const char* path;
        const char* file;
        const char* url;
        const char* displayName;
    } cases[] = {
        {stSFTP, "h.example", "22", "/db", "a.txt", "sftp://h.example:22/db/a.txt",
         "sftp://h.example/db/"},
        {stFTP, "h", "", "/", "", "ftp://h/", "ftp://h/"},
        {stFTPES, "h", "21", "/", "f", "ftp://h:21/f", "ftp://h/"},
        {stFTPS, "h", "", "", "", "ftp://h/", "ftp://h/"},
        {stHTTP, "h", "", "/a/", "/b", "http://h/a/b", "http://h/a/"},
        {stHTTPS, "h", "", "//a///", "f", "https://h/a/f", "https://h/a/"},
        {stWebDAV, "h/", "", "//a", "f", "dav://h/a/f", "dav://h/a/"},
        {stWebDAVs, "h", "8443", "x", "y", "davs://h:8443/x/y", "davs://h/x/"},
    };
    for (const Case& c : cases) {
        TServerItems items;
        TServerItem& item = items.Add();
        item.ServerType = c.type;
        item.SetHost(c.host);
        item.Port = c.port;
        item.Path = c.path;
        EXPECT_EQ(item.CombineURL(c.file), c.url) << c.url;
        EXPECT_EQ(item.GetDisplayName(), c.displayName) << c.url;
    }
}

TEST(ServerItem, NewLocationAndHostWithScheme) {
    TServerItem item;
    EXPECT_EQ(item.ServerType, stFTP);
    EXPECT_EQ(item.Path, "/");
    EXPECT_EQ(item.Authentication, 1);
    // A bit mask with one bit per protocol version, shifted by its enum value; a new entry has
    // just the TLS 1.2 and 1.3 bits set.
    EXPECT_EQ(item.SSLVersions, (1u << sslvTLSv1_2) | (1u << sslvTLSv1_3));
    item.SetHost("ftp://files.example/x");
    EXPECT_EQ(item.Host(), "files.example/x");
    // The cut is made at the first "://", so a second one stays part of the host.
    item.SetHost("sftp://a://b");
    EXPECT_EQ(item.Host(), "a://b");
    item.SetHost("plain");
    EXPECT_EQ(item.Host(), "plain");
}

TEST(ServerItem, AssignCopiesEverySetting) {
    TServerItem a;
    a.ServerType = stWebDAVs;
    a.SetHost("h");
    a.Port = "1";
    a.Path = "/p";
    a.UserName = "u";
    a.Passive = true;
    a.Password = "pw";
    a.PrivateKey = "k";
    a.KeyPassword = "kp";
    a.HostFingerprint = "fp";
    a.Authentication = 3;
    a.SSLCertFile = "c";
    a.SSLCertKey = "ck";
    a.SSLVersions = 1;
    a.ServiceID = 9;
    TServerItem b;
    a.AssignTo(b);
    EXPECT_EQ(b.CombineURL("f"), a.CombineURL("f"));
    EXPECT_EQ(b.UserName, "u");
    EXPECT_TRUE(b.Passive);
    EXPECT_EQ(b.Password, "pw");
    EXPECT_EQ(b.PrivateKey, "k");
    EXPECT_EQ(b.KeyPassword, "kp");
    EXPECT_EQ(b.HostFingerprint, "fp");
    EXPECT_EQ(b.Authentication, 3);
    EXPECT_EQ(b.SSLCertFile, "c");
    EXPECT_EQ(b.SSLCertKey, "ck");
    EXPECT_EQ(b.SSLVersions, 1);
    EXPECT_EQ(b.ServiceID, 9);
}

TEST(ServerItems, FindByAddressIgnoringCase) {
    TServerItems items;
    EXPECT_EQ(items.FindByURL("ftp://h/a"), nullptr);
    EXPECT_EQ(items.FindByDisplayName("ftp://h/"), nullptr);

    // This reference is compared by address after the second Add, so adding an entry must not move
    // the earlier ones.
    TServerItem& ftp = items.Add();
    ftp.SetHost("Files.Example");
    ftp.Port = "2121";
    ftp.Path = "/db";
    TServerItem& dav = items.Add();
    dav.ServerType = stWebDAVs;
    dav.SetHost("dav.example");
    dav.Path = "/";

    // The stored address only has to be the beginning of the URL, so subfolders and file names
    // below it still match.
    EXPECT_EQ(items.FindByURL("FTP://files.example:2121/DB/sub/a.crvx"), &ftp);
    EXPECT_EQ(items.FindByURL("ftp://files.example/db/a.crvx"), nullptr);  // port missing
    EXPECT_EQ(items.FindByURL("davs://DAV.example/x.crvx"), &dav);
    // The display name is found inside a longer text, but the scheme must agree: dav does not
    // match the davs entry below.
    EXPECT_EQ(items.FindByDisplayName("Server ftp://files.example/db/ (backup)"), &ftp);
    EXPECT_EQ(items.FindByDisplayName("dav://dav.example/"), nullptr);
}

TEST(ServerItem, ComponentStreamCarriesThePasswordEnciphered) {
    TServerItem item;
    item.Password = "s3cret";
    const TDefinedProp* password = TServerItem::StaticClassInfo().FindDefinedProperty("Password");
    ASSERT_NE(password, nullptr);
    const std::string stored = password->GetText(item);
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    TServerItem back;
    password->SetText(back, stored);
    EXPECT_EQ(back.Password, "s3cret");
    // Text that cannot be deciphered empties the field; the "s3cret" read just before must not
    // survive.
    password->SetText(back, "not enciphered");
    EXPECT_EQ(back.Password, "");
}

}  // namespace
}  // namespace cv::server_items_test
