/*
 * Builds the directory's exceptions: the key is looked up among the shared English texts, its
 * placeholders are filled, and the result becomes the exception's message.
 */
#include "common/directory/directory.h"

#include <algorithm>

#include "common/text/text_catalogue.h"

namespace cv {
namespace {

std::string EnglishTextOf(std::string_view key) {
    const auto texts = SharedTexts(TextLanguage::English);
    const auto found = std::find_if(texts.begin(), texts.end(),
                                    [key](const TextEntry& entry) { return entry.key == key; });
    // A key without a text stands for itself.
    return found != texts.end() ? std::string(found->text) : std::string(key);
}

}  // namespace

// The base class is built first, so values is still whole when the text is filled; it is moved
// only after that.
EDirectory::EDirectory(std::string_view key, std::vector<std::string> values)
    : Exception(FillPlaceholders(EnglishTextOf(key), values)),
      key_(key),
      values_(std::move(values)) {}

std::string FillPlaceholders(std::string text, std::span<const std::string> values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string mark = "%" + std::to_string(i + 1);
        if (const auto at = text.find(mark); at != std::string::npos) {
            text.replace(at, mark.size(), values[i]);
        }
    }
    return text;
}

}  // namespace cv
