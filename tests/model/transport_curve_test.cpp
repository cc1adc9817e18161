/*
 * Holds the program's own arithmetic on a 163-bit binary curve against OpenSSL's. OpenSSLCurve
 * wraps the reference operations, and small helpers turn its big numbers and points into the
 * fixed-size byte arrays that our functions take, so results can be compared byte for byte. The
 * tests go from single operations on edge and random scalars, through the refusal of bad points
 * and the reduction of random bytes, to whole key exchanges between TECDH and an OpenSSL key.
 * Since many inputs are random, the main comparison prints the scalar in hex when it fails.
 */
#include "common/model/transport_curve.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/model/ecdh.h"

namespace cv::transport_curve_test {
namespace {

namespace tc = transport_curve;
using Point = std::array<std::uint8_t, tc::kPointBytes>;
using Bytes = std::vector<std::uint8_t>;

// The freeing function is a template argument, so the deleter carries no state and each OpenSSL
// type gets its owning pointer in one line.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const noexcept { Free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, Freer<EC_POINT, EC_POINT_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
// OPENSSL_free is a macro and cannot be passed as a template argument, so text allocated by
// OpenSSL needs a deleter of its own.
struct TextFree {
    void operator()(char* text) const noexcept { OPENSSL_free(text); }
};

// Reads the bytes with the most significant first, the same order that ScalarBytes writes.
BnPtr Bn(std::span<const std::uint8_t> bytes) {
    return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// OpenSSL's curve arithmetic, the reference for ours.
struct OpenSSLCurve {
    std::unique_ptr<EC_GROUP, Freer<EC_GROUP, EC_GROUP_free>> group{
        EC_GROUP_new_by_curve_name(kTransportCurveNID)};
    std::unique_ptr<BN_CTX, Freer<BN_CTX, BN_CTX_free>> ctx{BN_CTX_new()};

    const BIGNUM* Order() const { return EC_GROUP_get0_order(group.get()); }

    // Gives null for bytes that OpenSSL does not take as a point of the curve. A refusal is an
    // expected result here, so the error it leaves in OpenSSL's queue is cleared.
    EcPointPtr Decode(std::span<const std::uint8_t> bytes) const {
        EcPointPtr p(EC_POINT_new(group.get()));
        const bool ok =
            EC_POINT_oct2point(group.get(), p.get(), bytes.data(), bytes.size(), ctx.get()) == 1;
        ERR_clear_error();
        return ok ? std::move(p) : nullptr;
    }

    Bytes Encode(const EC_POINT* p,
                 point_conversion_form_t form = POINT_CONVERSION_UNCOMPRESSED) const {
        Bytes out(1 + 2 * tc::kFieldBytes);
        // The buffer is sized for the uncompressed form, a tag and two coordinates; the returned
        // length trims it for a shorter one, such as the compressed form or the single byte for
        // infinity.
        out.resize(EC_POINT_point2oct(group.get(), p, form, out.data(), out.size(), ctx.get()));
        return out;
    }

    // scalar * (base or G).
    EcPointPtr Mul(const BIGNUM* scalar, const EC_POINT* base = nullptr) const {
        EcPointPtr r(EC_POINT_new(group.get()));
        // EC_POINT_mul adds a multiple of G and a multiple of another point. Each call here fills
        // in one of the two terms and leaves the other null.
        const int ok = base == nullptr
                           ? EC_POINT_mul(group.get(), r.get(), scalar, nullptr, nullptr, ctx.get())
                           : EC_POINT_mul(group.get(), r.get(), nullptr, base, scalar, ctx.get());
        EXPECT_EQ(ok, 1);
        return r;
    }

    // The x-coordinate as ECDH gives it, or nothing at infinity.
    Bytes SharedX(const BIGNUM* scalar, const EC_POINT* peer) const {
        const EcPointPtr r = Mul(scalar, peer);
        if (EC_POINT_is_at_infinity(group.get(), r.get()) == 1) {
            return {};
        }
        const Bytes encoded = Encode(r.get());
        // The encoding is the tag, then x, then y, so x starts at byte 1.
        return Bytes(encoded.begin() + 1, encoded.begin() + 1 + tc::kFieldBytes);
    }

    // The point of order two, (0, sqrt(b)).
    EcPointPtr OrderTwo() const {
        // With x = 0 the curve equation y^2 + xy = x^3 + ax^2 + b leaves y^2 = b, which has
        // exactly one root in a binary field, so the y bit of 0 chooses nothing. The negative of
        // (x, y) is (x, x + y), hence at x = 0 the point is its own negative and its double is
        // infinity.
        EcPointPtr t(EC_POINT_new(group.get()));
        const BnPtr zero(BN_new());
        BN_zero(zero.get());
        EXPECT_EQ(
            EC_POINT_set_compressed_coordinates(group.get(), t.get(), zero.get(), 0, ctx.get()), 1);
        return t;
    }
};

const OpenSSLCurve& Reference() {
    // Built at the first call and kept until the program ends, so the pointer from Order(), which
    // belongs to the group, stays valid for every test.
    static const OpenSSLCurve curve;
    return curve;
}

Bytes ScalarBytes(const BIGNUM* d) {
    Bytes bytes(tc::kScalarBytes);
    // Pads with leading zeros to the full length: the scalar 1 becomes zeros with a final 1. A
    // number too long for the buffer makes the call return -1 and fails the check.
    EXPECT_EQ(BN_bn2binpad(d, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    return bytes;
}

tc::Scalar OurScalar(const BIGNUM* d) {
    const Bytes bytes = ScalarBytes(d);
    tc::Scalar s;
    // The number has to lie between 1 and n - 1; anything else fails the calling test here.
    EXPECT_TRUE(tc::ScalarFromBytes(std::span<const std::uint8_t, tc::kScalarBytes>(bytes), s));
    return s;
}

BnPtr RandomScalar() {
    BnPtr d(BN_new());
    EXPECT_EQ(BN_rand_range(d.get(), Reference().Order()), 1);
    // BN_rand_range gives 0 to n - 1, and 0 is not a valid scalar.
    if (BN_is_zero(d.get())) {
        BN_one(d.get());
    }
    return d;
}

// Scalars where a ladder or its y-recovery goes wrong first: the smallest,
// those next to n, and those whose doubling chain passes through n.
std::vector<BnPtr> EdgeScalars() {
    const BIGNUM* n = Reference().Order();
    std::vector<BnPtr> scalars;
    // Powers of two have a single set bit, while 3, 7 and 255 have nothing but set bits, so the
    // steps for both bit values are run from the shortest scalars upward.
    for (unsigned small : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 255u}) {
        BnPtr d(BN_new());
        BN_set_word(d.get(), small);
        scalars.push_back(std::move(d));
    }
    for (unsigned less : {1u, 2u, 3u}) {
        BnPtr d(BN_dup(n));
        BN_sub_word(d.get(), less);
        scalars.push_back(std::move(d));
    }
    BnPtr half(BN_new());
    BN_rshift1(half.get(), n);  // (n - 1) / 2: its double is n - 1
    scalars.push_back(std::move(half));
    BnPtr top(BN_new());
    BN_set_bit(top.get(), 162);  // the largest power of two below n
    scalars.push_back(std::move(top));
    return scalars;
}

Point AsPoint(const Bytes& bytes) {
    Point p{};
    EXPECT_EQ(bytes.size(), p.size());
    // Copies no more than both sides hold: a wrong length fails the check above but does not read
    // or write out of bounds.
    std::copy_n(bytes.begin(), std::min(bytes.size(), p.size()), p.begin());
    return p;
}

Bytes OurSharedX(const tc::Scalar& d, const Point& peer) {
    Bytes x(tc::kFieldBytes);
    // When our function refuses, the output must be all zero. The empty result is the same as the
    // reference gives for infinity, so the two can be compared directly.
    if (!tc::SharedX(d, peer, std::span<std::uint8_t, tc::kFieldBytes>(x))) {
        EXPECT_EQ(x, Bytes(tc::kFieldBytes, 0));
        return {};
    }
    return x;
}

// Each scalar's public point and its agreement with peers in the prime-order
// subgroup and outside it (the curve has cofactor 2) equal OpenSSL's byte for
// byte.
TEST(TransportCurve, MatchesOpenSSLOnRandomAndEdgeScalars) {
    ASSERT_TRUE(tc::Available());
    const OpenSSLCurve& ref = Reference();
    std::vector<BnPtr> scalars = EdgeScalars();
    for (int i = 0; i < 200; ++i) {
        scalars.push_back(RandomScalar());
    }
    const EcPointPtr orderTwo = ref.OrderTwo();
    for (const BnPtr& d : scalars) {
        const std::unique_ptr<char, TextFree> hex(BN_bn2hex(d.get()));
        const std::string name = hex.get();
        const tc::Scalar ours = OurScalar(d.get());
        Point point{};
        tc::PublicPoint(ours, point);
        const EcPointPtr expected = ref.Mul(d.get());
        // ASSERT ends the test at the first difference, and the hex scalar in the message is what
        // is needed to repeat a random case.
        ASSERT_EQ(Bytes(point.begin(), point.end()), ref.Encode(expected.get())) << name;
        ASSERT_TRUE(tc::IsValidPoint(point)) << name;

        // A multiple of G, hence in the subgroup of prime order.
        const EcPointPtr peer = ref.Mul(RandomScalar().get());
        ASSERT_EQ(OurSharedX(ours, AsPoint(ref.Encode(peer.get()))),
                  ref.SharedX(d.get(), peer.get()))
            << name;
        // The same peer moved out of the subgroup by the point of order two.
        const EcPointPtr outside(EC_POINT_new(ref.group.get()));
        // With T as the point of order two, d(P + T) is dP + dT, and dT is T for odd d and
        // infinity for even d. For d = 2 the result is 2P, the same as without T; for d = 3 it is
        // 3P + T, which has another x. A ladder that took the peer to be in the subgroup would
        // show up on odd scalars.
        EC_POINT_add(ref.group.get(), outside.get(), peer.get(), orderTwo.get(), ref.ctx.get());
        const Point outsidePoint = AsPoint(ref.Encode(outside.get()));
        ASSERT_TRUE(tc::IsValidPoint(outsidePoint));
        ASSERT_EQ(OurSharedX(ours, outsidePoint), ref.SharedX(d.get(), outside.get())) << name;
    }
}

// What our checks refuse, OpenSSL refuses; and the point of order two, which
// both accept, has no secret product.
TEST(TransportCurve, RefusesWhatIsNotAPointOnTheCurve) {
    const OpenSSLCurve& ref = Reference();
    const Bytes g = ref.Encode(EC_GROUP_get0_generator(ref.group.get()));
    // Copies the generator's encoding and either flips bits in one byte or, with the last argument
    // false, replaces that byte, as the tag cases do.
    const auto changed = [&](std::size_t at, std::uint8_t value, bool xorIt = true) {
        Bytes b = g;
        b[at] = xorIt ? static_cast<std::uint8_t>(b[at] ^ value) : value;
        return b;
    };
    const Bytes orderTwo = ref.Encode(ref.OrderTwo().get());
    Bytes random(tc::kPointBytes);
    RAND_bytes(random.data(), static_cast<int>(random.size()));
    random[0] = 0x04;
    // A coordinate has 163 bits, 20 full bytes and 3 bits more, so the mask 0x07 on the first byte
    // keeps it inside the field. The refusal must then come from the curve equation and not from
    // the range check.
    random[1] &= 0x07;
    random[1 + tc::kFieldBytes] &= 0x07;
    const struct {
        const char* name;
        Bytes bytes;
        bool valid;
    } cases[] = {
        {"generator", g, true},
        {"point of order two", orderTwo, true},
        {"y changed", changed(tc::kPointBytes - 1, 1), false},
        {"x changed", changed(tc::kFieldBytes, 1), false},
        {"x beyond the field", changed(1, 0x08), false},
        {"y beyond the field", changed(1 + tc::kFieldBytes, 0x80), false},
        {"compressed tag", changed(0, 0x02, false), false},
        {"hybrid tag", changed(0, 0x06, false), false},
        {"no tag", changed(0, 0x00, false), false},
        {"all zero after the tag",
         [] {
             Bytes b(tc::kPointBytes, 0);
             b[0] = 0x04;
             return b;
         }(),
         false},
        {"random coordinates", random, false},
    };
    for (const auto& c : cases) {
        const Point p = AsPoint(c.bytes);
        EXPECT_EQ(tc::IsValidPoint(p), c.valid) << c.name;
        // OpenSSL reads hybrid points it could check; ours leaves them to it.
        if (c.bytes[0] == 0x04) {
            EXPECT_EQ(ref.Decode(c.bytes) != nullptr, c.valid) << c.name;
        }
    }
    const tc::Scalar d = OurScalar(RandomScalar().get());
    // An even scalar takes this point to infinity and an odd one back to itself with x = 0. The
    // result must be empty in both cases, so the random scalar may have either parity.
    EXPECT_EQ(OurSharedX(d, AsPoint(orderTwo)), Bytes());
}

// New scalars are (random mod (n - 1)) + 1: in range at both ends of the
// random input, and the remainder OpenSSL computes.
TEST(TransportCurve, ScalarsFromRandomBytesAreReducedIntoRange) {
    const BIGNUM* n = Reference().Order();
    const BnPtr nLessOne(BN_dup(n));
    BN_sub_word(nLessOne.get(), 1);
    // The arrays start out as zeros, and the first stays that way, so its remainder is 0 and its
    // scalar 1. The third becomes n - 1, which also leaves 0 and gives 1. The one added after it
    // is n - 2, which is its own remainder and gives n - 1, the top of the range.
    std::vector<std::array<std::uint8_t, tc::kRandomBytes>> inputs(3);
    inputs[1].fill(0xFF);
    // n - 1 itself, and n - 2 (the largest value below n - 1), at the bottom.
    BN_bn2binpad(nLessOne.get(), inputs[2].data(), static_cast<int>(inputs[2].size()));
    auto below = inputs[2];
    below.back() -= 1;
    inputs.push_back(below);
    for (int i = 0; i < 64; ++i) {
        RAND_bytes(inputs.emplace_back().data(), static_cast<int>(tc::kRandomBytes));
    }
    const std::unique_ptr<BN_CTX, Freer<BN_CTX, BN_CTX_free>> ctx(BN_CTX_new());
    for (const auto& input : inputs) {
        tc::Scalar d;
        tc::ScalarFromRandom(input, d);
        std::array<std::uint8_t, tc::kScalarBytes> ours{};
        tc::ScalarToBytes(d, ours);
        const BnPtr expected(BN_new());
        // The modulus is n - 1 and not n: the remainders run from 0 to n - 2, and adding 1 moves
        // them to 1 to n - 1.
        BN_mod(expected.get(), Bn(input).get(), nLessOne.get(), ctx.get());
        BN_add_word(expected.get(), 1);
        EXPECT_EQ(Bytes(ours.begin(), ours.end()), ScalarBytes(expected.get()));
        tc::Scalar back;
        // Reading the bytes back succeeds only for a scalar in range, which checks the range apart
        // from the comparison above.
        EXPECT_TRUE(tc::ScalarFromBytes(ours, back));
    }
    // ScalarFromBytes takes exactly [1, n - 1].
    const Bytes zero(tc::kScalarBytes, 0);
    const Bytes atN = ScalarBytes(n);
    tc::Scalar s;
    EXPECT_FALSE(tc::ScalarFromBytes(std::span<const std::uint8_t, tc::kScalarBytes>(zero), s));
    EXPECT_FALSE(tc::ScalarFromBytes(std::span<const std::uint8_t, tc::kScalarBytes>(atN), s));
}

struct DerivePeer {
    PkeyPtr key;
    std::string pem;
};

DerivePeer OpenSSLPeer() {
    DerivePeer peer;
    const std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_group_name(ctx.get(), "c2pnb163v1"), 1);
    EXPECT_EQ(EVP_PKEY_keygen(ctx.get(), &key), 1);
    // The owner takes the key at once; the raw pointer is still used below, but only while
    // peer.key holds it.
    peer.key.reset(key);
    const std::unique_ptr<BIO, Freer<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
    EXPECT_EQ(PEM_write_bio_PUBKEY(bio.get(), key), 1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data pointer leads into the BIO's own memory and has no terminating zero, so the text is
    // copied by its length before the BIO is freed.
    peer.pem.assign(data, static_cast<std::size_t>(size));
    return peer;
}

// OpenSSL's ECDH from its own key to the public key in PEM text, upper-case
// hex.
std::string OpenSSLSecret(EVP_PKEY* own, const std::string& peerPem) {
    // The BIO reads straight from the string without copying it, so the string has to live as long
    // as the BIO.
    const std::unique_ptr<BIO, Freer<BIO, BIO_free_all>> bio(
        BIO_new_mem_buf(peerPem.data(), static_cast<int>(peerPem.size())));
    const PkeyPtr peer(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    EXPECT_NE(peer, nullptr);
    const std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> ctx(
        EVP_PKEY_CTX_new(own, nullptr));
    // Goes in as the room available and comes back as the length of the secret, to which the
    // buffer is then cut.
    std::size_t size = 64;
    Bytes secret(size);
    EXPECT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), 1);
    EXPECT_EQ(EVP_PKEY_derive(ctx.get(), secret.data(), &size), 1);
    secret.resize(size);
    std::string hex;
    for (const std::uint8_t b : secret) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        // The high half of the byte comes first: 0x4F becomes "4F". Leading zeros are kept, so
        // each byte gives two characters.
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0F];
    }
    return hex;
}

// Whole key exchanges between our side and OpenSSL's: OpenSSL reads and
// fully checks our public keys, and both sides derive the same secret.
TEST(TransportCurve, KeyExchangesWithOpenSSLAgree) {
    ASSERT_TRUE(OwnTransportArithmetic());
    for (int i = 0; i < 64; ++i) {
        const DerivePeer peer = OpenSSLPeer();
        TECDH ours;
        // The own key pair is made first, then the peer's PEM text is set, which must come back
        // unchanged, and only then is the secret taken.
        ours.Initialize();
        ours.SetPeerKey(peer.pem);
        ASSERT_EQ(ours.GetPeerKey(), peer.pem);
        const SecureString secret = ours.GetCommonSecret();
        // The secret is compared as text, so GetCommonSecret has to give upper-case hex with
        // leading zeros, just as OpenSSLSecret writes it.
        ASSERT_EQ(std::string(secret.begin(), secret.end()),
                  OpenSSLSecret(peer.key.get(), ours.GetPublicKey()));
    }
}

}  // namespace
}  // namespace cv::transport_curve_test
