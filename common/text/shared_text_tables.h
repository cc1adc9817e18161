#pragma once
// The tables of the texts both programs show, one file per language. English
// holds every key; each other language holds every English key.

#include <span>

#include "common/text/text_catalogue.h"

namespace cv {

std::span<const TextEntry> SharedEnglishTexts() noexcept;
std::span<const TextEntry> SharedGermanTexts() noexcept;
std::span<const TextEntry> SharedFrenchTexts() noexcept;
std::span<const TextEntry> SharedSpanishTexts() noexcept;
std::span<const TextEntry> SharedDutchTexts() noexcept;

}  // namespace cv
