#pragma once
// The console's check of the certificate a server presents: the chain against
// a trust store, then the host name; the last certificate stays available so
// that the console can show it.

#include <openssl/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

struct X509Deleter {
    void operator()(X509* cert) const noexcept;
};
struct X509StoreDeleter {
    void operator()(X509_STORE* store) const noexcept;
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreDeleter>;

// Trust-status bits of a chain; the console shows them as "Error Code: 0x...".
inline constexpr std::uint32_t kCertTrustIsNotTimeValid = 0x00000001;
inline constexpr std::uint32_t kCertTrustIsRevoked = 0x00000004;
inline constexpr std::uint32_t kCertTrustIsNotSignatureValid = 0x00000008;
inline constexpr std::uint32_t kCertTrustIsNotValidForUsage = 0x00000010;
inline constexpr std::uint32_t kCertTrustIsUntrustedRoot = 0x00000020;
inline constexpr std::uint32_t kCertTrustInvalidExtension = 0x00000100;
inline constexpr std::uint32_t kCertTrustInvalidPolicyConstraints = 0x00000200;
inline constexpr std::uint32_t kCertTrustInvalidBasicConstraints = 0x00000400;
inline constexpr std::uint32_t kCertTrustInvalidNameConstraints = 0x00000800;
inline constexpr std::uint32_t kCertTrustHasNotSupportedNameConstraint = 0x00001000;
inline constexpr std::uint32_t kCertTrustHasNotPermittedNameConstraint = 0x00004000;
inline constexpr std::uint32_t kCertTrustHasExcludedNameConstraint = 0x00008000;
inline constexpr std::uint32_t kCertTrustIsPartialChain = 0x00010000;
inline constexpr std::uint32_t kCertTrustHasWeakSignature = 0x00100000;
inline constexpr std::uint32_t kCertTrustIsExplicitDistrust = 0x04000000;
inline constexpr std::uint32_t kCertTrustHasNotSupportedCriticalExt = 0x08000000;

// The failure code of a certificate presented under another host name.
inline constexpr std::uint32_t kCertErrorCnNoMatch = 0x800B010F;

// The trust-status bits of an OpenSSL verification error (0 for none).
std::uint32_t CertTrustStatusOf(int verifyError) noexcept;

// Where the console shows a certificate (its window and dialog).
class CertificateViewer {
  public:
    virtual ~CertificateViewer() = default;
    // Shows the certificate's details as text under the title; with
    // enableAddToStore the user may also keep it (its PEM form). True when
    // it was shown.
    virtual bool ShowCertificate(std::string_view title, std::string_view details,
                                 std::string_view pem, bool enableAddToStore) = 0;
};

class TCVCertChainEngine {
  public:
    // Trusts the system's default certificate locations.
    TCVCertChainEngine();
    // Trusts exactly the given store.
    explicit TCVCertChainEngine(X509StorePtr trustStore);

    // The certificates of a PEM file, or the system's default locations for
    // an empty path. Raises Exception when the file cannot be read.
    static X509StorePtr TrustStoreOf(const std::filesystem::path& caFile);
    // Trusts exactly the given store from the next check on.
    void SetTrustStore(X509StorePtr trustStore);
    ~TCVCertChainEngine();
    TCVCertChainEngine(const TCVCertChainEngine&) = delete;
    TCVCertChainEngine& operator=(const TCVCertChainEngine&) = delete;

    // Checks the chain of `cert` (built with the given untrusted intermediates,
    // such as the ones the peer sent) against the trust store for use by a TLS
    // server, then, when ServerName is set, the host name. On success the
    // result is true and `chainVerifyResult` 0. Otherwise the result is false,
    // LastError holds the reason and `chainVerifyResult` the chain's
    // trust-status bits. A copy of `cert` becomes the current certificate in
    // either case. Revocation is not checked.
    bool VerifyCert(X509* cert, std::uint32_t& chainVerifyResult,
                    std::span<X509* const> intermediates = {});

    // The SHA-256 of a certificate the user chose to trust although it failed
    // the check, as 64 hexadecimal digits.
    const std::string& TrustedFingerPrint() const noexcept { return trustedFingerPrint_; }
    void SetTrustedFingerPrint(std::string fingerPrint) {
        trustedFingerPrint_ = std::move(fingerPrint);
    }
    // Host name for the check; empty skips it.
    const std::string& ServerName() const noexcept { return serverName_; }
    void SetServerName(std::string serverName) { serverName_ = std::move(serverName); }
    const std::string& LastError() const noexcept { return lastError_; }

    // The certificate of the last VerifyCert, for display.
    bool HasCertificate() const noexcept { return current_ != nullptr; }
    const X509* Certificate() const noexcept { return current_.get(); }
    std::vector<std::uint8_t> CertificateDer() const;
    std::string CertificatePem() const;
    // SHA-256 of the current certificate as 64 upper-case hexadecimal digits;
    // empty without one.
    std::string CertificateFingerPrint() const;
    // Whether the current certificate's SHA-256 equals TrustedFingerPrint
    // (hexadecimal letters in either case; nothing else is accepted).
    bool IsTrustedFingerPrint() const;

    // Shows the certificate of the last VerifyCert in the viewer. False
    // without one, or when it could not be shown; never raises.
    bool ViewCertLastVerified(CertificateViewer& viewer, bool enableAddToStore,
                              std::string_view title) const noexcept;

  private:
    X509StorePtr store_;
    X509Ptr current_;
    std::string trustedFingerPrint_;
    std::string serverName_;
    std::string lastError_;
};

}  // namespace cv
