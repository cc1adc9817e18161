/*
 * Reads a certificate and its private key with OpenSSL and reports the first thing that makes the
 * pair unusable. The certificate file is tried as PEM first and as PKCS#12 second, and a separate
 * key file, when named, supplies the key. Only then are presence, match and dates judged. Each
 * failure ends in a console text, and OpenSSL's error queue is emptied on the way out.
 */
#include "console/models/options/certificate_check.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>

#include "console/models/common/console_texts.h"
#include "platform/secure.h"

namespace cv {
namespace {

struct SslFree {
    void operator()(BIO* p) const noexcept { BIO_free(p); }
    void operator()(X509* p) const noexcept { X509_free(p); }
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
    void operator()(PKCS12* p) const noexcept { PKCS12_free(p); }
    // Frees the certificates in the stack as well as the stack itself.
    void operator()(STACK_OF(X509) * p) const noexcept { sk_X509_pop_free(p, X509_free); }
};
template <typename T>
using Owned = std::unique_ptr<T, SslFree>;

Owned<BIO> OpenFile(const std::string& path) {
    return Owned<BIO>(BIO_new_file(path.c_str(), "rb"));
}

// A PEM key, with the password when it is encrypted.
Owned<EVP_PKEY> ReadPemKey(const std::string& path, const SecureString& password) {
    const Owned<BIO> bio = OpenFile(path);
    if (!bio) {
        return nullptr;
    }
    // With no callback, OpenSSL takes the last argument as the passphrase. Since it is not null
    // even for an empty password, OpenSSL does not prompt on the terminal.
    return Owned<EVP_PKEY>(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(password.c_str())));
}

}  // namespace

CertificateCheck CheckCertificateFiles(const std::string& certificateFile,
                                       const std::string& keyFile, std::string_view passwordText) {
    CertificateCheck result;
    std::error_code ec;
    // The error code overload makes a path that cannot be examined count as absent instead of
    // throwing.
    if (certificateFile.empty() || !std::filesystem::is_regular_file(certificateFile, ec)) {
        return result;
    }
    result.checked = true;
    const SecureString password(passwordText);
    Owned<X509> cert;
    Owned<EVP_PKEY> key;
    if (const Owned<BIO> bio = OpenFile(certificateFile)) {
        cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }
    if (cert) {
        key = ReadPemKey(certificateFile, password);
    } else if (const Owned<BIO> bio = OpenFile(certificateFile)) {
        // Opened afresh, because the PEM attempt has already read from the first stream.
        const Owned<PKCS12> p12(d2i_PKCS12_bio(bio.get(), nullptr));
        if (!p12) {
            result.error = ConsoleText("certNotPemNorPfx");
            ERR_clear_error();
            return result;
        }
        X509* c = nullptr;
        EVP_PKEY* k = nullptr;
        STACK_OF(X509)* chain = nullptr;
        if (PKCS12_parse(p12.get(), password.c_str(), &k, &c, &chain) != 1) {
            result.error = ConsoleText("certPfxPassword");
            ERR_clear_error();
            return result;
        }
        cert.reset(c);
        key.reset(k);
        // The extra certificates are not examined; they are owned only to be freed.
        const Owned<STACK_OF(X509)> owned(chain);
    }
    if (!keyFile.empty()) {
        if (!std::filesystem::is_regular_file(keyFile, ec)) {
            result.error = ConsoleText("certKeyNotHere");
            return result;
        }
        // Replaces a key found in the certificate file: a named key file takes precedence and must
        // itself hold a readable key.
        key = ReadPemKey(keyFile, password);
        if (!key) {
            result.error = ConsoleText("certKeyPassword");
            ERR_clear_error();
            return result;
        }
    }
    ERR_clear_error();
    // The order picks the message: a missing part comes before a mismatch, and a mismatch before
    // the dates. An expiry comparison of 0 means the date could not be read, which counts as
    // expired.
    if (!cert) {
        result.error = ConsoleText("certNoCertificate");
    } else if (!key) {
        result.error = ConsoleText("certKeyMissing");
    } else if (X509_check_private_key(cert.get(), key.get()) != 1) {
        result.error = ConsoleText("certKeyMismatch");
    } else if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0) {
        result.error = ConsoleText("certExpired");
    } else if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) > 0) {
        result.error = ConsoleText("certNotYetValid");
    }
    ERR_clear_error();
    return result;
}

}  // namespace cv
