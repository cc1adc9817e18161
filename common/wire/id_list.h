#pragma once
// A list of object ids as requests carry it in a text block: one id a line,
// each followed by CR LF. The reader also takes lone CR or LF line ends and
// trims each line, since older consoles wrote them so.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

std::string JoinIdList(std::span<const std::string> ids);

// Blank lines inside the list are kept (as empty ids), so that a caller can
// count them; an empty or blank text gives no ids.
std::vector<std::string> SplitIdList(std::string_view text);

// A group's members as its add and modify requests carry them: none leaves
// the memberships as they are, a list (possibly empty) replaces them.
using MemberList = std::optional<std::vector<std::string>>;

// An empty block means "unchanged" to the server, so an empty list goes as a
// single TAB, which reads back as no ids.
std::string EncodeMemberList(const MemberList& members);

// Only an empty block leaves the memberships as they are; blank lines are
// no members.
MemberList DecodeMemberList(std::string_view block);

}  // namespace cv
