/*
 * Prepares a listener's TLS in two stages. InitSSL settles on a certificate and key pair, reusing
 * one made earlier, converting or copying the configured files, or having defaults generated, and
 * writes the paths back into the settings. MakeServerTlsContext then loads the pair into a TLS 1.3
 * context. The password joins the stages: a key taken from a bundle is encrypted again with it, so
 * loading needs the same one. InitSSL logs failures and may return paths that do not exist,
 * whereas MakeServerTlsContext throws.
 */
#include "server/core/tls_setup.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "common/model/ecdh.h"
#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "server/core/audit_log.h"
#include "server/core/openssl_error.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/text_store.h"

namespace cv {

namespace {

namespace fs = std::filesystem;

// Judges by the extension alone, ignoring case, so "Site.PFX" counts as a bundle while a PKCS#12
// file named "site.pem" is copied as it is.
bool IsBundle(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".pfx" || ext == ".p12";
}

bool Exists(const fs::path& file) {
    // The error_code overload turns a path that cannot be examined into false rather than an
    // exception; a folder is false too.
    std::error_code ec;
    return !file.empty() && fs::is_regular_file(file, ec);
}

// Bundles from other systems often use the old ciphers of the legacy provider.
void LoadBundleProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so
        // both are named. A legacy provider that cannot be loaded is tolerated, and its queued
        // error must not surface in a later report.
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
        ERR_clear_error();
    });
}

// Owns what PKCS12_parse hands out, so the parts are freed when an exception passes too. Parts the
// bundle lacks stay null, which the free functions accept.
struct Bundle {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509) * chain = nullptr;
    Bundle() = default;
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;
    ~Bundle() {
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(chain, X509_free);
    }
};

// The bundle must arrive empty, as PKCS12_parse overwrites key and cert without freeing them.
// Success does not promise either part, so callers test the one they need.
void ReadBundle(const fs::path& file, const SecureString& password, Bundle& bundle) {
    LoadBundleProviders();
    BIO* bio = BIO_new_file(file.c_str(), "rb");
    if (bio == nullptr) {
        RaiseOpenSSLError("BIO_new_file");
    }
    PKCS12* p12 = d2i_PKCS12_bio(bio, nullptr);
    BIO_free(bio);
    if (p12 == nullptr) {
        RaiseOpenSSLError("d2i_PKCS12_bio");
    }
    const int ok = PKCS12_parse(p12, password.c_str(), &bundle.key, &bundle.cert, &bundle.chain);
    PKCS12_free(p12);
    if (ok != 1) {
        RaiseOpenSSLError("PKCS12_parse");
    }
}

// Writes PEM text produced by write into file with the given mode.
void WritePem(const fs::path& file, unsigned mode, const std::function<int(BIO*)>& write) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr || write(bio) <= 0) {
        BIO_free(bio);
        RaiseOpenSSLError("PEM_write_bio");
    }
    char* data = nullptr;
    // data points into the BIO's own memory and may hold an unencrypted private key, so both ways
    // out wipe it first and free the BIO afterwards.
    const long size = BIO_get_mem_data(bio, &data);
    try {
        SafeWriteFile(
            file,
            std::span(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)),
            mode);
    } catch (...) {
        OPENSSL_cleanse(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        throw;
    }
    OPENSSL_cleanse(data, static_cast<std::size_t>(size));
    BIO_free(bio);
}

void CopyFile(const fs::path& from, const fs::path& to) {
    // Copying a file onto itself is an error. That case arises when the settings already name the
    // key in the certificate folder and just the certificate is missing.
    if (fs::equivalent(from, to)) {
        return;
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Keeps the base name and changes folder and extension: "/import/site.pfx" gives "site.key" or
// "site.crt" in folder. An empty path would give just ".key" or ".crt", so InitSSL tests for empty
// names separately.
fs::path Target(const fs::path& folder, const fs::path& configured, const char* ext) {
    return folder / configured.filename().replace_extension(ext);
}

// Hands the key-file password to OpenSSL when it decrypts a private key.
struct KeyPasswordRequest {
    const KeyPasswordSource& source;
    bool asked = false;

    // OpenSSL expects the password's length without a terminating zero, or -1 for failure. The
    // caller is C code, so no exception may leave this function.
    static int Callback(char* buffer, int size, int /*rwflag*/, void* userdata) noexcept {
        auto& self = *static_cast<KeyPasswordRequest*>(userdata);
        // Set before anything can fail, so that MakeServerTlsContext can tell a password problem
        // from an unreadable file.
        self.asked = true;
        try {
            if (!self.source) {
                return -1;
            }
            const SecureString text = self.source();
            if (text.empty() || text.size() > static_cast<std::size_t>(size)) {
                return -1;
            }
            std::memcpy(buffer, text.data(), text.size());
            return static_cast<int>(text.size());
        } catch (...) {
            return -1;
        }
    }
};

}  // namespace

// configured is passed by value but holds references, so the assignments below change the caller's
// paths. The key comes first: if the certificate step throws, the key path already points at the
// new file. A source that does not exist is skipped and its path left alone. With "site.pfx" named
// for both, the bundle is read twice and yields "site.key" and "site.crt".
void UpdateLocalCertificate(ConfiguredCertificate configured, const fs::path& certFolder,
                            const SecureString& password) {
    const fs::path keyTarget = Target(certFolder, configured.keyFile, ".key");
    const fs::path certTarget = Target(certFolder, configured.certFile, ".crt");
    if (Exists(configured.keyFile)) {
        if (IsBundle(configured.keyFile)) {
            Bundle bundle;
            ReadBundle(configured.keyFile, password, bundle);
            if (bundle.key == nullptr) {
                throw Exception("\"" + configured.keyFile.string() + "\" holds no private key");
            }
            // The key stays protected by the bundle's password, as the
            // password callback expects.
            WritePem(keyTarget, 0600, [&](BIO* bio) {
                // Without a password the PEM key is written unencrypted and loads later without
                // the callback being asked; file mode 0600 is then what guards it.
                if (password.empty()) {
                    return PEM_write_bio_PrivateKey(bio, bundle.key, nullptr, nullptr, 0, nullptr,
                                                    nullptr);
                }
                return PEM_write_bio_PKCS8PrivateKey(
                    bio, bundle.key, EVP_aes_256_cbc(), password.data(),
                    static_cast<int>(password.size()), nullptr, nullptr);
            });
        } else {
            CopyFile(configured.keyFile, keyTarget);
            // The copy takes over the source's mode, so it is narrowed to the 0600 that a
            // converted key gets.
            fs::permissions(keyTarget, fs::perms::owner_read | fs::perms::owner_write);
        }
        configured.keyFile = keyTarget;
    }
    if (Exists(configured.certFile)) {
        if (IsBundle(configured.certFile)) {
            Bundle bundle;
            ReadBundle(configured.certFile, password, bundle);
            if (bundle.cert == nullptr) {
                throw Exception("\"" + configured.certFile.string() + "\" holds no certificate");
            }
            WritePem(certTarget, 0644,
                     [&](BIO* bio) { return PEM_write_bio_X509(bio, bundle.cert); });
        } else {
            CopyFile(configured.certFile, certTarget);
        }
        configured.certFile = certTarget;
    }
}

void UpdateLocalCertificate(TServerSettings& settings, const fs::path& certFolder,
                            const SecureString& password) {
    UpdateLocalCertificate({settings.SSLCertFile, settings.SSLKeyFile}, certFolder, password);
}

void GenerateDefaultRootCertificate(const TlsFolders& folders, const CertificateIdentity& identity,
                                    AuditLog& audit) noexcept {
    try {
        MakeDefaultRootCertificate(folders.ca, identity);
    } catch (const std::exception& e) {
        audit.SysLog({.address = "localhost",
                      .facility = 0,
                      .severity = 3,
                      .eventId = 643,
                      .reason = e.what()});
    }
}

void GenerateDefaultServerCertificate(const TlsFolders& folders,
                                      const CertificateIdentity& identity,
                                      AuditLog& audit) noexcept {
    try {
        MakeDefaultServerCertificate(folders.ca, folders.cert, identity);
    } catch (const std::exception& e) {
        audit.SysLog({.user = "localhost",
                      .address = "127.0.0.1",
                      .facility = 1,
                      .severity = 3,
                      .eventId = 643,
                      .reason = e.what()});
    }
}

TlsFiles InitSSL(TServerSettings& settings, const TlsFolders& folders,
                 const std::function<CertificateIdentity()>& identity,
                 const KeyPasswordSource& password, ServerLog& log, AuditLog& audit,
                 const TextStore& texts) noexcept {
    TlsFiles files;
    try {
        // An earlier conversion is looked for first. Once both targets exist the configured
        // sources are not read again, so a replaced bundle takes effect after an old target is
        // removed.
        files.certFile = Target(folders.cert, settings.SSLCertFile, ".crt");
        files.keyFile = Target(folders.cert, settings.SSLKeyFile, ".key");
        const bool configured =
            !settings.SSLCertFile.filename().empty() && !settings.SSLKeyFile.filename().empty();
        if (!configured || !Exists(files.certFile) || !Exists(files.keyFile)) {
            if (configured) {
                // The password is asked for when a conversion is due, not before. If this throws,
                // no defaults are tried and files keeps the target paths.
                UpdateLocalCertificate(settings, folders.cert,
                                       password ? password() : SecureString{});
            }
        }
        // Tested again because a configured source that does not exist is skipped without an
        // error.
        if (!configured || !Exists(files.certFile) || !Exists(files.keyFile)) {
            fs::path certFile = folders.cert / kDefaultServerName;
            fs::path keyFile = certFile;
            certFile += ".crt";
            keyFile += ".key";
            // One missing file is enough to make the pair anew. identity is asked once, so root
            // and server certificate are made from the same details.
            if (!Exists(certFile) || !Exists(keyFile)) {
                const CertificateIdentity made = identity();
                GenerateDefaultRootCertificate(folders, made, audit);
                GenerateDefaultServerCertificate(folders, made, audit);
            }
            files.certFile = std::move(certFile);
            files.keyFile = std::move(keyFile);
        }
        // The generators do not report failure to their caller, so the files are checked here. If
        // they are missing, the settings keep their values while files names the default paths.
        if (Exists(files.keyFile)) {
            settings.SSLKeyFile = files.keyFile;
        }
        if (Exists(files.certFile)) {
            settings.SSLCertFile = files.certFile;
        }
    } catch (const std::exception& e) {
        log.LogMessage(texts.Text("IDS_532") + " " + e.what(), EventType::Error,
                       EventCategory::Server, kEventIdWarning);
    }
    return files;
}

std::shared_ptr<boost::asio::ssl::context> MakeServerTlsContext(const TlsFiles& files,
                                                                KeyPasswordSource password) {
    namespace ssl = boost::asio::ssl;
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1) {
        RaiseOpenSSLError("SSL_CTX_set_proto_version");
    }
    context->set_options(ssl::context::default_workarounds | ssl::context::single_dh_use);
    // Idle connections are the common case; their TLS buffers go back to the heap.
    // The chain is what the certificate file holds: the context's store is
    // empty, so building one for every handshake could only find nothing.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_NO_AUTO_CHAIN);
    // A record's header and body, and the records that follow it, come in
    // one receive rather than two a record.
    SSL_CTX_set_read_ahead(native, 1);
    // No client of this protocol resumes a session: each connection starts
    // from a fresh client context. Tickets would only be made, encrypted and
    // sent for nothing, and a session cache filled for nothing.
    if (SSL_CTX_set_num_tickets(native, 0) != 1) {
        RaiseOpenSSLError("SSL_CTX_set_num_tickets");
    }
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    boost::system::error_code ec;
    // The certificate goes in before the key because OpenSSL checks a key against the certificate
    // already loaded for its type, so a mismatch surfaces as an error of the key step.
    context->use_certificate_chain_file(files.certFile.string(), ec);
    if (ec) {
        throw ESSLError(static_cast<std::uint32_t>(ec.value()),
                        "The certificate file \"" + files.certFile.string() +
                            "\" cannot be used: " + ec.message());
    }
    // Always a callback of ours while the key loads: without one OpenSSL
    // asks for the pass phrase on the terminal, and an unattended server
    // would wait there. The context's own userdata slot must be empty again
    // afterwards (the context frees whatever it finds there).
    KeyPasswordRequest request{password};
    // request lives on this stack frame and refers to the password parameter, so OpenSSL may hold
    // its address no longer than the load below.
    SSL_CTX_set_default_passwd_cb(native, &KeyPasswordRequest::Callback);
    SSL_CTX_set_default_passwd_cb_userdata(native, &request);
    context->use_private_key_file(files.keyFile.string(), ssl::context::pem, ec);
    // Done before ec is looked at, so the throwing path does not leave the pointer behind either.
    SSL_CTX_set_default_passwd_cb_userdata(native, nullptr);
    SSL_CTX_set_default_passwd_cb(native, &RefusePemPassword);
    if (ec) {
        throw ESSLError(static_cast<std::uint32_t>(ec.value()),
                        "The private key file \"" + files.keyFile.string() + "\" cannot be used: " +
                            (request.asked ? "the key is encrypted and the key-file password is "
                                             "missing or wrong (" +
                                                 ec.message() + ")"
                                           : ec.message()));
    }
    return context;
}

}  // namespace cv
