#pragma once
// The REST listener's TLS: the protocol versions of the settings (never below
// TLS 1.2), the certificate and key the administrator named (copied or
// converted into the certificate folder) or the server's default ones, and
// the key password of the certificate store.

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/secure.h"
#include "server/core/tls_setup.h"

namespace cv {

class AuditLog;
class ServerLog;
class TextStore;
class TServerData;
struct TServerSettings;

// The settings' numbering of protocol versions: 0 undefined, 1 SSL 3,
// 2 TLS 1.0, 3 TLS 1.1, 4 TLS 1.2, 5 TLS 1.3.
struct RestTlsVersions {
    int min = 0;  // OpenSSL's version numbers (TLS1_2_VERSION, ...)
    int max = 0;
    // What was raised or corrected and why; empty when the settings held.
    std::string warning;
};
RestTlsVersions RestTlsVersionRange(int minSetting, int maxSetting);

// The files the REST settings name once in the certificate folder.
TlsFiles RestTargets(const TServerSettings& settings, const std::filesystem::path& certFolder);

// What the REST TLS set-up works with.
struct RestTlsEnv {
    TServerSettings& settings;
    TServerData& data;  // the certificate store (key password, converted keys)
    const TlsFolders& folders;
    ServerLog& log;
    AuditLog& audit;
    const TextStore& texts;
};

// SSLKeyFilePasswordREST of the certificate store; empty before it is read.
SecureString RestKeyPassword(TServerData& data);

// Copies or converts the configured certificate and key into the
// certificate folder, points the settings at them and records the converted
// key's password in the store's ServerCerts. Raises on failure.
void UpdateRestCertificate(const RestTlsEnv& env);

// The server context of the REST listener: the configured files, converted
// when needed, else the default certificate (made when missing). Failures on
// the way are logged ("Initializing SSL:") and the defaults tried; raises
// only when no usable context can be made, so the listener never runs
// without TLS.
std::shared_ptr<boost::asio::ssl::context> SetupRestTls(const RestTlsEnv& env);

}  // namespace cv
