#include "common/wire/client_description.h"

#include <nlohmann/json.hpp>

#include <exception>

#include "common/passfile/outside_json.h"

namespace cv {
namespace {

constexpr const char* kClientVersionKey = "version";
constexpr const char* kClientPlatformKey = "platform";
constexpr const char* kClientDescriptionKey = "description";

std::optional<std::string> ClientMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    return found->is_string() ? found->get<std::string>() : found->dump();
}

}  // namespace

std::string EncodeClientDescription(const ClientDescription& client) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    const auto member = [&](const char* key, const std::optional<std::string>& value) {
        if (value) {
            object[key] = *value;
        }
    };
    member(kClientVersionKey, client.version);
    member(kClientPlatformKey, client.platform);
    member(kClientDescriptionKey, client.description);
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ClientDescription DecodeClientDescription(std::string_view json) noexcept {
    try {
        const auto object = ParseOutsideJson(json);
        if (!object.is_object()) {
            return {};
        }
        return ClientDescription{.version = ClientMember(object, kClientVersionKey),
                                 .platform = ClientMember(object, kClientPlatformKey),
                                 .description = ClientMember(object, kClientDescriptionKey)};
    } catch (const std::exception&) {
        return {};
    }
}

std::string ClientDescriptionText(const ClientDescription& client) {
    std::string text;
    bool first = true;
    for (const auto* member : {&client.version, &client.platform, &client.description}) {
        if (*member) {
            if (!first) {
                text += '/';
            }
            text += **member;
            first = false;
        }
    }
    return text;
}

}  // namespace cv
