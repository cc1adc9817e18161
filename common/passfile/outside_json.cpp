/*
 * Measures JSON text against a byte limit and a nesting limit in a single loop, without recursion
 * or building a document. Both entry points share that scan: one returns a yes or no, the other
 * throws the JSON library's own parse error.
 */
#include "common/passfile/outside_json.h"

#include <string>

namespace cv {

namespace {

// The offset of the first character past the bounds, or npos. Brackets
// inside strings do not count; the parser finds whatever else is wrong.
std::size_t FirstOutOfBounds(std::string_view text, std::size_t sizeLimit) noexcept {
    // Checked first, so the scan never covers more than sizeLimit bytes.
    if (text.size() > sizeLimit) {
        return sizeLimit;
    }
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so \" does not end the string.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                // Depth equal to the limit still passes; the next opener fails.
                if (++depth > kOutsideJsonDepthLimit) {
                    return i;
                }
                break;
            case ']':
            case '}':
                // A stray closer must not wrap the unsigned count below zero.
                if (depth != 0) {
                    --depth;
                }
                break;
            default:
                break;
        }
    }
    return std::string_view::npos;
}

}  // namespace

bool WithinJsonBounds(std::string_view text, std::size_t sizeLimit) noexcept {
    return FirstOutOfBounds(text, sizeLimit) == std::string_view::npos;
}

void RequireJsonBounds(std::string_view text, std::size_t sizeLimit) {
    const std::size_t offset = FirstOutOfBounds(text, sizeLimit);
    if (offset == std::string_view::npos) {
        return;
    }
    const std::string what =
        text.size() > sizeLimit
            ? "the text is longer than " + std::to_string(sizeLimit) + " bytes"
            : "arrays and objects nest deeper than " + std::to_string(kOutsideJsonDepthLimit);
    // The library counts bytes from 1: with a limit of 10, longer text is reported at byte 11.
    throw nlohmann::json::parse_error::create(101, offset + 1, what, nullptr);
}

}  // namespace cv
