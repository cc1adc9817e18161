/*
 * Turns a permission into JSON text and back; text that fails to parse or is not an object is
 * refused before the permission is touched.
 */
#include "common/wire/permission_payload.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "common/passfile/outside_json.h"
#include "platform/error_codes.h"
#include "platform/syserror.h"

namespace cv {
std::string EncodePermission(const TCRVAccessRights& permission) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    permission.SaveToJSON(object);
    return object.dump();
}

void DecodePermission(std::string_view json, TCRVAccessRights& permission) {
    nlohmann::ordered_json object;
    try {
        object = ParseOutsideJson<nlohmann::ordered_json>(json);
    } catch (const nlohmann::json::exception&) {
        RaiseOSError(kErrInvalidData);
    }
    // Valid JSON such as [] or 5 parses without an exception, so the type needs its own test.
    if (!object.is_object()) {
        RaiseOSError(kErrInvalidData);
    }
    permission.LoadFromJSON(object);
}

}  // namespace cv
