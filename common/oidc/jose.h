#pragma once
// The part of JOSE that checking a provider's tokens needs: base64url, the
// compact JSON Web Signature, public JSON Web Keys and signature checks.
// Only asymmetric algorithms exist here, each bound to the key type it fits,
// so a token can never pick "none" or an HMAC keyed with a public key.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;

namespace cv::jose {

// A token or key that cannot be read or does not verify.
class EJoseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string Base64UrlEncode(std::span<const std::uint8_t> bytes);
std::string Base64UrlEncode(std::string_view bytes);
// Strict: the URL alphabet only, no padding, no stray bits. Raises EJoseError.
std::string Base64UrlDecode(std::string_view text);

// A compact JWS: header and claims as JSON objects, the text the signature
// covers and the signature itself.
struct CompactJws {
    nlohmann::json header;
    nlohmann::json claims;
    std::string signingInput;
    std::string signature;

    // The header's "alg" and "kid" texts; empty when absent or not text.
    std::string Algorithm() const;
    std::string KeyId() const;
};

// Tokens longer than this are refused before any decoding.
inline constexpr std::size_t kMaxTokenSize = 64 * 1024;

// Raises EJoseError for anything but three base64url parts whose first two
// are JSON objects.
CompactJws ParseCompactJws(std::string_view token);

// The algorithms this module verifies, by name.
bool IsSupportedAlgorithm(std::string_view alg) noexcept;

class PublicKey {
  public:
    // RSA (2048 bits or more) and EC keys on P-256, P-384, P-521 and
    // secp256k1. A "use" other than "sig" is refused. Raises EJoseError.
    static PublicKey FromJwk(const nlohmann::json& jwk);
    // A PEM "PUBLIC KEY" text (RSA or EC); raises EJoseError.
    static PublicKey FromPem(std::string_view pem);

    PublicKey(PublicKey&&) noexcept = default;
    PublicKey& operator=(PublicKey&&) noexcept = default;
    ~PublicKey();

    // Whether a signature with the algorithm may be checked with this key:
    // RS and PS algorithms for RSA keys, the ES algorithm of the key's curve
    // for EC keys, and only the JWK's own "alg" when it named one.
    bool Allows(std::string_view alg) const noexcept;
    // Raises EJoseError when the algorithm does not fit the key; false when
    // the signature does not verify.
    bool Verify(std::string_view alg, std::string_view data, std::string_view signature) const;

    std::string ToPem() const;

  private:
    struct KeyFree {
        void operator()(evp_pkey_st* key) const noexcept;
    };
    PublicKey() = default;
    std::unique_ptr<evp_pkey_st, KeyFree> key_;
    // "RSA" or the JWS name of the curve's algorithm ("ES256", ...).
    std::string family_;
    std::string jwkAlg_;
};

}  // namespace cv::jose
