/*
 * Takes a raw request target apart and picks pieces out of the decoded text. DecodeRequestTarget
 * cuts off the query and the fragment before it decodes, so an encoded "?" or "#" stays part of
 * the path. The query is kept as sent until ParseQuery splits it and decodes each piece. Both
 * raise the same bad-path error, while the remaining functions raise nothing. The views that
 * LastPathPart and SplitScimPath return point into the caller's text, which must outlive them.
 */
#include "server/rest/rest_paths.h"

#include "platform/error_codes.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/rest/rest_errors.h"

namespace cv {

namespace {

[[noreturn]] void RaiseBadPath() {
    throw ECVBadRequest(SysErrorMessage(kErrBadPathName));
}

bool IsControl(unsigned char c) noexcept {
    return c < 0x20 || c == 0x7f;
}

// Decodes every escape once. Separators must stay literal in a path, so an
// encoded one is refused there.
std::string PercentDecode(std::string_view text, bool inPath, bool plusIsBlank) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // An escape needs two characters after the "%": "%4" is refused here, "%41" just fits.
            if (i + 2 >= text.size()) {
                RaiseBadPath();
            }
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            if (high < 0 || low < 0) {
                RaiseBadPath();
            }
            // "%41" gives 4 * 16 + 1 = 65, the letter "A".
            c = static_cast<char>(high * 16 + low);
            if (inPath && (c == '/' || c == '\\')) {
                RaiseBadPath();
            }
            // The loop's own step passes the last digit. The decoded character is not looked at
            // again, so "%2541" ends as the text "%41".
            i += 2;
        } else if (plusIsBlank && c == '+') {
            c = ' ';
        }
        // Tested after decoding, so "%00" and a raw control character are refused alike. Bytes
        // from 0x80 up pass, which lets UTF-8 text through.
        if (IsControl(static_cast<unsigned char>(c))) {
            RaiseBadPath();
        }
        decoded.push_back(c);
    }
    return decoded;
}

}  // namespace

RequestPath DecodeRequestTarget(std::string_view target) {
    if (target.empty() || target.front() != '/') {
        RaiseBadPath();
    }
    RequestPath result;
    std::string_view path = target;
    if (const auto mark = target.find('?'); mark != std::string_view::npos) {
        path = target.substr(0, mark);
        result.query = std::string(target.substr(mark + 1));
    }
    if (const auto fragment = result.query.find('#'); fragment != std::string::npos) {
        result.query.resize(fragment);
    }
    if (const auto fragment = path.find('#'); fragment != std::string_view::npos) {
        path = path.substr(0, fragment);
    }
    result.path = PercentDecode(path, true, false);
    return result;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view part = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
        if (part.empty()) {
            continue;
        }
        // The split comes before decoding, so an encoded "=" stays inside its name or value. Only
        // the first "=" counts: "a=b=c" is "a" with "b=c", and a lone "a" gets an empty value.
        const auto equals = part.find('=');
        pairs.emplace_back(PercentDecode(part.substr(0, equals), false, true),
                           equals == std::string_view::npos
                               ? std::string{}
                               : PercentDecode(part.substr(equals + 1), false, true));
    }
    return pairs;
}

std::string_view LastPathPart(std::string_view path) noexcept {
    const auto last = path.find_last_of("/\\");
    return last == std::string_view::npos ? std::string_view{} : path.substr(last + 1);
}

bool IsServableFileName(std::string_view name) noexcept {
    if (name.empty() || name.front() == '.' || name.size() > 255) {
        return false;
    }
    for (const char c : name) {
        if (c == '/' || c == '\\' || IsControl(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// For "/scim/v2/Users/7" the resource is "Users", the id "7" and more is false. Without a "scim"
// part the search uses up the path, and every field stays empty.
ScimPath SplitScimPath(std::string_view path) noexcept {
    const auto nextPart = [&path]() -> std::string_view {
        while (!path.empty()) {
            const std::size_t slash = path.find('/');
            const std::string_view part = path.substr(0, slash);
            path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
            if (!part.empty()) {
                return part;
            }
        }
        return {};
    };
    std::string_view part = nextPart();
    while (!part.empty() && !SameText(part, "scim")) {
        part = nextPart();
    }
    part = nextPart();
    if (SameText(part, "v2")) {
        part = nextPart();
    }
    ScimPath split;
    split.resource = part;
    split.id = nextPart();
    split.more = !nextPart().empty();
    return split;
}

}  // namespace cv
