/*
 * Builds keys and certificates with OpenSSL in a temporary folder and checks what
 * CheckCertificateFiles says about them. The helpers make a key, sign a certificate with it and
 * write either or both as PEM; the test adds a PKCS#12 file and a junk file, then runs a table of
 * path and password combinations. The files must be written and closed before the table runs,
 * because the checker gets paths and not objects.
 */
#include "console/models/options/certificate_check.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "support/temp_folder.h"

namespace cv::certificate_check_test {
namespace {

// One deleter for four OpenSSL types: the pointer's type picks the overload, so each is released
// by its own function.
struct Free {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
    void operator()(X509* p) const noexcept { X509_free(p); }
    void operator()(BIO* p) const noexcept { BIO_free(p); }
    void operator()(PKCS12* p) const noexcept { PKCS12_free(p); }
};

// Each call generates a new P-256 pair, so two calls give keys that do not belong together.
std::unique_ptr<EVP_PKEY, Free> NewKey() {
    return std::unique_ptr<EVP_PKEY, Free>(EVP_EC_gen("P-256"));
}

// A self-signed certificate valid from `from` to `to` seconds from now.
std::unique_ptr<X509, Free> NewCert(EVP_PKEY* key, long from, long to) {
    std::unique_ptr<X509, Free> cert(X509_new());
    // X.509 versions count from zero: 2 means version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), from);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), to);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // An issuer equal to the subject makes the certificate self-signed. The signature covers the
    // fields set so far, so X509_sign has to stay last.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    X509_sign(cert.get(), key, EVP_sha256());
    return cert;
}

// Writes the parts that are not null, certificate first. With a password the key is encrypted:
// given no callback, OpenSSL takes the last argument as the passphrase text. The BIO closes the
// file on return.
void WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key,
              const char* password = nullptr) {
    std::unique_ptr<BIO, Free> bio(BIO_new_file(path.c_str(), "wb"));
    if (cert != nullptr) {
        PEM_write_bio_X509(bio.get(), cert);
    }
    if (key != nullptr) {
        PEM_write_bio_PrivateKey(bio.get(), key, password ? EVP_aes_256_cbc() : nullptr, nullptr, 0,
                                 nullptr, const_cast<char*>(password));
    }
}

TEST(CertificateCheck, PemAndPkcs12Cases) {
    const test::TempFolder folder;
    const auto key = NewKey();
    const auto other = NewKey();
    // A start 60 seconds in the past makes the certificate valid already when it is checked.
    const auto good = NewCert(key.get(), -60, 86400);
    const auto expired = NewCert(key.get(), -86400, -60);
    const auto path = [&](const char* name) { return (folder / name).string(); };
    WritePem(folder / "both.pem", good.get(), key.get());
    WritePem(folder / "cert.crt", good.get(), nullptr);
    WritePem(folder / "key.pem", nullptr, key.get(), "pw");
    WritePem(folder / "other.key", nullptr, other.get());
    WritePem(folder / "expired.pem", expired.get(), key.get());
    {
        // The inner block closes the BIO, and with it the file, before the checks read it. The
        // zeros select OpenSSL's defaults.
        std::unique_ptr<PKCS12, Free> p12(
            PKCS12_create("pfxpw", "cert", key.get(), good.get(), nullptr, 0, 0, 0, 0, 0));
        std::unique_ptr<BIO, Free> bio(BIO_new_file(path("cert.pfx").c_str(), "wb"));
        i2d_PKCS12_bio(bio.get(), p12.get());
    }
    test::WriteTextFile(folder / "junk.pem", "not a certificate");

    struct Case {
        std::string cert, key, password;
        bool checked;
        const char* errorPart;  // empty: fit
    };
    // Without a key path the key is expected in the certificate file, which suits both.pem but not
    // cert.crt. The last path does not exist here; that is no error, just checked = false.
    const Case cases[] = {
        {path("both.pem"), "", "", true, ""},
        {path("cert.crt"), path("key.pem"), "pw", true, ""},
        {path("cert.crt"), path("key.pem"), "wrong", true, "password"},
        {path("cert.crt"), "", "", true, "key is missing"},
        {path("cert.crt"), path("other.key"), "", true, "does not belong"},
        {path("expired.pem"), "", "", true, "expired"},
        {path("cert.pfx"), "", "pfxpw", true, ""},
        {path("cert.pfx"), "", "nope", true, "password"},
        {path("junk.pem"), "", "", true, "neither PEM nor PKCS#12"},
        {"/srv/only/on/the/server.pfx", "", "", false, ""},
    };
    for (const Case& k : cases) {
        const CertificateCheck r = CheckCertificateFiles(k.cert, k.key, k.password);
        EXPECT_EQ(r.checked, k.checked) << k.cert;
        // An empty fragment would be found in whatever error text came back, so the fitting cases
        // need a comparison of their own.
        if (*k.errorPart == '\0') {
            EXPECT_EQ(r.error, "") << k.cert << " " << k.key;
        } else {
            EXPECT_NE(r.error.find(k.errorPart), std::string::npos)
                << k.cert << " " << k.key << ": " << r.error;
        }
    }
}

}  // namespace
}  // namespace cv::certificate_check_test
