#pragma once
// What keeps a catalogue whole, checked by the tests of both programs: every
// English key in every other language exactly once, no unknown key, no empty
// text, the fixed keys in English only, and the placeholders of each text
// ("%s", "%d", "%0:s", Qt's "%1", the batch counters "%done"/"%total", "%%")
// the same and in the same order as in English, since a translation that
// drops or swaps one formats the wrong value or none.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text/text_catalogue.h"

namespace cv {

std::vector<std::string> TextPlaceholders(std::string_view text);

using TextPairs = std::vector<std::pair<std::string_view, std::string_view>>;

// One line per fault of a translated table against its English one; empty
// when the translation matches.
std::vector<std::string> TranslationFaults(const TextPairs& english,
                                           std::span<const std::string_view> fixed,
                                           const TextPairs& translated);

// Every fault of a program's key space together with the shared texts, one
// line each, led by the language; also a key that is both the program's own
// and shared. Empty when whole.
std::vector<std::string> CatalogueFaults(const ProgramTexts& program);

}  // namespace cv
