#pragma once
// JSON that comes from outside (a request body, a peer's reply, a token's
// claims) is bounded in size and nesting before it is parsed: the values a
// parse returns are copied, compared and written out recursively, so a deep
// document would overflow the stack long after the parse itself succeeded.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace cv {

// Arrays and objects inside each other; no document we read comes near.
inline constexpr std::size_t kOutsideJsonDepthLimit = 64;
inline constexpr std::size_t kOutsideJsonSizeLimit = 64 * 1024 * 1024;

enum class JsonFailure {
    Raise,    // nlohmann::json::parse_error, as the parser raises it
    Discard,  // a discarded value (is_discarded())
};

// Whether the text stays within the size limit and nests at most
// kOutsideJsonDepthLimit deep; says nothing of whether it is valid JSON.
bool WithinJsonBounds(std::string_view text,
                      std::size_t sizeLimit = kOutsideJsonSizeLimit) noexcept;

// Raises nlohmann::json::parse_error when the text is outside the bounds.
void RequireJsonBounds(std::string_view text, std::size_t sizeLimit = kOutsideJsonSizeLimit);

// nlohmann's parse of outside text, with the bounds checked first: a text
// outside them fails as a malformed one does.
template <class Json = nlohmann::json>
Json ParseOutsideJson(std::string_view text, JsonFailure failure = JsonFailure::Raise,
                      std::size_t sizeLimit = kOutsideJsonSizeLimit) {
    if (failure == JsonFailure::Discard) {
        if (!WithinJsonBounds(text, sizeLimit)) {
            return Json(Json::value_t::discarded);
        }
        return Json::parse(text, nullptr, false);
    }
    RequireJsonBounds(text, sizeLimit);
    return Json::parse(text);
}

template <class Json = nlohmann::json>
Json ParseOutsideJson(std::span<const std::uint8_t> bytes, JsonFailure failure = JsonFailure::Raise,
                      std::size_t sizeLimit = kOutsideJsonSizeLimit) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return ParseOutsideJson<Json>(text, failure, sizeLimit);
}

}  // namespace cv
