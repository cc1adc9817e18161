#pragma once
// The built-in tables behind TextStore, one per language. English holds every
// key; each other language holds every English key except the fixed ones,
// whose text is the same in every language and comes from English.

#include <span>
#include <string_view>

namespace cv {

struct ServerTextEntry {
    std::string_view key;
    std::string_view text;
};

std::span<const ServerTextEntry> EnglishServerTexts() noexcept;
std::span<const ServerTextEntry> GermanServerTexts() noexcept;
std::span<const ServerTextEntry> FrenchServerTexts() noexcept;
std::span<const ServerTextEntry> SpanishServerTexts() noexcept;
std::span<const ServerTextEntry> DutchServerTexts() noexcept;

// Keys no other language may carry: the name pattern of the private
// databases is a file name, which must not change with the language.
std::span<const std::string_view> FixedServerTextKeys() noexcept;

}  // namespace cv
