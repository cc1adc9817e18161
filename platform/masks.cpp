/*
 * Matches text against wildcard masks in two steps. Compile turns the decoded mask into tokens,
 * one per wildcard, set or plain character, and MatchesMask then walks the folded text along them,
 * going back to the latest star when a token fails. Both strings are decoded first, so "?" takes
 * one decoded character and not one byte.
 */
#include "platform/masks.h"

#include "platform/utf8.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv {

namespace {

// Folds only A to Z; letters outside ASCII must match exactly.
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
                    // Ranges keep the case of the mask, so both forms are tried: "q" is found in
                    // "[A-Z]" through its upper form "Q". A reversed range such as "[z-a]"
                    // contains nothing.
                    if ((c >= lo && c <= hi) || (upper >= lo && upper <= hi)) {
                        in = true;
                        break;
                    }
                }
                // With no ranges, "[]" matches no character and "[!]" matches any one character.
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
                // A hyphen forms a range only with a character on both sides before the bracket
                // closes. In "[a-]" it is an ordinary member, so the set holds "a" and "-".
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
    const std::optional<std::vector<Token>> compiled = Compile(DecodeUTF8Lossless(mask));
    if (!compiled) {
        return false;
    }
    const std::vector<Token>& tokens = *compiled;
    std::u32string s = DecodeUTF8Lossless(text);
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
            // Lets the latest star take one more character and retries the tokens after it. For
            // "aab" against "*ab", the first "a" matches, "b" fails on the second "a", and the
            // scan restarts there with the star holding one character.
            ti = starToken + 1;
            si = ++starText;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest, so "ab" fits "ab*" and an empty text fits "*". Any
    // other token left means the text was too short.
    while (ti < tokens.size() && tokens[ti].kind == Token::Kind::Star) {
        ++ti;
    }
    return ti == tokens.size();
}

}  // namespace cv
