#include "common/model/transport_curve.h"

#include <algorithm>
#include <string_view>

#include "platform/secure.h"

namespace cv::transport_curve {

using gf2_163::Element;

namespace {

using Words = std::array<std::uint64_t, 3>;

// Words of a big-endian hexadecimal constant of at most 192 bits.
constexpr Words CurveWords(std::string_view hex) {
    Words words{};
    int bit = 0;
    for (auto it = hex.rbegin(); it != hex.rend(); ++it, bit += 4) {
        const char c = *it;
        const std::uint64_t digit = c <= '9' ? static_cast<std::uint64_t>(c - '0')
                                             : static_cast<std::uint64_t>(c - 'A' + 10);
        words[static_cast<std::size_t>(bit / 64)] |= digit << (bit % 64);
    }
    return words;
}

constexpr Element CurveElement(std::string_view hex) {
    const Words w = CurveWords(hex);
    return {{w[0], w[1], w[2]}};
}

// The curve's data (X9.62 c2pnb163v1).
constexpr Words kPolynomial = CurveWords("080000000000000000000000000000000000000107");
constexpr Element kA = CurveElement("072546B5435234A422E0789675F432C89435DE5242");
constexpr Element kB = CurveElement("00C9517D06D5240D3CFF38C74B20B6CD4D6F9DD4D9");
constexpr Element kGx = CurveElement("07AF69989546103D79329FCC3D74880F33BBE803CB");
constexpr Element kGy = CurveElement("01EC23211B5966ADEA1D3F87F7EA5848AEF0B7CA9F");
constexpr Words kOrder = CurveWords("0400000000000000000001E60FC8821CC74DAEAFC1");
constexpr Words kOrderLessOne = CurveWords("0400000000000000000001E60FC8821CC74DAEAFC0");
// Twice the order: the curve has 2n points, so 2n * Q is the point at
// infinity for every Q on it.
constexpr Words kTwiceOrder = CurveWords("0800000000000000000003CC1F9104398E9B5D5F82");
constexpr unsigned kCofactor = 2;
constexpr Element kOne = {{1, 0, 0}};

// With 2^163 < 2n < d + 2n < 3n < 2^164, the ladder always starts at bit 163.
constexpr int kLadderTopBit = 163;

// a - b into out; the borrow out of the top word (0 or 1).
std::uint64_t SubWords(const std::uint64_t* a, const std::uint64_t* b,
                       std::uint64_t* out) noexcept {
    std::uint64_t borrow = 0;
    for (int i = 0; i < 3; ++i) {
        std::uint64_t d = 0;
        const bool b1 = __builtin_sub_overflow(a[i], b[i], &d);
        const bool b2 = __builtin_sub_overflow(d, borrow, &out[i]);
        borrow = static_cast<std::uint64_t>(b1) | static_cast<std::uint64_t>(b2);
    }
    return borrow;
}

// a + b into out, carry dropped (the callers' sums fit).
void AddWords(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out) noexcept {
    std::uint64_t carry = 0;
    for (int i = 0; i < 3; ++i) {
        std::uint64_t s = 0;
        const bool c1 = __builtin_add_overflow(a[i], b[i], &s);
        const bool c2 = __builtin_add_overflow(s, carry, &out[i]);
        carry = static_cast<std::uint64_t>(c1) | static_cast<std::uint64_t>(c2);
    }
}

// What the ladder leaves: k * Q in (x1 : z1) and (k + 1) * Q in (x2 : z2),
// López-Dahab projective x-coordinates (x = X / Z; Z = 0 at infinity).
struct LadderState {
    Element x1, z1, x2, z2;
    std::uint64_t k[3];

    LadderState() = default;
    LadderState(const LadderState&) = delete;
    LadderState& operator=(const LadderState&) = delete;
    ~LadderState() { SecureZero(this, sizeof(*this)); }
};

CV_GF2_163_TARGET const Element& SqrtB() noexcept {
    static const Element root = gf2_163::Sqrt(kB);
    return root;
}

// Montgomery ladder over the x-coordinate x of Q with k = d + 2n, which
// names the same point as d and has a fixed length: 163 steps of the same
// products, a swap by mask before each.
CV_GF2_163_TARGET void Ladder(const Scalar& d, const Element& x, LadderState& s) noexcept {
    using namespace gf2_163;
    const Element& c = SqrtB();
    AddWords(d.w, kTwiceOrder.data(), s.k);
    // Q and 2Q: x(2Q) = x^2 + b / x^2.
    s.x1 = x;
    s.z1 = kOne;
    s.z2 = Sqr(x);
    s.x2 = Add(Sqr(s.z2), kB);
    std::uint64_t previous = 0;
    for (int i = kLadderTopBit - 1; i >= 0; --i) {
        const std::uint64_t bit = (s.k[i / 64] >> (i % 64)) & 1;
        const std::uint64_t swap = 0 - (bit ^ previous);
        Swap(swap, s.x1, s.x2);
        Swap(swap, s.z1, s.z2);
        previous = bit;
        // Sum, with Q as the difference of the two.
        const Element t1 = Mul(s.x1, s.z2);
        const Element t2 = Mul(s.x2, s.z1);
        s.z2 = Sqr(Add(t1, t2));
        s.x2 = Add(Mul(x, s.z2), Mul(t1, t2));
        // Double: X' = (X^2 + sqrt(b) Z^2)^2, Z' = X^2 Z^2.
        const Element xx = Sqr(s.x1);
        const Element zz = Sqr(s.z1);
        s.z1 = Mul(xx, zz);
        s.x1 = Sqr(Add(xx, Mul(c, zz)));
    }
    // The pairs stay swapped after a step for a 1 bit until the next step's
    // swap; the start (Q, 2Q) is the unswapped state after the top bit.
    Swap(0 - previous, s.x1, s.x2);
    Swap(0 - previous, s.z1, s.z2);
}

// k * G, from the ladder's k * G and (k + 1) * G (López and Dahab's
// y-recovery); one inversion for both coordinates.
struct Affine {
    Element x, y, inverse, sum;

    Affine() = default;
    Affine(const Affine&) = delete;
    Affine& operator=(const Affine&) = delete;
    ~Affine() { SecureZero(this, sizeof(*this)); }
};

CV_GF2_163_TARGET void RecoverPoint(const LadderState& s, Affine& p) noexcept {
    using namespace gf2_163;
    const Element& x = kGx;
    const Element& y = kGy;
    const Element z12 = Mul(s.z1, s.z2);
    p.inverse = Inv(Mul(x, z12));
    p.x = Mul(Mul(s.x1, Mul(x, s.z2)), p.inverse);
    p.sum = Add(Mul(Add(s.x1, Mul(x, s.z1)), Add(s.x2, Mul(x, s.z2))), Mul(Add(Sqr(x), y), z12));
    p.y = Add(Mul(Mul(Add(x, p.x), p.sum), p.inverse), y);
    // (k + 1) * G at infinity: k = n - 1, the point -G = (x, x + y), for
    // which the formula divides by zero.
    const std::uint64_t last = IsZeroMask(s.z2);
    p.x = Select(last, x, p.x);
    p.y = Select(last, Add(x, y), p.y);
}

CV_GF2_163_TARGET void PublicPointOwn(const Scalar& d,
                                      std::span<std::uint8_t, kPointBytes> point) noexcept {
    LadderState s;
    Ladder(d, kGx, s);
    Affine p;
    RecoverPoint(s, p);
    point[0] = 0x04;
    gf2_163::ToBytes(p.x, point.subspan<1, kFieldBytes>());
    gf2_163::ToBytes(p.y, point.subspan<1 + kFieldBytes, kFieldBytes>());
}

CV_GF2_163_TARGET bool OnCurve(const Element& x, const Element& y) noexcept {
    using namespace gf2_163;
    // y^2 + xy = x^3 + ax^2 + b, as y (y + x) = x^2 (x + a) + b.
    const Element left = Mul(y, Add(y, x));
    const Element right = Add(Mul(Sqr(x), Add(x, kA)), kB);
    return IsZeroMask(Add(left, right)) != 0;
}

CV_GF2_163_TARGET bool SharedXOwn(const Scalar& d, const Element& x,
                                  std::span<std::uint8_t, kFieldBytes> out) noexcept {
    using namespace gf2_163;
    LadderState s;
    Ladder(d, x, s);
    Affine p;
    p.inverse = Inv(s.z1);
    p.x = Mul(s.x1, p.inverse);
    // At infinity z1 is zero, and so is its "inverse" and the x written.
    ToBytes(p.x, out);
    return IsZeroMask(s.z1) == 0;
}

}  // namespace

Scalar::~Scalar() {
    SecureZero(w, sizeof(w));
}

bool Available() noexcept {
    static const bool available = gf2_163::CpuHasCarrylessMultiply();
    return available;
}

void ScalarFromRandom(std::span<const std::uint8_t, kRandomBytes> random, Scalar& d) noexcept {
    // The top 162 bits lie below n - 1 (which exceeds 2^162) as they are; each
    // further bit doubles the remainder and subtracts n - 1 where it fits.
    std::uint64_t r[4] = {};
    for (std::size_t i = 0; i < kRandomBytes; ++i) {
        const std::size_t bit = 8 * (kRandomBytes - 1 - i);
        r[bit / 64] |= std::uint64_t{random[i]} << (bit % 64);
    }
    constexpr int kLowBits = 8 * kRandomBytes - 162;
    static_assert(kLowBits == 94);
    std::uint64_t m[3] = {(r[1] >> 30) | (r[2] << 34), (r[2] >> 30) | (r[3] << 34), r[3] >> 30};
    std::uint64_t t[3] = {};
    for (int i = kLowBits - 1; i >= 0; --i) {
        const std::uint64_t bit = (r[i / 64] >> (i % 64)) & 1;
        m[2] = (m[2] << 1) | (m[1] >> 63);
        m[1] = (m[1] << 1) | (m[0] >> 63);
        m[0] = (m[0] << 1) | bit;
        const std::uint64_t keep = 0 - SubWords(m, kOrderLessOne.data(), t);
        for (int j = 0; j < 3; ++j) {
            m[j] = (m[j] & keep) | (t[j] & ~keep);
        }
    }
    const std::uint64_t one[3] = {1, 0, 0};
    AddWords(m, one, d.w);
    SecureZero(r, sizeof(r));
    SecureZero(m, sizeof(m));
    SecureZero(t, sizeof(t));
}

bool ScalarFromBytes(std::span<const std::uint8_t, kScalarBytes> bytes, Scalar& d) noexcept {
    d = Scalar();
    for (std::size_t i = 0; i < kScalarBytes; ++i) {
        const std::size_t bit = 8 * (kScalarBytes - 1 - i);
        d.w[bit / 64] |= std::uint64_t{bytes[i]} << (bit % 64);
    }
    std::uint64_t t[3] = {};
    const std::uint64_t below = SubWords(d.w, kOrder.data(), t);
    SecureZero(t, sizeof(t));
    const std::uint64_t any = d.w[0] | d.w[1] | d.w[2];
    return (below & ((any | (0 - any)) >> 63)) != 0;
}

void ScalarToBytes(const Scalar& d, std::span<std::uint8_t, kScalarBytes> bytes) noexcept {
    gf2_163::ToBytes({{d.w[0], d.w[1], d.w[2]}}, bytes);
}

void PublicPoint(const Scalar& d, std::span<std::uint8_t, kPointBytes> point) noexcept {
    PublicPointOwn(d, point);
}

bool IsValidPoint(std::span<const std::uint8_t, kPointBytes> point) noexcept {
    Element x{};
    Element y{};
    return point[0] == 0x04 && gf2_163::FromBytes(point.subspan<1, kFieldBytes>(), x) &&
           gf2_163::FromBytes(point.subspan<1 + kFieldBytes, kFieldBytes>(), y) && OnCurve(x, y);
}

bool SharedX(const Scalar& d, std::span<const std::uint8_t, kPointBytes> point,
             std::span<std::uint8_t, kFieldBytes> x) noexcept {
    Element px{};
    gf2_163::FromBytes(point.subspan<1, kFieldBytes>(), px);
    if (gf2_163::IsZeroMask(px) != 0) {
        std::fill(x.begin(), x.end(), std::uint8_t{0});
        return false;
    }
    return SharedXOwn(d, px, x);
}

Constants CurveConstants() noexcept {
    Constants c{};
    gf2_163::ToBytes({{kPolynomial[0], kPolynomial[1], kPolynomial[2]}}, c.polynomial);
    gf2_163::ToBytes(kA, c.a);
    gf2_163::ToBytes(kB, c.b);
    gf2_163::ToBytes(kGx, c.gx);
    gf2_163::ToBytes(kGy, c.gy);
    gf2_163::ToBytes({{kOrder[0], kOrder[1], kOrder[2]}}, c.order);
    c.cofactor = kCofactor;
    return c;
}

}  // namespace cv::transport_curve
