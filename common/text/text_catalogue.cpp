/*
 * Builds one key-to-text index per language and answers lookups from it with a chain of fallbacks.
 * The constructor loads the program's tables and then the shared ones; after that the lookups only
 * read. FindIn searches one language, Find adds English as second choice, Text falls back to the
 * key itself, and ErrorText turns a numeric code into a key and goes the same way. Language
 * numbers start at 1 and array positions at 0, with IndexOf converting between them.
 */
#include "common/text/text_catalogue.h"

namespace cv {

namespace {

// Number 1 gives position 0. Number 0 gives -1, which the cast wraps to the largest size_t, so
// callers need just an upper bound test to reject it.
std::size_t IndexOf(TextLanguage language) noexcept {
    return static_cast<std::size_t>(static_cast<int>(language) - 1);
}

}  // namespace

std::optional<TextLanguage> TextLanguageOf(int number) noexcept {
    if (number < 1 || number > kTextLanguageCount) {
        return std::nullopt;
    }
    return static_cast<TextLanguage>(number);
}

std::string_view TextLanguageName(TextLanguage language) noexcept {
    constexpr std::string_view kNames[] = {"English", "German", "French", "Spanish", "Dutch"};
    const std::size_t index = IndexOf(language);
    return index < std::size(kNames) ? kNames[index] : std::string_view("unknown");
}

TextCatalogue::TextCatalogue(const ProgramTexts& program) {
    for (int number = 1; number <= kTextLanguageCount; ++number) {
        const auto language = static_cast<TextLanguage>(number);
        Index& index = languages_[IndexOf(language)];
        // A program's own text comes first; the checks keep its keys apart
        // from the shared ones, so this order only matters for a faulty table.
        for (const std::span<const TextEntry> table : program.tables[IndexOf(language)]) {
            for (const TextEntry& entry : table) {
                index.emplace(entry.key, entry.text);
            }
        }
        for (const TextEntry& entry : SharedTexts(language)) {
            index.emplace(entry.key, entry.text);
        }
    }
}

std::optional<std::string_view> TextCatalogue::FindIn(TextLanguage language,
                                                      std::string_view key) const noexcept {
    const std::size_t at = IndexOf(language);
    if (at >= languages_.size()) {
        return std::nullopt;
    }
    const auto found = languages_[at].find(key);
    // An empty text counts as missing, so that Find goes on to English instead of showing a blank.
    if (found == languages_[at].end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::string_view> TextCatalogue::Find(TextLanguage language,
                                                    std::string_view key) const noexcept {
    if (const auto text = FindIn(language, key)) {
        return text;
    }
    // For English itself this repeats the search that has just missed, and returns nothing again.
    return FindIn(TextLanguage::English, key);
}

std::string TextCatalogue::Text(TextLanguage language, std::string_view key) const {
    return std::string(Find(language, key).value_or(key));
}

std::string TextCatalogue::ErrorText(TextLanguage language, std::uint32_t code) const {
    // The key is a temporary that is gone once the condition has been evaluated; the view found
    // refers to the stored text, not to the key.
    if (const auto text = Find(language, "SysError" + std::to_string(code))) {
        return std::string(*text);
    }
    std::string text = Text(language, "SysErrorOther");
    // With no %u in the text, for instance when Text returned the bare key, the text is passed on
    // unchanged.
    if (const auto at = text.find("%u"); at != std::string::npos) {
        text.replace(at, 2, std::to_string(code));
    }
    return text;
}

}  // namespace cv
