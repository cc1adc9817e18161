#pragma once
// Cells of the semicolon-separated files the console writes and reads.

#include <string>
#include <string_view>
#include <vector>

namespace cv {

// A value that a spreadsheet would run as a formula (it starts with = + - @,
// a tab or a CR) gets a leading "'"; CsvUnguard takes it off again.
std::string CsvGuard(std::string_view value);
std::string_view CsvUnguard(std::string_view value) noexcept;

// Quoted, with inner double quotes doubled, when the value holds a blank, a
// control character, a double quote or one of the extra characters.
std::string CsvQuote(std::string_view value, std::string_view extra);

// The fields of a line separated by separator; a field that starts with a
// double quote runs to its closing quote, a doubled quote inside reading as
// one. Fields are not trimmed.
std::vector<std::string> CsvSplit(std::string_view line, char separator);

}  // namespace cv
