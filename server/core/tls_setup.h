#pragma once
// The TLS side of the server's listener: which certificate and key it uses
// (configured files, converted bundles or the generated defaults) and the
// TLS 1.3-only context made from them.

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/secure.h"
#include "server/core/certificates.h"

namespace cv {

struct TServerSettings;
class ServerLog;
class AuditLog;
class TextStore;

// The password of encrypted key files and PKCS#12 bundles.
using KeyPasswordSource = std::function<SecureString()>;

struct TlsFolders {
    std::filesystem::path cert;  // certificate folder
    std::filesystem::path ca;    // CA folder
};

struct TlsFiles {
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
};

// The certificate and key files one listener is configured with; the
// conversion below points them at the files it makes.
struct ConfiguredCertificate {
    std::filesystem::path& certFile;
    std::filesystem::path& keyFile;
};

// Converts configured PKCS#12 bundles (.pfx/.p12) into PEM files in the
// certificate folder, or copies configured PEM files there, and points the
// configured names at the results. Raises on failure.
void UpdateLocalCertificate(ConfiguredCertificate configured,
                            const std::filesystem::path& certFolder, const SecureString& password);
// The same for the console/client listener's settings.
void UpdateLocalCertificate(TServerSettings& settings, const std::filesystem::path& certFolder,
                            const SecureString& password);

// The generators as the server calls them: failures become audit lines
// (event 643), never exceptions.
void GenerateDefaultRootCertificate(const TlsFolders& folders, const CertificateIdentity& identity,
                                    AuditLog& audit) noexcept;
void GenerateDefaultServerCertificate(const TlsFolders& folders,
                                      const CertificateIdentity& identity,
                                      AuditLog& audit) noexcept;

// Picks the listener's certificate and key: the configured ones, else the
// converted ones, else the generated defaults; points the settings at files
// that exist. Failures go to the event log ("IDS_532"); never raises.
// identity is asked only when certificates must be made (it may be slow).
TlsFiles InitSSL(TServerSettings& settings, const TlsFolders& folders,
                 const std::function<CertificateIdentity()>& identity,
                 const KeyPasswordSource& password, ServerLog& log, AuditLog& audit,
                 const TextStore& texts) noexcept;

// A server context that speaks TLS 1.3 only, loaded with the files. Raises
// ESSLError when they cannot be used.
std::shared_ptr<boost::asio::ssl::context> MakeServerTlsContext(const TlsFiles& files,
                                                                KeyPasswordSource password);

}  // namespace cv
