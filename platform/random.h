#pragma once
// Random numbers from the operating system's CSPRNG (through OpenSSL). There is
// no weaker fallback: a failure raises.

#include <cstdint>
#include <span>

namespace cv {

// Fills the buffer; raises Exception when the generator fails.
void RandomBytes(std::span<std::uint8_t> buffer);
std::uint32_t RandomUInt32();
// A uniformly distributed value in [0, n); n must be above 0.
std::uint32_t RandomBelow(std::uint32_t n);

}  // namespace cv
