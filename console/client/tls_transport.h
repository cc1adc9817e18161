#pragma once
// The console's connection to a server: TLS 1.3 over TCP with the server's
// certificate always checked by the console's one certificate-chain check.
// Calls block, but they wait in short slices and give the caller's idle hook
// a turn between them, so a window can repaint and a cancel button can work;
// every wait has a finite limit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/model/cert_chain_engine.h"
#include "platform/exceptions.h"

namespace cv {

class IdleHook {
  public:
    virtual ~IdleHook() = default;
    // Runs between the slices of a wait; it must not start a request.
    virtual void Idle() = 0;
    // The wait that called Idle has ended, however it ended.
    virtual void WaitEnded() noexcept {}
};

class NoIdle final : public IdleHook {
  public:
    void Idle() override {}
};

// What the user sees of a certificate that could not be verified.
struct CertificateFacts {
    std::string fingerprint;  // SHA-256 of the DER form, "AB:CD:..."
    std::string subject;
    std::string issuer;
    std::string problem;  // why verification failed
    // "host:port" as the user named the server.
    std::string server{};
    // The server showed another certificate than the one confirmed before.
    bool changed = false;
    // The check that refused it, holding the certificate for display.
    const TCVCertChainEngine* chain = nullptr;
};

class CertificatePrompt {
  public:
    virtual ~CertificatePrompt() = default;
    // True when the user trusts this certificate for this server.
    virtual bool ConfirmCertificate(const CertificateFacts& facts) = 0;
};

// Refuses every certificate it is asked about.
class RefuseCertificates final : public CertificatePrompt {
  public:
    bool ConfirmCertificate(const CertificateFacts&) override { return false; }
};

struct TrustSettings {
    // The server's own authority; empty: the system's trust store.
    std::filesystem::path caFile;
    // A fingerprint the user confirmed before ("AB:CD:..."); it accepts that
    // one certificate whatever verification says, and another certificate
    // that does not verify is asked about as a changed one.
    std::string pinnedFingerprint;
};

struct TransportLimits {
    std::chrono::milliseconds connect{15000};
    // The longest wait for the next bytes of a reply.
    std::chrono::milliseconds read{120000};
    std::chrono::milliseconds write{60000};
    // How long one wait runs before the idle hook gets a turn.
    std::chrono::milliseconds slice{25};
};

// What went wrong while connecting, for a message in plain words.
enum class TransportFailure {
    Other,
    // The name did not resolve.
    UnknownHost,
    // Nothing listens at the port.
    Refused,
    // No answer within the limit.
    Silent,
    // The peer answered, but not with TLS 1.3 ("wrong version number").
    NotTls,
    // A secure connection was made, but the peer does not speak the
    // console's protocol (a web server, such as the REST port).
    NotServer,
};

// A connection that could not be made, failed or ran out of time.
class ETransportError : public Exception {
  public:
    explicit ETransportError(const std::string& message,
                             TransportFailure failure = TransportFailure::Other)
        : Exception(message), failure_(failure) {}
    TransportFailure Failure() const noexcept { return failure_; }

  private:
    TransportFailure failure_;
};

// No answer within the limit.
class ETransportTimeout : public ETransportError {
  public:
    explicit ETransportTimeout(const std::string& message)
        : ETransportError(message, TransportFailure::Silent) {}
};

// The server's certificate was neither verified nor confirmed.
class ECertificateRefused : public Exception {
  public:
    explicit ECertificateRefused(const std::string& message) : Exception(message) {}
};

class TlsTransport {
  public:
    explicit TlsTransport(IdleHook& idle, TransportLimits limits = {});
    ~TlsTransport();
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;

    // Connects to host (a name, checked against the certificate, or an
    // address) and completes the TLS handshake; then the certificate must
    // pass the chain check against the trust settings' authority, or be
    // pinned or confirmed by the prompt, else the connection is closed and
    // ECertificateRefused raised. Nothing is sent before.
    void Connect(std::string_view host, std::uint16_t port, const TrustSettings& trust,
                 CertificatePrompt& prompt);
    // The check of the last Connect, with the certificate the server showed.
    const TCVCertChainEngine& CertChain() const noexcept { return certChain_; }
    // The fingerprint the prompt confirmed on the last Connect (for the
    // caller to remember); empty when the certificate verified or was pinned.
    const std::string& ConfirmedFingerprint() const noexcept { return confirmed_; }

    bool IsOpen() const noexcept;
    void Close() noexcept;
    // Ends the wait that runs now (from the idle hook): it raises EAbort.
    void Cancel() noexcept { cancel_ = true; }

    void Write(std::span<const std::uint8_t> bytes);
    // Fills out completely; ETransportError when the peer closed or the
    // limit passed first (the connection is closed then).
    void Read(std::span<std::uint8_t> out);
    // Takes what arrived without waiting more than one slice; false when the
    // peer has closed the connection.
    bool Poll();
    std::size_t Buffered() const noexcept;

    TransportLimits& Limits() noexcept { return limits_; }

  private:
    // Asio and OpenSSL stay out of this header.
    struct Connection;

    std::unique_ptr<Connection> connection_;
    TCVCertChainEngine certChain_;
    IdleHook& idle_;
    TransportLimits limits_;
    std::string confirmed_;
    std::atomic<bool> cancel_ = false;
};

}  // namespace cv
