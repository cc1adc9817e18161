/*
 * Writes a date and time through a pattern of letter tokens. FormatDatePattern decodes the value,
 * prepares the text of each token, then walks the pattern from left to right, putting in the first
 * token that matches and copying other characters through. The two console functions only supply
 * the pattern from the catalogue's texts.
 */
#include "console/models/common/console_dates.h"

#include <array>

#include "console/models/common/console_texts.h"
#include "platform/exceptions.h"

namespace cv {
namespace {

std::string Padded(int value, std::size_t width) {
    std::string text = std::to_string(value);
    // A value already longer than the width is left uncut.
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    }
    return text;
}

}  // namespace

std::string FormatDatePattern(std::string_view pattern, TDateTime value) {
    DateParts date{};
    TimeParts time{};
    try {
        date = DecodeDate(value);
        time = DecodeTime(value);
    } catch (const Exception&) {
        return {};
    }
    // Midnight and noon both read 12 on the 12-hour clock; 15 gives 3.
    const int hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
    // Longest tokens first, so that "yyyy" is not read as two "yy".
    const struct {
        std::string_view token;
        std::string text;
    } tokens[] = {
        {"yyyy", Padded(date.year, 4)},
        {"yy", Padded(date.year % 100, 2)},
        {"MM", Padded(date.month, 2)},
        {"M", std::to_string(date.month)},
        {"dd", Padded(date.day, 2)},
        {"d", std::to_string(date.day)},
        {"HH", Padded(time.hour, 2)},
        {"H", std::to_string(time.hour)},
        {"hh", Padded(hour12, 2)},
        {"h", std::to_string(hour12)},
        {"mm", Padded(time.minute, 2)},
        {"m", std::to_string(time.minute)},
        {"ss", Padded(time.second, 2)},
        {"s", std::to_string(time.second)},
        {"AP", time.hour < 12 ? "AM" : "PM"},
        {"ap", time.hour < 12 ? "am" : "pm"},
    };
    std::string text;
    std::size_t at = 0;
    while (at < pattern.size()) {
        bool matched = false;
        for (const auto& token : tokens) {
            // Case matters: "MM" is the month, "mm" the minute. Near the end substr yields a
            // shorter piece, which simply does not match the longer tokens. For 5 March 2024,
            // "d.M.yy" gives "5.3.24".
            if (pattern.substr(at, token.token.size()) == token.token) {
                text += token.text;
                at += token.token.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            text += pattern[at++];
        }
    }
    return text;
}

std::string ConsoleDate(TDateTime value) {
    return FormatDatePattern(ConsoleText("fmtDate"), value);
}

std::string ConsoleDateTime(TDateTime value) {
    return FormatDatePattern(ConsoleText("fmtDate") + " " + ConsoleText("fmtTime"), value);
}

}  // namespace cv
