#include "platform/masks.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv {

namespace {

// Decodes UTF-8 into code points; a byte that does not start a valid sequence
// stands for itself (as U+DC80..U+DCFF), so any text can be matched.
std::u32string Decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            length = 1;
            cp = b;
        } else if ((b & 0xE0) == 0xC0 && b >= 0xC2) {
            length = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            valid = (c & 0xC0) == 0x80;
            cp = cp << 6 | (c & 0x3F);
        }
        valid = valid && !(length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
                !(length == 4 && (cp < 0x10000 || cp > 0x10FFFF));
        if (!valid) {
            out += static_cast<char32_t>(0xDC00 + b);
            ++i;
            continue;
        }
        out += cp;
        i += length;
    }
    return out;
}

char32_t Fold(char32_t c) noexcept {
    return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
}

struct Token {
    enum class Kind { Star, Any, Char, Set };
    Kind kind = Kind::Char;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // as written

    bool Matches(char32_t c) const {
        switch (kind) {
            case Kind::Any:
                return true;
            case Kind::Char:
                return ch == c;
            case Kind::Set: {
                // c is folded to lower case; its upper-case form counts too.
                const char32_t upper = c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c;
                bool in = false;
                for (const auto& [lo, hi] : ranges) {
                    if ((c >= lo && c <= hi) || (upper >= lo && upper <= hi)) {
                        in = true;
                        break;
                    }
                }
                return in != negated;
            }
            case Kind::Star:
                break;
        }
        return false;
    }
};

// Nothing when the mask is invalid. Runs of "*" collapse into one.
std::optional<std::vector<Token>> Compile(const std::u32string& mask) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < mask.size()) {
        const char32_t c = mask[i];
        Token t;
        if (c == U'*') {
            ++i;
            if (!tokens.empty() && tokens.back().kind == Token::Kind::Star) {
                continue;
            }
            t.kind = Token::Kind::Star;
        } else if (c == U'?') {
            ++i;
            t.kind = Token::Kind::Any;
        } else if (c == U'[') {
            ++i;
            t.kind = Token::Kind::Set;
            if (i < mask.size() && mask[i] == U'!') {
                t.negated = true;
                ++i;
            }
            bool closed = false;
            while (i < mask.size()) {
                const char32_t lo = mask[i];
                if (lo == U']') {
                    closed = true;
                    ++i;
                    break;
                }
                char32_t hi = lo;
                if (i + 2 < mask.size() && mask[i + 1] == U'-' && mask[i + 2] != U']') {
                    hi = mask[i + 2];
                    i += 3;
                } else {
                    ++i;
                }
                t.ranges.emplace_back(lo, hi);
            }
            if (!closed) {
                return std::nullopt;
            }
        } else {
            ++i;
            t.kind = Token::Kind::Char;
            t.ch = Fold(c);
        }
        tokens.push_back(std::move(t));
    }
    return tokens;
}

}  // namespace

bool MatchesMask(std::string_view text, std::string_view mask) {
    const std::optional<std::vector<Token>> compiled = Compile(Decode(mask));
    if (!compiled) {
        return false;
    }
    const std::vector<Token>& tokens = *compiled;
    std::u32string s = Decode(text);
    for (char32_t& c : s) {
        c = Fold(c);
    }

    // Every token but "*" takes exactly one character, so remembering only the
    // latest "*" is enough: a later star can absorb whatever an earlier one
    // would have taken, and the scan never revisits more than the text.
    std::size_t si = 0;
    std::size_t ti = 0;
    std::size_t starToken = tokens.size();  // none yet
    std::size_t starText = 0;
    while (si < s.size()) {
        if (ti < tokens.size() && tokens[ti].kind == Token::Kind::Star) {
            starToken = ti++;
            starText = si;
        } else if (ti < tokens.size() && tokens[ti].Matches(s[si])) {
            ++ti;
            ++si;
        } else if (starToken != tokens.size()) {
            ti = starToken + 1;
            si = ++starText;
        } else {
            return false;
        }
    }
    while (ti < tokens.size() && tokens[ti].kind == Token::Kind::Star) {
        ++ti;
    }
    return ti == tokens.size();
}

}  // namespace cv
