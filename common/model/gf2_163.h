#pragma once
// Arithmetic in the binary field GF(2^163) with the reduction polynomial
// x^163 + x^8 + x^2 + x + 1, the field of the transport curve. Every routine
// runs in time and with memory accesses independent of the values: no branch
// and no table index depends on an element, so secrets may pass through.
//
// Multiplication uses the carry-less multiply instruction. The routines marked
// CV_GF2_163_TARGET may only run when CpuHasCarrylessMultiply() says so; they
// are inline here so that the curve code built for the same instruction set
// inlines them.

#include <wmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <span>

#define CV_GF2_163_TARGET [[gnu::target("pclmul,sse2")]]

namespace cv::gf2_163 {

inline constexpr int kDegree = 163;
// An element in bytes: big-endian, as elliptic-curve encodings write them.
inline constexpr std::size_t kBytes = 21;

// Bits 0..162 of the polynomial, least significant word first; the bits
// above 162 are zero in every reduced element.
struct Element {
    std::uint64_t w[3];
};

inline constexpr std::uint64_t kTopMask = (std::uint64_t{1} << (kDegree - 128)) - 1;

bool CpuHasCarrylessMultiply() noexcept;

inline Element Add(const Element& a, const Element& b) noexcept {
    return {{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2]}};
}

// All ones when a is zero, else zero.
inline std::uint64_t IsZeroMask(const Element& a) noexcept {
    const std::uint64_t any = a.w[0] | a.w[1] | a.w[2];
    // The top bit of (any | -any) is set exactly when any is not zero.
    return ((any | (0 - any)) >> 63) - 1;
}

// a where mask is all ones, b where it is zero.
inline Element Select(std::uint64_t mask, const Element& a, const Element& b) noexcept {
    return {{b.w[0] ^ (mask & (a.w[0] ^ b.w[0])), b.w[1] ^ (mask & (a.w[1] ^ b.w[1])),
             b.w[2] ^ (mask & (a.w[2] ^ b.w[2]))}};
}

// Exchanges a and b when mask is all ones; leaves them when it is zero.
inline void Swap(std::uint64_t mask, Element& a, Element& b) noexcept {
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t t = mask & (a.w[i] ^ b.w[i]);
        a.w[i] ^= t;
        b.w[i] ^= t;
    }
}

// Reduces a product of up to 326 bits, c[0] least significant.
inline Element Reduce(std::uint64_t c[6]) noexcept {
    // x^163 = x^8 + x^2 + x + 1: bit 64i + j (i >= 3) folds onto bit
    // 64(i - 3) + 29 + j and its neighbours 1, 2 and 8 higher.
    for (int i = 5; i >= 3; --i) {
        const std::uint64_t t = c[i];
        c[i - 3] ^= (t << 29) ^ (t << 30) ^ (t << 31) ^ (t << 37);
        c[i - 2] ^= (t >> 35) ^ (t >> 34) ^ (t >> 33) ^ (t >> 27);
    }
    const std::uint64_t t = c[2] >> (kDegree - 128);
    c[0] ^= t ^ (t << 1) ^ (t << 2) ^ (t << 8);
    return {{c[0], c[1], c[2] & kTopMask}};
}

CV_GF2_163_TARGET inline __m128i Clmul(std::uint64_t a, std::uint64_t b) noexcept {
    return _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(a)),
                                _mm_cvtsi64_si128(static_cast<long long>(b)), 0x00);
}

CV_GF2_163_TARGET inline std::uint64_t Low(__m128i v) noexcept {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
}

CV_GF2_163_TARGET inline std::uint64_t High(__m128i v) noexcept {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}

// Three-term Karatsuba: six carry-less products instead of nine.
CV_GF2_163_TARGET inline Element Mul(const Element& a, const Element& b) noexcept {
    const __m128i m0 = Clmul(a.w[0], b.w[0]);
    const __m128i m1 = Clmul(a.w[1], b.w[1]);
    const __m128i m2 = Clmul(a.w[2], b.w[2]);
    const __m128i m01 = Clmul(a.w[0] ^ a.w[1], b.w[0] ^ b.w[1]);
    const __m128i m02 = Clmul(a.w[0] ^ a.w[2], b.w[0] ^ b.w[2]);
    const __m128i m12 = Clmul(a.w[1] ^ a.w[2], b.w[1] ^ b.w[2]);
    const __m128i t1 = _mm_xor_si128(m01, _mm_xor_si128(m0, m1));
    const __m128i t2 = _mm_xor_si128(m02, _mm_xor_si128(_mm_xor_si128(m0, m1), m2));
    const __m128i t3 = _mm_xor_si128(m12, _mm_xor_si128(m1, m2));
    std::uint64_t c[6] = {
        Low(m0), High(m0) ^ Low(t1), High(t1) ^ Low(t2), High(t2) ^ Low(t3), High(t3) ^ Low(m2),
        High(m2)};
    return Reduce(c);
}

CV_GF2_163_TARGET inline Element Sqr(const Element& a) noexcept {
    const __m128i s0 = Clmul(a.w[0], a.w[0]);
    const __m128i s1 = Clmul(a.w[1], a.w[1]);
    const __m128i s2 = Clmul(a.w[2], a.w[2]);
    std::uint64_t c[6] = {Low(s0), High(s0), Low(s1), High(s1), Low(s2), High(s2)};
    return Reduce(c);
}

// a^(2^n).
CV_GF2_163_TARGET inline Element SqrTimes(Element a, int n) noexcept {
    for (int i = 0; i < n; ++i) {
        a = Sqr(a);
    }
    return a;
}

// The inverse of a by a fixed chain of squarings and products; zero for zero.
CV_GF2_163_TARGET Element Inv(const Element& a) noexcept;
// The square root of a (a^(2^162)).
CV_GF2_163_TARGET Element Sqrt(const Element& a) noexcept;

// The element of big-endian bytes; false when they hold bits beyond the field
// (then the element is the bytes with those bits cut).
bool FromBytes(std::span<const std::uint8_t, kBytes> bytes, Element& out) noexcept;
void ToBytes(const Element& a, std::span<std::uint8_t, kBytes> out) noexcept;

}  // namespace cv::gf2_163
