#pragma once
// The keys built into every program and the fixed constants of the LMD hash.
// Data protected under one set of values reads only with the same values, so
// every program links this one unit.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/secure.h"

namespace cv {

// The 32-byte key of empty-password databases, settings containers, the server
// settings storage and the connection bootstrap.
TKey256 BuiltinKey();
// The 16-byte key of protected values that have no key of their own.
TKey128 BuiltinValueKey();
// The 16-byte key of settings files of the oldest form (no header).
TKey128 OldestSettingsKey();

// A deployment may replace the two built-in keys (for instance from a key file
// readable only by the service account). Set before any data is read or
// written; std::nullopt restores the compiled-in value.
void SetBuiltinKeyOverride(std::optional<TKey256> key, std::optional<TKey128> valueKey);

struct LmdConstants {
    std::array<std::uint8_t, 256> table;     // starting buffer
    std::array<std::uint32_t, 4> words;      // starting W0..W3
    std::array<std::uint8_t, 8> padding;     // absorbed at the end
    std::array<std::uint32_t, 4> expansion;  // C0..C3 of the key schedule
};
const LmdConstants& BuiltinLmdConstants() noexcept;

}  // namespace cv
