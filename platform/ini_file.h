#pragma once
// Settings files in the classic profile (ini) form. Section and key names
// match without regard to ASCII letter case; values are trimmed and lose one
// pair of surrounding quotes; a number that does not parse gives the default.
// Writing changes only the line of the key (or adds it), so comments, order
// and keys this program does not know survive.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

class IniFile {
  public:
    IniFile() = default;
    // Reads the file; a missing file reads as empty. Raises Exception when the
    // file exists but cannot be read.
    explicit IniFile(std::filesystem::path path);
    static IniFile FromText(std::string_view text);

    const std::filesystem::path& Path() const noexcept { return path_; }

    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Decimal with an optional sign, or hexadecimal after "$" or "0x"; a value
    // that is not such a 32-bit number gives the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;
    // A number other than 0 is true.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Sets the value, adding the key at the end of its section and the section
    // at the end of the file when missing. A value with surrounding blanks or
    // quotes is written quoted so that it reads back unchanged. Raises
    // Exception for names or values that would break the line structure
    // (line breaks, "=" or a leading ";" or "[" in a key, "]" in a section).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    // Removes every line of the key in the section; the other lines stay as
    // they are. False when there was none.
    bool DeleteKey(std::string_view section, std::string_view key);

    // The whole file as it would be written.
    std::string Text() const;
    // Replaces the file at Path() safely (temporary file, flush, rename); the
    // file is created mode 0600.
    void Save() const;

  private:
    struct Line {
        enum class Kind { Other, Section, Key };
        Kind kind = Kind::Other;
        std::string text;   // the line as in the file, without its line end
        std::string name;   // section or key name, trimmed
        std::string value;  // value of a key: trimmed, one pair of quotes removed
    };
    // Index of the first header of the section, or npos.
    std::size_t FindSection(std::string_view section) const;
    // Index of the first line of the key in the section starting at the
    // header index, or npos.
    std::size_t FindKey(std::size_t header, std::string_view key) const;
    void Parse(std::string_view text);

    std::filesystem::path path_;
    std::vector<Line> lines_;
    bool crlf_ = false;  // line ends of the file read, kept on write
    bool bom_ = false;
};

}  // namespace cv
