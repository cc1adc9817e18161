#pragma once
// Numbers as the system writes them in its files and messages, whatever the
// process's locale: "," as the decimal separator and the general format with
// at most 15 significant digits.

#include <cstdint>
#include <string>
#include <string_view>

namespace cv {

// Fixed notation while the decimal exponent lies in -4 .. 14, scientific
// otherwise; no trailing zeros; "E" with a sign only when negative:
// 45000.5 -> "45000,5", 1.0 -> "1", 1e20 -> "1E20", 1.5e-7 -> "1,5E-7".
// Not-a-number and infinities give "NAN", "INF" and "-INF".
std::string FloatToStr(double value);

// Reads an optional sign, digits with at most one decimal separator and an
// optional exponent ("E" or "e", optional sign, digits); blanks around the
// number are ignored. Both "," and "." are taken as the separator, since
// files from other writers may hold either. Values out of the double range
// are refused.
bool TryStrToFloat(std::string_view text, double& value);
// As above; raises Exception("'<text>' is not a valid floating point value").
double StrToFloat(std::string_view text);

// A decimal 64-bit integer with an optional sign; blanks around it are
// ignored. False for anything else, including values out of range.
bool TryStrToInt64(std::string_view text, std::int64_t& value) noexcept;

}  // namespace cv
