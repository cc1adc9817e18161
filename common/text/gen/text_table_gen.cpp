// Turns a text table (one row per key, one column per language, tab-separated,
// with \n, \t, \r and \\ escapes in its cells) into the C++ tables the
// catalogue reads. Runs at build time; a faulty table stops the build with the
// file and line to mend.
//
//   text_table_gen <table.tsv> <out.cpp> <FunctionName>
//
// The output defines `std::span<const TextEntry> FunctionName(TextLanguage)`.
// An empty cell leaves the key out of that language, so the catalogue's checks
// report a missing translation as before and a fixed key keeps its English text.

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The order is that of the table's columns, and the index is shared with kLanguageNames and
// Row::texts. A new language needs a place in both arrays, and in the header message in ReadTable.
constexpr std::array<std::string_view, 5> kColumns = {"en", "de", "fr", "es", "nl"};
// These become part of the generated code, as in TextLanguage::German, so they must match the
// enumerators' spelling.
constexpr std::array<std::string_view, 5> kLanguageNames = {"English", "German", "French",
                                                            "Spanish", "Dutch"};

// One checked line of the table. The texts are already unescaped; texts[0], the English one, is
// not empty, while the others may be.
struct Row {
    std::string key;
    std::array<std::string, kColumns.size()> texts;
};

// A fault in the table with its line, counted from 1; main puts the file name before it.
class TableError {
  public:
    TableError(std::size_t line, std::string message) : line_(line), message_(std::move(message)) {}
    std::size_t Line() const { return line_; }
    const std::string& Message() const { return message_; }

  private:
    std::size_t line_;
    std::string message_;
};

// Keeps empty cells, so the count shows whether a column is missing: two tabs in a row give an
// empty cell between them, and an empty line gives one empty cell.
std::vector<std::string> SplitTabs(std::string_view line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // Without a further tab the length is npos - start, which substr cuts to the rest of the
        // line.
        cells.emplace_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) {
            return cells;
        }
        start = tab + 1;
    }
}

// Runs on single cells after the split, so an escaped tab becomes part of the text and does not
// start a new column.
std::string Unescape(std::string_view cell, std::size_t line) {
    std::string text;
    text.reserve(cell.size());
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] != '\\') {
            text += cell[i];
            continue;
        }
        // Steps onto the character after the backslash; the loop's own increment then passes it.
        if (++i == cell.size()) {
            throw TableError(line, "a cell ends in a lone backslash");
        }
        switch (cell[i]) {
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'r':
                text += '\r';
                break;
            case '\\':
                text += '\\';
                break;
            default:
                throw TableError(line, std::string("unknown escape \\") + cell[i] +
                                           " (write \\\\ for a backslash)");
        }
    }
    return text;
}

// Rejects bytes that are not UTF-8, so a table saved in another encoding stops
// the build instead of showing mojibake.
void CheckUtf8(std::string_view text, std::size_t line) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0x80) {
            throw TableError(line, "the text is not UTF-8");
        }
        if (length > 1 && lead > 0xF4) {
            throw TableError(line, "the text is not UTF-8");
        }
        // Must come before the loop below, which would otherwise read past the end of a sequence
        // cut short.
        if (i + length > text.size()) {
            throw TableError(line, "the text is not UTF-8");
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                throw TableError(line, "the text is not UTF-8");
            }
        }
        i += length;
    }
}

std::vector<Row> ReadTable(std::istream& in) {
    std::vector<Row> rows;
    std::set<std::string, std::less<>> keys;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The file is opened in binary mode, so a CRLF line still has its carriage return, which
        // would become part of the last cell.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::vector<std::string> cells = SplitTabs(line);
        if (number == 1) {
            // The count is tested first, so that cells[0] and the range compared with kColumns
            // exist.
            const bool header = cells.size() == kColumns.size() + 1 && cells[0] == "key" &&
                                std::equal(kColumns.begin(), kColumns.end(), cells.begin() + 1);
            if (!header) {
                throw TableError(number, "the first line must be: key en de fr es nl (tabs)");
            }
            continue;
        }
        // Blank lines are skipped but counted, which keeps the line numbers in later messages
        // right.
        if (line.empty()) {
            continue;
        }
        if (cells.size() != kColumns.size() + 1) {
            throw TableError(number, "a row has " + std::to_string(cells.size()) + " cells, not " +
                                         std::to_string(kColumns.size() + 1));
        }
        Row row;
        // The key is taken as written; escapes are resolved in the texts alone.
        row.key = cells[0];
        if (row.key.empty()) {
            throw TableError(number, "a row has no key");
        }
        if (!keys.insert(row.key).second) {
            throw TableError(number, "the key " + row.key + " is in the table twice");
        }
        for (std::size_t c = 0; c < kColumns.size(); ++c) {
            // Cell 0 is the key, so the text of column c is in cell c + 1.
            row.texts[c] = Unescape(cells[c + 1], number);
            CheckUtf8(row.texts[c], number);
        }
        if (row.texts[0].empty()) {
            throw TableError(number, "the key " + row.key + " has no English text");
        }
        rows.push_back(std::move(row));
    }
    // No line was read at all, so the header check never ran.
    if (number == 0) {
        throw TableError(1, "the table is empty");
    }
    return rows;
}

// A C++ literal of the text; octal escapes have at most three digits, so the
// character after one is never read as part of it.
std::string Literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Taken as unsigned, because a signed char would make the bytes of "é" negative and so
        // smaller than 0x20. They are copied unchanged as UTF-8.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            char octal[8];
            // Three digits are written even for small values: byte 1 before the character 7 gives
            // \0017, which reads as \001 and then 7. The buffer holds these four characters and
            // the terminator.
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            out += octal;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Writes one array per language and a function that picks among them. For the function name Foo
// the German array is kFooGerman; its entries follow the order of the rows.
std::string Generate(const std::vector<Row>& rows, std::string_view table,
                     std::string_view function) {
    std::ostringstream out;
    out << "// Made from " << table << " by text_table_gen at build time: edit the table.\n\n"
        << "#include <span>\n\n#include \"common/text/text_catalogue.h\"\n\n"
        << "namespace cv {\nnamespace {\n\n";
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        out << "constexpr TextEntry k" << function << kLanguageNames[c] << "[] = {\n";
        for (const Row& row : rows) {
            if (!row.texts[c].empty()) {
                out << "    {" << Literal(row.key) << ", " << Literal(row.texts[c]) << "},\n";
            }
        }
        out << "};\n\n";
    }
    out << "}  // namespace\n\n"
        << "std::span<const TextEntry> " << function << "(TextLanguage language) noexcept {\n"
        << "    switch (language) {\n";
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        out << "        case TextLanguage::" << kLanguageNames[c] << ":\n"
            << "            return k" << function << kLanguageNames[c] << ";\n";
    }
    // The return after the switch serves a language value that matches no case, and gives an empty
    // span.
    out << "    }\n    return {};\n}\n\n}  // namespace cv\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: text_table_gen <table.tsv> <out.cpp> <FunctionName>\n";
        return 2;
    }
    const std::string table = argv[1];
    std::ifstream in(table, std::ios::binary);
    if (!in) {
        std::cerr << table << ": cannot be read\n";
        return 1;
    }
    std::string generated;
    try {
        // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
        // kept; "a/b/t.tsv" gives "t.tsv".
        generated = Generate(ReadTable(in), table.substr(table.find_last_of('/') + 1), argv[3]);
    } catch (const TableError& error) {
        std::cerr << table << ":" << error.Line() << ": " << error.Message() << "\n";
        return 1;
    }
    // Opened after the text is complete, so a faulty table leaves an earlier output file
    // untouched.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << generated;
    // The stream remembers a failed open or write, so this one test covers those as well as the
    // flush.
    return out.flush() ? 0 : 1;
}
