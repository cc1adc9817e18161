// Feeds arbitrary bytes to the SCIM readers: the first line as a list query
// and as a filter, the rest as a creation or PATCH body of a user and of a
// group, bounded as the endpoint parses them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/passfile/outside_json.h"
#include "server/rest/rest_paths.h"
#include "server/rest/scim_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line = input.find('\n');
    const std::string_view query = input.substr(0, line);
    try {
        for (const auto& [name, value] : cv::ParseQuery(query)) {
            volatile std::size_t sink = cv::ParseScimFilter(value).value.size() + name.size();
            (void)sink;
        }
    } catch (const std::exception&) {
        // A refused query or filter.
    }
    try {
        volatile std::size_t sink = cv::ParseScimFilter(query).attribute.size();
        (void)sink;
    } catch (const std::exception&) {
    }
    if (line == std::string_view::npos) {
        return 0;
    }
    const nlohmann::json body =
        cv::ParseOutsideJson(input.substr(line + 1), cv::JsonFailure::Discard);
    if (body.is_discarded()) {
        return 0;
    }
    const auto guarded = [&](auto read) {
        try {
            read(body);
        } catch (const std::exception&) {
            // Refused as the endpoint refuses it.
        }
    };
    guarded([](const nlohmann::json& b) { (void)cv::ParseScimUser(b); });
    guarded([](const nlohmann::json& b) { (void)cv::ParseScimGroup(b); });
    guarded([](const nlohmann::json& b) { (void)cv::ParseScimUserPatch(b); });
    guarded([](const nlohmann::json& b) { (void)cv::ParseScimGroupPatch(b); });
    return 0;
}
