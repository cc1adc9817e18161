#include "common/model/ecdh.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/model/transport_curve.h"
#include "common/passfile/encodings.h"

namespace cv {

static_assert(kTransportCurveNID == NID_X9_62_c2pnb163v1);
static_assert(kTransportPointSize == transport_curve::kPointBytes);

struct TransportKeyPair {
    transport_curve::Scalar secret;
    std::array<std::uint8_t, kTransportPointSize> point{};
};

TECDH::TECDH() = default;
TECDH::~TECDH() = default;

void TECDH::KeyFree::operator()(evp_pkey_st* key) const noexcept {
    EVP_PKEY_free(key);
}

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct CtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct OpenSslBytesFree {
    void operator()(unsigned char* bytes) const noexcept { OPENSSL_free(bytes); }
};

struct BnClearFree {
    void operator()(BIGNUM* bn) const noexcept { BN_clear_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;

struct ParamBuildFree {
    void operator()(OSSL_PARAM_BLD* build) const noexcept { OSSL_PARAM_BLD_free(build); }
};

// A secure BIGNUM's copy goes to the block of secure memory that this frees
// wiped.
struct ParamsFree {
    void operator()(OSSL_PARAM* params) const noexcept { OSSL_PARAM_free(params); }
};

constexpr std::string_view kPemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemEnd = "-----END PUBLIC KEY-----";
constexpr std::size_t kPemLineLength = 64;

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

PkeyPtr MakeCurveParams(int nid) {
    const CtxPtr pctx(Check(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr), "EVP_PKEY_CTX_new_id"));
    Check(EVP_PKEY_paramgen_init(pctx.get()), "EVP_PKEY_paramgen_init");
    Check(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(pctx.get(), nid),
          "EVP_PKEY_CTX_set_ec_paramgen_curve_nid");
    EVP_PKEY* params = nullptr;
    Check(EVP_PKEY_paramgen(pctx.get(), &params), "EVP_PKEY_paramgen");
    return PkeyPtr(params);
}

PkeyPtr GenerateKey(EVP_PKEY* params) {
    const CtxPtr ctx(
        Check(EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr), "EVP_PKEY_CTX_new_from_pkey"));
    Check(EVP_PKEY_keygen_init(ctx.get()), "EVP_PKEY_keygen_init");
    EVP_PKEY* key = nullptr;
    Check(EVP_PKEY_keygen(ctx.get(), &key), "EVP_PKEY_keygen");
    return PkeyPtr(key);
}

// Large enough for a point on any named curve in its uncompressed form.
using PointBuffer = std::array<std::uint8_t, 160>;

std::span<const std::uint8_t> EncodedPoint(EVP_PKEY* key, PointBuffer& buffer) {
    std::size_t size = 0;
    Check(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, buffer.data(),
                                          buffer.size(), &size),
          "EVP_PKEY_get_octet_string_param");
    return std::span<const std::uint8_t>(buffer).first(size);
}

// What keys on the transport curve share, made once per process: the domain
// parameters that own key pairs and peer keys are made from, and the DER of
// a SubjectPublicKeyInfo on the curve up to its uncompressed point. Going
// through OpenSSL's generic encoders and decoders, and generating the
// parameters anew, cost more than the key agreement itself.
struct TransportCurveData {
    PkeyPtr params;
    std::vector<std::uint8_t> spkiHead;
    std::size_t pointSize = 0;
    // Key pairs are made and agreed by our own arithmetic.
    bool own = false;

    bool IsItsSpki(std::span<const std::uint8_t> der) const {
        return der.size() == spkiHead.size() + pointSize &&
               std::equal(spkiHead.begin(), spkiHead.end(), der.begin());
    }
};

// Whether OpenSSL's named parameter is the number of the given big-endian bytes.
bool NumberParamIs(EVP_PKEY* key, const char* name, std::span<const std::uint8_t> expected) {
    BIGNUM* got = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &got) != 1) {
        return false;
    }
    const BnPtr number(got);
    std::vector<std::uint8_t> bytes(expected.size());
    return BN_bn2binpad(number.get(), bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size()) &&
           std::ranges::equal(bytes, expected);
}

// Our arithmetic's curve data is OpenSSL's, and it makes the public point
// OpenSSL made for the sample's private key.
bool OwnCurveMatches(EVP_PKEY* params, EVP_PKEY* sample, std::span<const std::uint8_t> point) {
    namespace tc = transport_curve;
    const tc::Constants c = tc::CurveConstants();
    std::array<std::uint8_t, 1 + 2 * tc::kFieldBytes> generator{0x04};
    std::copy(c.gx.begin(), c.gx.end(), generator.begin() + 1);
    std::copy(c.gy.begin(), c.gy.end(), generator.begin() + 1 + tc::kFieldBytes);
    const std::array<std::uint8_t, 1> cofactor{static_cast<std::uint8_t>(c.cofactor)};
    PointBuffer gotGenerator{};
    std::size_t generatorSize = 0;
    const bool constants =
        NumberParamIs(params, OSSL_PKEY_PARAM_EC_P, c.polynomial) &&
        NumberParamIs(params, OSSL_PKEY_PARAM_EC_A, c.a) &&
        NumberParamIs(params, OSSL_PKEY_PARAM_EC_B, c.b) &&
        NumberParamIs(params, OSSL_PKEY_PARAM_EC_ORDER, c.order) &&
        NumberParamIs(params, OSSL_PKEY_PARAM_EC_COFACTOR, cofactor) &&
        EVP_PKEY_get_octet_string_param(params, OSSL_PKEY_PARAM_EC_GENERATOR, gotGenerator.data(),
                                        gotGenerator.size(), &generatorSize) == 1 &&
        std::ranges::equal(std::span(gotGenerator).first(generatorSize), generator);
    if (!constants) {
        return false;
    }
    BIGNUM* got = nullptr;
    if (EVP_PKEY_get_bn_param(sample, OSSL_PKEY_PARAM_PRIV_KEY, &got) != 1) {
        return false;
    }
    const BnPtr privateKey(got);
    SecretKey<tc::kScalarBytes> bytes;
    tc::Scalar d;
    if (BN_bn2binpad(privateKey.get(), bytes.data(), static_cast<int>(bytes.size())) !=
            static_cast<int>(bytes.size()) ||
        !tc::ScalarFromBytes(bytes.span(), d)) {
        return false;
    }
    std::array<std::uint8_t, kTransportPointSize> ours{};
    tc::PublicPoint(d, ours);
    return std::ranges::equal(ours, point);
}

TransportCurveData MakeTransportCurveData() {
    TransportCurveData curve;
    curve.params = MakeCurveParams(kTransportCurveNID);
    const PkeyPtr sample = GenerateKey(curve.params.get());
    PointBuffer buffer{};
    const auto point = EncodedPoint(sample.get(), buffer);
    unsigned char* der = nullptr;
    const int derSize = i2d_PUBKEY(sample.get(), &der);
    if (derSize <= 0) {
        RaiseSSLError("i2d_PUBKEY");
    }
    const std::unique_ptr<unsigned char, OpenSslBytesFree> owned(der);
    const std::span<const std::uint8_t> whole(der, static_cast<std::size_t>(derSize));
    if (point.empty() || point[0] != POINT_CONVERSION_UNCOMPRESSED ||
        whole.size() <= point.size() || !std::ranges::equal(point, whole.last(point.size()))) {
        throw ESSLError(0, "unexpected public key layout on the transport curve");
    }
    const auto head = whole.first(whole.size() - point.size());
    curve.spkiHead.assign(head.begin(), head.end());
    curve.pointSize = point.size();
    curve.own = transport_curve::Available() && point.size() == kTransportPointSize &&
                OwnCurveMatches(curve.params.get(), sample.get(), point);
    ERR_clear_error();
    return curve;
}

// Nothing when this OpenSSL build cannot make keys on the curve; the slower
// generic path then reports why.
const TransportCurveData* TransportCurve() {
    static const std::unique_ptr<const TransportCurveData> curve =
        []() -> std::unique_ptr<const TransportCurveData> {
        try {
            return std::make_unique<const TransportCurveData>(MakeTransportCurveData());
        } catch (const std::exception&) {
            ERR_clear_error();
            return nullptr;
        }
    }();
    return curve.get();
}

// The DER inside PEM text laid out as OpenSSL writes a public key: the begin
// line, lines of at most 64 Base64 characters, the end line, each line ended
// by LF or CR LF, nothing before or after. Anything else gives nothing, and
// OpenSSL's own decoder then has its say.
std::optional<SecureBytes> DerOfPem(std::string_view text) {
    const auto nextLine = [&text]() -> std::optional<std::string_view> {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        return line;
    };
    if (nextLine() != kPemBegin) {
        return std::nullopt;
    }
    std::string body;
    for (;;) {
        const auto line = nextLine();
        if (!line || line->empty() || line->size() > kPemLineLength) {
            return std::nullopt;
        }
        if (*line == kPemEnd) {
            break;
        }
        body += *line;
    }
    if (!text.empty()) {
        return std::nullopt;
    }
    try {
        return DecodeBase64(body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string PemOfDer(std::span<const std::uint8_t> der) {
    const std::string body = EncodeBase64(der);
    std::string pem;
    pem.reserve(kPemBegin.size() + kPemEnd.size() + body.size() + body.size() / kPemLineLength + 3);
    pem.append(kPemBegin) += '\n';
    for (std::size_t i = 0; i < body.size(); i += kPemLineLength) {
        pem.append(body, i, kPemLineLength) += '\n';
    }
    pem.append(kPemEnd) += '\n';
    return pem;
}

std::string GenericPem(EVP_PKEY* key) {
    const BioPtr bio(Check(BIO_new(BIO_s_mem()), "BIO_new"));
    Check(PEM_write_bio_PUBKEY(bio.get(), key), "PEM_write_bio_PUBKEY");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// direct: the key was made from the transport curve's parameters.
std::string ToPem(EVP_PKEY* key, bool direct) {
    if (key == nullptr) {
        return {};
    }
    const TransportCurveData* curve = direct ? TransportCurve() : nullptr;
    if (curve != nullptr) {
        PointBuffer buffer{};
        const auto point = EncodedPoint(key, buffer);
        if (point.size() == curve->pointSize) {
            std::vector<std::uint8_t> der(curve->spkiHead);
            der.insert(der.end(), point.begin(), point.end());
            return PemOfDer(der);
        }
    }
    return GenericPem(key);
}

std::string PemOfPoint(const TransportCurveData& curve, std::span<const std::uint8_t> point) {
    std::vector<std::uint8_t> der(curve.spkiHead);
    der.insert(der.end(), point.begin(), point.end());
    return PemOfDer(der);
}

std::unique_ptr<TransportKeyPair> MakeOwnPair() {
    auto pair = std::make_unique<TransportKeyPair>();
    SecretKey<transport_curve::kRandomBytes> random;
    Check(RAND_priv_bytes(random.data(), static_cast<int>(random.size())), "RAND_priv_bytes");
    transport_curve::ScalarFromRandom(random.span(), pair->secret);
    transport_curve::PublicPoint(pair->secret, pair->point);
    return pair;
}

// Our pair as an OpenSSL key, for agreeing with a peer key that only OpenSSL
// reads (another layout, encoding or curve).
PkeyPtr OpenSSLKeyOfPair(const TransportKeyPair& pair) {
    SecretKey<transport_curve::kScalarBytes> bytes;
    transport_curve::ScalarToBytes(pair.secret, bytes.span());
    const BnPtr secret(Check(BN_secure_new(), "BN_secure_new"));
    Check(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), secret.get()), "BN_bin2bn");
    const std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(
        Check(OSSL_PARAM_BLD_new(), "OSSL_PARAM_BLD_new"));
    Check(OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                          OBJ_nid2sn(kTransportCurveNID), 0),
          "OSSL_PARAM_BLD_push_utf8_string");
    Check(OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret.get()),
          "OSSL_PARAM_BLD_push_BN");
    Check(OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, pair.point.data(),
                                           pair.point.size()),
          "OSSL_PARAM_BLD_push_octet_string");
    const std::unique_ptr<OSSL_PARAM, ParamsFree> params(
        Check(OSSL_PARAM_BLD_to_param(build.get()), "OSSL_PARAM_BLD_to_param"));
    const CtxPtr ctx(
        Check(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), "EVP_PKEY_CTX_new_from_name"));
    Check(EVP_PKEY_fromdata_init(ctx.get()), "EVP_PKEY_fromdata_init");
    EVP_PKEY* key = nullptr;
    Check(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()), "EVP_PKEY_fromdata");
    return PkeyPtr(key);
}

// A key built straight from a point on the transport curve; nothing when
// OpenSSL refuses the point.
PkeyPtr OpenSSLKeyOfPoint(const TransportCurveData& curve, std::span<const std::uint8_t> point) {
    PkeyPtr key(EVP_PKEY_dup(curve.params.get()));
    if (key && EVP_PKEY_set1_encoded_public_key(key.get(), point.data(), point.size()) == 1) {
        return key;
    }
    return nullptr;
}

SecureBytes DeriveWithOpenSSL(EVP_PKEY* own, EVP_PKEY* peer, bool peerDirect) {
    const CtxPtr ctx(Check(EVP_PKEY_CTX_new(own, nullptr), "EVP_PKEY_CTX_new"));
    Check(EVP_PKEY_derive_init(ctx.get()), "EVP_PKEY_derive_init");
    // A key built from its point was refused already when off the curve.
    // OpenSSL's full check adds a scalar multiplication that proves the point
    // lies in the prime-order subgroup; that protects a long-lived key from
    // leaking bits, but ours serves one agreement, and a peer choosing such a
    // point only weakens the secret it shares itself. The one point that would
    // make the secret known in advance is refused by the caller.
    Check(EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, peerDirect ? 0 : 1),
          "EVP_PKEY_derive_set_peer");
    std::size_t size = 0;
    Check(EVP_PKEY_derive(ctx.get(), nullptr, &size), "EVP_PKEY_derive");
    SecureBytes secret(size);
    Check(EVP_PKEY_derive(ctx.get(), secret.data(), &size), "EVP_PKEY_derive");
    secret.resize(size);
    return secret;
}

}  // namespace

bool OwnTransportArithmetic() {
    const TransportCurveData* curve = TransportCurve();
    return curve != nullptr && curve->own;
}

// A pair made ahead: one of our own arithmetic where it is used, else OpenSSL's.
struct ReadyPair {
    struct KeyFree {
        void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
    };

    std::unique_ptr<TransportKeyPair> own;
    std::unique_ptr<EVP_PKEY, KeyFree> openssl;

    explicit operator bool() const noexcept { return own || openssl; }
};

struct TransportKeyReserve::State {
    std::mutex mutex;
    std::condition_variable wanted;
    std::vector<ReadyPair> ready;
    std::size_t capacity = 0;
    std::size_t handedOut = 0;
    bool stopping = false;
    std::thread maker;

    // Runs at the scheduler's idle class: it takes no time that a request
    // could use. It makes each pair outside the lock.
    void Make() {
        const sched_param idle{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
        const TransportCurveData* curve = TransportCurve();
        if (curve == nullptr) {
            return;
        }
        std::unique_lock lock(mutex);
        for (;;) {
            wanted.wait(lock, [this] { return stopping || ready.size() < capacity; });
            if (stopping) {
                return;
            }
            lock.unlock();
            ReadyPair pair;
            try {
                if (curve->own) {
                    pair.own = MakeOwnPair();
                } else {
                    pair.openssl.reset(GenerateKey(curve->params.get()).release());
                }
            } catch (const std::exception&) {
                ERR_clear_error();
            }
            lock.lock();
            if (!pair) {
                // The requests make their own, and report why.
                return;
            }
            ready.push_back(std::move(pair));
        }
    }
};

namespace {

// The process's reserve, if one exists.
std::mutex gReserveMutex;
std::shared_ptr<TransportKeyReserve::State> gReserve;

// A ready pair, or nothing. The maker holds the lock only to move a pointer,
// so a request never waits for a pair being made.
ReadyPair TakeReadyPair() {
    std::shared_ptr<TransportKeyReserve::State> state;
    {
        const std::lock_guard lock(gReserveMutex);
        state = gReserve;
    }
    if (!state) {
        return {};
    }
    const std::lock_guard lock(state->mutex);
    if (state->ready.empty()) {
        return {};
    }
    ReadyPair key = std::move(state->ready.back());
    state->ready.pop_back();
    ++state->handedOut;
    state->wanted.notify_one();
    return key;
}

}  // namespace

TransportKeyReserve::TransportKeyReserve(std::size_t capacity) : state_(std::make_shared<State>()) {
    state_->capacity = capacity;
    state_->ready.reserve(capacity);
    state_->maker = std::thread([state = state_.get()] { state->Make(); });
    const std::lock_guard lock(gReserveMutex);
    gReserve = state_;
}

TransportKeyReserve::~TransportKeyReserve() {
    {
        const std::lock_guard lock(gReserveMutex);
        if (gReserve == state_) {
            gReserve.reset();
        }
    }
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wanted.notify_all();
    state_->maker.join();
}

std::size_t TransportKeyReserve::Ready() const {
    const std::lock_guard lock(state_->mutex);
    return state_->ready.size();
}

std::size_t TransportKeyReserve::HandedOut() const {
    const std::lock_guard lock(state_->mutex);
    return state_->handedOut;
}

ESSLError::ESSLError(std::uint32_t errorCode)
    : ESSLError(errorCode, [errorCode] {
          std::array<char, 256> text{};
          ERR_error_string_n(errorCode, text.data(), text.size());
          return std::string(text.data());
      }()) {}

void TECDH::Initialize() {
    const TransportCurveData* curve = nid_ == kTransportCurveNID ? TransportCurve() : nullptr;
    ReadyPair ready = curve != nullptr ? TakeReadyPair() : ReadyPair();
    key_.reset();
    pair_.reset();
    if (curve != nullptr && curve->own) {
        pair_ = ready.own ? std::move(ready.own) : MakeOwnPair();
        return;
    }
    PkeyPtr key(ready.openssl.release());
    if (!key) {
        key = curve != nullptr ? GenerateKey(curve->params.get())
                               : GenerateKey(MakeCurveParams(nid_).get());
    }
    key_.reset(key.release());
    keyDirect_ = curve != nullptr;
}

std::string TECDH::GetPublicKey() const {
    if (pair_) {
        return PemOfPoint(*TransportCurve(), pair_->point);
    }
    return ToPem(key_.get(), keyDirect_);
}

std::string TECDH::GetPeerKey() const {
    if (hasPeerPoint_) {
        return PemOfPoint(*TransportCurve(), peerPoint_);
    }
    return ToPem(peerKey_.get(), peerKeyDirect_);
}

void TECDH::SetPeerKey(std::string_view peerPublicKey) {
    peerKey_.reset();
    peerKeyDirect_ = false;
    hasPeerPoint_ = false;
    if (peerPublicKey.empty()) {
        return;
    }
    const TransportCurveData* curve = TransportCurve();
    const auto der = curve != nullptr ? DerOfPem(peerPublicKey) : std::nullopt;
    if (der && curve->IsItsSpki(*der)) {
        const auto point = std::span<const std::uint8_t>(*der).last(curve->pointSize);
        if (curve->own && point[0] == POINT_CONVERSION_UNCOMPRESSED) {
            // The own arithmetic implies the point size.
            if (transport_curve::IsValidPoint(point.first<kTransportPointSize>())) {
                std::ranges::copy(point, peerPoint_.begin());
                hasPeerPoint_ = true;
            }
        } else {
            // Setting the point checks that it lies on the curve.
            peerKey_.reset(OpenSSLKeyOfPoint(*curve, point).release());
            peerKeyDirect_ = peerKey_ != nullptr;
        }
    } else {
        const BioPtr bio(
            Check(BIO_new_mem_buf(peerPublicKey.data(), static_cast<int>(peerPublicKey.size())),
                  "BIO_new_mem_buf"));
        peerKey_.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    }
    // A malformed key is reported when the secret is asked for; its parse
    // errors must not be taken for those of a later step.
    ERR_clear_error();
}

SecureString TECDH::GetCommonSecret() const {
    if (!key_ && !pair_) {
        throw Exception("Private key not available");
    }
    if (!peerKey_ && !hasPeerPoint_) {
        throw Exception("Peer public key not available");
    }
    SecureBytes secret;
    if (pair_ && hasPeerPoint_) {
        // Like OpenSSL's ECDH: the x-coordinate of the product, as wide as the
        // field. A peer point of order two has no product to hide.
        secret.resize(transport_curve::kFieldBytes);
        if (!transport_curve::SharedX(pair_->secret, peerPoint_,
                                      std::span<std::uint8_t, transport_curve::kFieldBytes>(
                                          secret.data(), secret.size()))) {
            throw ESSLError(0, "The peer public key is of small order");
        }
    } else {
        // Only one side is ours: OpenSSL agrees, from our pair or point.
        const PkeyPtr ownKey = key_ ? nullptr : OpenSSLKeyOfPair(*pair_);
        const PkeyPtr peerKey =
            peerKey_ ? nullptr : OpenSSLKeyOfPoint(*TransportCurve(), peerPoint_);
        if (!peerKey_ && !peerKey) {
            RaiseSSLError("EVP_PKEY_set1_encoded_public_key");
        }
        secret = DeriveWithOpenSSL(key_ ? key_.get() : ownKey.get(),
                                   peerKey_ ? peerKey_.get() : peerKey.get(),
                                   peerKey_ ? peerKeyDirect_ : true);
    }
    if (std::all_of(secret.begin(), secret.end(), [](std::uint8_t b) { return b == 0; })) {
        throw ESSLError(0, "The peer public key is of small order");
    }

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
