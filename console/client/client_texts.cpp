/*
 * Looks up texts in a catalogue built on first use, in the language held by one atomic that the
 * setter may change at any time.
 */
#include "console/client/client_texts.h"

#include <atomic>

namespace cv {

namespace {

std::atomic<TextLanguage> g_clientLanguage{TextLanguage::English};

const TextCatalogue& ClientCatalogue() {
    // No program's own tables: the client only shows shared texts.
    static const TextCatalogue catalogue(ProgramTexts{});
    return catalogue;
}

}  // namespace

void SetClientTextLanguage(TextLanguage language) noexcept {
    g_clientLanguage = language;
}

std::string ClientText(std::string_view key) {
    return ClientCatalogue().Text(g_clientLanguage.load(), key);
}

std::string ClientTextWith(std::string_view key, std::string_view value) {
    std::string text = ClientText(key);
    // Only the first "%s" is replaced; a text without one returns unchanged.
    if (const auto at = text.find("%s"); at != std::string::npos) {
        text.replace(at, 2, value);
    }
    return text;
}

}  // namespace cv
