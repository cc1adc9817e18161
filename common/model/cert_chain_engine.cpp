/*
 * Checks a TLS server certificate in stages: it takes an own copy, verifies the chain against the
 * trust store while gathering the reported errors as status bits, and then matches the server name
 * if one is set. VerifyCert drives this and keeps the copy in current_, even when the chain or the
 * name is refused. The export, fingerprint and viewing methods work on that copy, so without one
 * they return empty or false. VerifyCert turns failures into a false result with a text in
 * lastError_, whereas the export methods raise.
 */
#include "common/model/cert_chain_engine.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <new>

#include "platform/error_codes.h"
#include "platform/exceptions.h"

namespace cv {

namespace {

constexpr const char* kCnNoMatchText = "The certificate's CN name does not match the passed value.";

struct StoreCtxDeleter {
    void operator()(X509_STORE_CTX* ctx) const noexcept { X509_STORE_CTX_free(ctx); }
};
struct StackDeleter {
    // The stack only borrows its certificates.
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_free(stack); }
};
struct BioDeleter {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

// The library's last error as an exception.
[[noreturn]] void RaiseOpenSslError(const char* what) {
    // ERR_get_error takes the oldest queued entry; the rest is dropped, so that it cannot be
    // blamed on a later, unrelated call.
    std::string message = what;
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        message += ": ";
        message += text;
    }
    throw Exception(message);
}

// Collects the trust-status bits of every error instead of stopping at the
// first, so that the console sees all reasons at once.
int CollectTrustStatus(int ok, X509_STORE_CTX* ctx) {
    // The app data points to the status variable in VerifyCert. Returning 1 makes OpenSSL carry
    // on, and X509_verify_cert can then succeed for a bad chain: an expired certificate from an
    // untrusted root sets both bits, and only the status shows the refusal.
    if (!ok) {
        auto* status = static_cast<std::uint32_t*>(X509_STORE_CTX_get_app_data(ctx));
        *status |= CertTrustStatusOf(X509_STORE_CTX_get_error(ctx));
    }
    return 1;
}

bool HexDigit(char c, std::uint8_t& value) noexcept {
    if (c >= '0' && c <= '9') {
        value = static_cast<std::uint8_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        value = static_cast<std::uint8_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        value = static_cast<std::uint8_t>(c - 'A' + 10);
    } else {
        return false;
    }
    return true;
}

}  // namespace

void X509Deleter::operator()(X509* cert) const noexcept {
    X509_free(cert);
}

void X509StoreDeleter::operator()(X509_STORE* store) const noexcept {
    X509_STORE_free(store);
}

// Each error maps to one constant, and the callback joins several with OR. A new case for an error
// must not return 0, because VerifyCert reads 0 as an accepted chain.
std::uint32_t CertTrustStatusOf(int verifyError) noexcept {
    switch (verifyError) {
        case X509_V_OK:
            return 0;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return kCertTrustIsNotTimeValid;
        case X509_V_ERR_CERT_REVOKED:
            return kCertTrustIsRevoked;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        case X509_V_ERR_SIGNATURE_ALGORITHM_MISMATCH:
            return kCertTrustIsNotSignatureValid;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return kCertTrustIsUntrustedRoot;
        case X509_V_ERR_CERT_REJECTED:
            return kCertTrustIsExplicitDistrust;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return kCertTrustIsPartialChain;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
            return kCertTrustInvalidBasicConstraints;
        case X509_V_ERR_INVALID_EXTENSION:
            return kCertTrustInvalidExtension;
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
            return kCertTrustHasNotSupportedCriticalExt;
        case X509_V_ERR_INVALID_POLICY_EXTENSION:
        case X509_V_ERR_NO_EXPLICIT_POLICY:
            return kCertTrustInvalidPolicyConstraints;
        case X509_V_ERR_PERMITTED_VIOLATION:
            return kCertTrustHasNotPermittedNameConstraint;
        case X509_V_ERR_EXCLUDED_VIOLATION:
            return kCertTrustHasExcludedNameConstraint;
        case X509_V_ERR_SUBTREE_MINMAX:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
        case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
            return kCertTrustHasNotSupportedNameConstraint;
        case X509_V_ERR_CA_MD_TOO_WEAK:
        case X509_V_ERR_CA_KEY_TOO_SMALL:
        case X509_V_ERR_EE_KEY_TOO_SMALL:
            return kCertTrustHasWeakSignature;
        default:
            // Wrong purpose or key usage, and errors without a closer bit.
            return kCertTrustIsNotValidForUsage;
    }
}

TCVCertChainEngine::TCVCertChainEngine() : store_(TrustStoreOf({})) {}

TCVCertChainEngine::TCVCertChainEngine(X509StorePtr trustStore) {
    SetTrustStore(std::move(trustStore));
}

X509StorePtr TCVCertChainEngine::TrustStoreOf(const std::filesystem::path& caFile) {
    X509StorePtr store(X509_STORE_new());
    if (!store) {
        throw std::bad_alloc();
    }
    if (caFile.empty()) {
        // Without readable default locations nothing is trusted, which every
        // check then reports; so a failure here needs no message of its own.
        if (X509_STORE_set_default_paths(store.get()) != 1) {
            ERR_clear_error();
        }
    } else if (X509_STORE_load_file(store.get(), caFile.c_str()) != 1) {
        // Unlike missing default locations, an unreadable file named by the caller raises; going
        // on without it would make later checks fail without naming the cause.
        RaiseOpenSslError(("The certificates of " + caFile.string() + " cannot be read").c_str());
    }
    return store;
}

void TCVCertChainEngine::SetTrustStore(X509StorePtr trustStore) {
    if (!trustStore) {
        throw Exception("No trust store given.");
    }
    store_ = std::move(trustStore);
}

TCVCertChainEngine::~TCVCertChainEngine() = default;

bool TCVCertChainEngine::VerifyCert(X509* cert, std::uint32_t& chainVerifyResult,
                                    std::span<X509* const> intermediates) {
    // Both are cleared before anything can fail. A result of 0 with a false return then means that
    // the failure gave no trust status, as with a wrong name, and no certificate of an earlier
    // call is left for display or fingerprint matching.
    chainVerifyResult = 0;
    current_.reset();
    try {
        if (cert == nullptr) {
            throw EOSError(kErrInvalidParameter);
        }
        // An own copy from the encoded form, so that the certificate kept for
        // display does not depend on the TLS connection's objects.
        const int length = i2d_X509(cert, nullptr);
        if (length <= 0) {
            RaiseOpenSslError("The certificate cannot be encoded");
        }
        std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
        // i2d_X509 moves the pointer it is given past the bytes written, and d2i_X509 does
        // likewise when reading, so each gets a throwaway pointer while der keeps the start.
        std::uint8_t* out = der.data();
        i2d_X509(cert, &out);
        const std::uint8_t* in = der.data();
        current_.reset(d2i_X509(nullptr, &in, length));
        if (!current_) {
            RaiseOpenSslError("The certificate cannot be decoded");
        }

        // Declared before the context and so destroyed after it, since the context refers to this
        // stack. These certificates only help to build the path; being in the stack makes none of
        // them trusted.
        std::unique_ptr<STACK_OF(X509), StackDeleter> untrusted(sk_X509_new_null());
        std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter> ctx(X509_STORE_CTX_new());
        if (!untrusted || !ctx) {
            throw std::bad_alloc();
        }
        for (X509* intermediate : intermediates) {
            if (intermediate != nullptr && sk_X509_push(untrusted.get(), intermediate) <= 0) {
                throw std::bad_alloc();
            }
        }
        std::uint32_t status = 0;
        // The initialisation comes first because it resets the context, including the app data and
        // the callback set below. The purpose makes OpenSSL test that the certificate may serve a
        // TLS server.
        if (X509_STORE_CTX_init(ctx.get(), store_.get(), current_.get(), untrusted.get()) != 1 ||
            X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER) != 1 ||
            X509_STORE_CTX_set_app_data(ctx.get(), &status) != 1) {
            RaiseOpenSslError("The certificate chain cannot be built");
        }
        X509_STORE_CTX_set_verify_cb(ctx.get(), CollectTrustStatus);
        const int verified = X509_verify_cert(ctx.get());
        if (verified <= 0 && status == 0) {
            // Stopped without naming a certificate error: the library failed.
            status = CertTrustStatusOf(X509_STORE_CTX_get_error(ctx.get()));
            if (status == 0) {
                RaiseOpenSslError("The certificate chain cannot be built");
            }
        }
        ERR_clear_error();
        // Handed out before the throw, so the caller gets the bits as well as the text. A status
        // of 0x20 becomes "Error Code: 0x00000020": 22 characters and the terminator fit the 32
        // bytes.
        chainVerifyResult = status;
        if (status != 0) {
            char message[32];
            std::snprintf(message, sizeof message, "Error Code: 0x%08X", status);
            throw Exception(message);
        }

        // Without a server name the chain alone decides. A name with an embedded NUL gets match 0,
        // since c_str would show OpenSSL only the part before it.
        if (!serverName_.empty()) {
            // An address is matched against the certificate's addresses, a
            // name against its DNS names (or its common name when it has none).
            int match = serverName_.find('\0') == std::string::npos
                            ? X509_check_ip_asc(current_.get(), serverName_.c_str(), 0)
                            : 0;
            // -2 says that the text is no IP address, and only then is it tried as a host name; an
            // address that does not match gives 0 and is refused. The flag rules out a wildcard
            // within a label, such as w*, but a whole * label can still match.
            if (match == -2) {
                match = X509_check_host(current_.get(), serverName_.data(), serverName_.size(),
                                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr);
            }
            ERR_clear_error();
            if (match != 1) {
                throw EOSError(kCertErrorCnNoMatch, kCnNoMatchText);
            }
        }
    } catch (const std::exception& e) {
        // std::bad_alloc arrives here too. The text is set only on this path, so after a success
        // it still describes an earlier failure; read it only after a false result.
        lastError_ = e.what();
        return false;
    }
    return true;
}

std::vector<std::uint8_t> TCVCertChainEngine::CertificateDer() const {
    if (!current_) {
        return {};
    }
    const int length = i2d_X509(current_.get(), nullptr);
    if (length <= 0) {
        RaiseOpenSslError("The certificate cannot be encoded");
    }
    std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
    std::uint8_t* out = der.data();
    i2d_X509(current_.get(), &out);
    return der;
}

std::string TCVCertChainEngine::CertificatePem() const {
    if (!current_) {
        return {};
    }
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), current_.get()) != 1) {
        RaiseOpenSslError("The certificate cannot be encoded");
    }
    // The bytes belong to the BIO and carry no terminator, so they are copied by length before the
    // BIO is freed on return.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string TCVCertChainEngine::CertificateFingerPrint() const {
    if (!current_) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(current_.get(), EVP_sha256(), digest, &size) != 1) {
        RaiseOpenSslError("The certificate's fingerprint cannot be computed");
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // SHA-256 gives 32 bytes, hence 64 capital digits without separators. A byte 0xA7 adds "A" for
    // its upper half, 10, and "7" for its lower half.
    text.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

bool TCVCertChainEngine::IsTrustedFingerPrint() const {
    // The expected text must be exactly 64 hex digits, in either case; an unset one or one with
    // separators matches nothing. Whether the chain was accepted is not asked, so a refused
    // certificate can match too.
    constexpr std::size_t kSize = 32;
    if (!current_ || trustedFingerPrint_.size() != kSize * 2) {
        return false;
    }
    unsigned char expected[kSize];
    for (std::size_t i = 0; i < kSize; ++i) {
        std::uint8_t high = 0;
        std::uint8_t low = 0;
        if (!HexDigit(trustedFingerPrint_[2 * i], high) ||
            !HexDigit(trustedFingerPrint_[2 * i + 1], low)) {
            return false;
        }
        // The pair "a7" gives 10 and 7, and 10 << 4 | 7 is 167, or 0xA7.
        expected[i] = static_cast<unsigned char>(high << 4 | low);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(current_.get(), EVP_sha256(), digest, &size) != 1 || size != kSize) {
        ERR_clear_error();
        return false;
    }
    return CRYPTO_memcmp(digest, expected, kSize) == 0;
}

bool TCVCertChainEngine::ViewCertLastVerified(CertificateViewer& viewer, bool enableAddToStore,
                                              std::string_view title) const noexcept {
    // False can mean that there is no certificate, that an exception was caught below, or that the
    // viewer itself answered so; the caller cannot tell these apart.
    if (!current_) {
        return false;
    }
    try {
        std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
        // Names in UTF-8 as they are; the signature's bytes tell a person nothing.
        constexpr unsigned long kNameFlags =
            (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT;
        if (!bio ||
            X509_print_ex(bio.get(), current_.get(), kNameFlags, X509_FLAG_NO_SIGDUMP) != 1) {
            RaiseOpenSslError("The certificate cannot be shown");
        }
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        std::string details(data, static_cast<std::size_t>(size));
        // The fingerprint and PEM calls can raise, and the method is noexcept, so they have to
        // stay inside the try block.
        details += "SHA-256 fingerprint: " + CertificateFingerPrint() + "\n";
        return viewer.ShowCertificate(title, details, CertificatePem(), enableAddToStore);
    } catch (const std::exception&) {
        ERR_clear_error();
        return false;
    }
}

}  // namespace cv
