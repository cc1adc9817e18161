/*
 * Prepares the TLS context of the REST server. SetupRestTls turns the version settings into a
 * range, sees that a certificate and key lie in the certificate folder, either from the configured
 * files or as generated defaults, and builds the context from them. On the way it writes the files
 * it found back into the settings. Trouble with configured files is logged and leads to the
 * default certificate; if the context cannot be built from the defaults either, the error reaches
 * the caller.
 */
#include "server/rest/rest_tls.h"

#include <openssl/ssl.h>

#include <algorithm>

#include "server/core/certificates.h"
#include "server/core/openssl_error.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/text_store.h"
#include "server/store/cert_storage.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

namespace fs = std::filesystem;
namespace ssl = boost::asio::ssl;

// The TLS 1.2 suites offered: forward secrecy and authenticated encryption
// only. TLS 1.3 has its own, all of that kind.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The settings count versions on their own scale, listed in SettingName, and 0 means not set. The
// order of the numbers matters, as the range is worked out by comparing them.
constexpr int kSettingTls12 = 4;
constexpr int kSettingTls13 = 5;

// Anything below 5 becomes TLS 1.2, so the caller must have raised older settings first, as
// RestTlsVersionRange does.
int OpenSslVersion(int setting) {
    return setting >= kSettingTls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
}

std::string SettingName(int setting) {
    switch (setting) {
        case 1:
            return "SSL 3";
        case 2:
            return "TLS 1.0";
        case 3:
            return "TLS 1.1";
        case 4:
            return "TLS 1.2";
        case 5:
            return "TLS 1.3";
        default:
            return "the value " + std::to_string(setting);
    }
}

// With the error code given, a path that cannot be examined counts as missing instead of raising.
bool Exists(const fs::path& file) {
    std::error_code ec;
    return !file.empty() && fs::is_regular_file(file, ec);
}

void LogSslFailure(const RestTlsEnv& env, const std::string& message) {
    env.log.LogMessage(env.texts.Text("IDS_532") + " " + message, EventType::Error,
                       EventCategory::Server, kEventIdWarning);
}

TlsFiles DefaultFiles(const TlsFolders& folders) {
    const std::string base(kDefaultServerName);
    return {folders.cert / (base + ".crt"), folders.cert / (base + ".key")};
}

// The default server certificate, made with its authority when missing.
TlsFiles EnsureDefaultFiles(const RestTlsEnv& env) {
    const TlsFiles files = DefaultFiles(env.folders);
    // A certificate works only with its own key, so when one of the two is missing both are made
    // again. The authority comes first, before the server certificate that goes with it.
    if (!Exists(files.certFile) || !Exists(files.keyFile)) {
        const CertificateIdentity identity = LocalCertificateIdentity(env.settings.ServerName);
        GenerateDefaultRootCertificate(env.folders, identity, env.audit);
        GenerateDefaultServerCertificate(env.folders, identity, env.audit);
    }
    return files;
}

std::shared_ptr<ssl::context> MakeContext(const TlsFiles& files, const RestTlsVersions& versions,
                                          TServerData& data) {
    // The lambda holds a reference, so data must live for as long as the password may be asked
    // for.
    auto context = MakeServerTlsContext(files, [&data] { return RestKeyPassword(data); });
    SSL_CTX* native = context->native_handle();
    // OpenSSL reports success as 1. A minimum above the maximum would leave no version to agree
    // on; RestTlsVersionRange keeps them in order.
    if (SSL_CTX_set_min_proto_version(native, versions.min) != 1 ||
        SSL_CTX_set_max_proto_version(native, versions.max) != 1) {
        RaiseOpenSSLError("SSL_CTX_set_proto_version");
    }
    if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) {
        RaiseOpenSSLError("SSL_CTX_set_cipher_list");
    }
    // Browsers know best which of the offered suites their hardware runs fast.
    SSL_CTX_clear_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Kept-alive connections ask again at once; their buffers stay.
    SSL_CTX_clear_mode(native, SSL_MODE_RELEASE_BUFFERS);
    // Browsers come back with their sessions: resuming one saves them and
    // the server a full handshake. A TLS 1.2 ticket is sealed with one key
    // for the life of the process and gives up forward secrecy, so TLS 1.2
    // resumes from the session cache only; TLS 1.3 then issues stateful
    // tickets that name a cached session.
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET);
    // Two tickets after a full TLS 1.3 handshake let a client resume two connections without using
    // a ticket twice.
    if (SSL_CTX_set_num_tickets(native, 2) != 1) {
        RaiseOpenSSLError("SSL_CTX_set_num_tickets");
    }
    // Stateful tickets only name a session, so without this cache the server could not find what a
    // returning client refers to.
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_SERVER);
    return context;
}

}  // namespace

// Settings 0 and 0 give TLS 1.2 to 1.3. Settings 2 and 3 raise the lowest to 4 with a warning,
// then find the highest, 3, below it and raise that to 4 as well, so only TLS 1.2 is offered and
// both warnings are joined in one text.
RestTlsVersions RestTlsVersionRange(int minSetting, int maxSetting) {
    RestTlsVersions versions;
    std::string warning;
    int low = minSetting == 0 ? kSettingTls12 : minSetting;
    if (low < kSettingTls12) {
        warning = "SSLMinVersionREST names " + SettingName(minSetting) +
                  ", which is no longer safe; TLS 1.2 is the lowest version offered.";
        low = kSettingTls12;
    } else if (low > kSettingTls13) {
        warning = "SSLMinVersionREST names " + SettingName(minSetting) +
                  ", which is unknown; TLS 1.3 is offered.";
        low = kSettingTls13;
    }
    // A maximum above 5 is taken as TLS 1.3 without a warning, unlike a minimum above 5.
    int high = maxSetting == 0 || maxSetting > kSettingTls13 ? kSettingTls13 : maxSetting;
    if (high < low) {
        if (!warning.empty()) {
            warning += " ";
        }
        warning += "SSLMaxVersionREST names " + SettingName(maxSetting) + ", below the lowest; " +
                   SettingName(low) + " is the highest version offered.";
        high = low;
    }
    versions.min = OpenSslVersion(low);
    versions.max = OpenSslVersion(high);
    versions.warning = std::move(warning);
    return versions;
}

// Only the file name of each setting counts: "/x/site.pem" as the certificate becomes "site.crt"
// in the certificate folder. A name already converted maps to itself, so calling this again with
// updated settings gives the same files.
TlsFiles RestTargets(const TServerSettings& settings, const fs::path& certFolder) {
    return {certFolder / settings.SSLCertFileREST.filename().replace_extension(".crt"),
            certFolder / settings.SSLKeyFileREST.filename().replace_extension(".key")};
}

// Returns a copy, which is empty when there is no certificate store.
SecureString RestKeyPassword(TServerData& data) {
    const auto certs = data.CertStore();
    return certs ? certs->SSLKeyFilePasswordREST : SecureString{};
}

void UpdateRestCertificate(const RestTlsEnv& env) {
    TServerSettings& settings = env.settings;
    // Asked before the update runs, so it tells of the key file as it was configured. Without one
    // there is no password to record.
    const bool keyGiven = Exists(settings.SSLKeyFileREST);
    const SecureString password = RestKeyPassword(env.data);
    UpdateLocalCertificate({settings.SSLCertFileREST, settings.SSLKeyFileREST}, env.folders.cert,
                           password);
    if (!keyGiven) {
        return;
    }
    // The password stays beside the converted key's name.
    if (const auto certs = env.data.CertStore()) {
        // The "=" belongs to the prefix, so replacing the entry of "a.key" leaves one for "a.key2"
        // alone. Erasing before adding keeps a single entry for each key file.
        const std::string prefix = settings.SSLKeyFileREST.filename().string() + "=";
        auto& list = certs->ServerCerts;
        std::erase_if(list, [&](const std::string& entry) { return entry.starts_with(prefix); });
        list.push_back(prefix + std::string(password.data(), password.size()));
        certs->SetModified(true);
    }
}

std::shared_ptr<ssl::context> SetupRestTls(const RestTlsEnv& env) {
    TServerSettings& settings = env.settings;
    const RestTlsVersions versions =
        RestTlsVersionRange(settings.SSLMinVersionREST, settings.SSLMaxVersionREST);
    if (!versions.warning.empty()) {
        env.log.LogMessage(versions.warning, EventType::Warning, EventCategory::Server,
                           kEventIdWarning);
    }
    // Empty settings name no files (not the hidden ".crt" and ".key").
    const bool configured =
        !settings.SSLCertFileREST.filename().empty() && !settings.SSLKeyFileREST.filename().empty();
    // Worked out before the settings are overwritten further down, since it depends on the
    // configured names.
    TlsFiles files = RestTargets(settings, env.folders.cert);
    if (configured) {
        try {
            // The update runs only when a target is missing; an existing pair is used as it is. A
            // failure is logged and not passed on, because the test below then finds the files
            // missing and turns to the defaults.
            if (!Exists(files.certFile) || !Exists(files.keyFile)) {
                UpdateRestCertificate(env);
            }
        } catch (const std::exception& e) {
            LogSslFailure(env, e.what());
        }
    }
    bool usingDefaults = false;
    if (!configured || !Exists(files.certFile) || !Exists(files.keyFile)) {
        try {
            files = EnsureDefaultFiles(env);
        } catch (const std::exception& e) {
            LogSslFailure(env, e.what());
        }
        // Set even when making the defaults failed. A second try would gain nothing, so a failing
        // MakeContext then raises to the caller.
        usingDefaults = true;
    }
    // Each setting changes only when its file exists, so a failed generation leaves the configured
    // names standing.
    if (Exists(files.keyFile)) {
        settings.SSLKeyFileREST = files.keyFile;
    }
    if (Exists(files.certFile)) {
        settings.SSLCertFileREST = files.certFile;
    }
    try {
        return MakeContext(files, versions, env.data);
    } catch (const std::exception& e) {
        if (usingDefaults) {
            throw;
        }
        // A configured certificate or key that cannot be used: this run
        // serves with the default certificate.
        LogSslFailure(env, e.what());
    }
    // The settings are not updated here and go on naming the configured pair, so a later setup
    // with them tries that pair first.
    return MakeContext(EnsureDefaultFiles(env), versions, env.data);
}

}  // namespace cv
