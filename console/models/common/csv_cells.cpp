#include "console/models/common/csv_cells.h"

namespace cv {

std::string CsvGuard(std::string_view value) {
    if (!value.empty() &&
        std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) {
        return "'" + std::string(value);
    }
    return std::string(value);
}

std::string_view CsvUnguard(std::string_view value) noexcept {
    if (value.size() >= 2 && value.front() == '\'' &&
        std::string_view("=+-@\t\r").find(value[1]) != std::string_view::npos) {
        value.remove_prefix(1);
    }
    return value;
}

std::string CsvQuote(std::string_view value, std::string_view extra) {
    bool quote = false;
    for (const char c : value) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == '"' ||
            extra.find(c) != std::string_view::npos) {
            quote = true;
            break;
        }
    }
    if (!quote) {
        return std::string(value);
    }
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

std::vector<std::string> CsvSplit(std::string_view line, char separator) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (;;) {
        std::string field;
        if (pos < line.size() && line[pos] == '"') {
            ++pos;
            while (pos < line.size()) {
                if (line[pos] == '"') {
                    if (pos + 1 < line.size() && line[pos + 1] == '"') {
                        field += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                field += line[pos++];
            }
        }
        const std::size_t end = line.find(separator, pos);
        field.append(line.substr(pos, end == std::string_view::npos ? end : end - pos));
        fields.push_back(std::move(field));
        if (end == std::string_view::npos) {
            return fields;
        }
        pos = end + 1;
    }
}

}  // namespace cv
