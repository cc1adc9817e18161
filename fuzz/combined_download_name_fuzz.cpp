// Feeds arbitrary bytes to the reader of the name a combined sign-in and
// download opens: the member "database" of the client's description, or
// the text itself when it is no description. What must hold: nothing
// raises; a name other than the text itself comes only from a JSON object.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/handlers/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string name;
    try {
        name = cv::CombinedDownloadName(text);
    } catch (...) {
        __builtin_trap();
    }
    if (name != text) {
        const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
        if (!parsed.is_object()) {
            __builtin_trap();
        }
        const auto member = parsed.find("database");
        if (member == parsed.end() ? !name.empty()
                                   : (member->is_string() ? *member != name : !name.empty())) {
            __builtin_trap();
        }
    }
    return 0;
}
