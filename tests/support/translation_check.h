#pragma once
// Checks a translated text table against its English one: every key once,
// none missing or unknown, and the placeholders of each text ("%s", "%d",
// "%0:s", Qt's "%1", the batch counters "%done"/"%total", "%%") the same and
// in the same order as in English.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::test {

std::vector<std::string> TextPlaceholders(std::string_view text);

using TextTable = std::vector<std::pair<std::string_view, std::string_view>>;

template <class Entry>
TextTable AsTextTable(std::span<const Entry> entries) {
    TextTable table;
    for (const Entry& entry : entries) {
        table.emplace_back(entry.key, entry.text);
    }
    return table;
}

// One line per fault; empty when the translation matches. Fixed keys must be
// in English and in no translation.
std::vector<std::string> TranslationFaults(const TextTable& english,
                                           std::span<const std::string_view> fixed,
                                           const TextTable& translated);

}  // namespace cv::test
