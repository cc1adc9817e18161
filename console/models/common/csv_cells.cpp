/*
 * Prepares values for separated text files and takes such text apart again. To both guard and
 * quote a value, guard it first, because a leading double quote would hide the formula character
 * from CsvGuard. CsvReader moves one position through the text, collects a record's unquoted
 * values in a single buffer and keeps offsets into it for the fields. It undoes quoting but not
 * guarding, so CsvUnguard is left to the caller. CsvSplit runs the reader over a single line.
 */
#include "console/models/common/csv_cells.h"

#include "console/models/common/console_texts.h"
#include "platform/exceptions.h"

namespace cv {

namespace {

constexpr std::string_view kGuarded = "=+-@\t\r'";

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

// Whether a line ends at the character: at a LF, and at a CR that no LF
// follows (spreadsheets write CR alone for older Macintosh systems).
bool IsLineEndAt(std::string_view text, std::size_t at) noexcept {
    return text[at] == '\n' ||
           (text[at] == '\r' && (at + 1 == text.size() || text[at + 1] != '\n'));
}

}  // namespace

std::string CsvGuard(std::string_view value) {
    if (!value.empty() && kGuarded.find(value.front()) != std::string_view::npos) {
        // Appended rather than inserted in front: g++ 12 at -O3 sees an
        // impossible length in the inlined insert.
        std::string guarded;
        guarded.reserve(value.size() + 1);
        guarded += '\'';
        guarded += value;
        return guarded;
    }
    return std::string(value);
}

std::string_view CsvUnguard(std::string_view value) noexcept {
    // The apostrophe goes only if a guarded character follows. A text 'abc stays as it is, since
    // CsvGuard would have written ''abc for it.
    if (value.size() >= 2 && value.front() == '\'' &&
        kGuarded.find(value[1]) != std::string_view::npos) {
        value.remove_prefix(1);
    }
    return value;
}

std::string CsvQuote(std::string_view value, std::string_view extra) {
    bool quote = false;
    for (const char c : value) {
        // The cast matters where char is signed: UTF-8 bytes above 0x7F would be negative and pass
        // for control characters. The separator forces quotes only if the caller lists it in
        // extra.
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

// Keeps a view, so the text must outlive the reader.
CsvReader::CsvReader(std::string_view text, char separator, std::size_t maxRecordBytes) noexcept
    : text_(text), separator_(separator), maxRecordBytes_(maxRecordBytes) {}

void CsvReader::Malformed() const {
    throw Exception(ConsoleTextWith("CsvMalformedLine", std::to_string(recordLine_)));
}

// Expects pos_ just behind the opening quote and leaves it just behind the closing one.
void CsvReader::ReadQuoted(std::size_t recordStart) {
    for (;;) {
        const std::size_t quote = text_.find('"', pos_);
        const std::size_t end = quote == std::string_view::npos ? text_.size() : quote;
        // Counts raw bytes from the record's start, quotes and separators included, and comes
        // before any copying. An unclosed quote in a long text is thus reported as too long, not
        // as malformed.
        if (end - recordStart > maxRecordBytes_) {
            throw Exception(ConsoleTextWith("CsvLineTooLong", std::to_string(recordLine_)));
        }
        // Line ends inside quotes do not end the record but must still be counted, or later
        // records would report wrong lines.
        for (std::size_t at = pos_; at < end; ++at) {
            if (IsLineEndAt(text_, at)) {
                ++nextLine_;
            }
        }
        const std::string_view piece = text_.substr(pos_, end - pos_);
        if (quote == std::string_view::npos) {
            Malformed();
        }
        values_.append(piece);
        pos_ = quote + 1;
        // A second quote right behind the first is a literal one, so "a""b" takes two rounds and
        // yields a"b.
        if (pos_ < text_.size() && text_[pos_] == '"') {
            values_ += '"';
            ++pos_;
            continue;
        }
        return;
    }
}

bool CsvReader::Next() {
    fields_.clear();
    values_.clear();
    if (pos_ >= text_.size()) {
        return false;
    }
    recordLine_ = nextLine_;
    const std::size_t recordStart = pos_;
    // The double quote is a stop too, so that a stray one inside an unquoted field is noticed.
    const char stops[] = {separator_, '\n', '\r', '"'};
    const std::string_view stop(stops, 4);
    for (;;) {
        // An offset rather than a pointer, as the buffer may move while it grows.
        Cell cell{values_.size(), 0, false};
        // Looks past blanks without moving pos_, so an unquoted field keeps its leading blanks
        // while a quoted one loses those before its quote.
        std::size_t first = pos_;
        while (first < text_.size() && IsBlank(text_[first])) {
            ++first;
        }
        if (first < text_.size() && text_[first] == '"') {
            cell.quoted = true;
            pos_ = first + 1;
            ReadQuoted(recordStart);
            while (pos_ < text_.size() && IsBlank(text_[pos_])) {
                ++pos_;
            }
            if (pos_ < text_.size() && text_[pos_] != separator_ && text_[pos_] != '\n' &&
                text_[pos_] != '\r') {
                Malformed();
            }
        } else {
            std::size_t end = text_.find_first_of(stop, pos_);
            if (end == std::string_view::npos) {
                end = text_.size();
            }
            if (end - recordStart > maxRecordBytes_) {
                throw Exception(ConsoleTextWith("CsvLineTooLong", std::to_string(recordLine_)));
            }
            if (end < text_.size() && text_[end] == '"') {
                Malformed();
            }
            values_.append(text_.substr(pos_, end - pos_));
            pos_ = end;
        }
        cell.size = values_.size() - cell.offset;
        fields_.push_back(cell);
        // Checked before a separator is consumed: the text a; goes round once more and gives a
        // second, empty field. After a final line end the next call returns false, so no extra
        // record appears.
        if (pos_ >= text_.size()) {
            return true;
        }
        const char at = text_[pos_++];
        if (at == '\r' || at == '\n') {
            // CR LF is one line end.
            if (at == '\r' && pos_ < text_.size() && text_[pos_] == '\n') {
                ++pos_;
            }
            ++nextLine_;
            return true;
        }
    }
}

// The index must be below FieldCount(), which is not checked. The view holds until the next call
// of Next.
std::string_view CsvReader::Field(std::size_t index) const noexcept {
    const Cell& cell = fields_[index];
    return std::string_view(values_).substr(cell.offset, cell.size);
}

bool CsvReader::Blank() const noexcept {
    // An empty pair of quotes counts as a value, so such a record is not blank.
    if (fields_.size() != 1 || fields_[0].quoted) {
        return false;
    }
    for (const char c : Field(0)) {
        if (!IsBlank(c)) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> CsvSplit(std::string_view line, char separator) {
    // With npos as the limit the length check can never fire. Only the first record is read, so
    // anything behind a line end outside quotes is ignored.
    CsvReader reader(line, separator, std::string_view::npos);
    std::vector<std::string> fields;
    if (!reader.Next()) {
        fields.emplace_back();
        return fields;
    }
    fields.reserve(reader.FieldCount());
    for (std::size_t i = 0; i < reader.FieldCount(); ++i) {
        fields.emplace_back(reader.Field(i));
    }
    return fields;
}

}  // namespace cv
