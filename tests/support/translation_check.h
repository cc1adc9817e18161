#pragma once
// The catalogue's key and placeholder checks under the names the tests of
// single tables use.

#include <span>

#include "common/text/text_checks.h"

namespace cv::test {

using cv::TextPlaceholders;
using cv::TranslationFaults;
using TextTable = TextPairs;

template <class Entry>
TextTable AsTextTable(std::span<const Entry> entries) {
    TextTable table;
    for (const Entry& entry : entries) {
        table.emplace_back(entry.key, entry.text);
    }
    return table;
}

// A language's tables one after the other, as one table.
inline TextTable AsTextTable(TextTables tables) {
    TextTable table;
    for (const std::span<const TextEntry> part : tables) {
        const TextTable entries = AsTextTable(part);
        table.insert(table.end(), entries.begin(), entries.end());
    }
    return table;
}

}  // namespace cv::test
