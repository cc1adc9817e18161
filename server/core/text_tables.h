#pragma once
// The server's own texts behind TextStore: server/core/server_texts.tsv, one
// row per key and one column per language, made into C++ at build time; the
// texts the console shows too are the catalogue's shared ones. English holds
// every key; each other language holds every English key except the fixed
// ones, whose text is the same in every language and comes from English.

#include <span>
#include <string_view>

#include "common/text/text_catalogue.h"

namespace cv {

using ServerTextEntry = TextEntry;

std::span<const ServerTextEntry> ServerTextTable(TextLanguage language) noexcept;

// Keys no other language may carry: the name pattern of the private
// databases is a file name, which must not change with the language.
std::span<const std::string_view> FixedServerTextKeys() noexcept;

// The server's key space of the catalogue.
ProgramTexts ServerProgramTexts() noexcept;

}  // namespace cv
