#pragma once
// File-name style wildcard masks: "*" any run of characters, "?" one
// character, "[abc]" or "[a-z]" one character of the set, "[!...]" one
// character outside it. Letters match without regard to case.

#include <string_view>

namespace cv {

// Whether the whole text matches the mask. A mask with an unclosed "[" is
// invalid and matches nothing. Runs in time proportional to the product of
// the two lengths at worst, whatever the mask, so outside masks are safe.
bool MatchesMask(std::string_view text, std::string_view mask);

}  // namespace cv
