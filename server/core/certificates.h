#pragma once
// The server's own certification authority and the server certificate it
// signs, made in-process when no certificate is configured. Keys are written
// unencrypted (the server must start unattended), so their files are 0600 and
// the authority is never added to any system trust store.

#include <filesystem>
#include <string>
#include <vector>

#include "common/wire/certificate_payloads.h"
#include "platform/secure.h"

namespace cv {

inline constexpr std::string_view kDefaultCAName = "default_CA";
inline constexpr std::string_view kDefaultServerName = "default_SERVER";
inline constexpr std::string_view kCertificateSupportAddress = "support@corvane.example";

// What goes into the names and alternative names of the generated certificates.
struct CertificateIdentity {
    std::string country;                 // two letters; empty leaves the field out
    std::string domain;                  // the computer's DNS domain; may be empty
    std::string hostName;                // the computer's host name, without its domain
    std::string fullName;                // its fully qualified name; may equal hostName
    std::string serverName;              // the name links use when set (a name or address)
    std::vector<std::string> addresses;  // local IP addresses in text form
    std::string email{kCertificateSupportAddress};
    int caKeyBits = 4096;
    int serverKeyBits = 2048;
};

// The identity of this machine: country from the locale, host names, DNS
// domain, local addresses, and the name links use when one is set.
CertificateIdentity LocalCertificateIdentity(std::string_view serverName = {});

// The names the made server certificate lists and its authority is
// constrained to: DNS names (invalid ones left out) and IP addresses.
struct CertificateNames {
    std::vector<std::string> dns;
    std::vector<std::string> ip;
};
CertificateNames DefaultCertificateNames(const CertificateIdentity& identity);

// The two-letter territory of a locale name such as "de_AT.UTF-8"; empty when
// it names none.
std::string CountryFromLocale(std::string_view locale);

// Makes caFolder/default_CA.key and .crt unless both exist: a self-signed
// authority valid 3650 days whose name constraints permit only the
// identity's names and addresses. Raises Exception (ESSLError for OpenSSL
// failures). Generation is serialised process-wide.
void MakeDefaultRootCertificate(const std::filesystem::path& caFolder,
                                const CertificateIdentity& identity);

// Makes certFolder/default_SERVER.key and .crt unless both exist: a server
// certificate valid 1095 days, signed by the authority in caFolder (which
// must exist). An authority made before its names were constrained, or
// constrained to other names, is made anew with the certificate, so the
// pair verifies. Raises like MakeDefaultRootCertificate.
void MakeDefaultServerCertificate(const std::filesystem::path& caFolder,
                                  const std::filesystem::path& certFolder,
                                  const CertificateIdentity& identity);

// A certificate made on request takes the request's subject; its empty
// parts are left out. Raises Exception naming the part when a subject part
// holds a control character or is too long, or the country is not two
// letters.
void CheckCertificateSubject(const CertificateSubjectFields& subject);
// A host name for an alternative name: letters, digits and hyphens in labels
// of at most 63 characters, an optional leading "*." wildcard.
bool IsValidDnsName(std::string_view name);

// Where a made key and certificate go. The key is written 0600, encrypted
// (AES-256) under the password when one is given.
struct CertificateFiles {
    std::filesystem::path keyFile;
    std::filesystem::path certFile;
};

// A self-signed authority with an RSA key of keyBits, valid for days.
// Raises Exception (ESSLError for OpenSSL failures).
void MakeCACertificate(const CertificateSubjectFields& subject, int days, int keyBits,
                       const SecureString& password, const CertificateFiles& to);

// A TLS server certificate (RSA, keyBits) signed by the authority's key and
// certificate, with the DNS names and IP addresses as alternative names
// (invalid ones raise). The authority's key may be encrypted under
// caPassword.
struct SigningAuthority {
    std::filesystem::path keyFile;
    std::filesystem::path certFile;
    SecureString password;
};
void MakeServerCertificate(const CertificateSubjectFields& subject, int days, int keyBits,
                           const std::vector<std::string>& dnsNames,
                           const std::vector<std::string>& ipAddresses,
                           const SecureString& password, const SigningAuthority& authority,
                           const CertificateFiles& to);

}  // namespace cv
