/*
 * Turns tokens and public keys from outside into typed values and checks signatures through
 * OpenSSL 3. ParseCompactJws takes a token apart without judging it, FromJwk and FromPem build a
 * PublicKey that carries an algorithm family beside its OpenSSL handle, and Verify brings the two
 * together. The constant tables link these steps: the family a key receives from kCurves has to
 * equal the family column of kAlgorithms, or Allows refuses the pair. Unreadable input is thrown
 * as EJoseError, while a signature that does not match is a plain false from Verify.
 */
#include "common/oidc/jose.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>

#include "common/passfile/outside_json.h"

namespace cv::jose {

namespace {

// A character's position is its six-bit value, so encoding indexes this string and decoding
// searches it; the order must not change. A is 0, a is 26, 0 is 52, - is 62 and _ is 63.
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// These small deleters let unique_ptr release OpenSSL handles on the many paths below that leave
// by an exception.
struct BnFree {
    void operator()(BIGNUM* n) const noexcept { BN_free(n); }
};
struct BldFree {
    void operator()(OSSL_PARAM_BLD* b) const noexcept { OSSL_PARAM_BLD_free(b); }
};
struct ParamsFree {
    void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
struct SigFree {
    void operator()(ECDSA_SIG* s) const noexcept { ECDSA_SIG_free(s); }
};
struct BioFree {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};

using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// A refused key or signature leaves entries in this thread's OpenSSL error
// queue; the connection's own TLS calls on the thread must not find them.
struct JoseErrorQueueGuard {
    JoseErrorQueueGuard() = default;
    JoseErrorQueueGuard(const JoseErrorQueueGuard&) = delete;
    JoseErrorQueueGuard& operator=(const JoseErrorQueueGuard&) = delete;
    // Functions declare the guard before their OpenSSL handles, so it is destroyed after them. It
    // empties the thread's whole queue, including entries that were there before the call.
    ~JoseErrorQueueGuard() { ERR_clear_error(); }
};

struct AlgorithmInfo {
    std::string_view name;
    std::string_view family;  // "RSA" or the EC algorithm itself
    // A function pointer rather than its result, because EVP_sha256 and the others are run-time
    // calls that a constexpr table cannot hold.
    const EVP_MD* (*digest)();
    bool pss;
    // Zero stands for RSA, and Verify then passes the signature on unchanged.
    std::size_t coordinate;  // EC: bytes of r and of s
};

// ES512 has 66 bytes, not 64: the name counts the digest's bits, while P-521's numbers need 521
// bits, which round up to 66 bytes.
constexpr std::array<AlgorithmInfo, 10> kAlgorithms{{
    {"RS256", "RSA", EVP_sha256, false, 0},
    {"RS384", "RSA", EVP_sha384, false, 0},
    {"RS512", "RSA", EVP_sha512, false, 0},
    {"PS256", "RSA", EVP_sha256, true, 0},
    {"PS384", "RSA", EVP_sha384, true, 0},
    {"PS512", "RSA", EVP_sha512, true, 0},
    {"ES256", "ES256", EVP_sha256, false, 32},
    {"ES384", "ES384", EVP_sha384, false, 48},
    {"ES512", "ES512", EVP_sha512, false, 66},
    {"ES256K", "ES256K", EVP_sha256, false, 32},
}};

// The match is exact and minds case, so "rs256" and "none" both give null. The result points into
// the static table and needs no release.
const AlgorithmInfo* FindAlgorithm(std::string_view alg) noexcept {
    for (const AlgorithmInfo& info : kAlgorithms) {
        if (info.name == alg) {
            return &info;
        }
    }
    return nullptr;
}

struct CurveInfo {
    std::string_view jwkName;
    const char* groupName;
    std::string_view algorithm;
    std::size_t coordinate;
};

// The second column must be spelled as OpenSSL reports it, since FromPem compares against it:
// P-256 is prime256v1 there.
constexpr std::array<CurveInfo, 4> kCurves{{
    {"P-256", "prime256v1", "ES256", 32},
    {"P-384", "secp384r1", "ES384", 48},
    {"P-521", "secp521r1", "ES512", 66},
    {"secp256k1", "secp256k1", "ES256K", 32},
}};

// An array or a bare number is valid JSON too but is refused, so a parsed token's header and
// claims are objects. The name in what serves the message alone.
nlohmann::json ParseObject(std::string_view part, const char* what) {
    const std::string text = Base64UrlDecode(part);
    nlohmann::json value = ParseOutsideJson(text, JsonFailure::Discard);
    if (value.is_discarded() || !value.is_object()) {
        throw EJoseError(std::string("The token's ") + what + " is not a JSON object.");
    }
    return value;
}

std::string JwkText(const nlohmann::json& jwk, const char* name) {
    const auto it = jwk.find(name);
    if (it == jwk.end() || !it->is_string()) {
        throw EJoseError(std::string("The key has no \"") + name + "\".");
    }
    return it->get<std::string>();
}

// The bytes are one unsigned number, highest byte first: "AQAB" decodes to 01 00 01, which is
// 65537.
BnPtr JwkNumber(const nlohmann::json& jwk, const char* name) {
    const std::string bytes = Base64UrlDecode(JwkText(jwk, name));
    BnPtr number(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size()), nullptr));
    if (number == nullptr) {
        throw EJoseError("Out of memory.");
    }
    return number;
}

// The builder stays with the caller, and the returned key belongs to the caller, who puts it into
// key_ at once.
EVP_PKEY* FromData(const char* type, OSSL_PARAM_BLD* builder) {
    const std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(builder));
    const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(
        EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    // EVP_PKEY_fromdata allocates a new key when this pointer is null, so it has to start that
    // way.
    EVP_PKEY* key = nullptr;
    if (params == nullptr || context == nullptr || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
        throw EJoseError("The key cannot be read.");
    }
    return key;
}

}  // namespace

// bits counts what is in buffer but not yet written and is below 6 between bytes. Older bits drift
// upwards and are masked off. The single byte 0xFF gives 63, "_", then its last two bits shifted
// to 110000, which is 48, so the text is "_w".
std::string Base64UrlEncode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Four characters per three bytes, rounded up: 32 bytes need (128 + 2) / 3 = 43.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const std::uint8_t byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            text.push_back(kUrlAlphabet[(buffer >> bits) & 0x3F]);
        }
    }
    if (bits > 0) {
        text.push_back(kUrlAlphabet[(buffer << (6 - bits)) & 0x3F]);
    }
    return text;
}

// The characters are viewed as unsigned bytes, since a signed char of 0x80 or more would spread
// ones over the upper bits of buffer.
std::string Base64UrlEncode(std::string_view bytes) {
    return Base64UrlEncode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Undoes Base64UrlEncode: "_w" gives the byte 0xFF. "_x" would give that byte as well, but leaves
// the bits 0001 behind and is refused.
std::string Base64UrlDecode(std::string_view text) {
    // A single character beyond groups of four brings 6 bits, too few for a byte; two bring one
    // byte and three bring two. Empty text passes and gives empty bytes.
    if (text.size() % 4 == 1) {
        throw EJoseError("Invalid base64url text.");
    }
    std::string bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const std::size_t value = kUrlAlphabet.find(c);
        // Padding and white space are not in the alphabet either, so they end here.
        if (value == std::string_view::npos) {
            throw EJoseError("Invalid base64url text.");
        }
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // The bits left over must be zero, so that each text has one meaning.
    if ((buffer & ((1u << bits) - 1)) != 0) {
        throw EJoseError("Invalid base64url text.");
    }
    return bytes;
}

std::string CompactJws::Algorithm() const {
    const auto it = header.find("alg");
    return it != header.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string CompactJws::KeyId() const {
    const auto it = header.find("kid");
    return it != header.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Nothing in the result is verified yet; the caller has to hand signingInput and signature to
// PublicKey::Verify. A token that ends with its second dot parses and has an empty signature.
CompactJws ParseCompactJws(std::string_view token) {
    if (token.size() > kMaxTokenSize) {
        throw EJoseError("The token is too long.");
    }
    const std::size_t first = token.find('.');
    // Without a first dot the search stops here, because npos + 1 wraps to 0 and would start again
    // at the beginning.
    const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        throw EJoseError("The token is not a compact JSON Web Signature.");
    }
    CompactJws jws;
    jws.header = ParseObject(token.substr(0, first), "header");
    jws.claims = ParseObject(token.substr(first + 1, second - first - 1), "payload");
    // The signature covers the encoded characters as they were sent, with the dot between them.
    // Writing the JSON out again could change spacing or member order, and the check would fail.
    jws.signingInput = std::string(token.substr(0, second));
    jws.signature = Base64UrlDecode(token.substr(second + 1));
    return jws;
}

bool IsSupportedAlgorithm(std::string_view alg) noexcept {
    return FindAlgorithm(alg) != nullptr;
}

// Defined here because the header knows evp_pkey_st by a forward declaration alone and includes no
// OpenSSL header.
void PublicKey::KeyFree::operator()(evp_pkey_st* key) const noexcept {
    EVP_PKEY_free(key);
}

PublicKey::~PublicKey() = default;

// The key comes from a certificate, from RSA numbers or from an EC point. Each of these ways has
// to set both key_ and family_ before it returns, since Allows goes by the family.
PublicKey PublicKey::FromJwk(const nlohmann::json& jwk) {
    const JoseErrorQueueGuard guard;
    if (!jwk.is_object()) {
        throw EJoseError("The key is not a JSON object.");
    }
    // A missing "use" passes; one that is not text compares unequal to "sig" and is refused.
    if (const auto use = jwk.find("use"); use != jwk.end() && *use != "sig") {
        throw EJoseError("The key is not for signatures.");
    }
    PublicKey key;
    // Narrows the key to one algorithm: an RSA key that names RS256 does not allow PS256, although
    // both belong to its family.
    if (const auto alg = jwk.find("alg"); alg != jwk.end() && alg->is_string()) {
        key.jwkAlg_ = alg->get<std::string>();
    }
    const std::string kty = JwkText(jwk, "kty");
    // A key given only by its certificate (x5c): the certificate's key, as
    // DER, so that no line-length rules of PEM come into it.
    if (const auto x5c = jwk.find("x5c"); kty == "RSA" && !jwk.contains("n") && x5c != jwk.end() &&
                                          x5c->is_array() && !x5c->empty() &&
                                          x5c->front().is_string()) {
        // x5c holds standard base64 with padding.
        std::string text = x5c->front().get<std::string>();
        // Dropping the padding and swapping two characters turns the text into what the strict
        // decoder reads. Line breaks are still refused.
        while (!text.empty() && text.back() == '=') {
            text.pop_back();
        }
        for (char& c : text) {
            c = c == '+' ? '-' : (c == '/' ? '_' : c);
        }
        const std::string der = Base64UrlDecode(text);
        // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a variable of
        // its own.
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        const std::unique_ptr<X509, void (*)(X509*)> cert(
            d2i_X509(nullptr, &bytes, static_cast<long>(der.size())), X509_free);
        if (cert == nullptr) {
            throw EJoseError("The key's certificate cannot be read.");
        }
        // X509_get_pubkey returns a reference of its own, so the key outlives the certificate.
        key.key_.reset(X509_get_pubkey(cert.get()));
        if (key.key_ == nullptr || EVP_PKEY_get_base_id(key.key_.get()) != EVP_PKEY_RSA ||
            EVP_PKEY_get_bits(key.key_.get()) < 2048) {
            throw EJoseError("The key's certificate holds no RSA key of 2048 bits or more.");
        }
        key.family_ = "RSA";
        return key;
    }
    const std::unique_ptr<OSSL_PARAM_BLD, BldFree> builder(OSSL_PARAM_BLD_new());
    if (builder == nullptr) {
        throw EJoseError("Out of memory.");
    }
    if (kty == "RSA") {
        // The builder keeps pointers to n and e until FromData converts them, so both must live
        // beyond that call. The same holds for point in the EC branch.
        const BnPtr n = JwkNumber(jwk, "n");
        const BnPtr e = JwkNumber(jwk, "e");
        // Counts significant bits, not bytes: 256 bytes that begin with 0x7F make 2047 bits and
        // are refused.
        if (BN_num_bits(n.get()) < 2048) {
            throw EJoseError("The RSA key is shorter than 2048 bits.");
        }
        if (OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 0 ||
            OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 0) {
            throw EJoseError("The key cannot be read.");
        }
        key.key_.reset(FromData("RSA", builder.get()));
        key.family_ = "RSA";
    } else if (kty == "EC") {
        const std::string crv = JwkText(jwk, "crv");
        const CurveInfo* curve = nullptr;
        for (const CurveInfo& info : kCurves) {
            if (info.jwkName == crv) {
                curve = &info;
            }
        }
        if (curve == nullptr) {
            throw EJoseError("The curve \"" + crv + "\" is not supported.");
        }
        const std::string x = Base64UrlDecode(JwkText(jwk, "x"));
        const std::string y = Base64UrlDecode(JwkText(jwk, "y"));
        // Coordinates keep their leading zeros, so the length is exact. A shorter x would shift
        // the border between x and y in the joined point.
        if (x.size() != curve->coordinate || y.size() != curve->coordinate) {
            throw EJoseError("The EC key's coordinates do not fit its curve.");
        }
        // The byte 4 marks an uncompressed point, followed by x and y: 65 bytes for P-256.
        const std::string point = '\x04' + x + y;
        if (OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                            curve->groupName, 0) == 0 ||
            OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                             point.size()) == 0) {
            throw EJoseError("The key cannot be read.");
        }
        key.key_.reset(FromData("EC", builder.get()));
        key.family_ = std::string(curve->algorithm);
        // A point off the curve would let a forger pick the signature's
        // outcome.
        const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(
            EVP_PKEY_CTX_new_from_pkey(nullptr, key.key_.get(), nullptr));
        if (check == nullptr || EVP_PKEY_public_check(check.get()) != 1) {
            throw EJoseError("The EC key is not a point of its curve.");
        }
    } else {
        throw EJoseError("The key type \"" + kty + "\" is not supported.");
    }
    return key;
}

// jwkAlg_ stays empty here, so an RSA key read from PEM allows the RS and the PS algorithms alike.
// A type or curve without a match leaves family_ empty, which the last check turns into an error.
PublicKey PublicKey::FromPem(std::string_view pem) {
    const JoseErrorQueueGuard guard;
    const std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    PublicKey key;
    key.key_.reset(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (key.key_ == nullptr) {
        throw EJoseError("The key cannot be read.");
    }
    if (EVP_PKEY_is_a(key.key_.get(), "RSA")) {
        key.family_ = "RSA";
    } else if (EVP_PKEY_is_a(key.key_.get(), "EC")) {
        // Zeroed first, so that a lookup that writes nothing leaves an empty name, which equals no
        // curve.
        char group[64] = {};
        std::size_t length = 0;
        EVP_PKEY_get_utf8_string_param(key.key_.get(), OSSL_PKEY_PARAM_GROUP_NAME, group,
                                       sizeof group, &length);
        for (const CurveInfo& info : kCurves) {
            if (std::string_view(group) == info.groupName) {
                key.family_ = std::string(info.algorithm);
            }
        }
    }
    if (key.family_.empty()) {
        throw EJoseError("The key type is not supported.");
    }
    return key;
}

// Comparing the family, not the digest or the size, keeps ES256 and ES256K apart: both use SHA-256
// and 32-byte numbers, but on different curves.
bool PublicKey::Allows(std::string_view alg) const noexcept {
    const AlgorithmInfo* info = FindAlgorithm(alg);
    return info != nullptr && info->family == family_ && (jwkAlg_.empty() || jwkAlg_ == alg);
}

bool PublicKey::Verify(std::string_view alg, std::string_view data,
                       std::string_view signature) const {
    const JoseErrorQueueGuard guard;
    const AlgorithmInfo* const found = FindAlgorithm(alg);
    // Allows would refuse an unknown name as well; the null test is what permits the dereference
    // below.
    if (found == nullptr || !Allows(alg)) {
        throw EJoseError("The signing algorithm (" + std::string(alg) +
                         ") does not fit the provider's key.");
    }
    const AlgorithmInfo& info = *found;
    // Declared outside the block because signature becomes a view of it and is read again at the
    // end.
    std::string der;
    if (info.coordinate != 0) {
        // JWS carries r and s side by side; OpenSSL wants them as DER.
        if (signature.size() != 2 * info.coordinate) {
            return false;
        }
        const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
        BnPtr r(BN_bin2bn(raw, static_cast<int>(info.coordinate), nullptr));
        BnPtr s(BN_bin2bn(raw + info.coordinate, static_cast<int>(info.coordinate), nullptr));
        const std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
        if (r == nullptr || s == nullptr || sig == nullptr ||
            ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
            throw EJoseError("Out of memory.");
        }
        // After ECDSA_SIG_set0 succeeds, sig owns both numbers, so the pointers must let go or
        // they would be freed twice. When it fails, the throw comes first and they still free
        // them.
        static_cast<void>(r.release());
        static_cast<void>(s.release());
        // The call with a null target only measures. The length depends on the values, because DER
        // puts a zero byte before a number whose top bit is set.
        const int size = i2d_ECDSA_SIG(sig.get(), nullptr);
        if (size <= 0) {
            return false;
        }
        der.resize(static_cast<std::size_t>(size));
        // i2d_ECDSA_SIG moves this pointer forward as it writes; der itself keeps the start.
        auto* out = reinterpret_cast<unsigned char*>(der.data());
        i2d_ECDSA_SIG(sig.get(), &out);
        signature = der;
    }
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    // Belongs to the digest context, which frees it, so it must not get an owner here.
    EVP_PKEY_CTX* keyContext = nullptr;
    if (context == nullptr ||
        EVP_DigestVerifyInit(context.get(), &keyContext, info.digest(), nullptr, key_.get()) != 1) {
        throw EJoseError("The signature cannot be checked.");
    }
    // Has to follow EVP_DigestVerifyInit, which supplies keyContext. PSS needs a salt as long as
    // the digest, 32 bytes for PS256; the RS algorithms keep OpenSSL's default RSA padding.
    if (info.pss && (EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) != 1 ||
                     EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_DIGEST) != 1)) {
        throw EJoseError("The signature cannot be checked.");
    }
    // OpenSSL returns 0 for a mismatch and may return a negative number for an error; comparing
    // with 1 makes both false.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size()) == 1;
}

// The PEM does not hold the JWK's "alg", so a key read back through FromPem is no longer narrowed
// to it.
std::string PublicKey::ToPem() const {
    const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1) {
        throw EJoseError("The key cannot be written.");
    }
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, without a closing zero, so the text is copied
    // by size before bio goes.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace cv::jose
