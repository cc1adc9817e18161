#pragma once
// The console's own texts behind ConsoleText: console/models/common/
// console_texts.tsv, one row per key and one column per language, made into
// C++ at build time. The texts the server shows too are the catalogue's shared
// ones. English holds every key; each other language holds every English key
// except the fixed ones, whose text is the same in every language and comes
// from English.

#include <span>
#include <string_view>

#include "common/text/text_catalogue.h"

namespace cv {

using ConsoleTextEntry = TextEntry;

std::span<const ConsoleTextEntry> ConsoleTextTable(TextLanguage language) noexcept;

// Keys no other language may carry: the program's name and the role name the
// window shows the same in every language.
std::span<const std::string_view> FixedConsoleTextKeys() noexcept;

// The console's key space of the catalogue: each language's tables.
ProgramTexts ConsoleProgramTexts() noexcept;

}  // namespace cv
