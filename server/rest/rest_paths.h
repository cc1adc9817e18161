#pragma once
// The path of a REST request, decoded exactly once. Everything after this
// sees only the decoded text, so a test for ".." cannot be passed by writing
// it as "%2e%2e", and a separator cannot be smuggled in as "%2f".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv {

struct RequestPath {
    std::string path;   // percent-decoded, starting with "/"
    std::string query;  // as sent, without the "?"
};

// Splits the request target into its path and query and decodes the path.
// Raises ECVBadRequest (the text of error 161) for a target that is not an
// absolute path, a malformed or encoded separator ("%2f", "%5c"), and a
// decoded NUL or other control character.
RequestPath DecodeRequestTarget(std::string_view target);

// The query's name=value pairs in order, both parts decoded ("+" is a blank).
// Raises ECVBadRequest like DecodeRequestTarget for malformed escapes.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

// The text after the last "/" or "\" of the path; empty when there is none.
std::string_view LastPathPart(std::string_view path) noexcept;

// A file name a REST folder may serve: not empty, no separators, no control
// characters, and not hidden (no leading "."; that also keeps "." and "..",
// and the temporary files of safe writes, out).
bool IsServableFileName(std::string_view name) noexcept;

// A SCIM path split after its first "scim" part, skipping a "v2" after it
// (clients are often given the base address with the version): the resource,
// its id, and whether more parts follow. Empty parts do not count.
struct ScimPath {
    std::string_view resource;  // empty: the path names none
    std::string_view id;
    bool more = false;
};
ScimPath SplitScimPath(std::string_view path) noexcept;

}  // namespace cv
