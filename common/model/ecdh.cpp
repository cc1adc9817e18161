#include "common/model/ecdh.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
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

#include "common/passfile/encodings.h"

namespace cv {

static_assert(kTransportCurveNID == NID_X9_62_c2pnb163v1);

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

    bool IsItsSpki(std::span<const std::uint8_t> der) const {
        return der.size() == spkiHead.size() + pointSize &&
               std::equal(spkiHead.begin(), spkiHead.end(), der.begin());
    }
};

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

struct TransportKeyReserve::State {
    struct KeyFree {
        void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
    };

    std::mutex mutex;
    std::condition_variable wanted;
    std::vector<std::unique_ptr<EVP_PKEY, KeyFree>> ready;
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
            PkeyPtr pair;
            try {
                pair = GenerateKey(curve->params.get());
            } catch (const std::exception&) {
                ERR_clear_error();
            }
            lock.lock();
            if (!pair) {
                // The requests make their own, and report why.
                return;
            }
            ready.emplace_back(pair.release());
        }
    }
};

namespace {

// The process's reserve, if one exists.
std::mutex gReserveMutex;
std::shared_ptr<TransportKeyReserve::State> gReserve;

// A ready pair, or nothing. The maker holds the lock only to move a pointer,
// so a request never waits for a pair being made.
PkeyPtr TakeReadyPair() {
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
    PkeyPtr key(state->ready.back().release());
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
    key_.reset();
    PkeyPtr key = curve != nullptr ? TakeReadyPair() : nullptr;
    if (!key) {
        key = curve != nullptr ? GenerateKey(curve->params.get())
                               : GenerateKey(MakeCurveParams(nid_).get());
    }
    key_.reset(key.release());
    keyDirect_ = curve != nullptr;
}

std::string TECDH::GetPublicKey() const {
    return ToPem(key_.get(), keyDirect_);
}

std::string TECDH::GetPeerKey() const {
    return ToPem(peerKey_.get(), peerKeyDirect_);
}

void TECDH::SetPeerKey(std::string_view peerPublicKey) {
    peerKey_.reset();
    peerKeyDirect_ = false;
    if (peerPublicKey.empty()) {
        return;
    }
    const TransportCurveData* curve = TransportCurve();
    const auto der = curve != nullptr ? DerOfPem(peerPublicKey) : std::nullopt;
    if (der && curve->IsItsSpki(*der)) {
        // Setting the point checks that it lies on the curve.
        const auto point = std::span<const std::uint8_t>(*der).last(curve->pointSize);
        peerKey_.reset(OpenSSLKeyOfPoint(*curve, point).release());
        peerKeyDirect_ = peerKey_ != nullptr;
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
    if (!key_) {
        throw Exception("Private key not available");
    }
    if (!peerKey_) {
        throw Exception("Peer public key not available");
    }
    const SecureBytes secret = DeriveWithOpenSSL(key_.get(), peerKey_.get(), peerKeyDirect_);
    // A peer point of order two agrees the x-coordinate 0 with half of the
    // own keys; that secret is known in advance.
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
