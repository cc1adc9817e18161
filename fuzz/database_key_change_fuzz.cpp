// Feeds arbitrary text to the server's reading of a database key change, as
// a console sends it. What must hold: a text that is no such change is
// refused with the JSON library's or the system's exception, and a change
// read, written again and read back is the same change.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/wire/database_key_change.h"
#include "platform/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cv::DatabaseKeyChange first;
    try {
        first = cv::DecodeDatabaseKeyChange({reinterpret_cast<const char*>(data), size});
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const cv::Exception&) {
        return 0;
    }
    const cv::SecureString text = cv::EncodeDatabaseKeyChange(first);
    const cv::DatabaseKeyChange second = cv::DecodeDatabaseKeyChange({text.data(), text.size()});
    if (first.oldPassword != second.oldPassword || first.newPassword != second.newPassword ||
        first.keyType != second.keyType) {
        __builtin_trap();
    }
    return 0;
}
