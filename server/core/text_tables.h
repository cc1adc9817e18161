#pragma once
// The server's own tables behind TextStore, one per language; the texts the
// console shows too are the catalogue's shared ones. English holds every key;
// each other language holds every English key except the fixed ones, whose
// text is the same in every language and comes from English.

#include <span>
#include <string_view>

#include "common/text/text_catalogue.h"

namespace cv {

using ServerTextEntry = TextEntry;

std::span<const ServerTextEntry> EnglishServerTexts() noexcept;
std::span<const ServerTextEntry> GermanServerTexts() noexcept;
std::span<const ServerTextEntry> FrenchServerTexts() noexcept;
std::span<const ServerTextEntry> SpanishServerTexts() noexcept;
std::span<const ServerTextEntry> DutchServerTexts() noexcept;

// Keys no other language may carry: the name pattern of the private
// databases is a file name, which must not change with the language.
std::span<const std::string_view> FixedServerTextKeys() noexcept;

// The server's key space of the catalogue.
ProgramTexts ServerProgramTexts() noexcept;

}  // namespace cv
