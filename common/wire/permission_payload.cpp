#include "common/wire/permission_payload.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "common/passfile/outside_json.h"
#include "platform/syserror.h"

namespace cv {
namespace {

constexpr std::uint32_t kPermissionBadData = 13;

}  // namespace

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
        RaiseOSError(kPermissionBadData);
    }
    if (!object.is_object()) {
        RaiseOSError(kPermissionBadData);
    }
    permission.LoadFromJSON(object);
}

}  // namespace cv
