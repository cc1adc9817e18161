#include "common/model/ecdh.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <array>

namespace cv {

namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Raises ESSLError from the first queued error. A step that failed without
// queueing one still raises, naming the step.
[[noreturn]] void RaiseSSLError(const char* step) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        throw ESSLError(0, std::string(step) + " failed");
    }
    throw ESSLError(static_cast<std::uint32_t>(code));
}

void Check(int result, const char* step) {
    if (result != 1) {
        RaiseSSLError(step);
    }
}

template <class T>
T* Check(T* object, const char* step) {
    if (object == nullptr) {
        RaiseSSLError(step);
    }
    return object;
}

std::string ToPem(EVP_PKEY* key) {
    if (key == nullptr) {
        return {};
    }
    const BioPtr bio(Check(BIO_new(BIO_s_mem()), "BIO_new"));
    Check(PEM_write_bio_PUBKEY(bio.get(), key), "PEM_write_bio_PUBKEY");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

ESSLError::ESSLError(std::uint32_t errorCode)
    : ESSLError(errorCode, [errorCode] {
          std::array<char, 256> text{};
          ERR_error_string_n(errorCode, text.data(), text.size());
          return std::string(text.data());
      }()) {}

void TECDH::Initialize() {
    const CtxPtr pctx(Check(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr), "EVP_PKEY_CTX_new_id"));
    Check(EVP_PKEY_paramgen_init(pctx.get()), "EVP_PKEY_paramgen_init");
    Check(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(pctx.get(), nid_),
          "EVP_PKEY_CTX_set_ec_paramgen_curve_nid");
    EVP_PKEY* rawParams = nullptr;
    Check(EVP_PKEY_paramgen(pctx.get(), &rawParams), "EVP_PKEY_paramgen");
    const KeyPtr params(rawParams);
    const CtxPtr kctx(Check(EVP_PKEY_CTX_new(params.get(), nullptr), "EVP_PKEY_CTX_new"));
    Check(EVP_PKEY_keygen_init(kctx.get()), "EVP_PKEY_keygen_init");
    EVP_PKEY* rawKey = nullptr;
    Check(EVP_PKEY_keygen(kctx.get(), &rawKey), "EVP_PKEY_keygen");
    key_.reset(rawKey);
}

std::string TECDH::GetPublicKey() const {
    return ToPem(key_.get());
}

std::string TECDH::GetPeerKey() const {
    return ToPem(peerKey_.get());
}

void TECDH::SetPeerKey(std::string_view peerPublicKey) {
    peerKey_.reset();
    if (peerPublicKey.empty()) {
        return;
    }
    const BioPtr bio(
        Check(BIO_new_mem_buf(peerPublicKey.data(), static_cast<int>(peerPublicKey.size())),
              "BIO_new_mem_buf"));
    peerKey_.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // A malformed key is reported when the secret is asked for; its parse
    // errors must not be taken for those of a later step.
    ERR_clear_error();
}

SecureString TECDH::GetCommonSecret() const {
    if (!key_) {
        throw Exception("Private key not available");
    }
    if (!peerKey_) {
        throw Exception("Peer public key not available");
    }
    const CtxPtr ctx(Check(EVP_PKEY_CTX_new(key_.get(), nullptr), "EVP_PKEY_CTX_new"));
    Check(EVP_PKEY_derive_init(ctx.get()), "EVP_PKEY_derive_init");
    Check(EVP_PKEY_derive_set_peer(ctx.get(), peerKey_.get()), "EVP_PKEY_derive_set_peer");
    std::size_t size = 0;
    Check(EVP_PKEY_derive(ctx.get(), nullptr, &size), "EVP_PKEY_derive");
    SecureBytes secret(size);
    Check(EVP_PKEY_derive(ctx.get(), secret.data(), &size), "EVP_PKEY_derive");
    secret.resize(size);

    static constexpr char kHex[] = "0123456789ABCDEF";
    SecureString hex;
    hex.reserve(2 * secret.size());
    for (const std::uint8_t b : secret) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0F];
    }
    return hex;
}

void SelfTestECDH() {
    try {
        TECDH a;
        TECDH b;
        a.Initialize();
        b.Initialize();
        a.SetPeerKey(b.GetPublicKey());
        b.SetPeerKey(a.GetPublicKey());
        if (a.GetCommonSecret() != b.GetCommonSecret()) {
            throw ESSLError(0, "the two sides derived different secrets");
        }
    } catch (const std::exception& e) {
        const auto* ssl = dynamic_cast<const ESSLError*>(&e);
        throw ESSLError(ssl ? ssl->ErrorCode() : 0,
                        std::string("Key agreement on the transport curve c2pnb163v1 is not "
                                    "available in this OpenSSL build: ") +
                            e.what());
    }
}

}  // namespace cv
