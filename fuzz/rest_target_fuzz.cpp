// Feeds arbitrary bytes to the readers of a REST request's target (path and
// query, then the route table) and to the shared-link page's reading of an
// entry's address. What must hold: a decoded path starts with "/" and holds
// no control character and no separator that was sent encoded; a query pair
// holds no control character; a servable file name has no separator; a
// link's address is either nothing or an http or https address without
// blanks before its scheme.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/exceptions.h"
#include "server/rest/rest_errors.h"
#include "server/rest/rest_paths.h"
#include "server/rest/rest_routes.h"
#include "server/rest/shared_link_pages.h"
#include "server/store/shared_links.h"

namespace {

bool HasControl(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            return true;
        }
    }
    return false;
}

// The number of separators the raw path holds literally; decoding may not
// add any (an encoded one is refused).
std::size_t Separators(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += c == '/' || c == '\\' ? 1 : 0;
    }
    return count;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

void CheckTarget(std::string_view target) {
    cv::RequestPath path;
    try {
        path = cv::DecodeRequestTarget(target);
    } catch (const cv::ECVBadRequest&) {
        return;
    }
    std::string_view rawPath = target.substr(0, target.find('?'));
    rawPath = rawPath.substr(0, rawPath.find('#'));
    if (path.path.empty() || path.path.front() != '/' || HasControl(path.path) ||
        Separators(path.path) != Separators(rawPath) || path.path.size() > rawPath.size() ||
        path.query.find('#') != std::string::npos) {
        __builtin_trap();
    }
    try {
        for (const auto& [name, value] : cv::ParseQuery(path.query)) {
            if (HasControl(name) || HasControl(value)) {
                __builtin_trap();
            }
        }
    } catch (const cv::ECVBadRequest&) {
    }
    for (const std::string_view method : {"GET", "POST", "DELETE"}) {
        const cv::RestRoute& route = cv::FindRestRoute(method, path.path, path.query);
        if (!route.method.empty() && route.method != method) {
            __builtin_trap();
        }
    }
    const std::string_view last = cv::LastPathPart(path.path);
    if (cv::IsServableFileName(last) &&
        (last.find_first_of("/\\") != std::string_view::npos || last.front() == '.')) {
        __builtin_trap();
    }
    if (cv::IsSharedLinkIdShaped(last) && Separators(last) != 0) {
        __builtin_trap();
    }
}

void CheckLinkAddress(std::string_view address) {
    const std::string href = cv::SharedLinkHref(address);
    if (href.empty()) {
        return;
    }
    if (!StartsWithNoCase(href, "http://") && !StartsWithNoCase(href, "https://")) {
        __builtin_trap();
    }
    if (static_cast<unsigned char>(href.front()) <= ' ' ||
        static_cast<unsigned char>(href.back()) <= ' ') {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckTarget(text);
    CheckLinkAddress(text);
    return 0;
}
