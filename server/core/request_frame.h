#pragma once
// How long a frame of a request may be: what the request table lets its
// blocks hold, inflated to the worst the sender's compression and cipher
// make of it.

#include <cstdint>

namespace cv {

// The largest frame, from its signature to its end, that a request with this
// code may have; the request of an unknown code may carry a text only.
std::uint64_t LargestRequestFrame(std::uint32_t code) noexcept;

}  // namespace cv
