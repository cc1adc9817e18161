/*
 * Makes RSA keys and X.509 certificates with OpenSSL: a default authority and TLS server pair from
 * the names of the local machine, and pairs for subjects and names the caller gives. Both ways run
 * the same steps: generate a key, fill a new certificate, add subject and extensions, sign last,
 * write both as PEM. The default pairs are made only when one of their two files is absent, under
 * one mutex for the process, and the authority has to be on disk before the default server
 * certificate is asked for. Requested pairs have their input checked before the slow key
 * generation. OpenSSL failures leave as exceptions, while owning pointers free what was built so
 * far.
 */
#include "server/core/certificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/exceptions.h"
#include "platform/host_info.h"
#include "platform/safe_write.h"
#include "server/core/openssl_error.h"

namespace cv {

namespace {

// The free function is part of the type, so the pointers below store nothing besides the object.
// It must return void, which BIO_free_all does and BIO_free does not.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Held from the test for existing files to the last write, so two threads cannot both make a
// default pair. It is not recursive: code running under it calls WriteDefaultRoot, not
// MakeDefaultRootCertificate.
std::mutex generationMutex;

// Hands the pointer back, so a call can be checked inside the constructor of its owner.
template <class T>
T* Check(T* p, const char* step) {
    if (p == nullptr) {
        RaiseOpenSSLError(step);
    }
    return p;
}

// Zero and negative results both count as failure, as OpenSSL uses either; X509_sign returns the
// signature's length on success, so a test for 1 would be wrong.
void Check(int ok, const char* step) {
    if (ok <= 0) {
        RaiseOpenSSLError(step);
    }
}

KeyPtr MakeRsaKey(int bits) {
    KeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    // release gives null when the generation failed, so nothing is lost when Check raises;
    // otherwise the key moves into a new owner.
    return KeyPtr(Check(key.release(), "EVP_RSA_gen"));
}

// Each call appends one part at the end (-1, 0), so the order of calls is the order in the
// finished name. The length is passed along, and OpenSSL converts the UTF-8 text and applies its
// own limits for the field.
void AddName(X509_NAME* name, const char* field, const std::string& value) {
    Check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), -1, 0),
          "X509_NAME_add_entry_by_txt");
}

void SetSubject(X509* cert, const CertificateIdentity& identity, const std::string& commonName) {
    // This name belongs to the certificate: it is filled in place and must not be freed.
    X509_NAME* name = X509_get_subject_name(cert);
    // CountryFromLocale may find no country, and OpenSSL does not accept an empty C.
    if (!identity.country.empty()) {
        AddName(name, "C", identity.country);
    }
    AddName(name, "CN", commonName);
    AddName(name, "emailAddress", identity.email);
}

// The result still lacks subject, issuer, extensions and signature; the callers add these, with
// the signature last.
CertPtr NewCertificate(EVP_PKEY* key, int days) {
    CertPtr cert(Check(X509_new(), "X509_new"));
    // The field counts from zero, so 2 stands for X.509 version 3, the one that allows extensions.
    Check(X509_set_version(cert.get(), 2), "X509_set_version");
    // A random positive serial, as the tool makes for new certificates.
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial), "RAND_bytes");
    // Clearing the top bit keeps the number positive, and setting the lowest bit keeps the first
    // byte from being zero, so the serial has its full 16 bytes: 0xF4 becomes 0x75 and 0x00
    // becomes 0x01.
    serial[0] &= 0x7F;
    serial[0] |= 0x01;
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn(
        Check(BN_bin2bn(serial, sizeof serial, nullptr), "BN_bin2bn"));
    Check(BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())), "BN_to_ASN1_INTEGER");
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0), "X509_gmtime_adj");
    // Given in days and not in seconds: the 36600 days that CheckDays allows are 3,162,240,000
    // seconds, more than a 32-bit long can hold.
    Check(X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr), "X509_time_adj_ex");
    Check(X509_set_pubkey(cert.get(), key), "X509_set_pubkey");
    return cert;
}

// The value is written in OpenSSL's configuration syntax, but without a database it cannot refer
// to sections of a configuration file. The context lets key identifiers be taken from issuer and
// subject; issuer may be null when the value needs neither, as with alternative names.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(
        Check(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str()), "X509V3_EXT_nconf_nid"));
    // Adds a copy, so ext is still freed here.
    Check(X509_add_ext(cert, ext.get(), -1), "X509_add_ext");
}

// The root: below it one level of intermediate authorities may sign.
void SelfSignAsAuthority(X509* cert, EVP_PKEY* key) {
    // Copies the subject, which must therefore be complete before this function is called.
    Check(X509_set_issuer_name(cert, X509_get_subject_name(cert)), "X509_set_issuer_name");
    // The hash is taken from the public key already in the certificate. It has to come before the
    // authority key identifier, which for a self-signed certificate reads this very extension.
    AddExtension(cert, cert, NID_subject_key_identifier, "hash");
    AddExtension(cert, cert, NID_authority_key_identifier, "keyid:always, issuer");
    AddExtension(cert, cert, NID_basic_constraints, "critical, CA:true, pathlen:1");
    AddExtension(cert, cert, NID_key_usage, "keyCertSign, cRLSign");
    // The signature covers everything set before it, so nothing may be added afterwards.
    Check(X509_sign(cert, key, EVP_sha256()), "X509_sign");
}

// The issuer and the uses of a TLS server certificate; the alternative names
// and the signature follow. It serves TLS and nothing else.
void IssueAsServer(X509* cert, X509* caCert) {
    // Must equal the authority's subject, since verifiers find the issuing certificate by this
    // name.
    Check(X509_set_issuer_name(cert, X509_get_subject_name(caCert)), "X509_set_issuer_name");
    AddExtension(cert, caCert, NID_authority_key_identifier, "keyid,issuer");
    AddExtension(cert, caCert, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert, caCert, NID_key_usage, "digitalSignature,keyEncipherment");
    AddExtension(cert, caCert, NID_ext_key_usage, "serverAuth");
}

// An address with the mask of one host, as a name constraint writes it.
std::string HostMask(const std::string& address) {
    // A colon occurs only in IPv6 addresses. Both masks have each bit set, so the constraint
    // covers exactly one address.
    return address.find(':') != std::string::npos
               ? address + "/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
               : address + "/255.255.255.255";
}

// A leaked authority key could otherwise vouch for any site: the authority
// permits only the names and addresses of this server.
void ConstrainNames(X509* cert, const CertificateNames& names) {
    // Built by appending, which the release build's optimiser does not take
    // for an overflow as it does a sum of temporaries.
    std::string permitted = "critical";
    // One name gives "critical,permitted;DNS:localhost". Critical makes a verifier that does not
    // know the extension reject the certificate. The lists must not both be empty;
    // DefaultCertificateNames sees to that with "localhost".
    for (const std::string& dns : names.dns) {
        permitted.append(",permitted;DNS:").append(dns);
    }
    for (const std::string& ip : names.ip) {
        permitted.append(",permitted;IP:").append(HostMask(ip));
    }
    AddExtension(cert, cert, NID_name_constraints, permitted);
}

// "localhost" and "srv" give "DNS:localhost,DNS:srv". A comma separates entries, so the names have
// to be checked beforehand, as DefaultCertificateNames does; one containing a comma would be read
// as two entries.
std::string AltNames(const CertificateNames& names) {
    std::string text;
    for (const std::string& dns : names.dns) {
        text += (text.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (const std::string& ip : names.ip) {
        text += (text.empty() ? "IP:" : ",IP:") + ip;
    }
    return text;
}

std::string PemOf(const std::function<int(BIO*)>& write) {
    BioPtr bio(Check(BIO_new(BIO_s_mem()), "BIO_new"));
    Check(write(bio.get()), "PEM_write_bio");
    // Points into the BIO's own buffer, so the text is copied out before the buffer is wiped. The
    // wipe is there because write may have put a private key into it; the returned copy is the
    // caller's to erase.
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
        // The plain string held the private key and would leave it in freed memory; only the
        // SecureString copy lives on.
        SecureZero(pem.data(), pem.size());
    }
    const std::string certPem = PemOf([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
    const std::string base(baseName);
    // The key is readable by its owner only, the certificate by everyone. If the run stops between
    // the two writes and no older certificate is there, PairExists stays false and the next call
    // makes the pair again.
    SafeWriteFile(folder / (base + ".key"),
                  std::span(reinterpret_cast<const std::uint8_t*>(keyPem.data()), keyPem.size()),
                  0600);
    SafeWriteFile(folder / (base + ".crt"),
                  std::span(reinterpret_cast<const std::uint8_t*>(certPem.data()), certPem.size()),
                  0644);
}

// One file of the two is not enough. The error code overload makes a folder that cannot be
// examined count as having no pair instead of raising. The contents are not looked at.
bool PairExists(const std::filesystem::path& folder, std::string_view baseName) {
    const std::string base(baseName);
    std::error_code ec;
    return std::filesystem::is_regular_file(folder / (base + ".key"), ec) &&
           std::filesystem::is_regular_file(folder / (base + ".crt"), ec);
}

// Returns an owning raw pointer, or null when the file opens but does not parse; the caller has to
// wrap and test it.
template <class T>
T ReadPem(const std::filesystem::path& file, T (*read)(BIO*)) {
    BioPtr bio(BIO_new_file(file.c_str(), "r"));
    if (!bio) {
        // The exception already tells the cause, and an entry left in OpenSSL's error queue could
        // be reported with a later, unrelated failure.
        ERR_clear_error();
        throw Exception("Cannot read \"" + file.string() + "\"");
    }
    return read(bio.get());
}

}  // namespace

// "de_DE.UTF-8" gives "DE", while "C" and "de" give an empty string for want of an underscore.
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
    // Only an encoding or a modifier may follow the two letters: "en_USA" leaves "A" here and
    // yields no country.
    if (!rest.empty() && rest[0] != '.' && rest[0] != '@') {
        return {};
    }
    return code;
}

CertificateIdentity LocalCertificateIdentity(std::string_view serverName) {
    CertificateIdentity identity;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // The first variable that is set and not empty decides, even when it names no country:
        // with LC_ALL as "C" the country stays empty although LANG might supply one.
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            identity.country = CountryFromLocale(value);
            break;
        }
    }
    identity.domain = DnsDomainName();
    identity.hostName = DnsHostName();
    identity.fullName = FullyQualifiedDnsName();
    identity.serverName = std::string(serverName);
    identity.addresses = LocalAddresses();
    return identity;
}

CertificateNames DefaultCertificateNames(const CertificateIdentity& identity) {
    CertificateNames names;
    const auto addDns = [&names](const std::string& name) {
        // The resolver and the settings may give names no certificate can
        // carry (an underscore, a trailing dot); those are left out.
        if (IsValidDnsName(name) && !name.starts_with("*.") &&
            std::find(names.dns.begin(), names.dns.end(), name) == names.dns.end()) {
            names.dns.push_back(name);
        }
    };
    const auto addIp = [&names](const std::string& address) {
        std::string text = address;
        // Links write IPv6 addresses in brackets, which the parser does not accept: "[::1]"
        // becomes "::1".
        if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
            text = text.substr(1, text.size() - 2);
        }
        // Parsed only to learn whether the text is an address; the octets are dropped and the text
        // is kept.
        ASN1_OCTET_STRING* octets = a2i_IPADDRESS(text.c_str());
        if (octets == nullptr) {
            ERR_clear_error();
            return false;
        }
        ASN1_OCTET_STRING_free(octets);
        if (std::find(names.ip.begin(), names.ip.end(), text) == names.ip.end()) {
            names.ip.push_back(text);
        }
        // True for a duplicate as well: the text is an address and must not be tried as a DNS
        // name.
        return true;
    };
    addDns("localhost");
    addDns(identity.hostName);
    addDns(identity.fullName);
    addDns(identity.domain);
    // The address is tried first, because four groups of digits with dots would also pass
    // IsValidDnsName and end up as a DNS entry.
    if (!identity.serverName.empty() && !addIp(identity.serverName)) {
        addDns(identity.serverName);
    }
    for (const std::string& address : identity.addresses) {
        addIp(address);
    }
    return names;
}

namespace {

// Takes no lock itself; both callers hold generationMutex. The constraints come from the same list
// of names as the server certificate's alternative names, so a new authority permits the
// certificate made from the same identity.
void WriteDefaultRoot(const std::filesystem::path& caFolder, const CertificateIdentity& identity) {
    const KeyPtr key = MakeRsaKey(identity.caKeyBits);
    const CertPtr cert = NewCertificate(key.get(), 3650);
    SetSubject(cert.get(), identity, "Corvane Certification Authority");
    ConstrainNames(cert.get(), DefaultCertificateNames(identity));
    SelfSignAsAuthority(cert.get(), key.get());
    WritePair(caFolder, kDefaultCAName, key.get(), cert.get());
}

using ConstraintsPtr =
    std::unique_ptr<NAME_CONSTRAINTS, Deleter<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free>>;

// Whether the authority constrains its names and the certificate lies
// within them.
bool ConstraintsPermit(X509* caCert, X509* cert) {
    const ConstraintsPtr constraints(static_cast<NAME_CONSTRAINTS*>(
        X509_get_ext_d2i(caCert, NID_name_constraints, nullptr, nullptr)));
    // Looks at the subject and the alternative names, so both must be in place; issuer and
    // signature are not needed yet. An authority without the extension gives null and counts as
    // not permitting.
    return constraints != nullptr && NAME_CONSTRAINTS_check(cert, constraints.get()) == X509_V_OK;
}

}  // namespace

void MakeDefaultRootCertificate(const std::filesystem::path& caFolder,
                                const CertificateIdentity& identity) {
    const std::lock_guard lock(generationMutex);
    // A pair that exists is kept whatever its age or names; the server certificate's own step
    // replaces an authority whose names do not fit.
    if (PairExists(caFolder, kDefaultCAName)) {
        return;
    }
    WriteDefaultRoot(caFolder, identity);
}

void MakeDefaultServerCertificate(const std::filesystem::path& caFolder,
                                  const std::filesystem::path& certFolder,
                                  const CertificateIdentity& identity) {
    const std::lock_guard lock(generationMutex);
    if (PairExists(certFolder, kDefaultServerName)) {
        return;
    }
    const std::string caBase(kDefaultCAName);
    // A lambda because the authority may be read twice: once as found and once more after it has
    // been replaced.
    const auto readAuthority = [&caFolder, &caBase] {
        std::pair<CertPtr, KeyPtr> pair{
            ReadPem<X509*>(
                caFolder / (caBase + ".crt"),
                [](BIO* bio) { return PEM_read_bio_X509(bio, nullptr, nullptr, nullptr); }),
            ReadPem<EVP_PKEY*>(caFolder / (caBase + ".key"), [](BIO* bio) {
                // Having a callback keeps OpenSSL from asking for a password on the terminal,
                // which a server cannot answer.
                return PEM_read_bio_PrivateKey(bio, nullptr, RefusePemPassword, nullptr);
            })};
        if (!pair.first || !pair.second) {
            RaiseOpenSSLError("PEM_read_bio");
        }
        return pair;
    };
    auto [caCert, caKey] = readAuthority();
    const KeyPtr key = MakeRsaKey(identity.serverKeyBits);
    const CertPtr cert = NewCertificate(key.get(), 3 * 365);
    // Without a domain the host name tells the certificate apart.
    SetSubject(
        cert.get(), identity,
        "Corvane Server [" + (identity.domain.empty() ? identity.hostName : identity.domain) + "]");
    // The names links and clients use: host name, its qualified form, the
    // name set for links, and the addresses.
    AddExtension(cert.get(), nullptr, NID_subject_alt_name,
                 AltNames(DefaultCertificateNames(identity)));
    // Runs before the issuer is set, because the answer decides which authority that will be.
    if (!ConstraintsPermit(caCert.get(), cert.get())) {
        // An unconstrained authority, or one made for other names, is made
        // anew with the certificate it signs.
        WriteDefaultRoot(caFolder, identity);
        // The old certificate and key are freed by the assignment. Both are read back from disk,
        // so signing uses the pair that was stored.
        std::tie(caCert, caKey) = readAuthority();
    }
    // The issuer name and the key identifier are copied from the authority, so this has to wait
    // until the final one is loaded.
    IssueAsServer(cert.get(), caCert.get());
    Check(X509_sign(cert.get(), caKey.get(), EVP_sha256()), "X509_sign");
    WritePair(certFolder, kDefaultServerName, key.get(), cert.get());
}

namespace {

// The subject's parts in the order of the certificate's name, each with its
// name there and the one the request (and so an error text) gives it.
struct SubjectPart {
    const char* field;
    const char* label;
    // A pointer to a member lets one table drive both the length checks and the building of the
    // name; a new part needs only a row here.
    std::string CertificateSubjectFields::*value;
};
constexpr SubjectPart kSubjectParts[] = {
    {"C", "C", &CertificateSubjectFields::country},
    {"ST", "S", &CertificateSubjectFields::state},
    {"L", "L", &CertificateSubjectFields::locality},
    {"O", "O", &CertificateSubjectFields::organization},
    {"OU", "OU", &CertificateSubjectFields::organizationalUnit},
    {"CN", "CN", &CertificateSubjectFields::commonName},
    {"emailAddress", "MAIL", &CertificateSubjectFields::email},
};

void AddSubjectParts(X509_NAME* name, const CertificateSubjectFields& subject) {
    for (const SubjectPart& part : kSubjectParts) {
        // Empty parts are left out, as OpenSSL refuses them; with no part filled the subject stays
        // empty.
        if (const std::string& value = subject.*part.value; !value.empty()) {
            AddName(name, part.field, value);
        }
    }
}

// The key in PEM, encrypted under the password when one is given.
void WriteKeyFile(const std::filesystem::path& file, EVP_PKEY* key, const SecureString& password) {
    std::string pem = PemOf([&](BIO* bio) {
        if (password.empty()) {
            return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        }
        // With a password the key is stored as encrypted PKCS#8 under AES-256-CBC. The length is
        // passed, so the password needs no terminating zero.
        return PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), password.data(),
                                             static_cast<int>(password.size()), nullptr, nullptr);
    });
    SecureString keyPem(pem.begin(), pem.end());
    SecureZero(pem.data(), pem.size());
    EnsureDirectory(file.parent_path());
    SafeWriteFile(
        file, std::span(reinterpret_cast<const std::uint8_t*>(keyPem.data()), keyPem.size()), 0600);
}

void WriteCertFile(const std::filesystem::path& file, X509* cert) {
    const std::string pem = PemOf([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
    EnsureDirectory(file.parent_path());
    SafeWriteFile(file, std::span(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size()),
                  0644);
}

// OpenSSL's password callback; user must point to a SecureString. A password larger than the
// buffer fails with -1 instead of being cut short, and no zero is appended since the returned
// length counts.
int GivePassword(char* buffer, int size, int /*rwflag*/, void* user) {
    const auto* password = static_cast<const SecureString*>(user);
    if (password == nullptr || password->size() > static_cast<std::size_t>(size)) {
        return -1;
    }
    std::memcpy(buffer, password->data(), password->size());
    return static_cast<int>(password->size());
}

void CheckDays(int days) {
    // The upper bound is 36600 days, about a hundred years; zero and negative spans would give a
    // certificate that has expired from the start.
    if (days < 1 || days > 100 * 366) {
        throw Exception("The validity of " + std::to_string(days) + " days is out of range.");
    }
}

using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

// Takes over value in each outcome: it is freed by hand while nothing holds it, then belongs to
// the general name, and after the push to the list. Callers must not free it, even when this
// raises.
void PushName(GENERAL_NAMES* names, int type, ASN1_STRING* value) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    if (name == nullptr) {
        ASN1_STRING_free(value);
        RaiseOpenSSLError("GENERAL_NAME_new");
    }
    GENERAL_NAME_set0_value(name, type, value);
    if (sk_GENERAL_NAME_push(names, name) == 0) {
        GENERAL_NAME_free(name);
        RaiseOpenSSLError("sk_GENERAL_NAME_push");
    }
}

}  // namespace

void CheckCertificateSubject(const CertificateSubjectFields& subject) {
    for (const SubjectPart& part : kSubjectParts) {
        const std::string& value = subject.*part.value;
        // Counts bytes, not letters: 64 two-byte UTF-8 letters reach the bound. OpenSSL sets
        // tighter limits for some fields when the name is built.
        if (value.size() > 128) {
            throw Exception(std::string("The subject part ") + part.label + " is too long.");
        }
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            // UTF-8 bytes from 0x80 up pass; the unsigned cast keeps them from looking like values
            // below 0x20.
            if (byte < 0x20 || byte == 0x7F) {
                throw Exception(std::string("The subject part ") + part.label +
                                " holds a control character.");
            }
        }
    }
    if (!subject.country.empty() &&
        (subject.country.size() != 2 ||
         std::isalpha(static_cast<unsigned char>(subject.country[0])) == 0 ||
         std::isalpha(static_cast<unsigned char>(subject.country[1])) == 0)) {
        throw Exception("The country must be two letters.");
    }
}

bool IsValidDnsName(std::string_view name) {
    // One wildcard label is accepted, and only in front; a lone "*" fails below because the
    // asterisk is no letter or digit.
    if (name.starts_with("*.")) {
        name.remove_prefix(2);
    }
    if (name.empty() || name.size() > 253) {
        return false;
    }
    std::size_t start = 0;
    // The comparison includes the end, so a trailing dot is caught: for "a.b." the last round
    // starts at 4, finds an empty label and fails. For "a.b" start becomes 4, past the size of 3,
    // and the loop ends.
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::string_view label = name.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') {
                return false;
            }
        }
        start = dot + 1;
    }
    return true;
}

void MakeCACertificate(const CertificateSubjectFields& subject, int days, int keyBits,
                       const SecureString& password, const CertificateFiles& to) {
    // Both checks come before the key is generated, so bad input costs no time and leaves no file.
    // The authority made here carries no name constraints, unlike the default one, and an empty
    // password stores its key unencrypted.
    CheckCertificateSubject(subject);
    CheckDays(days);
    const KeyPtr key = MakeRsaKey(keyBits);
    const CertPtr cert = NewCertificate(key.get(), days);
    AddSubjectParts(X509_get_subject_name(cert.get()), subject);
    SelfSignAsAuthority(cert.get(), key.get());
    WriteKeyFile(to.keyFile, key.get(), password);
    WriteCertFile(to.certFile, cert.get());
}

void MakeServerCertificate(const CertificateSubjectFields& subject, int days, int keyBits,
                           const std::vector<std::string>& dnsNames,
                           const std::vector<std::string>& ipAddresses,
                           const SecureString& password, const SigningAuthority& authority,
                           const CertificateFiles& to) {
    CheckCertificateSubject(subject);
    CheckDays(days);
    // The alternative names are built as objects, not through the text of AltNames, so no name is
    // read as configuration syntax. They and the authority's files are dealt with before the key
    // generation, to report mistakes early.
    NamesPtr names(Check(sk_GENERAL_NAME_new_null(), "sk_GENERAL_NAME_new_null"));
    for (const std::string& dns : dnsNames) {
        // A wildcard such as "*.intern" is allowed here, while the default names leave wildcards
        // out.
        if (!IsValidDnsName(dns)) {
            throw Exception("\"" + dns + "\" is not a valid DNS name.");
        }
        ASN1_IA5STRING* text = Check(ASN1_IA5STRING_new(), "ASN1_IA5STRING_new");
        if (ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) == 0) {
            // No owner holds the string yet, so it is freed by hand; PushName takes it over below.
            ASN1_IA5STRING_free(text);
            RaiseOpenSSLError("ASN1_STRING_set");
        }
        PushName(names.get(), GEN_DNS, text);
    }
    for (const std::string& address : ipAddresses) {
        // Gives 4 octets for IPv4 and 16 for IPv6, the binary form the extension stores. Brackets
        // are not stripped here, so a bracketed address is refused.
        ASN1_OCTET_STRING* octets = a2i_IPADDRESS(address.c_str());
        if (octets == nullptr) {
            ERR_clear_error();
            throw Exception("\"" + address + "\" is not a valid IP address.");
        }
        PushName(names.get(), GEN_IPADD, octets);
    }

    const CertPtr caCert(ReadPem<X509*>(authority.certFile, [](BIO* bio) {
        return PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    }));
    if (!caCert) {
        RaiseOpenSSLError("PEM_read_bio_X509");
    }
    BioPtr keyBio(BIO_new_file(authority.keyFile.c_str(), "r"));
    if (!keyBio) {
        ERR_clear_error();
        throw Exception("Cannot read \"" + authority.keyFile.string() + "\"");
    }
    // The cast is needed because OpenSSL passes user data as a plain void pointer; GivePassword
    // turns it back into a const pointer and only reads it.
    const KeyPtr caKey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, GivePassword,
                                               const_cast<SecureString*>(&authority.password)));
    if (!caKey) {
        RaiseOpenSSLError("PEM_read_bio_PrivateKey");
    }
    // With a key from another pair the signing would still succeed, but the result would not
    // verify against the authority's certificate.
    if (X509_check_private_key(caCert.get(), caKey.get()) != 1) {
        ERR_clear_error();
        throw Exception("The authority's key does not belong to its certificate.");
    }

    const KeyPtr key = MakeRsaKey(keyBits);
    const CertPtr cert = NewCertificate(key.get(), days);
    AddSubjectParts(X509_get_subject_name(cert.get()), subject);
    IssueAsServer(cert.get(), caCert.get());
    // Without names the extension is left out instead of being written empty.
    if (sk_GENERAL_NAME_num(names.get()) > 0) {
        // Stores an encoded copy, so the list stays with its owner; the 0 marks the extension as
        // not critical.
        Check(
            X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT),
            "X509_add1_ext_i2d");
    }
    // Signed with the authority's key, not the new one, and only once the last extension is in.
    Check(X509_sign(cert.get(), caKey.get(), EVP_sha256()), "X509_sign");
    WriteKeyFile(to.keyFile, key.get(), password);
    WriteCertFile(to.certFile, cert.get());
}

}  // namespace cv
