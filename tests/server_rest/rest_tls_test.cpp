// The REST listener's TLS: versions from the settings (never below 1.2),
// configured PEM files and PKCS#12 bundles, the default certificate, and
// start failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ip/tcp.hpp>

#include "rest_fixture.h"
#include "server/core/server_log.h"
#include "server/rest/rest_tls.h"
#include "server/store/cert_storage.h"

namespace cv::rest_tls_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rest_test::RestServerTest;
using ::testing::HasSubstr;

// Calls RestTlsVersionRange directly, with no server, so the mapping is checked apart from any
// handshake. In the table 4 stands for TLS 1.2 and 5 for TLS 1.3. A reversed pair such as 5/4 must
// come out as 1.3/1.3, the maximum giving way to the minimum, and 9/9 is cut down to 1.3/1.3; both
// warn.
TEST(RestTlsVersions, SettingsBelowTls12AreRaisedWithAWarning) {
    struct Case {
        int min;
        int max;
        int wantMin;
        int wantMax;
        bool warned;
    };
    const std::vector<Case> cases{
        {4, 4, TLS1_2_VERSION, TLS1_2_VERSION, false},  // the defaults
        {4, 5, TLS1_2_VERSION, TLS1_3_VERSION, false},
        {5, 5, TLS1_3_VERSION, TLS1_3_VERSION, false},
        {0, 0, TLS1_2_VERSION, TLS1_3_VERSION, false},  // undefined: no bound
        {1, 4, TLS1_2_VERSION, TLS1_2_VERSION, true},   // SSL 3
        {2, 5, TLS1_2_VERSION, TLS1_3_VERSION, true},
        {3, 3, TLS1_2_VERSION, TLS1_2_VERSION, true},
        {5, 4, TLS1_3_VERSION, TLS1_3_VERSION, true},
        {9, 9, TLS1_3_VERSION, TLS1_3_VERSION, true},
    };
    for (const Case& c : cases) {
        const RestTlsVersions v = RestTlsVersionRange(c.min, c.max);
        // The loop sets no trace, so each check prints the input pair itself; 2/5 in a failure
        // message names the row that broke.
        EXPECT_EQ(v.min, c.wantMin) << c.min << "/" << c.max;
        EXPECT_EQ(v.max, c.wantMax) << c.min << "/" << c.max;
        EXPECT_EQ(!v.warning.empty(), c.warned) << c.min << "/" << c.max;
    }
}

// Whether openssl s_client completes a handshake with the given switches.
bool Handshakes(std::uint16_t port, std::vector<std::string> switches) {
    std::vector<std::string> args{"openssl", "s_client", "-connect",
                                  "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), switches.begin(), switches.end());
    const auto result = rest_test::RunTool(args, true);
    // The exit code alone does not prove a handshake. The output must also not say that no cipher
    // was agreed.
    return result.exitCode == 0 && result.output.find("Cipher is (NONE)") == std::string::npos;
}

TEST_F(RestServerTest, TheDefaultsSpeakTls12And13) {
    CV_REQUIRE_TOOL("openssl");
    Start();
    EXPECT_TRUE(Handshakes(port_, {"-tls1_2"}));
    EXPECT_TRUE(Handshakes(port_, {"-tls1_3"}));
    // Security level 0 lets the client itself offer TLS 1.1. At a higher level OpenSSL may refuse
    // on the client's side, and the check would pass whatever the server does.
    EXPECT_FALSE(Handshakes(port_, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}));
    // Only suites with forward secrecy and authenticated encryption.
    EXPECT_FALSE(Handshakes(port_, {"-tls1_2", "-cipher", "AES128-SHA256"}));
}

TEST_F(RestServerTest, OldVersionsInTheSettingsAreNeverOffered) {
    CV_REQUIRE_TOOL("openssl");
    // The 2/5 row of the version table, this time through a real start. The settings must be in
    // place before Start().
    env_.settings.SSLMinVersionREST = 2;
    env_.settings.SSLMaxVersionREST = 5;
    Start();
    EXPECT_FALSE(Handshakes(port_, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}));
    EXPECT_TRUE(Handshakes(port_, {"-tls1_2"}));
    EXPECT_TRUE(Handshakes(port_, {"-tls1_3"}));
    EXPECT_THAT(LoggedText(), HasSubstr("SSLMinVersionREST names TLS 1.0"));
}

// A PKCS#12 bundle of the shared test certificate and key.
void WriteBundle(const fs::path& file, const char* password) {
    const auto& certs = test::SharedCertificates();
    BIO* keyIn = BIO_new_file(certs.ServerKey().c_str(), "r");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyIn, nullptr, nullptr, nullptr);
    BIO_free(keyIn);
    BIO* certIn = BIO_new_file(certs.ServerCert().c_str(), "r");
    X509* cert = PEM_read_bio_X509(certIn, nullptr, nullptr, nullptr);
    BIO_free(certIn);
    // ASSERT_NE returns from this helper and not from the calling test, which is also why the
    // helper has to return void.
    ASSERT_NE(key, nullptr);
    ASSERT_NE(cert, nullptr);
    // The zeros leave key and certificate encryption, iteration counts and key type at OpenSSL's
    // defaults. The name "web" is a label inside the bundle; the converted files are named after
    // the bundle's file, as open.p12 giving open.key shows.
    PKCS12* p12 = PKCS12_create(password, "web", key, cert, nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(p12, nullptr);
    BIO* out = BIO_new_file(file.c_str(), "wb");
    i2d_PKCS12_bio(out, p12);
    // Freeing the BIO closes the file, so the whole bundle is on disk before a server start reads
    // it.
    BIO_free(out);
    PKCS12_free(p12);
    X509_free(cert);
    EVP_PKEY_free(key);
}

// One bundle serves as both certificate and key setting. The start must split it into two files in
// the Cert folder and point both settings at them.
TEST_F(RestServerTest, ABundleIsConvertedInProcessOnceAndServed) {
    fs::create_directories(env_.folder / "elsewhere");
    const fs::path bundle = env_.folder / "elsewhere" / "web.pfx";
    WriteBundle(bundle, "bundle pw");
    // The password has to be stored before the start, which needs it to open the bundle.
    env_.data.CertStore()->SSLKeyFilePasswordREST = "bundle pw";
    env_.settings.SSLCertFileREST = bundle;
    env_.settings.SSLKeyFileREST = bundle;
    Start();
    const fs::path certs = env_.folder / "Cert";
    EXPECT_EQ(env_.settings.SSLCertFileREST, certs / "web.crt");
    EXPECT_EQ(env_.settings.SSLKeyFileREST, certs / "web.key");
    // The mask drops the set-id and sticky bits, leaving the plain mode to compare: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ((fs::status(certs / "web.key").permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
    // The key stays under the password; the password is nowhere in the log.
    EXPECT_THAT(test::ReadTextFile(certs / "web.key"), HasSubstr("ENCRYPTED PRIVATE KEY"));
    EXPECT_THAT(LoggedText(), ::testing::Not(HasSubstr("bundle pw")));
    // The converted key stays encrypted, so its password is kept under the new file name, here
    // web.key, for later starts to find.
    EXPECT_THAT(env_.data.CertStore()->ServerCerts, ::testing::Contains("web.key=bundle pw"));
    EXPECT_EQ(LoggedText(), "");

    // The next start takes the converted files as they are.
    rest_->StopServer();
    // With the bundle gone, a second start can succeed with these settings only from the converted
    // files.
    fs::remove(bundle);
    rest_->StartServer();
    EXPECT_TRUE(rest_->Active());
    EXPECT_EQ(env_.settings.SSLCertFileREST, certs / "web.crt");
    EXPECT_EQ(LoggedText(), "");
}

TEST_F(RestServerTest, ABundleWithoutPasswordGivesAPlainKey) {
    const fs::path bundle = env_.folder / "open.p12";
    WriteBundle(bundle, "");
    env_.settings.SSLCertFileREST = bundle;
    env_.settings.SSLKeyFileREST = bundle;
    Start();
    EXPECT_EQ(env_.settings.SSLKeyFileREST, env_.folder / "Cert" / "open.key");
    // The PEM header tells the two forms apart: an encrypted key would begin with "BEGIN ENCRYPTED
    // PRIVATE KEY" and not match.
    EXPECT_THAT(test::ReadTextFile(env_.folder / "Cert" / "open.key"),
                HasSubstr("BEGIN PRIVATE KEY"));
    EXPECT_EQ(LoggedText(), "");
}

TEST_F(RestServerTest, PemFilesAreCopiedUnderTheirNames) {
    const auto& certs = test::SharedCertificates();
    fs::create_directories(env_.folder / "mine");
    fs::copy_file(certs.ServerCert(), env_.folder / "mine" / "site.pem");
    fs::copy_file(certs.ServerKey(), env_.folder / "mine" / "site-key.pem");
    env_.settings.SSLCertFileREST = env_.folder / "mine" / "site.pem";
    env_.settings.SSLKeyFileREST = env_.folder / "mine" / "site-key.pem";
    Start();
    // The stem is kept and the extension replaced: site.pem becomes site.crt and site-key.pem
    // becomes site-key.key.
    EXPECT_EQ(env_.settings.SSLCertFileREST, env_.folder / "Cert" / "site.crt");
    EXPECT_EQ(env_.settings.SSLKeyFileREST, env_.folder / "Cert" / "site-key.key");
    EXPECT_EQ(test::ReadTextFile(env_.folder / "Cert" / "site.crt"),
              test::ReadTextFile(certs.ServerCert()));
}

TEST_F(RestServerTest, EmptySettingsAndMissingOrBrokenFilesUseTheDefaultCertificate) {
    struct Case {
        std::string cert;
        std::string key;
        bool logged;
    };
    const std::vector<Case> cases{
        {"", "", false},
        {"/nowhere/a.pem", "/nowhere/a.key", false},
        {"Cert/bad.crt", "Cert/bad.key", true},
    };
    test::WriteTextFile(env_.folder / "Cert" / "bad.crt", "not a certificate");
    test::WriteTextFile(env_.folder / "Cert" / "bad.key", "not a key");
    for (const Case& c : cases) {
        // Appending an absolute path replaces the left side, so "/nowhere/a.pem" stays as it is
        // while "Cert/bad.crt" lands in the test's folder.
        env_.settings.SSLCertFileREST = c.cert.empty() ? fs::path{} : env_.folder / c.cert;
        env_.settings.SSLKeyFileREST = c.key.empty() ? fs::path{} : env_.folder / c.key;
        // The event log grows over the cases, so each one compares against the count taken just
        // before its own start.
        const std::size_t before = env_.events.Entries().size();
        Start();
        EXPECT_TRUE(rest_->Active()) << c.cert;
        EXPECT_EQ(env_.events.Entries().size() > before, c.logged) << c.cert << LoggedText();
        if (c.logged) {
            const auto entry = env_.events.Entries().back();
            EXPECT_THAT(entry.text, ::testing::StartsWith("Initializing SSL: "));
            EXPECT_EQ(entry.eventId, kEventIdWarning);
            EXPECT_EQ(entry.type, EventType::Error);
        }
        // Destroys this case's listener, so the next case starts a new one with its own settings.
        rest_.reset();
    }
    // An empty setting has an empty stem; copying it under its name would have left a file called
    // just ".crt".
    EXPECT_FALSE(fs::exists(env_.folder / "Cert" / ".crt"));
}

TEST_F(RestServerTest, AStartFailureIsLoggedAndLeavesTheListenerDown) {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, and this acceptor holds it until the test ends, so
    // the server's bind to the same loopback port must fail.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), 0});
    env_.settings.PortREST = taken.local_endpoint().port();
    rest_.emplace(env_.env, folders_, RestOptions{{.loopbackOnly = true}});
    rest_->StartServer();
    EXPECT_FALSE(rest_->Active());
    const auto entries = env_.events.Entries();
    // Stops the test here when nothing was logged, as back() on an empty list is undefined.
    ASSERT_FALSE(entries.empty());
    EXPECT_THAT(entries.back().text, ::testing::StartsWith("Could not start REST server "));
    EXPECT_EQ(entries.back().eventId, kEventIdError);
    EXPECT_EQ(entries.back().category, 1);
}

}  // namespace
}  // namespace cv::rest_tls_test
