#pragma once
// Millisecond tick counts for timeouts and intervals, from a monotonic clock.

#include <cstdint>

namespace cv {

// Milliseconds since an arbitrary start, in 32 bits: wraps after about 49.7 days.
std::uint32_t GetTickCount32() noexcept;

// Milliseconds from then to now, correct across one wrap of the counter.
constexpr std::uint32_t TickDiff(std::uint32_t now, std::uint32_t then) noexcept {
    return now - then;
}

}  // namespace cv
