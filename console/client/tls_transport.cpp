/*
 * Runs one TLS connection on the caller's thread. Connecting, the handshake, writing and waiting
 * for bytes are asynchronous operations that RunUntil drives in slices until a completion flag is
 * set, the limit passes or a cancel arrives. Connect builds a new Connection and ends with the
 * certificate decision; Write, Read and Poll work only while it is open. Read and Poll share a
 * single outstanding read, which appends to one buffer, and a read error is stored and reported
 * once the buffered bytes no longer suffice. A Write or Read that fails closes the connection.
 */
#include "console/client/tls_transport.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <vector>

#include "console/client/client_texts.h"
#include "platform/secure.h"

namespace cv {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Names that do not fit are cut to 511 characters, as OpenSSL keeps the last byte for the
// terminating zero.
std::string NameText(const X509_NAME* name) {
    if (name == nullptr) {
        return {};
    }
    std::array<char, 512> text{};
    X509_NAME_oneline(name, text.data(), static_cast<int>(text.size()));
    return text.data();
}

// Tells a peer that went away from other read failures, so Read can choose its message. A
// truncated stream is a TCP close without the TLS closing notice.
bool IsClosedError(const boost::system::error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
           ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == asio::error::connection_aborted;
}

// The user sees fingerprints in pairs of digits ("AB:CD:..."); the chain
// check keeps them as plain digits.
std::string PairedDigits(std::string_view digits) {
    std::string text;
    // "A1B2C3" becomes "A1:B2:C3". Empty input stays empty, which Connect relies on to notice an
    // unreadable certificate.
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (i > 0) {
            text += ':';
        }
        text += digits.substr(i, 2);
    }
    return text;
}

std::string PlainDigits(std::string text) {
    std::erase(text, ':');
    return text;
}

}  // namespace

struct TlsTransport::Connection {
    Connection() : context(asio::ssl::context::tls_client), stream(io, context) {}

    ~Connection() { Shut(); }

    // Closes the socket and lets the cancelled operations finish, so no
    // handler outlives this object.
    void Shut() noexcept {
        boost::system::error_code ignored;
        stream.lowest_layer().cancel(ignored);
        stream.lowest_layer().close(ignored);
        // An io_context that ran out of work stays stopped, and run() would then return at once
        // without calling the cancelled handlers. run() comes back when no handler is left.
        io.restart();
        io.run();
        open = false;
    }

    // One read is outstanding at a time; it is never cancelled while the
    // connection lives, so a wait that ends on its limit loses no bytes.
    void StartRead() {
        if (reading || !open) {
            return;
        }
        reading = true;
        stream.async_read_some(asio::buffer(chunk), [this](const boost::system::error_code& ec,
                                                           std::size_t size) {
            reading = false;
            if (ec) {
                // The error is never cleared, so Read and Poll test it before they start another
                // read.
                readError = ec;
                return;
            }
            // chunk is reused by the next read, so its bytes are moved on to received before
            // reading can start again.
            received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<long>(size));
        });
    }

    std::size_t Buffered() const noexcept { return received.size() - head; }

    // io and context must stay declared before stream: members are built in this order, and the
    // stream is constructed from both.
    asio::io_context io;
    asio::ssl::context context;
    asio::ssl::stream<tcp::socket> stream;
    bool open = false;
    bool reading = false;
    boost::system::error_code readError;
    std::array<std::uint8_t, 0x4000> chunk{};
    SecureBytes received;
    // Index of the first unread byte in received. With 14 bytes received and head at 6, 8 are
    // still to be read.
    std::size_t head = 0;
};

TlsTransport::TlsTransport(IdleHook& idle, TransportLimits limits) : idle_(idle), limits_(limits) {}

// Defined here because the unique_ptr can only delete Connection where that type is complete.
TlsTransport::~TlsTransport() = default;

namespace {

// Runs the I/O in slices until done, with the idle hook between slices.
// Returns false when the limit passed; raises EAbort on a cancel.
template <class Done>
bool RunUntil(asio::io_context& io, IdleHook& idle, const TransportLimits& limits,
              std::chrono::milliseconds limit, std::atomic<bool>& cancel, Done done) {
    // The destructor reports the end of the wait on every way out, exceptions included, but only
    // if the hook was called at all.
    struct WaitScope {
        IdleHook& hook;
        bool idled = false;
        ~WaitScope() {
            if (idled) {
                hook.WaitEnded();
            }
        }
    } scope{idle};
    // The limit is tested after a slice, so even a very short limit gets one slice, and a wait can
    // overrun by about a slice and one turn of the hook.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        io.restart();
        io.run_for(limits.slice);
        if (done()) {
            break;
        }
        // Taking the flag also clears it, so one Cancel ends one wait. Work that finished in this
        // slice was noticed above and wins over the cancel.
        if (cancel.exchange(false)) {
            throw EAbort();
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        // Set before the call, so a hook that throws is still told that the wait ended.
        scope.idled = true;
        idle.Idle();
    }
    return true;
}

}  // namespace

void TlsTransport::Connect(std::string_view host, std::uint16_t port, const TrustSettings& trust,
                           CertificatePrompt& prompt) {
    Close();
    // A cancel left over from an earlier connection must not end this attempt.
    cancel_ = false;
    confirmed_.clear();
    connection_ = std::make_unique<Connection>();
    Connection& c = *connection_;
    const std::string hostText(host);
    try {
        certChain_.SetTrustStore(TCVCertChainEngine::TrustStoreOf(trust.caFile));
    } catch (const std::exception& error) {
        connection_.reset();
        throw ETransportError(ClientTextWith("ClientAuthorityUnreadable", error.what()));
    }
    certChain_.SetServerName(hostText);
    certChain_.SetTrustedFingerPrint(PlainDigits(trust.pinnedFingerprint));
    SSL_CTX_set_min_proto_version(c.context.native_handle(), TLS1_3_VERSION);
    // The library only completes the handshake; the chain check below
    // decides, before anything is sent.
    c.stream.set_verify_mode(asio::ssl::verify_none);
    // The error is set when the host does not parse as an address, which means it is a name. The
    // TLS server name extension takes names only, so it is left out for a literal address.
    boost::system::error_code notAddress;
    asio::ip::make_address(hostText, notAddress);
    if (notAddress) {
        SSL_set_tlsext_host_name(c.stream.native_handle(), hostText.c_str());
    }

    // Always throws, so the code after a call to it runs only on success. Callers build the
    // message before the connection is closed.
    const auto fail = [this](const std::string& message,
                             TransportFailure failure = TransportFailure::Other) {
        Close();
        throw ETransportError(message, failure);
    };
    tcp::resolver resolver(c.io);
    boost::system::error_code ec;
    const auto endpoints = resolver.resolve(hostText, std::to_string(port), ec);
    if (ec) {
        fail(ClientTextWith("ClientUnresolved", ec.message()), TransportFailure::UnknownHost);
    }
    bool done = false;
    // Tries the resolved endpoints one after another within a single limit. If all fail, ec holds
    // the last one's error, and that one decides between Refused and Other.
    asio::async_connect(c.stream.lowest_layer(), endpoints,
                        [&](const boost::system::error_code& result, const tcp::endpoint&) {
                            ec = result;
                            done = true;
                        });
    if (!RunUntil(c.io, idle_, limits_, limits_.connect, cancel_, [&] { return done; })) {
        Close();
        throw ETransportTimeout(ClientText("ClientConnectTimeout"));
    }
    if (ec) {
        fail(ClientTextWith("ClientConnectFailed", ec.message()),
             ec == asio::error::connection_refused ? TransportFailure::Refused
                                                   : TransportFailure::Other);
    }
    done = false;
    c.stream.async_handshake(asio::ssl::stream_base::client,
                             [&](const boost::system::error_code& result) {
                                 ec = result;
                                 done = true;
                             });
    // The handshake gets the connect limit afresh: with the default of 15 seconds, the two waits
    // together may take about 30.
    if (!RunUntil(c.io, idle_, limits_, limits_.connect, cancel_, [&] { return done; })) {
        Close();
        throw ETransportTimeout(ClientText("ClientTlsTimeout"));
    }
    if (ec) {
        // The peer answered, so something listens there; whatever it said
        // was not the start of a TLS 1.3 session.
        fail(ClientTextWith("ClientTlsFailed", ec.message()),
             ec == asio::error::eof || ec == asio::ssl::error::stream_truncated
                 ? TransportFailure::Other
                 : TransportFailure::NotTls);
    }
    c.open = true;

    SSL* ssl = c.stream.native_handle();
    // Borrowed from the SSL object, as is the chain below: neither may be freed here, and neither
    // may be used after Close.
    X509* peer = SSL_get0_peer_certificate(ssl);
    if (peer == nullptr) {
        Close();
        throw ECertificateRefused(ClientText("ClientNoCertificate"));
    }
    // The chain the server sent (its own certificate first) supplies the
    // intermediate authorities; only the trust store supplies trust.
    std::vector<X509*> intermediates;
    if (STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl)) {
        for (int i = 0; i < sk_X509_num(sent); ++i) {
            intermediates.push_back(sk_X509_value(sent, i));
        }
    }
    std::uint32_t status = 0;
    // The pin is consulted only when verification fails. Either way confirmed_ stays empty, so the
    // caller has nothing new to remember.
    if (certChain_.VerifyCert(peer, status, intermediates) || certChain_.IsTrustedFingerPrint()) {
        return;
    }
    CertificateFacts facts;
    facts.fingerprint = PairedDigits(certChain_.CertificateFingerPrint());
    // Without a fingerprint there is nothing the user could compare or the caller could pin, so
    // the prompt is not asked.
    if (facts.fingerprint.empty()) {
        Close();
        throw ECertificateRefused(ClientText("ClientCertificateUnreadable"));
    }
    facts.subject = NameText(X509_get_subject_name(peer));
    facts.issuer = NameText(X509_get_issuer_name(peer));
    if (status != 0) {
        // The chain's trust-status bits, named in the console's language.
        std::array<char, 16> code{};
        // Always ten characters, so a status of 32 gives "0x00000020" and fits the array with its
        // terminating zero.
        std::snprintf(code.data(), code.size(), "0x%08X", status);
        facts.problem = ClientTextWith("ClientCertErrorCode", code.data());
    } else {
        facts.problem = certChain_.LastError();
    }
    facts.server = hostText + ":" + std::to_string(port);
    // A pin that matched would have returned above, so any pin present here belongs to another
    // certificate.
    facts.changed = !trust.pinnedFingerprint.empty();
    facts.chain = &certChain_;
    if (prompt.ConfirmCertificate(facts)) {
        // Kept in the paired form that TrustSettings expects, so the caller can pass it back as
        // the pin; the chain check gets plain digits.
        confirmed_ = facts.fingerprint;
        certChain_.SetTrustedFingerPrint(PlainDigits(confirmed_));
        return;
    }
    Close();
    throw ECertificateRefused(ClientTextWith("ClientCertificateUntrusted", facts.problem));
}

bool TlsTransport::IsOpen() const noexcept {
    // During Connect the object exists before the handshake has finished, so the pointer alone
    // does not mean open.
    return connection_ != nullptr && connection_->open;
}

void TlsTransport::Close() noexcept {
    if (connection_ != nullptr) {
        connection_->Shut();
        connection_.reset();
    }
}

void TlsTransport::Write(std::span<const std::uint8_t> bytes) {
    if (!IsOpen()) {
        throw ETransportError(ClientText("ClientClosed"));
    }
    Connection& c = *connection_;
    boost::system::error_code ec;
    bool done = false;
    asio::async_write(c.stream, asio::buffer(bytes.data(), bytes.size()),
                      [&](const boost::system::error_code& result, std::size_t) {
                          ec = result;
                          done = true;
                      });
    bool finished = false;
    try {
        // Driving the context also serves a read that Poll or Read left outstanding; its bytes
        // land in received meanwhile.
        finished = RunUntil(c.io, idle_, limits_, limits_.write, cancel_, [&] { return done; });
    } catch (...) {
        // Part of the data may already be sent, so the stream cannot be continued. Closing here
        // also runs the pending handler while the locals it refers to still exist.
        Close();
        throw;
    }
    if (!finished) {
        Close();
        throw ETransportTimeout(ClientText("ClientSendTimeout"));
    }
    if (ec) {
        Close();
        throw ETransportError(ClientTextWith("ClientSendFailed", ec.message()));
    }
}

void TlsTransport::Read(std::span<std::uint8_t> out) {
    if (!IsOpen()) {
        throw ETransportError(ClientText("ClientClosed"));
    }
    Connection& c = *connection_;
    // A read error also ends the wait; the size check after it decides whether that matters.
    const auto enough = [&] { return c.Buffered() >= out.size() || c.readError; };
    bool finished = false;
    try {
        // Asking whether it is done also starts the next read. For 6 wanted bytes with 4 buffered,
        // a read bringing 10 makes 14; 6 are copied out and 8 wait for the next call. The limit
        // covers the whole of out and does not start again with each piece.
        finished = RunUntil(c.io, idle_, limits_, limits_.read, cancel_, [&] {
            if (enough()) {
                return true;
            }
            c.StartRead();
            return false;
        });
    } catch (...) {
        Close();
        throw;
    }
    if (!finished) {
        Close();
        throw ETransportTimeout(ClientText("ClientReadTimeout"));
    }
    // Bytes that arrived before the peer closed are still delivered when they fill out.
    if (c.Buffered() < out.size()) {
        const bool closed = IsClosedError(c.readError);
        // Copied first, because Close destroys the connection that c refers to.
        const std::string message = c.readError.message();
        Close();
        throw ETransportError(closed ? ClientText("ClientPeerClosed")
                                     : ClientTextWith("ClientReadFailed", message));
    }
    std::copy_n(c.received.begin() + static_cast<long>(c.head), out.size(), out.begin());
    c.head += out.size();
    // Consumed bytes stay in front until all are read, which saves moving the rest on each call.
    // Both values are reset together so that head never passes the end.
    if (c.head == c.received.size()) {
        c.received.clear();
        c.head = 0;
    }
}

bool TlsTransport::Poll() {
    if (!IsOpen()) {
        return false;
    }
    Connection& c = *connection_;
    if (!c.readError) {
        c.StartRead();
        c.io.restart();
        c.io.poll();
        // Nothing was ready at once, so wait up to one slice. Neither the idle hook nor the cancel
        // flag plays a part here.
        if (c.reading) {
            c.io.restart();
            c.io.run_for(limits_.slice);
        }
    }
    // While unread bytes remain, a closed peer is not reported yet, so the caller can still read
    // them.
    if (c.readError && c.Buffered() == 0) {
        Close();
        return false;
    }
    return true;
}

std::size_t TlsTransport::Buffered() const noexcept {
    return connection_ == nullptr ? 0 : connection_->Buffered();
}

}  // namespace cv
