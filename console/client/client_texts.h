#pragma once
// The texts of the client's failures, which reach a person in the console's
// message boxes. They are the catalogue's shared texts, since the console's
// own key space lies in a layer above; the console's text layer hands its
// language on whenever it changes, and they read English until it does.

#include <string>
#include <string_view>

#include "common/text/text_catalogue.h"

namespace cv {

// Any thread may raise a failure, so the language is read atomically.
void SetClientTextLanguage(TextLanguage language) noexcept;

// The text of a key in that language, else in English, else the key itself.
std::string ClientText(std::string_view key);
// The text of a key with its "%s" replaced by the value.
std::string ClientTextWith(std::string_view key, std::string_view value);

}  // namespace cv
