/*
 * Decodes UTF-8 one character at a time; the validators and the whole-text decoder are loops
 * around that step. NextUTF8Char alone decides which multi-byte sequences are well formed. On a
 * refusal the validators stop, while the lossless decoder maps one byte and goes on behind it.
 */
#include "platform/utf8.h"

namespace cv {

bool NextUTF8Char(std::string_view text, std::size_t& pos, char32_t& cp) noexcept {
    if (pos >= text.size()) {
        return false;
    }
    const auto b0 = static_cast<unsigned char>(text[pos]);
    std::size_t len = 0;
    // The smallest code point that needs this length; C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        ++pos;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (text.size() - pos < len) {
        return false;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) {
            return false;
        }
        // E2 82 AC goes from 0x2 over 0x82 to 0x20AC. A later refusal leaves cp changed, though
        // not pos.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
    }
    pos += len;
    return true;
}

bool IsValidUTF8(std::string_view text) noexcept {
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size()) {
        // Most text is ASCII: no call per byte for it.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
        } else if (!NextUTF8Char(text, pos, cp)) {
            return false;
        }
    }
    return true;
}

bool IsXml10Text(std::string_view text) noexcept {
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
                return false;
            }
            ++pos;
        } else if (!NextUTF8Char(text, pos, cp) || cp == 0xFFFE || cp == 0xFFFF) {
            return false;
        }
    }
    return true;
}

std::u32string DecodeUTF8Lossless(std::string_view text) {
    std::u32string out;
    // No character takes less than one byte, so this is enough.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        if (NextUTF8Char(text, pos, cp)) {
            out += cp;
        } else {
            // A refused byte is at least 0x80: FF becomes U+DCFF, a surrogate that valid UTF-8
            // cannot yield.
            out += static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(text[pos]));
            ++pos;
        }
    }
    return out;
}

}  // namespace cv
