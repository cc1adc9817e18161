/*
 * Compares, searches, escapes and splits text held as UTF-8 bytes. The ASCII functions work byte
 * by byte and ignore the locale. The Ansi ones decode to code points and use one locale, opened at
 * first use and shared from then on; without it they fall back to bytes and ASCII letters.
 * FoldedText folds a search part once, so that FoundIn can look for it in many texts without
 * building strings.
 */
#include "platform/text.h"

#include "platform/utf8.h"

#include <langinfo.h>
#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>

namespace cv {

namespace {

// Plain arithmetic instead of toupper, so the locale has no say, and bytes from 0x80 up, the parts
// of longer UTF-8 characters, stay as they are.
char UpperAscii(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char LowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The collation locale, opened once: the environment's when it is UTF-8,
// else C.UTF-8; null when neither exists.
locale_t CollationLocale() noexcept {
    // Initialised once even when several threads arrive together, and never freed, since callers
    // go on using the handle. Later changes to the environment have no effect.
    static const locale_t locale = [] {
        locale_t env = ::newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "", nullptr);
        if (env != nullptr) {
            const char* codeset = ::nl_langinfo_l(CODESET, env);
            if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) {
                return env;
            }
            ::freelocale(env);
        }
        return ::newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "C.UTF-8", nullptr);
    }();
    return locale;
}

std::wstring Widen(std::string_view text) {
    const std::u32string decoded = DecodeUTF8Lossless(text);
    return {decoded.begin(), decoded.end()};
}

void Fold(std::wstring& text, locale_t locale) noexcept {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(c), locale));
    }
}

// A code point folded as AnsiContainsText folds it; without a UTF-8 locale,
// ASCII letters only.
char32_t FoldCodePoint(char32_t c, locale_t locale) noexcept {
    // The range check must come before the cast to char, which would cut U+0141 to 0x41, an A, and
    // fold it to a.
    if (locale == nullptr) {
        return c < 0x80 ? static_cast<char32_t>(LowerAscii(static_cast<char>(c))) : c;
    }
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale));
}

// The code point at pos as DecodeUTF8Lossless reads it, pos moved behind it.
char32_t NextLossless(std::string_view text, std::size_t& pos) noexcept {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
        ++pos;
        return byte;
    }
    char32_t cp = 0;
    if (NextUTF8Char(text, pos, cp)) {
        return cp;
    }
    // A byte that begins no valid character is taken alone: 0xFF becomes U+DCFF, which valid UTF-8
    // cannot encode. The step relies on NextUTF8Char leaving pos in place when it fails.
    ++pos;
    return 0xDC00 + byte;
}

// The locale's order; texts that collate alike but differ are ordered by code point.
int Collate(const std::wstring& a, const std::wstring& b, locale_t locale) noexcept {
    // wcscoll_l stops at the first null character; the comparison after it also covers what lies
    // behind, so 0 comes back only for equal strings.
    const int order = ::wcscoll_l(a.c_str(), b.c_str(), locale);
    if (order != 0) {
        return order < 0 ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::string UpperCaseAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), UpperAscii);
    return out;
}

std::string LowerCaseAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
    return out;
}

int CompareText(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 0x80 up sort after ASCII. Folding to upper case puts
        // letters before the underscore: "ab" sorts before "a_", as 0x42 is below 0x5F.
        const auto ca = static_cast<unsigned char>(UpperAscii(a[i]));
        const auto cb = static_cast<unsigned char>(UpperAscii(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

int AnsiCompareText(std::string_view a, std::string_view b) {
    const locale_t locale = CollationLocale();
    if (locale == nullptr) {
        return CompareText(a, b);
    }
    std::wstring wa = Widen(a);
    std::wstring wb = Widen(b);
    Fold(wa, locale);
    Fold(wb, locale);
    return Collate(wa, wb, locale);
}

int AnsiCompareStr(std::string_view a, std::string_view b) {
    const locale_t locale = CollationLocale();
    if (locale == nullptr) {
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    return Collate(Widen(a), Widen(b), locale);
}

bool AsciiContainsText(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) {
        return false;
    }
    // In place: the REST road asks this of every request's path.
    const auto same = [](char a, char b) { return UpperAscii(a) == UpperAscii(b); };
    // An empty part is found in any text but an empty one, where the search returns the end;
    // AnsiContainsText never finds an empty part.
    return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

bool AnsiContainsText(std::string_view text, std::string_view part) {
    if (part.empty()) {
        return false;
    }
    const locale_t locale = CollationLocale();
    if (locale == nullptr) {
        return UpperCaseAscii(text).find(UpperCaseAscii(part)) != std::string::npos;
    }
    std::wstring wt = Widen(text);
    std::wstring wp = Widen(part);
    Fold(wt, locale);
    Fold(wp, locale);
    // Matches code points, not collation: an accented letter stored as one code point does not
    // match the same letter stored as base and combining mark.
    return wt.find(wp) != std::wstring::npos;
}

FoldedText::FoldedText(std::string_view part) {
    const locale_t locale = CollationLocale();
    for (std::size_t pos = 0; pos < part.size();) {
        folded_ += FoldCodePoint(NextLossless(part, pos), locale);
    }
    // The byte comparison holds only where folding keeps ASCII ASCII (not so
    // in a locale that lowers I to a dotless i, say).
    bool ascii = std::all_of(folded_.begin(), folded_.end(), [](char32_t c) { return c < 0x80; });
    for (char c = 'A'; ascii && c <= 'Z'; ++c) {
        ascii =
            FoldCodePoint(static_cast<char32_t>(c), locale) == static_cast<char32_t>(LowerAscii(c));
    }
    // An empty ascii_ sends FoundIn down the slower road by code points.
    if (ascii) {
        ascii_.assign(folded_.begin(), folded_.end());
    }
}

bool FoldedText::FoundIn(std::string_view text) const noexcept {
    if (folded_.empty()) {
        return false;
    }
    const bool textAscii = std::none_of(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0x80) != 0;
    });
    // Both sides must be ASCII for the byte scan, since a character beyond ASCII can fold to an
    // ASCII letter, as the Kelvin sign does to k.
    if (textAscii && !ascii_.empty()) {
        if (text.size() < ascii_.size()) {
            return false;
        }
        // The last start that leaves room: a text of 10 bytes and a part of 3 give 7. The size
        // check above keeps the subtraction from wrapping.
        const std::size_t last = text.size() - ascii_.size();
        for (std::size_t i = 0; i <= last; ++i) {
            std::size_t n = 0;
            while (n < ascii_.size() && LowerAscii(text[i + n]) == ascii_[n]) {
                ++n;
            }
            if (n == ascii_.size()) {
                return true;
            }
        }
        return false;
    }
    // Code point by code point, folding as it goes.
    const locale_t locale = CollationLocale();
    for (std::size_t start = 0; start < text.size();) {
        std::size_t pos = start;
        std::size_t n = 0;
        while (n < folded_.size() && pos < text.size() &&
               FoldCodePoint(NextLossless(text, pos), locale) == folded_[n]) {
            ++n;
        }
        if (n == folded_.size()) {
            return true;
        }
        // Moves on by one whole character, so that no attempt starts inside a valid UTF-8
        // sequence.
        NextLossless(text, start);
    }
    return false;
}

// Both kinds of quote are escaped, so the result also fits inside a quoted attribute value.
// Entities already in the text are escaped again, so apply it once per text.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Every line gets a CR LF, the last one too, so TextToLines gives back the same list as long as no
// line holds a break itself.
std::string LinesToText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// CR LF, a lone CR and a lone LF each count as one break: "a\r\nb\n\nc" gives a, b, an empty line
// and c. A break at the very end opens no further line.
std::vector<std::string> TextToLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < text.size()) {
        lines.emplace_back(text.substr(start));
    }
    return lines;
}

}  // namespace cv
