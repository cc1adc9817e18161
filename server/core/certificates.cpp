#include "server/core/certificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/exceptions.h"
#include "platform/host_info.h"
#include "platform/safe_write.h"
#include "server/core/openssl_error.h"

namespace cv {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

std::mutex generationMutex;

template <class T>
T* Check(T* p, const char* step) {
    if (p == nullptr) {
        RaiseOpenSSLError(step);
    }
    return p;
}

void Check(int ok, const char* step) {
    if (ok <= 0) {
        RaiseOpenSSLError(step);
    }
}

KeyPtr MakeRsaKey(int bits) {
    KeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    return KeyPtr(Check(key.release(), "EVP_RSA_gen"));
}

void AddName(X509_NAME* name, const char* field, const std::string& value) {
    Check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), -1, 0),
          "X509_NAME_add_entry_by_txt");
}

void SetSubject(X509* cert, const CertificateIdentity& identity, const std::string& commonName) {
    X509_NAME* name = X509_get_subject_name(cert);
    if (!identity.country.empty()) {
        AddName(name, "C", identity.country);
    }
    AddName(name, "CN", commonName);
    AddName(name, "emailAddress", identity.email);
}

CertPtr NewCertificate(EVP_PKEY* key, int days) {
    CertPtr cert(Check(X509_new(), "X509_new"));
    Check(X509_set_version(cert.get(), 2), "X509_set_version");
    // A random positive serial, as the tool makes for new certificates.
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial), "RAND_bytes");
    serial[0] &= 0x7F;
    serial[0] |= 0x01;
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn(
        Check(BN_bin2bn(serial, sizeof serial, nullptr), "BN_bin2bn"));
    Check(BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())), "BN_to_ASN1_INTEGER");
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0), "X509_gmtime_adj");
    Check(X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr), "X509_time_adj_ex");
    Check(X509_set_pubkey(cert.get(), key), "X509_set_pubkey");
    return cert;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(
        Check(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str()), "X509V3_EXT_nconf_nid"));
    Check(X509_add_ext(cert, ext.get(), -1), "X509_add_ext");
}

std::string PemOf(const std::function<int(BIO*)>& write) {
    BioPtr bio(Check(BIO_new(BIO_s_mem()), "BIO_new"));
    Check(write(bio.get()), "PEM_write_bio");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    std::string text(data, static_cast<std::size_t>(size));
    OPENSSL_cleanse(data, static_cast<std::size_t>(size));
    return text;
}

void WritePair(const std::filesystem::path& folder, std::string_view baseName, EVP_PKEY* key,
               X509* cert) {
    EnsureDirectory(folder);
    SecureString keyPem;
    {
        std::string pem = PemOf([key](BIO* bio) {
            return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        });
        keyPem.assign(pem.begin(), pem.end());
        SecureZero(pem.data(), pem.size());
    }
    const std::string certPem = PemOf([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
    const std::string base(baseName);
    SafeWriteFile(folder / (base + ".key"),
                  std::span(reinterpret_cast<const std::uint8_t*>(keyPem.data()), keyPem.size()),
                  0600);
    SafeWriteFile(folder / (base + ".crt"),
                  std::span(reinterpret_cast<const std::uint8_t*>(certPem.data()), certPem.size()),
                  0644);
}

bool PairExists(const std::filesystem::path& folder, std::string_view baseName) {
    const std::string base(baseName);
    std::error_code ec;
    return std::filesystem::is_regular_file(folder / (base + ".key"), ec) &&
           std::filesystem::is_regular_file(folder / (base + ".crt"), ec);
}

template <class T>
T ReadPem(const std::filesystem::path& file, T (*read)(BIO*)) {
    BioPtr bio(BIO_new_file(file.c_str(), "r"));
    if (!bio) {
        ERR_clear_error();
        throw Exception("Cannot read \"" + file.string() + "\"");
    }
    return read(bio.get());
}

}  // namespace

std::string CountryFromLocale(std::string_view locale) {
    const auto underscore = locale.find('_');
    if (underscore == std::string_view::npos || locale.size() < underscore + 3) {
        return {};
    }
    std::string code(locale.substr(underscore + 1, 2));
    for (char& c : code) {
        if (std::isalpha(static_cast<unsigned char>(c)) == 0) {
            return {};
        }
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto rest = locale.substr(underscore + 3);
    if (!rest.empty() && rest[0] != '.' && rest[0] != '@') {
        return {};
    }
    return code;
}

CertificateIdentity LocalCertificateIdentity() {
    CertificateIdentity identity;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            identity.country = CountryFromLocale(value);
            break;
        }
    }
    identity.domain = DnsDomainName();
    identity.addresses = LocalAddresses();
    return identity;
}

void MakeDefaultRootCertificate(const std::filesystem::path& caFolder,
                                const CertificateIdentity& identity) {
    const std::lock_guard lock(generationMutex);
    if (PairExists(caFolder, kDefaultCAName)) {
        return;
    }
    const KeyPtr key = MakeRsaKey(identity.caKeyBits);
    const CertPtr cert = NewCertificate(key.get(), 3650);
    SetSubject(cert.get(), identity, "Corvane Certification Authority");
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())),
          "X509_set_issuer_name");
    AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), cert.get(), NID_authority_key_identifier, "keyid:always, issuer");
    AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical, CA:true, pathlen:1");
    AddExtension(cert.get(), cert.get(), NID_key_usage, "keyCertSign, cRLSign");
    Check(X509_sign(cert.get(), key.get(), EVP_sha256()), "X509_sign");
    WritePair(caFolder, kDefaultCAName, key.get(), cert.get());
}

void MakeDefaultServerCertificate(const std::filesystem::path& caFolder,
                                  const std::filesystem::path& certFolder,
                                  const CertificateIdentity& identity) {
    const std::lock_guard lock(generationMutex);
    if (PairExists(certFolder, kDefaultServerName)) {
        return;
    }
    const std::string caBase(kDefaultCAName);
    const CertPtr caCert(ReadPem<X509*>(caFolder / (caBase + ".crt"), [](BIO* bio) {
        return PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    }));
    const KeyPtr caKey(ReadPem<EVP_PKEY*>(caFolder / (caBase + ".key"), [](BIO* bio) {
        return PEM_read_bio_PrivateKey(bio, nullptr, RefusePemPassword, nullptr);
    }));
    if (!caCert || !caKey) {
        RaiseOpenSSLError("PEM_read_bio");
    }
    const KeyPtr key = MakeRsaKey(identity.serverKeyBits);
    const CertPtr cert = NewCertificate(key.get(), 3 * 365);
    SetSubject(cert.get(), identity, "Corvane Server [" + identity.domain + "]");
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get())),
          "X509_set_issuer_name");
    AddExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid,issuer");
    AddExtension(cert.get(), caCert.get(), NID_basic_constraints, "CA:FALSE");
    AddExtension(cert.get(), caCert.get(), NID_key_usage,
                 "digitalSignature,keyEncipherment,dataEncipherment");
    AddExtension(cert.get(), caCert.get(), NID_ext_key_usage, "clientAuth,serverAuth");
    // An empty DNS name is not a valid alternative name and makes strict
    // verifiers refuse the whole certificate, so a machine without a domain
    // lists only "localhost".
    std::string altNames = "DNS:localhost";
    if (!identity.domain.empty()) {
        altNames += ",DNS:" + identity.domain;
    }
    for (const std::string& address : identity.addresses) {
        altNames += ",IP:" + address;
    }
    AddExtension(cert.get(), caCert.get(), NID_subject_alt_name, altNames);
    Check(X509_sign(cert.get(), caKey.get(), EVP_sha256()), "X509_sign");
    WritePair(certFolder, kDefaultServerName, key.get(), cert.get());
}

}  // namespace cv
