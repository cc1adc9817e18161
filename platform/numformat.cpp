/*
 * Converts numbers to and from text without consulting the locale. FloatToStr takes the rounded
 * digits and the exponent from to_chars and lays them out itself with a comma. The readers trim
 * blanks, check or adjust the form and leave the conversion to from_chars, which must consume
 * everything. They assign the output argument only on success, so a refused text leaves the
 * caller's value as it was.
 */
#include "platform/numformat.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "platform/exceptions.h"

namespace cv {

namespace {

constexpr int kPrecision = 15;

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

}  // namespace

std::string FloatToStr(double value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "INF";
    }
    // Negative zero compares equal to zero as well, so it is written without a sign.
    if (value == 0) {
        return "0";
    }
    // Scientific with 14 decimals rounds to 15 significant digits:
    // d.dddddddddddddde[+-]x. Databases write one of these per time stamp,
    // so nothing here allocates but the result.
    char buffer[40];
    // The longest result has 21 characters, as in d.dddddddddddddde-308, so the buffer cannot run
    // out. The sign is left off here and added from value later.
    const auto printed = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                       std::chars_format::scientific, kPrecision - 1);
    const std::string_view text(buffer, static_cast<std::size_t>(printed.ptr - buffer));
    const std::size_t e = text.find('e');
    char digits[kPrecision];
    std::size_t count = 0;
    for (const char c : text.substr(0, e)) {
        if (IsDigit(c) && count < sizeof digits) {
            digits[count++] = c;
        }
    }
    std::string_view power = text.substr(e + 1);
    const bool negativePower = power.front() == '-';
    power.remove_prefix(1);  // from_chars takes neither sign
    int exponent = 0;
    std::from_chars(power.data(), power.data() + power.size(), exponent);
    if (negativePower) {
        exponent = -exponent;
    }
    // Keeps at least one digit, since the layouts below rely on significant[0].
    while (count > 1 && digits[count - 1] == '0') {
        --count;
    }
    const std::string_view significant(digits, count);

    std::string result;
    result.reserve(kPrecision + 8);
    if (value < 0) {
        result += '-';
    }
    // The exponent is that of the rounded number: 999999999999999.9 rounds up to
    // 1.00000000000000e+15 and is therefore written as "1E15".
    if (exponent >= kPrecision || exponent < -4) {
        result += significant[0];
        if (count > 1) {
            result += ',';
            result += significant.substr(1);
        }
        result += 'E';
        char power10[8];
        const auto end = std::to_chars(power10, power10 + sizeof power10, exponent).ptr;
        result.append(power10, end);
    } else if (exponent < 0) {
        result += "0,";
        // For 0.00015 the digits are "15" and the exponent is -4, so three zeros follow the comma:
        // "0,00015".
        result.append(static_cast<std::size_t>(-exponent - 1), '0');
        result += significant;
    } else {
        // The count of digits before the comma. 1500 has digits "15" and exponent 3, so whole is 4
        // and two zeros are appended; 45000.5 has "450005" and exponent 4, so the comma goes after
        // five digits.
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (count <= whole) {
            result += significant;
            result.append(whole - count, '0');
        } else {
            result += significant.substr(0, whole);
            result += ',';
            result += significant.substr(whole);
        }
    }
    return result;
}

bool TryStrToFloat(std::string_view text, double& value) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    // Check the form here; from_chars then converts a copy with "." as the
    // separator and without a leading "+", which it does not take.
    std::string normal;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') {
            normal += '-';
        }
        ++i;
    }
    bool anyDigit = false;
    bool separator = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            anyDigit = true;
            normal += c;
        } else if ((c == ',' || c == '.') && !separator) {
            separator = true;
            normal += '.';
        } else {
            // A second separator stops the scan and then fails the check for leftover text, so
            // "1.234,5" is refused and not read as a grouped number.
            break;
        }
    }
    // One digit on either side of the separator is enough: ",5" and "5," pass, while ",", "INF"
    // and "NAN" are refused.
    if (!anyDigit) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            normal += text[i];
            ++i;
        }
        const std::size_t start = i;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            normal += text[i];
        }
        // An exponent mark needs digits of its own, so "1E" and "1E+" are refused.
        if (i == start) {
            return false;
        }
    }
    if (i != text.size()) {
        return false;
    }
    double result = 0;
    const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), result);
    // The form is already checked, so what fails here is the range, as with "1E400".
    if (ec != std::errc() || end != normal.data() + normal.size()) {
        return false;
    }
    value = result;
    return true;
}

bool TryStrToInt64(std::string_view text, std::int64_t& value) noexcept {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    // from_chars takes "-" but not "+".
    if (text.size() > 1 && text[0] == '+' && IsDigit(text[1])) {
        // Dropped only before a digit; otherwise "+-5" would lose its plus and be read as -5.
        text.remove_prefix(1);
    }
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Parsing stops at the first character that is not a digit, so comparing end with the end of
    // the text refuses "1,5" and "12 3".
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    value = number;
    return true;
}

double StrToFloat(std::string_view text) {
    double value = 0;
    if (!TryStrToFloat(text, value)) {
        throw Exception("'" + std::string(text) + "' is not a valid floating point value");
    }
    return value;
}

}  // namespace cv
