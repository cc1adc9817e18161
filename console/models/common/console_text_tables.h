#pragma once
// The console's own tables behind ConsoleText, two per language by area, the
// same areas in every language: the window, its views and their dialogs
// (ViewTexts), and the server options, imports, identities, the audit log,
// sign-in and Qt's own dialogs (OptionTexts). The texts the server shows too
// are the catalogue's shared ones. English holds every key; each other
// language holds every English key except the fixed ones, whose text is the
// same in every language and comes from English.

#include <span>
#include <string_view>

#include "common/text/text_catalogue.h"

namespace cv {

using ConsoleTextEntry = TextEntry;

std::span<const ConsoleTextEntry> EnglishViewTexts() noexcept;
std::span<const ConsoleTextEntry> GermanViewTexts() noexcept;
std::span<const ConsoleTextEntry> FrenchViewTexts() noexcept;
std::span<const ConsoleTextEntry> SpanishViewTexts() noexcept;
std::span<const ConsoleTextEntry> DutchViewTexts() noexcept;

std::span<const ConsoleTextEntry> EnglishOptionTexts() noexcept;
std::span<const ConsoleTextEntry> GermanOptionTexts() noexcept;
std::span<const ConsoleTextEntry> FrenchOptionTexts() noexcept;
std::span<const ConsoleTextEntry> SpanishOptionTexts() noexcept;
std::span<const ConsoleTextEntry> DutchOptionTexts() noexcept;

// Keys no other language may carry: the program's name and the role name the
// window shows the same in every language.
std::span<const std::string_view> FixedConsoleTextKeys() noexcept;

// The console's key space of the catalogue: each language's tables.
ProgramTexts ConsoleProgramTexts() noexcept;

}  // namespace cv
