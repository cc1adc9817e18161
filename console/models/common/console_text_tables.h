#pragma once
// The built-in tables behind ConsoleText, one per language. English holds
// every key; each other language holds every English key except the fixed
// ones, whose text is the same in every language and comes from English.

#include <span>
#include <string_view>

namespace cv {

struct ConsoleTextEntry {
    std::string_view key;
    std::string_view text;
};

std::span<const ConsoleTextEntry> EnglishConsoleTexts() noexcept;
std::span<const ConsoleTextEntry> GermanConsoleTexts() noexcept;
std::span<const ConsoleTextEntry> FrenchConsoleTexts() noexcept;
std::span<const ConsoleTextEntry> SpanishConsoleTexts() noexcept;
std::span<const ConsoleTextEntry> DutchConsoleTexts() noexcept;

// Keys no other language may carry: the program's name and the role name the
// window shows the same in every language.
std::span<const std::string_view> FixedConsoleTextKeys() noexcept;

}  // namespace cv
