// The key exchange's two scalar multiplications on the transport curve, ours
// against OpenSSL's path as the server took it before (parameters made once,
// the peer key built straight from its point, derive without the full check),
// interleaved in one run: key generation, agreement, and both. Rates are per
// second of this thread's CPU time, the median of the rounds, so that other
// processes on the machine count for less. After them, whole TECDH set-ups
// (PEM text both ways) for reference.

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/model/ecdh.h"
#include "common/model/transport_curve.h"
#include "platform/secure.h"

namespace {

namespace tc = cv::transport_curve;
using Point = std::array<std::uint8_t, tc::kPointBytes>;

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Failures are thrown and main catches nothing, so a failed call ends the run and no rate is
// printed for work that did not happen.
void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

// Only differences between two readings mean anything. Work done on another thread would not be
// counted.
double ThreadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// OpenSSL's side, as TECDH used it.
class OpenSSLPath {
  public:
    // Makes a key that holds the curve's parameters and no key pair. Generate and Agree both start
    // from it, so the cost of making it stays out of the timed work.
    OpenSSLPath() {
        const CtxPtr pctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr), EVP_PKEY_CTX_free);
        // Must start as null: EVP_PKEY_paramgen allocates a key only then, and otherwise writes
        // into the one it is given.
        EVP_PKEY* params = nullptr;
        Require(
            pctx && EVP_PKEY_paramgen_init(pctx.get()) == 1 &&
                EVP_PKEY_CTX_set_ec_paramgen_curve_nid(pctx.get(), cv::kTransportCurveNID) == 1 &&
                EVP_PKEY_paramgen(pctx.get(), &params) == 1,
            "OpenSSL parameters");
        params_.reset(params);
    }

    PkeyPtr Generate(Point& point) const {
        const CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, params_.get(), nullptr),
                         EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        Require(
            ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &key) == 1,
            "OpenSSL key generation");
        // Owned before the next check, so that a throw there still frees the key.
        PkeyPtr owned(key, EVP_PKEY_free);
        std::size_t size = 0;
        // The encoding has to fill the point exactly; another length would mean another point
        // format than the one our side reads.
        Require(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                                point.data(), point.size(), &size) == 1 &&
                    size == point.size(),
                "OpenSSL public point");
        return owned;
    }

    // An encoded point does not say which curve it is on, so the peer key begins as a copy of the
    // parameters and then takes the point.
    void Agree(EVP_PKEY* own, const Point& peerPoint, std::array<std::uint8_t, 64>& out) const {
        const PkeyPtr peer(EVP_PKEY_dup(params_.get()), EVP_PKEY_free);
        Require(peer && EVP_PKEY_set1_encoded_public_key(peer.get(), peerPoint.data(),
                                                         peerPoint.size()) == 1,
                "OpenSSL peer point");
        const CtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr), EVP_PKEY_CTX_free);
        // Goes in as the room in out and comes back as the length written. The buffer is larger
        // than the secret, which is one 21-byte coordinate on this curve.
        std::size_t size = out.size();
        Require(ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                    EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) == 1 &&
                    EVP_PKEY_derive(ctx.get(), out.data(), &size) == 1,
                "OpenSSL derive");
    }

  private:
    PkeyPtr params_{nullptr, EVP_PKEY_free};
};

// OwnGenerate overwrites both fields in place, so OwnAgree works with the pair made last.
struct OwnPair {
    tc::Scalar secret;
    Point point{};
};

// Drawing the random bytes is part of the timed work, as it is inside OpenSSL's key generation.
void OwnGenerate(OwnPair& pair) {
    cv::SecretKey<tc::kRandomBytes> random;
    Require(RAND_priv_bytes(random.data(), static_cast<int>(random.size())) == 1, "RAND");
    tc::ScalarFromRandom(random.span(), pair.secret);
    tc::PublicPoint(pair.secret, pair.point);
}

// The point is checked first, and the multiplication is skipped if that fails, so the check counts
// in our agreement time. The secret is an x coordinate of a 163-bit field, which rounds up to 21
// bytes.
void OwnAgree(const OwnPair& pair, const Point& peer, std::array<std::uint8_t, 21>& out) {
    Require(tc::IsValidPoint(peer) && tc::SharedX(pair.secret, peer, out), "own agreement");
}

// Operations per CPU second of fn run n times.
double Rate(int n, const std::function<void()>& fn) {
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < n; ++i) {
        fn();
    }
    // The count is divided by the CPU time spent: 2,000 calls in 0.05 s give 40,000 per second.
    // Both sides pay the same std::function call per operation.
    return n / (ThreadCpuSeconds() - start);
}

// Sorts its own copy. With 15 samples it takes index 7, with seven on either side; an even count
// gives the upper of the two middle values. v must hold at least one value.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (!cv::OwnTransportArithmetic()) {
        std::fputs("our arithmetic is not in use on this machine (no carry-less multiply)\n",
                   stderr);
        return 1;
    }
    const OpenSSLPath openssl;
    Point peerPoint{};
    // One peer point, made by OpenSSL, for both sides.
    const PkeyPtr peerKey = openssl.Generate(peerPoint);

    // The counts may differ between the sides because Rate divides by its own n.
    constexpr int kOwnOps = 2000;
    constexpr int kOpenSSLOps = 200;
    std::vector<double> ownKeygen, ownAgree, ownBoth, sslKeygen, sslAgree, sslBoth, tecdh;
    // Holds no key pair until the first OwnGenerate, so in each round key generation has to be
    // measured before agreement.
    OwnPair own;
    Point sslPoint{};
    // A unique_ptr whose deleter is a function pointer has no default constructor, so the key is
    // filled here and replaced in the loop.
    PkeyPtr sslKey = openssl.Generate(sslPoint);
    std::array<std::uint8_t, 21> ownSecret{};
    std::array<std::uint8_t, 64> sslSecret{};
    // Made once outside the timing, so a whole set-up pays for one side's key pair only, plus
    // reading this text.
    const std::string peerPem = [&] {
        cv::TECDH peer;
        peer.Initialize();
        return peer.GetPublicKey();
    }();
    for (int r = 0; r < rounds; ++r) {
        ownKeygen.push_back(Rate(kOwnOps, [&] { OwnGenerate(own); }));
        sslKeygen.push_back(Rate(kOpenSSLOps, [&] { sslKey = openssl.Generate(sslPoint); }));
        ownAgree.push_back(Rate(kOwnOps, [&] { OwnAgree(own, peerPoint, ownSecret); }));
        sslAgree.push_back(
            Rate(kOpenSSLOps, [&] { openssl.Agree(sslKey.get(), peerPoint, sslSecret); }));
        ownBoth.push_back(Rate(kOwnOps, [&] {
            OwnGenerate(own);
            OwnAgree(own, peerPoint, ownSecret);
        }));
        sslBoth.push_back(Rate(kOpenSSLOps, [&] {
            sslKey = openssl.Generate(sslPoint);
            openssl.Agree(sslKey.get(), peerPoint, sslSecret);
        }));
        tecdh.push_back(Rate(kOwnOps / 2, [&] {
            cv::TECDH side;
            side.Initialize();
            side.SetPeerKey(peerPem);
            const cv::SecureString secret = side.GetCommonSecret();
            const std::string pem = side.GetPublicKey();
            Require(!secret.empty() && !pem.empty(), "TECDH");
        }));
    }
    // The figures are rates, so a ratio above 1 means ours is faster.
    const auto row = [](const char* metric, double ours, double peer) {
        std::printf("%s: ours %.0f, peer %.0f, ratio %.2f\n", metric, ours, peer, ours / peer);
    };
    std::printf("transport curve c2pnb163v1, %d rounds, per CPU second (peer: OpenSSL %s)\n",
                rounds, OpenSSL_version(OPENSSL_VERSION_STRING));
    row("key generation per second", Median(ownKeygen), Median(sslKeygen));
    row("agreement per second", Median(ownAgree), Median(sslAgree));
    row("key generation + agreement per second", Median(ownBoth), Median(sslBoth));
    std::printf("whole TECDH set-ups (key pair, PEM both ways, secret) per second: %.0f\n",
                Median(tecdh));
    // Turns a rate into microseconds per operation: 40,000 per second is 25.0 us. A set-up here is
    // one key generation plus one agreement, without the PEM text.
    std::printf("CPU per set-up: ours %.1f us, peer %.1f us\n", 1e6 / Median(ownBoth),
                1e6 / Median(sslBoth));
    return 0;
}
