#pragma once
// The server's own certification authority and the server certificate it
// signs, made in-process when no certificate is configured. Keys are written
// unencrypted (the server must start unattended), so their files are 0600 and
// the authority is never added to any system trust store.

#include <filesystem>
#include <string>
#include <vector>

namespace cv {

inline constexpr std::string_view kDefaultCAName = "default_CA";
inline constexpr std::string_view kDefaultServerName = "default_SERVER";
inline constexpr std::string_view kCertificateSupportAddress = "support@corvane.example";

// What goes into the names and alternative names of the generated certificates.
struct CertificateIdentity {
    std::string country;                 // two letters; empty leaves the field out
    std::string domain;                  // the computer's DNS domain; may be empty
    std::vector<std::string> addresses;  // local IP addresses in text form
    std::string email{kCertificateSupportAddress};
    int caKeyBits = 4096;
    int serverKeyBits = 2048;
};

// The identity of this machine: country from the locale, DNS domain, local addresses.
CertificateIdentity LocalCertificateIdentity();

// The two-letter territory of a locale name such as "de_AT.UTF-8"; empty when
// it names none.
std::string CountryFromLocale(std::string_view locale);

// Makes caFolder/default_CA.key and .crt unless both exist: a self-signed
// authority valid 3650 days. Raises Exception (ESSLError for OpenSSL
// failures). Generation is serialised process-wide.
void MakeDefaultRootCertificate(const std::filesystem::path& caFolder,
                                const CertificateIdentity& identity);

// Makes certFolder/default_SERVER.key and .crt unless both exist: a server
// certificate valid 1095 days, signed by the authority in caFolder (which
// must exist). Raises like MakeDefaultRootCertificate.
void MakeDefaultServerCertificate(const std::filesystem::path& caFolder,
                                  const std::filesystem::path& certFolder,
                                  const CertificateIdentity& identity);

}  // namespace cv
