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

char UpperAscii(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char LowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The collation locale, opened once: the environment's when it is UTF-8,
// else C.UTF-8; null when neither exists.
locale_t CollationLocale() noexcept {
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

// The locale's order; texts that collate alike but differ are ordered by code point.
int Collate(const std::wstring& a, const std::wstring& b, locale_t locale) noexcept {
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
    return UpperCaseAscii(text).find(UpperCaseAscii(part)) != std::string::npos;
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
    return wt.find(wp) != std::wstring::npos;
}

std::string LinesToText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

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
