/*
 * Throwaway keys and certificates are made in memory with OpenSSL, to be put in a trust store,
 * written as PEM or shown by a small TLS server. A certificate is described by a CertSpec and then
 * built and signed by MakeCert, roots before what they issue. TlsPeer accepts connections on
 * loopback from a background thread, completes the handshake and discards what it receives. Its
 * state belongs to that thread from the constructor's end until the destructor joins it.
 */
#include "support/test_x509.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdio>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>

namespace cv::test {

namespace asio = boost::asio;

namespace {

// Fixture code outside any test body: a failed step throws, which fails the
// test that called it.
void RequireCertStep(bool done, const std::string& what) {
    if (!done) {
        throw std::runtime_error("test certificate: " + what + " failed");
    }
}

}  // namespace

void KeyDeleter::operator()(EVP_PKEY* key) const noexcept {
    EVP_PKEY_free(key);
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    RequireCertStep(key != nullptr, "EC key generation");
    return key;
}

CertSpec Ca(std::string name) {
    CertSpec spec;
    spec.name = std::move(name);
    spec.ca = true;
    return spec;
}

CertSpec Server(std::string name, std::string altNames, long validFromDays, long validToDays,
                std::string usage) {
    CertSpec spec;
    spec.name = std::move(name);
    spec.altNames = std::move(altNames);
    spec.validFromDays = validFromDays;
    spec.validToDays = validToDays;
    spec.usage = std::move(usage);
    return spec;
}

namespace {

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE" or "DNS:localhost";
// text it cannot parse raises. X509_add_ext stores a copy, so the extension made here is freed.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    RequireCertStep(ext != nullptr, "extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

}  // namespace

// Without an issuer the certificate names itself as issuer, and signer should then be key itself.
// A signer that does not belong to the issuer still yields a certificate, but one that fails
// verification.
X509Ptr MakeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* signer) {
    X509Ptr cert(X509_new());
    // Shared by all certificates of the process, so that no two from one issuer carry the same
    // serial number. The counter has no lock: make certificates from one thread at a time.
    static long serial = 1;
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Days count from now and may be negative: -1 gives -86400 seconds, yesterday. A negative
    // validToDays makes a certificate that has already expired.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.validFromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.validToDays * 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(spec.name.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509* issuerCert = issuer ? issuer : cert.get();
    if (spec.ca) {
        AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), issuerCert, NID_ext_key_usage, spec.usage);
        if (!spec.altNames.empty()) {
            AddExtension(cert.get(), issuerCert, NID_subject_alt_name, spec.altNames);
        }
    }
    // Signing comes last because the signature covers every field set above. X509_sign returns the
    // signature's length, or 0 on failure.
    RequireCertStep(X509_sign(cert.get(), signer, EVP_sha256()) > 0, "signing " + spec.name);
    return cert;
}

// The store takes its own reference, so the caller still owns root and may free it.
X509StorePtr StoreWith(X509* root) {
    X509StorePtr store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), root);
    return store;
}

void WritePem(const std::filesystem::path& file, X509* cert) {
    std::FILE* out = std::fopen(file.c_str(), "w");
    RequireCertStep(out != nullptr, "opening " + file.string());
    const bool written = PEM_write_X509(out, cert) == 1;
    // Closed before the result is checked, so a failed write does not leave the file open when it
    // raises.
    std::fclose(out);
    RequireCertStep(written, "writing " + file.string());
}

// Members are destroyed in reverse order, so the streams and the acceptor go before the context
// and io they depend on.
struct TlsPeer::State {
    State() : context(asio::ssl::context::tls_server), acceptor(io) {}

    void Accept() {
        acceptor.async_accept([this](const boost::system::error_code& ec, asio::ip::tcp::socket s) {
            if (ec) {
                return;
            }
            // Pending handlers hold references to the stream; a list keeps them valid as further
            // connections are added, where a vector could move its elements.
            auto& stream = streams.emplace_back(std::move(s), context);
            stream.async_handshake(asio::ssl::stream_base::server,
                                   [this, &stream](const boost::system::error_code& failed) {
                                       if (!failed) {
                                           Drain(stream);
                                       }
                                   });
            // Accepts the next client without waiting for this one's handshake, so a client that
            // fails it does not hold up others.
            Accept();
        });
    }
    void Drain(asio::ssl::stream<asio::ip::tcp::socket>& stream) {
        // All connections share one buffer, which works because a single thread runs the handlers
        // and nobody looks at the bytes. Reading goes on until an error or the end of the stream.
        stream.async_read_some(asio::buffer(buffer),
                               [this, &stream](const boost::system::error_code& ec, std::size_t) {
                                   if (!ec) {
                                       Drain(stream);
                                   }
                               });
    }

    asio::io_context io;
    asio::ssl::context context;
    asio::ip::tcp::acceptor acceptor;
    std::list<asio::ssl::stream<asio::ip::tcp::socket>> streams;
    std::array<char, 4096> buffer{};
    std::thread thread;
};

TlsPeer::TlsPeer(X509* cert, EVP_PKEY* key, std::vector<X509*> chain)
    : state_(std::make_unique<State>()) {
    SSL_CTX* ctx = state_->context.native_handle();
    // The context is set up before anything is accepted, since each stream takes its settings from
    // it when created.
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    RequireCertStep(SSL_CTX_use_certificate(ctx, cert) == 1, "the peer's certificate");
    RequireCertStep(SSL_CTX_use_PrivateKey(ctx, key) == 1, "the peer's key");
    for (X509* extra : chain) {
        // The add1 form takes a reference of its own, as the two calls above do, so the caller
        // keeps ownership of what it passed in.
        RequireCertStep(SSL_CTX_add1_chain_cert(ctx, extra) == 1, "the peer's chain");
    }
    // Port 0 lets the system choose a free port, which Port() reads back from the bound acceptor.
    const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    state_->acceptor.open(loopback.protocol());
    state_->acceptor.bind(loopback);
    state_->acceptor.listen();
    // Queued before the thread starts, because run() returns at once when there is no work.
    // Starting the thread last also means that a step failing earlier leaves none to join.
    state_->Accept();
    state_->thread = std::thread([this] { state_->io.run(); });
}

TlsPeer::~TlsPeer() {
    // An accept is normally still pending, so run() would not return by itself. The join must come
    // before state_ is freed, as the handlers use it.
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t TlsPeer::Port() const noexcept {
    return state_->acceptor.local_endpoint().port();
}

}  // namespace cv::test
