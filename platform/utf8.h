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

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUTF8(std::string_view text) noexcept;

// Strict UTF-8 of characters that XML 1.0 allows in a document: tab, line
// feed, carriage return and U+0020 onwards, less U+FFFE and U+FFFF.
bool IsXml10Text(std::string_view text) noexcept;

// Decodes a whole text; a byte that does not start a valid sequence stands for
// itself as U+DC80..U+DCFF, so distinct texts stay distinct.
std::u32string DecodeUTF8Lossless(std::string_view text);

// Appends the UTF-8 bytes of a code point to any string of char.
template <class String>
void AppendUTF8(String& out, char32_t cp) {
    using Char = typename String::value_type;
    if (cp < 0x80) {
        out += static_cast<Char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<Char>(0xC0 | (cp >> 6));
        out += static_cast<Char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<Char>(0xE0 | (cp >> 12));
        out += static_cast<Char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<Char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<Char>(0xF0 | (cp >> 18));
        out += static_cast<Char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<Char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<Char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace cv
