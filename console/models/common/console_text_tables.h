#pragma once
// The console's own tables behind ConsoleText, one per language; the texts
// the server shows too are the catalogue's shared ones. English holds every
// key; each other language holds every English key except the fixed ones,
// whose text is the same in every language and comes from English.

#include <span>
#include <string_view>

#include "common/text/text_catalogue.h"

namespace cv {

using ConsoleTextEntry = TextEntry;

std::span<const ConsoleTextEntry> EnglishConsoleTexts() noexcept;
std::span<const ConsoleTextEntry> GermanConsoleTexts() noexcept;
std::span<const ConsoleTextEntry> FrenchConsoleTexts() noexcept;
std::span<const ConsoleTextEntry> SpanishConsoleTexts() noexcept;
std::span<const ConsoleTextEntry> DutchConsoleTexts() noexcept;

// Keys no other language may carry: the program's name and the role name the
// window shows the same in every language.
std::span<const std::string_view> FixedConsoleTextKeys() noexcept;

// The console's key space of the catalogue.
ProgramTexts ConsoleProgramTexts() noexcept;

}  // namespace cv
