#pragma once
// The request code of a frame of the console/client protocol, read from the
// frame's first bytes, so that a reader can bound a long frame by what its
// request may carry before it holds all of it.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/secure.h"

namespace cv {

// The bytes a reader needs at most to find the request code of a frame its
// sender made; a longer frame whose first bytes do not give it is not one.
inline constexpr std::size_t kFramePeekBytes = 0x10000;

// start holds a frame's bytes from its mode word on and is a true prefix of
// the frame (the final cipher block is not among them); key is the
// transport key. Returns the request code, or none when start does not reach
// it. Raises Exception on compressed data no sender makes.
std::optional<std::uint32_t> PeekRequestCode(std::span<const std::uint8_t> start,
                                             const TKey256& key);

}  // namespace cv
