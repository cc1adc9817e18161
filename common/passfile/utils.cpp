/*
 * Small text helpers for the model: making identifiers, escaping XML, showing rights, cards and
 * IBANs, comparing URLs, checking e-mail addresses and converting optional stored values. They
 * work on UTF-8 and keep no state between calls, except for the identifiers, which draw on a
 * per-thread pool of random bytes and a process-wide fork counter. The converters differ on bad
 * input: the Boolean and Integer ones raise, the Float one returns the default.
 */
#include "common/passfile/utils.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>

#include "platform/numformat.h"
#include "platform/random.h"
#include "platform/text.h"

namespace cv {

namespace {

// Writes the bytes in array order as 8-4-4-4-12 upper-case digits. The text starts as 36 dashes,
// and stepping over positions 8, 13, 18 and 23 leaves those standing.
std::string FormatGUID(const std::array<std::uint8_t, 16>& b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            ++at;  // the dash already there
        }
        text[at++] = kHex[b[i] >> 4];
        text[at++] = kHex[b[i] & 0x0F];
    }
    return text;
}

// Number of characters of a UTF-8 text (continuation bytes not counted).
std::size_t CharCount(std::string_view text) noexcept {
    std::size_t n = 0;
    for (const char c : text) {
        // A continuation byte has the top bits 10. The pair C3 A4 counts once: C3 masks to C0 and
        // is counted, A4 masks to 80 and is not.
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return n;
}

// Drops the blanks already there and sets new ones, so grouping an already grouped text changes
// nothing: "12 3456789" becomes "1234 5678 9".
std::string GroupByFour(std::string_view text, std::size_t maxChars) {
    std::string plain;
    plain.reserve(text.size());
    for (const char c : text) {
        if (c != ' ') {
            plain += c;
        }
    }
    // The limit applies after the blanks are gone. A longer text is returned without any grouping,
    // not cut.
    if (CharCount(plain) > maxChars) {
        return plain;
    }
    std::string out;
    out.reserve(plain.size() + plain.size() / 4);
    std::size_t chars = 0;
    for (const char c : plain) {
        const bool lead = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (lead) {
            // The blank goes in front of the fifth, ninth, ... character rather than after the
            // fourth, so eight characters end without a trailing blank. Testing only at lead bytes
            // keeps a multi-byte character in one piece.
            if (chars > 0 && chars % 4 == 0) {
                out += ' ';
            }
            ++chars;
        }
        out += c;
    }
    return out;
}

bool IsAsciiAlnum(char32_t c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsLocalChar(char32_t c) noexcept {
    if (IsAsciiAlnum(c) || (c >= 0x80 && c <= 0xFF)) {
        return true;
    }
    // The range test has to come before the cast: U+0121 narrowed to char would become 0x21 and
    // pass as "!".
    return c < 0x80 && std::string_view("!#$%&'*+-=?^_`{}~|").find(static_cast<char>(c)) !=
                           std::string_view::npos;
}

bool IsQuotedChar(char32_t c) noexcept {
    return c <= 0xFF && c != '\r' && c != '"' && c != '\\';
}

// Besides ASCII letters and digits, admits the code points of the German umlauts in both cases and
// of the sharp s. The hyphen and the dot are not included, since IsValidEmail gives them states of
// their own.
bool IsDomainChar(char32_t c) noexcept {
    switch (c) {
        case 0xC4:
        case 0xD6:
        case 0xDC:
        case 0xDF:
        case 0xE4:
        case 0xF6:
        case 0xFC:
            return true;
        default:
            return IsAsciiAlnum(c);
    }
}

}  // namespace

namespace {

// Every object of the model gets an identifier when it is made, and a call to
// the system's generator costs more than the rest of making one: each thread
// draws a supply at a time. A forked child throws away what it inherited, so
// that it never hands out what its parent does.
std::atomic<unsigned> guidForks{0};

// Hands out 16 bytes at a time from a 4096-byte pool, so one call to the random generator serves
// 256 identifiers. It has no lock and relies on each thread owning its instance, as GenerateGUID
// arranges.
class GuidBytes {
  public:
    std::array<std::uint8_t, 16> Next() {
        // The handler is registered once per process, by whichever thread comes first, and runs in
        // the child only, so a parent keeps its pool after forking.
        static const bool watched = [] {
            return ::pthread_atfork(nullptr, nullptr, [] { guidForks.fetch_add(1); }) == 0;
        }();
        const unsigned forks = guidForks.load(std::memory_order_relaxed);
        // Refills when the pool is used up, when a fork has happened since the last fill, or on
        // every call when the handler could not be registered, because forks would then go
        // unnoticed.
        if (used_ == pool_.size() || forks != forks_ || !watched) {
            RandomBytes(pool_);
            used_ = 0;
            forks_ = forks;
        }
        std::array<std::uint8_t, 16> bytes{};
        std::copy_n(pool_.begin() + static_cast<std::ptrdiff_t>(used_), bytes.size(),
                    bytes.begin());
        used_ += bytes.size();
        return bytes;
    }

  private:
    std::array<std::uint8_t, 4096> pool_{};
    // Starting at the end marks the pool as used up, so the first call fills it before any of the
    // zero bytes can be handed out.
    std::size_t used_ = pool_.size();
    unsigned forks_ = 0;
};

}  // namespace

// Only the version and variant bits are fixed, the other 122 stay random. The third group
// therefore begins with 4 and the fourth with 8, 9, A or B.
std::string GenerateGUID() {
    thread_local GuidBytes supply;
    std::array<std::uint8_t, 16> bytes = supply.Next();
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return FormatGUID(bytes);
}

std::string NewGUIDString() {
    return GenerateGUID();
}

// Strips control characters as well as blanks, from both ends. The cast to unsigned matters where
// char is signed: UTF-8 bytes from 0x80 up would be negative and be trimmed too. The result is a
// view into the caller's text and lives no longer than that.
std::string_view TrimText(std::string_view text) noexcept {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Surrounding blanks are lost here; callers that must keep them use EscapeXMLEntities directly.
std::string EscapeXML(std::string_view text) {
    return EscapeXMLEntities(TrimText(text));
}

// Does not recognise entities already present, so escaping twice turns "&amp;" into "&amp;amp;".
// Text without special characters is copied straight through.
std::string EscapeXMLEntities(std::string_view text) {
    static constexpr std::string_view kSpecial = "&<>'\"";
    std::size_t special = text.find_first_of(kSpecial);
    if (special == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 16);
    // One pass gives the same result as replacing "&" first and the others
    // after; the runs between entities are copied whole.
    for (;;) {
        // Appending comes before the test for the end because, with npos, substr yields the whole
        // remainder. For "a<b" the first round adds "a" and "&lt;", the second adds "b" and
        // returns.
        out.append(text.substr(0, special));
        if (special == std::string_view::npos) {
            return out;
        }
        switch (text[special]) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += "&quot;";
                break;
        }
        text.remove_prefix(special + 1);
        special = text.find_first_of(kSpecial);
    }
}

// Gives one position per table entry, with a dash for a right that is not granted; 0x2003 yields
// "RM" followed by 13 dashes. The order of the table is the order of display, not that of the
// bits, and R must stay first because the X is written to position 0.
std::string RightsToStr(std::uint32_t rights) {
    struct Letter {
        std::uint32_t bit;
        char letter;
    };
    static constexpr std::array<Letter, 15> kLetters{{{0x1, 'R'},
                                                      {0x2, 'M'},
                                                      {0x4, 'I'},
                                                      {0x8, 'D'},
                                                      {0x20, 'C'},
                                                      {0x40, 'F'},
                                                      {0x80, 'A'},
                                                      {0x100, 'P'},
                                                      {0x200, 'E'},
                                                      {0x400, 'S'},
                                                      {0x10000, 'Y'},
                                                      {0x1000, 'G'},
                                                      {0x20000, 'H'},
                                                      {0x40000, 'L'},
                                                      {0x80000, 'N'}}};
    // Without this bit the other rights are not shown at all and the text is empty.
    if ((rights & 0x2000) == 0) {
        return {};
    }
    std::string out;
    out.reserve(kLetters.size());
    for (const auto& l : kLetters) {
        out += (rights & l.bit) ? l.letter : '-';
    }
    // The read right shows X when it is missing: the database may be opened
    // but nothing in it read.
    if ((rights & 0x1) == 0) {
        out[0] = 'X';
    }
    return out;
}

std::string NormalizeURL(std::string_view url) {
    std::string_view rest = url;
    if (const auto www = rest.find("://www."); www != std::string_view::npos) {
        rest.remove_prefix(www + 7);
    } else if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
    }
    if (const auto cut = rest.find_first_of("#&;?"); cut != std::string_view::npos) {
        rest = rest.substr(0, cut);
    }
    return std::string(rest);
}

bool SameURL(std::string_view a, std::string_view b) {
    return SameText(NormalizeURL(a), NormalizeURL(b));
}

std::string FormatCardNumber(std::string_view text) {
    return GroupByFour(text, 19);
}

std::string FormatIBAN(std::string_view text) {
    return GroupByFour(text, 34);
}

// Walks the address once, one state per position in the grammar, and refuses at the first
// character the state does not allow. The part before the "@" may mix plain and quoted pieces
// joined by single dots; the domain consists of labels that neither begin nor end with a hyphen.
bool IsValidEmail(std::string_view text) {
    enum class State {
        Start,
        Local,
        Quoted,
        Escaped,
        QuoteEnd,
        LocalDot,
        DomainStart,
        Label,
        Hyphen
    };
    if (CharCount(text) < 7) {
        return false;
    }
    State state = State::Start;
    int dots = 0;
    std::size_t pos = 0;
    char32_t c = 0;
    while (pos < text.size()) {
        if (!NextUTF8Char(text, pos, c)) {
            return false;
        }
        switch (state) {
            case State::Start:
                if (IsLocalChar(c)) {
                    state = State::Local;
                } else if (c == '"') {
                    state = State::Quoted;
                } else {
                    return false;
                }
                break;
            case State::Local:
                if (c == '@') {
                    state = State::DomainStart;
                    // Counts the labels of the domain, beginning with the one that follows the
                    // "@"; each later dot adds another.
                    dots = 1;
                } else if (c == '.') {
                    state = State::LocalDot;
                } else if (!IsLocalChar(c)) {
                    return false;
                }
                break;
            case State::Quoted:
                if (c == '\\') {
                    state = State::Escaped;
                } else if (c == '"') {
                    state = State::QuoteEnd;
                } else if (!IsQuotedChar(c)) {
                    return false;
                }
                break;
            case State::Escaped:
                // Whatever follows the backslash is accepted, which is how a quote or a backslash
                // gets into a quoted piece.
                state = State::Quoted;
                break;
            case State::QuoteEnd:
                if (c == '@') {
                    state = State::DomainStart;
                    dots = 1;
                } else if (c == '.') {
                    state = State::LocalDot;
                } else {
                    return false;
                }
                break;
            case State::LocalDot:
                if (IsLocalChar(c)) {
                    state = State::Local;
                } else if (c == '"') {
                    state = State::Quoted;
                } else {
                    return false;
                }
                break;
            case State::DomainStart:
                if (!IsDomainChar(c)) {
                    return false;
                }
                state = State::Label;
                break;
            case State::Label:
                if (c == '.') {
                    state = State::DomainStart;
                    ++dots;
                } else if (c == '-') {
                    state = State::Hyphen;
                } else if (!IsDomainChar(c)) {
                    return false;
                }
                break;
            case State::Hyphen:
                if (IsDomainChar(c)) {
                    // Several hyphens in a row are fine as long as a letter or digit follows; a
                    // dot or the end of the text here fails.
                    state = State::Label;
                } else if (c != '-') {
                    return false;
                }
                break;
        }
    }
    return state == State::Label && dots >= 2;
}

// The default stands in for an absent value only; one that is present but empty stays empty.
std::string VarAsString(const TOptionalValue& value, std::string_view defaultValue) {
    return std::string(value ? *value : defaultValue);
}

// Accepts true and false in any case, or a whole number where anything but 0 is true, so "2" is
// true. Other text raises EConvertError, and so does a present but empty value, which does not
// fall back to the default.
bool VarAsBoolean(const TOptionalValue& value, bool defaultValue) {
    if (!value) {
        return defaultValue;
    }
    const std::string_view text = TrimText(*value);
    if (SameText(text, "true")) {
        return true;
    }
    if (SameText(text, "false")) {
        return false;
    }
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        throw EConvertError("Could not convert the text into type Boolean");
    }
    return number != 0;
}

std::int32_t VarAsInteger(const TOptionalValue& value, std::int32_t defaultValue) {
    if (!value) {
        return defaultValue;
    }
    std::string_view text = TrimText(*value);
    // from_chars does not take a leading plus. It is removed only in front of a digit, so "+5"
    // reads as 5 while "+-5" still fails instead of becoming -5.
    if (text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9') {
        text.remove_prefix(1);
    }
    std::int32_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // All three tests are needed: the error code catches numbers beyond 32 bits such as
    // 2147483648, and the end position catches trailing text as in "12a", which from_chars alone
    // would read as 12.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        throw EConvertError("Could not convert the text into type Integer");
    }
    return number;
}

// Unlike the two converters above, gives the default for unreadable text as well as for an absent
// value: "1,5" is 1.5, "1.5" gives the default.
double VarAsFloat(const TOptionalValue& value, double defaultValue) {
    if (!value) {
        return defaultValue;
    }
    // The shared reader also takes "." for files of other writers; these values
    // are written with "," only, and a "." marks a text that is not one of them.
    double number = 0;
    if (value->find('.') != std::string_view::npos || !TryStrToFloat(*value, number)) {
        return defaultValue;
    }
    return number;
}

}  // namespace cv
