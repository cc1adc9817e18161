#pragma once
// A list of object ids as requests carry it in a text block: one id a line,
// each followed by CR LF. The reader also takes lone CR or LF line ends and
// trims each line, since older consoles wrote them so.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

std::string JoinIdList(std::span<const std::string> ids);

// Blank lines inside the list are kept (as empty ids), so that a caller can
// count them; an empty or blank text gives no ids.
std::vector<std::string> SplitIdList(std::string_view text);

}  // namespace cv
