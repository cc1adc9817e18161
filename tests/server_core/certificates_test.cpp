/*
 * Makes certificates and TLS file sets in temporary folders, or takes the shared ready-made ones,
 * and reads the results back through OpenSSL to compare names, extensions, lifetimes, file modes
 * and chains. The first tests cover the authority and the server certificate it signs, including
 * when existing files are kept and when they are made again. The InitSSL tests then start from
 * configured PEM files, from defaults or from one PKCS#12 bundle, and check that the returned
 * paths and the settings agree. Several tests use the shared certificates, so they copy them or
 * make only calls that must leave existing pairs alone.
 */
#include "server/core/certificates.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <memory>

#include "common/model/ecdh.h"
#include "platform/event_log.h"
#include "platform/exceptions.h"
#include "server/core/audit_log.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/text_store.h"
#include "server/core/tls_setup.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"

namespace cv::certificates_test {
namespace {

namespace fs = std::filesystem;

// Lets unique_ptr release certificates through OpenSSL. It is for owned pointers only; what the
// X509_get0 functions return still belongs to the certificate.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;

// Gives null when the file holds no readable PEM certificate, so callers assert the result before
// they use it.
CertPtr ReadCert(const fs::path& file) {
    BIO* bio = BIO_new_file(file.c_str(), "r");
    EXPECT_NE(bio, nullptr);
    CertPtr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

// Yields the one-line form, such as /C=DE/CN=name, cut to 511 characters and the terminator. The
// name stays the property of its certificate.
std::string NameOf(X509_NAME* name) {
    char text[512];
    X509_NAME_oneline(name, text, sizeof text);
    return text;
}

// Prints an extension the way OpenSSL shows it, or returns an empty text when the certificate
// lacks it. In that case critical is left untouched, so the text has to be checked as well.
std::string ExtensionText(X509* cert, int nid, bool* critical = nullptr) {
    // The search begins after the given position, so -1 includes the first extension. A negative
    // result means not found.
    const int index = X509_get_ext_by_NID(cert, nid, -1);
    if (index < 0) {
        return {};
    }
    // Borrowed from the certificate and therefore not freed here.
    X509_EXTENSION* ext = X509_get_ext(cert, index);
    if (critical != nullptr) {
        *critical = X509_EXTENSION_get_critical(ext) != 0;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    X509V3_EXT_print(bio, ext, 0, 0);
    char* data = nullptr;
    // The data pointer leads into the buffer of the BIO, which has no terminator. The text is
    // copied by its size, and before the BIO is freed.
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

unsigned Mode(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type: a regular file with st_mode 0100600 gives 0600.
    return st.st_mode & 0777;
}

// Measures from the start to the end of validity, independent of today's date. A remainder of less
// than a day goes to seconds and is dropped.
long DaysValid(X509* cert) {
    int days = 0;
    int seconds = 0;
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
    return days;
}

TEST(Certificates, AuthorityAndServerCertificateCarryTheirNamesAndExtensions) {
    const auto& made = test::SharedCertificates();
    const CertPtr ca = ReadCert(made.CACert());
    const CertPtr server = ReadCert(made.ServerCert());
    ASSERT_TRUE(ca && server);

    EXPECT_EQ(NameOf(X509_get_subject_name(ca.get())),
              "/C=DE/CN=Corvane Certification Authority/emailAddress=support@corvane.example");
    // Issuer and subject are the same because the authority signs itself.
    EXPECT_EQ(NameOf(X509_get_issuer_name(ca.get())), NameOf(X509_get_subject_name(ca.get())));
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(ca.get())), 4096);
    EXPECT_EQ(DaysValid(ca.get()), 3650);
    bool critical = false;
    // A path length of 1 allows one intermediate authority between this one and a server
    // certificate.
    EXPECT_EQ(ExtensionText(ca.get(), NID_basic_constraints, &critical), "CA:TRUE, pathlen:1");
    EXPECT_TRUE(critical);
    EXPECT_EQ(ExtensionText(ca.get(), NID_key_usage), "Certificate Sign, CRL Sign");
    // An address constraint is an address with a mask; the masks are all ones, so each entry
    // permits exactly one address. The names and addresses are those of the server certificate's
    // alternative names below, in the same order.
    EXPECT_EQ(ExtensionText(ca.get(), NID_name_constraints, &critical),
              "Permitted:\n  DNS:localhost\n  DNS:vault\n  DNS:vault.corp.example\n"
              "  DNS:corp.example\n  IP:192.0.2.10/255.255.255.255\n"
              "  IP:2001:DB8:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF\n"
              "  IP:127.0.0.1/255.255.255.255");
    EXPECT_TRUE(critical);
    // The identifiers depend on the generated key, so only their presence can be checked.
    EXPECT_FALSE(ExtensionText(ca.get(), NID_subject_key_identifier).empty());
    EXPECT_FALSE(ExtensionText(ca.get(), NID_authority_key_identifier).empty());

    EXPECT_EQ(NameOf(X509_get_subject_name(server.get())),
              "/C=DE/CN=Corvane Server [corp.example]/emailAddress=support@corvane.example");
    EXPECT_EQ(NameOf(X509_get_issuer_name(server.get())), NameOf(X509_get_subject_name(ca.get())));
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(server.get())), 2048);
    // Three years of 365 days, against the ten years, 3650 days, of the authority.
    EXPECT_EQ(DaysValid(server.get()), 1095);
    EXPECT_EQ(X509_get_signature_nid(server.get()), NID_sha256WithRSAEncryption);
    EXPECT_EQ(ExtensionText(server.get(), NID_basic_constraints), "CA:FALSE");
    EXPECT_EQ(ExtensionText(server.get(), NID_key_usage), "Digital Signature, Key Encipherment");
    EXPECT_EQ(ExtensionText(server.get(), NID_ext_key_usage), "TLS Web Server Authentication");
    EXPECT_EQ(ExtensionText(server.get(), NID_subject_alt_name),
              "DNS:localhost, DNS:vault, DNS:vault.corp.example, DNS:corp.example, "
              "IP Address:192.0.2.10, IP Address:2001:DB8:0:0:0:0:0:1, IP Address:127.0.0.1");
    // Matching issuer names alone prove nothing; this checks the signature with the authority's
    // public key.
    EXPECT_EQ(X509_verify(server.get(), X509_get0_pubkey(ca.get())), 1);

    // Private keys may be read and written by their owner only.
    EXPECT_EQ(Mode(made.ca / "default_CA.key"), 0600u);
    EXPECT_EQ(Mode(made.ServerKey()), 0600u);
}

// Both halves turn on what is already in the folders. With complete pairs the two calls must
// change nothing, which matters here because other tests share these files. Without an authority
// there is no key to sign with, so the call must throw and leave no server key behind.
TEST(Certificates, ExistingPairsAreKeptAndAMissingAuthorityFails) {
    const auto& made = test::SharedCertificates();
    const std::string before = test::ReadTextFile(made.ServerCert());
    MakeDefaultRootCertificate(made.ca, made.identity);
    MakeDefaultServerCertificate(made.ca, made.cert, made.identity);
    EXPECT_EQ(test::ReadTextFile(made.ServerCert()), before);

    test::TempFolder folder;
    EXPECT_THROW(MakeDefaultServerCertificate(folder / "CA", folder / "Cert", made.identity),
                 Exception);
    EXPECT_FALSE(fs::exists(folder / "Cert" / "default_SERVER.key"));
}

// The verifier's answer for the server certificate under the authority: 0
// when the chain and the authority's name constraints hold.
int VerifyUnder(X509* ca, X509* server) {
    X509_STORE* store = X509_STORE_new();
    // The store takes its own reference, so the caller still owns the authority.
    X509_STORE_add_cert(store, ca);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // No intermediate certificates are handed over, so the server certificate must be signed
    // directly by the authority in the store.
    X509_STORE_CTX_init(ctx, store, server, nullptr);
    const int ok = X509_verify_cert(ctx);
    const int error = ok == 1 ? 0 : X509_STORE_CTX_get_error(ctx);
    // The context refers to the store and is therefore freed first.
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    // A failure for which OpenSSL recorded no error becomes -1, because 0 would read as success.
    return ok == 1 ? 0 : (error == 0 ? -1 : error);
}

// An authority made before its names were constrained serves on with its
// certificate, and is made anew, constrained, when the certificate is
// made again; a machine without a domain names its host.
TEST(Certificates, AnUnconstrainedAuthorityIsKeptUntilItsCertificateIsMadeAgain) {
    test::TempFolder folder;
    const fs::path ca = folder / "CA";
    const fs::path cert = folder / "Cert";
    CertificateIdentity identity;
    // Host name and full name are equal, as on a machine without a domain. The name must then
    // appear only once in the lists expected below.
    identity.hostName = "vault";
    identity.fullName = "vault";
    identity.serverName = "links.example";
    identity.addresses = {"198.51.100.7"};
    identity.caKeyBits = 2048;
    // Sets the common name only and leaves the other subject fields at their defaults.
    const auto subject = [](const char* commonName) {
        CertificateSubjectFields fields;
        fields.commonName = commonName;
        return fields;
    };
    // The empty list gives this authority no name constraints, as the old ones were made.
    MakeCACertificate(subject("Old Authority"), 3650, 2048, {},
                      {ca / "default_CA.key", ca / "default_CA.crt"});
    // The name lies outside the identity above, so a certificate made anew from that identity
    // could not be mistaken for this one.
    MakeServerCertificate(subject("old"), 365, 2048, {"elsewhere.example"}, {}, {},
                          {ca / "default_CA.key", ca / "default_CA.crt", {}},
                          {cert / "default_SERVER.key", cert / "default_SERVER.crt"});
    const std::string oldCa = test::ReadTextFile(ca / "default_CA.crt");
    const std::string oldServer = test::ReadTextFile(cert / "default_SERVER.crt");

    // Both pairs are complete, so these calls must keep them, although neither matches the
    // identity.
    MakeDefaultRootCertificate(ca, identity);
    MakeDefaultServerCertificate(ca, cert, identity);
    EXPECT_EQ(test::ReadTextFile(ca / "default_CA.crt"), oldCa);
    EXPECT_EQ(test::ReadTextFile(cert / "default_SERVER.crt"), oldServer);

    // Only the server certificate goes; its key and the whole authority stay. The single call that
    // follows must therefore replace the authority on its own, without MakeDefaultRootCertificate
    // being called again.
    fs::remove(cert / "default_SERVER.crt");
    MakeDefaultServerCertificate(ca, cert, identity);
    const CertPtr newCa = ReadCert(ca / "default_CA.crt");
    const CertPtr server = ReadCert(cert / "default_SERVER.crt");
    ASSERT_TRUE(newCa && server);
    EXPECT_NE(test::ReadTextFile(ca / "default_CA.crt"), oldCa);
    // There is no /C= part because the identity was given no country, and the brackets hold the
    // host name where the shared certificate has the domain.
    EXPECT_EQ(NameOf(X509_get_subject_name(server.get())),
              "/CN=Corvane Server [vault]/emailAddress=support@corvane.example");
    EXPECT_EQ(ExtensionText(server.get(), NID_subject_alt_name),
              "DNS:localhost, DNS:vault, DNS:links.example, IP Address:198.51.100.7");
    // The constraints must cover each alternative name of the server certificate, or the
    // verification below would reject it.
    EXPECT_EQ(ExtensionText(newCa.get(), NID_name_constraints),
              "Permitted:\n  DNS:localhost\n  DNS:vault\n  DNS:links.example\n"
              "  IP:198.51.100.7/255.255.255.255");
    EXPECT_EQ(VerifyUnder(newCa.get(), server.get()), 0);

    // A certificate the authority's key signs for any other name fails.
    MakeServerCertificate(subject("other"), 365, 2048, {"bank.example"}, {"203.0.113.1"}, {},
                          {ca / "default_CA.key", ca / "default_CA.crt", {}},
                          {folder / "other.key", folder / "other.crt"});
    const CertPtr other = ReadCert(folder / "other.crt");
    ASSERT_TRUE(other);
    EXPECT_EQ(VerifyUnder(newCa.get(), other.get()), X509_V_ERR_PERMITTED_VIOLATION);
}

// The country is the pair of letters after the underscore, in capitals, with anything from a dot
// or an at sign on ignored: en_us gives US, sr_RS@latin gives RS. Without an underscore, or with a
// digit in the pair as in xx_1Z, the result is empty.
TEST(Certificates, CountryFromLocale) {
    EXPECT_EQ(CountryFromLocale("de_AT.UTF-8"), "AT");
    EXPECT_EQ(CountryFromLocale("en_us"), "US");
    EXPECT_EQ(CountryFromLocale("sr_RS@latin"), "RS");
    EXPECT_EQ(CountryFromLocale("C.UTF-8"), "");
    EXPECT_EQ(CountryFromLocale("POSIX"), "");
    EXPECT_EQ(CountryFromLocale("xx_1Z"), "");
}

// The members are built in the order they are declared, and the later ones take references or
// paths from the earlier ones: the log needs the events and the folder, the audit log needs the
// log and the texts. Keep that order when adding a member.
class InitSSLTest : public ::testing::Test {
  protected:
    test::TempFolder folder_;
    MemoryEventLog events_;
    ServerLog log_{events_, folder_.Path()};
    TextStore texts_;
    AuditLog audit_{log_, texts_, "host", 1};
    TServerSettings settings_{folder_.Path()};
};

TEST_F(InitSSLTest, ConfiguredPemFilesAreCopiedAndUsed) {
    const auto& made = test::SharedCertificates();
    fs::create_directories(folder_ / "src");
    fs::copy_file(made.ServerCert(), folder_ / "src" / "mine.pem");
    fs::copy_file(made.ServerKey(), folder_ / "src" / "mine.pem.key");
    settings_.SSLCertFile = folder_ / "src" / "mine.pem";
    settings_.SSLKeyFile = folder_ / "src" / "mine.pem.key";
    const TlsFolders folders{folder_ / "Cert", folder_ / "CA"};
    fs::create_directories(folders.cert);
    // The identity is passed as a function, to be asked for when default certificates are needed.
    // The empty password source suits a key that is not encrypted.
    const TlsFiles files = InitSSL(
        settings_, folders, [&] { return made.identity; }, {}, log_, audit_, texts_);
    // The certificate's extension is changed, mine.pem to mine.crt, while the key keeps its full
    // name mine.pem.key.
    EXPECT_EQ(files.certFile, folders.cert / "mine.crt");
    EXPECT_EQ(files.keyFile, folders.cert / "mine.pem.key");
    // The settings must now name the copy in the certificate folder, no longer the source file.
    EXPECT_EQ(settings_.SSLCertFile, files.certFile);
    EXPECT_EQ(Mode(files.keyFile), 0600u);
    // With configured files no default authority may be made.
    EXPECT_FALSE(fs::exists(folders.ca / "default_CA.key"));
    EXPECT_NO_THROW(MakeServerTlsContext(files, {}));
    EXPECT_TRUE(events_.Entries().empty());
}

TEST_F(InitSSLTest, WithoutConfiguredFilesTheDefaultsAreUsed) {
    const auto& made = test::SharedCertificates();
    const TlsFolders folders{folder_ / "Cert", folder_ / "CA"};
    // Copying a directory creates the target and copies the files directly in it, so complete
    // default pairs are in place before InitSSL runs and none has to be generated.
    fs::copy(made.cert, folders.cert);
    fs::copy(made.ca, folders.ca);
    const TlsFiles files = InitSSL(
        settings_, folders, [&] { return made.identity; }, {}, log_, audit_, texts_);
    EXPECT_EQ(files.certFile, folders.cert / "default_SERVER.crt");
    EXPECT_EQ(files.keyFile, folders.cert / "default_SERVER.key");
    EXPECT_EQ(settings_.SSLCertFile, files.certFile);
    EXPECT_EQ(settings_.SSLKeyFile, files.keyFile);
}

TEST_F(InitSSLTest, OneBundleBecomesCertificateAndKeyFiles) {
    const auto& made = test::SharedCertificates();
    BIO* keyBio = BIO_new_file(made.ServerKey().c_str(), "r");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    const CertPtr cert = ReadCert(made.ServerCert());
    // The zeros select OpenSSL's default ciphers and iteration counts. The bundle does not take
    // over key or certificate, so both are still released separately.
    PKCS12* p12 = PKCS12_create("bundle pw", "server", key, cert.get(), nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(p12, nullptr);
    // The extension is in capitals, so recognising a bundle must not depend on case.
    const fs::path bundle = folder_ / "in" / "server.PFX";
    fs::create_directories(bundle.parent_path());
    BIO* out = BIO_new_file(bundle.c_str(), "wb");
    i2d_PKCS12_bio(out, p12);
    // Closing the BIO writes out what is still buffered; InitSSL could otherwise find an
    // incomplete bundle.
    BIO_free(out);
    PKCS12_free(p12);
    EVP_PKEY_free(key);

    // Both settings name the same file, since a bundle holds certificate and key together.
    settings_.SSLCertFile = bundle;
    settings_.SSLKeyFile = bundle;
    const TlsFolders folders{folder_ / "Cert", folder_ / "CA"};
    fs::create_directories(folders.cert);
    // The same source serves twice: InitSSL opens the bundle with it, and MakeServerTlsContext
    // later the extracted key.
    const KeyPasswordSource password = [] { return SecureString("bundle pw"); };
    const TlsFiles files = InitSSL(
        settings_, folders, [&] { return made.identity; }, password, log_, audit_, texts_);
    // The files take the bundle's base name, so server.PFX becomes server.crt and server.key.
    EXPECT_EQ(files.certFile, folders.cert / "server.crt");
    EXPECT_EQ(files.keyFile, folders.cert / "server.key");
    EXPECT_EQ(settings_.SSLCertFile, files.certFile);
    EXPECT_EQ(settings_.SSLKeyFile, files.keyFile);
    EXPECT_EQ(Mode(files.keyFile), 0600u);
    // The key stays under the bundle's password.
    EXPECT_NE(test::ReadTextFile(files.keyFile).find("ENCRYPTED"), std::string::npos);
    EXPECT_NO_THROW(MakeServerTlsContext(files, password));
    // A wrong password must fail, which shows that the key file really depends on it.
    EXPECT_THROW(MakeServerTlsContext(files, [] { return SecureString("wrong"); }), ESSLError);
    EXPECT_FALSE(fs::exists(folders.ca / "default_CA.key"));
}

TEST_F(InitSSLTest, BrokenFilesFailWhenTheContextIsMade) {
    const TlsFiles files{folder_ / "none.crt", folder_ / "none.key"};
    EXPECT_THROW(MakeServerTlsContext(files, {}), Exception);
    test::WriteTextFile(folder_ / "bad.crt", "not a certificate");
    // The key is a good one, so the failure comes from the certificate file.
    EXPECT_THROW(
        MakeServerTlsContext({folder_ / "bad.crt", test::SharedCertificates().ServerKey()}, {}),
        Exception);
}

}  // namespace
}  // namespace cv::certificates_test
