/*
 * Looks up and edits the header lists of a REST request and its response by linear search,
 * matching names without regard to letter case.
 */
#include "server/rest/http_message.h"

#include <algorithm>

#include "platform/text.h"

namespace cv {

namespace {

bool SameName(std::string_view a, std::string_view b) noexcept {
    return SameText(a, b);
}

}  // namespace

std::string_view RestRequest::Header(std::string_view name) const noexcept {
    for (const RestHeader& header : headers) {
        if (SameName(header.name, name)) {
            return header.value;
        }
    }
    return {};
}

// Tells a header sent with an empty value from a missing one, which Header() answers alike.
bool RestRequest::HasHeader(std::string_view name) const noexcept {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const RestHeader& header) { return SameName(header.name, name); });
}

// Old entries are erased before the copies are made, so neither argument may be a view into this
// response's own headers.
void RestResponse::SetHeader(std::string_view name, std::string_view value) {
    RemoveHeader(name);
    headers.push_back({std::string(name), std::string(value)});
}

void RestResponse::RemoveHeader(std::string_view name) noexcept {
    std::erase_if(headers, [&](const RestHeader& header) { return SameName(header.name, name); });
}

std::string_view RestResponse::Header(std::string_view name) const noexcept {
    for (const RestHeader& header : headers) {
        if (SameName(header.name, name)) {
            return header.value;
        }
    }
    return {};
}

}  // namespace cv
