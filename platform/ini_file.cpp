/*
 * Reads a settings file into a list of lines, answers lookups from it and writes it back. Each
 * line keeps its raw text beside the parsed name and value: lookups use the parsed fields, Text()
 * joins the raw ones, and so a change must set both. A lookup finds the section header first and
 * then the key below it, and the first match wins. Changes stay in memory until Save() is called.
 * The object has no lock, so threads that share one must take turns if any of them writes.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <span>

#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "platform/secure.h"
#include "platform/text.h"

namespace cv {

namespace {

constexpr std::size_t npos = std::string::npos;

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// The size check keeps a single quote character from counting as both the opening and the closing
// one.
bool IsQuoted(std::string_view value) {
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front();
}

// Sets result only on success. The sign comes before the base mark, so "-$10" is -16, while a sign
// or mark with no digits after it is refused.
bool ParseInteger(std::string_view text, std::int32_t& result) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text[0] == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return false;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f') {
            digit = AsciiLower(c) - 'a' + 10;
        } else {
            return false;
        }
        value = value * base + digit;
        // Checked after each digit, so value is at most 0xFFFFFFFF before the next step and cannot
        // overflow 64 bits, however long the text is.
        if (value > std::int64_t{0xFFFFFFFF}) {
            return false;
        }
    }
    if (base == 16 && !negative) {
        // Hexadecimal spells the 32 bits: $FFFFFFFF is -1.
        result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        return true;
    }
    if (negative) {
        value = -value;
    }
    // The loop lets decimals up to 4294967295 through; this narrows them to the signed range, so
    // 2147483648 fails and -2147483648 passes.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    result = static_cast<std::int32_t>(value);
    return true;
}

void CheckNoLineBreak(std::string_view text) {
    // The explicit length 3 is needed: built from the plain literal, the view would end before the
    // null character and not look for it.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != npos) {
        throw Exception("A settings name or value cannot contain a line break.");
    }
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            // Leaves the list empty but the path set, so a later Save() creates the file.
            return;
        }
        throw Exception("Cannot read " + path_.string() + ": " + std::strerror(errno));
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Kept aside because close may change errno before the message is built.
            const int error = errno;
            ::close(fd);
            throw Exception("Cannot read " + path_.string() + ": " + std::strerror(error));
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    Parse(content);
}

IniFile IniFile::FromText(std::string_view text) {
    IniFile file;
    file.Parse(text);
    return file;
}

void IniFile::Parse(std::string_view text) {
    // The byte order mark is taken off, or it would become part of the first line and hide a
    // section header there; bom_ makes Text() put it back.
    if (text.starts_with("\xEF\xBB\xBF")) {
        bom_ = true;
        text.remove_prefix(3);
    }
    const auto firstEnd = text.find('\n');
    // The first line end decides for the whole file, so a file with mixed line ends is written
    // back with one kind.
    crlf_ = firstEnd != npos && firstEnd > 0 && text[firstEnd - 1] == '\r';
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == npos ? text.size() : end + 1);
        // The carriage return is dropped from the raw text because Text() adds the line end
        // itself.
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
        }
        Line line;
        line.text = raw;
        const auto trimmed = Trim(raw);
        if (trimmed.starts_with('[')) {
            line.kind = Line::Kind::Section;
            const auto close = trimmed.find(']');
            // For "[Main]" the bracket is at 5, so 4 characters from position 1 are taken. Without
            // a closing bracket, the rest of the line is the name.
            line.name = Trim(trimmed.substr(1, close == npos ? npos : close - 1));
        } else if (!trimmed.starts_with(';')) {
            const auto equals = trimmed.find('=');
            // A line without "=", or with nothing before it, stays of kind Other: lookups skip it,
            // but it is written back as it was.
            if (equals != npos && equals > 0) {
                line.kind = Line::Kind::Key;
                line.name = Trim(trimmed.substr(0, equals));
                auto value = Trim(trimmed.substr(equals + 1));
                if (IsQuoted(value)) {
                    value = value.substr(1, value.size() - 2);
                }
                line.value = value;
            }
        }
        lines_.push_back(std::move(line));
    }
}

std::size_t IniFile::FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Line::Kind::Section && SameText(lines_[i].name, section)) {
            return i;
        }
    }
    return npos;
}

// Stops at the next header, so a later section of the same name is not searched. Keys above the
// first header cannot be reached, as the search starts below one.
std::size_t IniFile::FindKey(std::size_t header, std::string_view key) const {
    for (std::size_t i = header + 1; i < lines_.size(); ++i) {
        if (lines_[i].kind == Line::Kind::Section) {
            break;
        }
        if (lines_[i].kind == Line::Kind::Key && SameText(lines_[i].name, key)) {
            return i;
        }
    }
    return npos;
}

std::optional<std::string> IniFile::Value(std::string_view section, std::string_view key) const {
    const auto header = FindSection(section);
    if (header == npos) {
        return std::nullopt;
    }
    const auto line = FindKey(header, key);
    if (line == npos) {
        return std::nullopt;
    }
    return lines_[line].value;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    auto value = Value(section, key);
    return value ? std::move(*value) : std::string(defaultValue);
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
    const auto value = Value(section, key);
    std::int32_t result;
    // The order matters: result has no value until ParseInteger succeeds.
    if (value && ParseInteger(*value, result)) {
        return result;
    }
    return defaultValue;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    // Only numbers count: "-1" is true, while "true" or "yes" does not parse and gives the
    // default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    CheckNoLineBreak(section);
    CheckNoLineBreak(key);
    CheckNoLineBreak(value);
    const auto keyName = Trim(key);
    // Parse would read such a key back under another name, as a comment or as a header.
    if (keyName.empty() || keyName.find('=') != npos || keyName.starts_with(';') ||
        keyName.starts_with('[')) {
        throw Exception("Invalid settings key \"" + std::string(key) + "\".");
    }
    const auto sectionName = Trim(section);
    if (sectionName.find(']') != npos) {
        throw Exception("Invalid settings section \"" + std::string(section) + "\".");
    }

    Line line;
    line.kind = Line::Kind::Key;
    line.value = value;
    // Parse trims the value and then strips one pair of quotes, so a value that either step would
    // change gets an extra pair: "x" with its own quotes is written as ""x"". The value kept in
    // the line stays unquoted, as after parsing.
    const bool quote = value != Trim(value) || IsQuoted(value);
    std::string written;
    written.reserve(value.size() + 2);
    if (quote) {
        written += '"';
    }
    written += value;
    if (quote) {
        written += '"';
    }

    auto header = FindSection(sectionName);
    if (header == npos) {
        Line head;
        head.kind = Line::Kind::Section;
        head.name = sectionName;
        head.text.append("[").append(sectionName).append("]");
        lines_.push_back(std::move(head));
        header = lines_.size() - 1;
    }
    const auto existing = FindKey(header, keyName);
    if (existing != npos) {
        // Keeps the spelling of the key as the file has it.
        line.name = lines_[existing].name;
        line.text = line.name + "=" + written;
        // Replaces the line that lookups find; further lines with the same key stay behind it,
        // unread.
        lines_[existing] = std::move(line);
        return;
    }
    line.name = keyName;
    line.text = line.name + "=" + written;
    // After the last non-blank line of the section, before blank lines that
    // separate it from the next one.
    std::size_t insert = header + 1;
    // With the header at 0, a key at 1, a blank line at 2 and the next header at 3, the new key
    // goes in at 2. Comment lines count as non-blank, and an empty section gets the key right
    // below its header.
    for (std::size_t i = header + 1; i < lines_.size(); ++i) {
        if (lines_[i].kind == Line::Kind::Section) {
            break;
        }
        if (!Trim(lines_[i].text).empty()) {
            insert = i + 1;
        }
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert), std::move(line));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    bool deleted = false;
    // The header is looked up once: lines are erased only below it, so its index stays valid while
    // the loop removes duplicates.
    for (auto header = FindSection(section); header != npos;) {
        const auto line = FindKey(header, key);
        if (line == npos) {
            break;
        }
        // The line may hold a secret.
        Line& gone = lines_[line];
        // The raw text holds the value too, so both strings are overwritten, and before the erase,
        // which would not clear their characters.
        SecureZero(gone.text.data(), gone.text.size());
        SecureZero(gone.value.data(), gone.value.size());
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line));
        deleted = true;
    }
    return deleted;
}

std::string IniFile::Text() const {
    const std::string_view end = crlf_ ? "\r\n" : "\n";
    std::string text = bom_ ? "\xEF\xBB\xBF" : "";
    // The last line gets a line end even if the file read had none there.
    for (const auto& line : lines_) {
        text += line.text;
        text += end;
    }
    return text;
}

void IniFile::Save() const {
    const std::string text = Text();
    SafeWriteFile(path_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                  0600);
}

}  // namespace cv
