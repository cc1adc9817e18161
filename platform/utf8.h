#pragma once
// UTF-8 decoding shared by every place that counts, classifies or compares
// characters rather than bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace cv {

// Decodes the character at pos and moves pos behind it. False (pos unchanged)
// for a malformed, overlong or surrogate sequence, or at the end of the text.
bool NextUTF8Char(std::string_view text, std::size_t& pos, char32_t& cp) noexcept;

// Decodes a whole text; a byte that does not start a valid sequence stands for
// itself as U+DC80..U+DCFF, so distinct texts stay distinct.
std::u32string DecodeUTF8Lossless(std::string_view text);

}  // namespace cv
