#pragma once
// Text comparison as the system uses it: identifiers and names without regard
// to ASCII letter case; file and attachment names by the locale's rules.

#include <string>
#include <string_view>
#include <vector>

namespace cv {

std::string UpperCaseAscii(std::string_view text);
std::string LowerCaseAscii(std::string_view text);
// The value of a hexadecimal digit in either case; -1 for any other character.
constexpr int HexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Compares with ASCII letters folded to upper case and every other byte as it
// is; the result is below, equal to or above 0.
int CompareText(std::string_view a, std::string_view b) noexcept;
bool SameText(std::string_view a, std::string_view b) noexcept;

// Compares UTF-8 texts without regard to letter case (any script) in the order
// of the process's collation locale when it is a UTF-8 one, else of C.UTF-8;
// texts that collate alike but differ are ordered by code point, so 0 means
// equal apart from case. Without any UTF-8 locale, falls back to CompareText.
int AnsiCompareText(std::string_view a, std::string_view b);
inline bool AnsiSameText(std::string_view a, std::string_view b) {
    return AnsiCompareText(a, b) == 0;
}
// The same order with letter case taken into account.
int AnsiCompareStr(std::string_view a, std::string_view b);
// Whether text contains part, letters in any case (any script); false for an
// empty part.
bool AnsiContainsText(std::string_view text, std::string_view part);
// AnsiContainsText for one part looked for in many texts: the part is
// folded once, and a text is compared as it is read, without copies; a text
// of ASCII only (the common case) is compared byte by byte.
class FoldedText {
  public:
    explicit FoldedText(std::string_view part);
    // Whether text contains the part; false for an empty part.
    bool FoundIn(std::string_view text) const noexcept;
    // The part's length in code points.
    std::size_t CodePoints() const noexcept { return folded_.size(); }

  private:
    std::u32string folded_;
    // The folded part as bytes when every folded code point and every ASCII
    // letter's folding stays ASCII; empty otherwise.
    std::string ascii_;
};

// Whether text contains part, ASCII letters in any case; true for an empty
// part.
bool AsciiContainsText(std::string_view text, std::string_view part);

// The text with & < > " ' replaced by their character references, safe in
// HTML content and quoted attribute values.
std::string HtmlEscape(std::string_view text);

// A text list's text: every line followed by CR LF.
std::string LinesToText(const std::vector<std::string>& lines);
// The lines of a text broken at CR LF, CR or LF; a break at the very end
// starts no further line, so LinesToText and TextToLines are inverses.
std::vector<std::string> TextToLines(std::string_view text);

}  // namespace cv
