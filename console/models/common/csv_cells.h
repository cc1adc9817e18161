#pragma once
// Cells of the semicolon-separated files the console writes and reads.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secure.h"

namespace cv {

// A value that a spreadsheet would run as a formula (it starts with = + - @,
// a tab or a CR) gets a leading "'", and so does a value that starts with
// "'" itself, so that CsvUnguard gives back exactly what was guarded.
std::string CsvGuard(std::string_view value);
std::string_view CsvUnguard(std::string_view value) noexcept;

// Quoted, with inner double quotes doubled, when the value holds a blank, a
// control character, a double quote or one of the extra characters.
std::string CsvQuote(std::string_view value, std::string_view extra);

// Reads the records of a separated text one at a time, in place. A record
// ends at a LF, a CR or a CR LF outside double quotes. A field
// that starts with a double quote (blanks before it allowed) runs to its
// closing quote, across line ends too, a doubled quote inside reading as
// one; only blanks may follow it before the separator or the record's end.
// Any other double quote, or a quoted field that never closes, makes the
// record malformed: Next raises Exception naming the line it starts on.
// Fields are not trimmed; Quoted tells a caller which ones it may trim.
class CsvReader {
  public:
    CsvReader(std::string_view text, char separator, std::size_t maxRecordBytes) noexcept;
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // Reads the next record; false at the end of the text. An empty line is
    // a record of one empty field.
    bool Next();
    // The line (from 1) the current record starts on.
    std::size_t Line() const noexcept { return recordLine_; }
    // How far into the text reading has come.
    std::size_t Position() const noexcept { return pos_; }
    std::size_t FieldCount() const noexcept { return fields_.size(); }
    std::string_view Field(std::size_t index) const noexcept;
    bool Quoted(std::size_t index) const noexcept { return fields_[index].quoted; }
    // The record is one unquoted field of blanks at most.
    bool Blank() const noexcept;

  private:
    struct Cell {
        std::size_t offset;
        std::size_t size;
        bool quoted;
    };

    void ReadQuoted(std::size_t recordStart);
    [[noreturn]] void Malformed() const;

    std::string_view text_;
    char separator_;
    std::size_t maxRecordBytes_;
    std::size_t pos_ = 0;
    std::size_t nextLine_ = 1;
    std::size_t recordLine_ = 0;
    // The current record's unquoted values, one after the other; reused from
    // record to record and wiped on release, as cells may hold passwords.
    SecureString values_;
    std::vector<Cell> fields_;
};

// The fields of one line, by the reader's rules; raises Exception for a
// malformed line. An empty line is one empty field.
std::vector<std::string> CsvSplit(std::string_view line, char separator);

}  // namespace cv
