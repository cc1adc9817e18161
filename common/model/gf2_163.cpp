#include "common/model/gf2_163.h"

namespace cv::gf2_163 {

bool CpuHasCarrylessMultiply() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") != 0;
}

// Itoh-Tsujii: with b(k) = a^(2^k - 1), b(i + j) = b(i)^(2^j) * b(j), and the
// inverse a^(2^163 - 2) = b(162)^2. The chain 1, 2, 4, 5, 10, 20, 40, 80, 81,
// 162 costs 162 squarings and 9 products, whatever a is.
CV_GF2_163_TARGET Element Inv(const Element& a) noexcept {
    const Element b1 = a;
    const Element b2 = Mul(Sqr(b1), b1);
    const Element b4 = Mul(SqrTimes(b2, 2), b2);
    const Element b5 = Mul(Sqr(b4), b1);
    const Element b10 = Mul(SqrTimes(b5, 5), b5);
    const Element b20 = Mul(SqrTimes(b10, 10), b10);
    const Element b40 = Mul(SqrTimes(b20, 20), b20);
    const Element b80 = Mul(SqrTimes(b40, 40), b40);
    const Element b81 = Mul(Sqr(b80), b1);
    const Element b162 = Mul(SqrTimes(b81, 81), b81);
    return Sqr(b162);
}

// Squaring is a bijection of order 163 on the field.
CV_GF2_163_TARGET Element Sqrt(const Element& a) noexcept {
    return SqrTimes(a, kDegree - 1);
}

bool FromBytes(std::span<const std::uint8_t, kBytes> bytes, Element& out) noexcept {
    out = {};
    for (std::size_t i = 0; i < kBytes; ++i) {
        const std::size_t bit = 8 * (kBytes - 1 - i);
        out.w[bit / 64] |= std::uint64_t{bytes[i]} << (bit % 64);
    }
    const std::uint64_t beyond = out.w[2] & ~kTopMask;
    out.w[2] &= kTopMask;
    return beyond == 0;
}

void ToBytes(const Element& a, std::span<std::uint8_t, kBytes> out) noexcept {
    for (std::size_t i = 0; i < kBytes; ++i) {
        const std::size_t bit = 8 * (kBytes - 1 - i);
        out[i] = static_cast<std::uint8_t>(a.w[bit / 64] >> (bit % 64));
    }
}

}  // namespace cv::gf2_163
