#include "server/rest/http_message.h"

#include <algorithm>

#include "platform/text.h"

namespace cv {

namespace {

bool SameName(std::string_view a, std::string_view b) noexcept {
    return SameText(a, b);
}

}  // namespace

std::string_view HttpRequest::Header(std::string_view name) const noexcept {
    for (const HttpHeader& header : headers) {
        if (SameName(header.name, name)) {
            return header.value;
        }
    }
    return {};
}

bool HttpRequest::HasHeader(std::string_view name) const noexcept {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const HttpHeader& header) { return SameName(header.name, name); });
}

void HttpResponse::SetHeader(std::string_view name, std::string_view value) {
    RemoveHeader(name);
    headers.push_back({std::string(name), std::string(value)});
}

void HttpResponse::RemoveHeader(std::string_view name) noexcept {
    std::erase_if(headers, [&](const HttpHeader& header) { return SameName(header.name, name); });
}

std::string_view HttpResponse::Header(std::string_view name) const noexcept {
    for (const HttpHeader& header : headers) {
        if (SameName(header.name, name)) {
            return header.value;
        }
    }
    return {};
}

}  // namespace cv
