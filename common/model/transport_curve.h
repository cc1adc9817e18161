#pragma once
// Key pairs and key agreement on the transport curve, the X9.62 binary curve
// c2pnb163v1 (y^2 + xy = x^3 + ax^2 + b over GF(2^163), cofactor 2), in our
// own constant-time arithmetic: a secret scalar decides no branch and no
// memory address. Only for a CPU with carry-less multiply (Available()).
//
// Points are in the uncompressed encoding: 0x04, then x and y big-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/model/gf2_163.h"

namespace cv::transport_curve {

inline constexpr std::size_t kFieldBytes = gf2_163::kBytes;
inline constexpr std::size_t kPointBytes = 1 + 2 * kFieldBytes;
// A scalar in bytes: big-endian, as wide as the group order.
inline constexpr std::size_t kScalarBytes = 21;
// Random bytes per new secret scalar: 94 more bits than the group order has,
// so that reducing them leaves a bias below 2^-94.
inline constexpr std::size_t kRandomBytes = 32;

// Whether this CPU runs the arithmetic.
bool Available() noexcept;

// A secret scalar in [1, n - 1], least significant word first. Wiped when it
// goes.
struct Scalar {
    std::uint64_t w[3] = {};

    Scalar() = default;
    Scalar(const Scalar&) = default;
    Scalar& operator=(const Scalar&) = default;
    ~Scalar();
};

// (random mod (n - 1)) + 1, with random read big-endian.
void ScalarFromRandom(std::span<const std::uint8_t, kRandomBytes> random, Scalar& d) noexcept;
// False when the big-endian bytes are 0 or not below n.
bool ScalarFromBytes(std::span<const std::uint8_t, kScalarBytes> bytes, Scalar& d) noexcept;
void ScalarToBytes(const Scalar& d, std::span<std::uint8_t, kScalarBytes> bytes) noexcept;

// The public point d * G.
void PublicPoint(const Scalar& d, std::span<std::uint8_t, kPointBytes> point) noexcept;

// Whether the bytes are an uncompressed point whose coordinates lie in the
// field and satisfy the curve's equation.
bool IsValidPoint(std::span<const std::uint8_t, kPointBytes> point) noexcept;

// The x-coordinate of d * Q for a point Q that IsValidPoint accepted. False,
// with x zero, for the points whose result is known without the scalar: Q with
// x = 0 (of order two) and any Q whose product is the point at infinity.
bool SharedX(const Scalar& d, std::span<const std::uint8_t, kPointBytes> point,
             std::span<std::uint8_t, kFieldBytes> x) noexcept;

// The curve's constants as this arithmetic has them, big-endian, for a check
// against another source of the curve's data.
struct Constants {
    std::array<std::uint8_t, kFieldBytes> polynomial, a, b, gx, gy, order;
    unsigned cofactor;
};
Constants CurveConstants() noexcept;

}  // namespace cv::transport_curve
