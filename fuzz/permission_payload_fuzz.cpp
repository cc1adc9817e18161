// Feeds arbitrary text to the server's reading of a permission as the add
// and modify requests carry it. What must hold: a text that is no JSON
// object is refused with the system's exception, and a permission read,
// written again and read into a fresh one is the same permission.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "common/passfile/access_rights.h"
#include "common/wire/permission_payload.h"
#include "platform/exceptions.h"

namespace {

auto Fields(const cv::TCRVAccessRights& p) {
    return std::tie(p.ID, p.UserID, p.Attr, p.AttrDeny, p.ItemAllowRights, p.ItemDenyRights,
                    p.Issuer, p.ValidFrom, p.ExpiryDate, p.SealStatus, p.Approvers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cv::TCRVAccessRights first;
    try {
        cv::DecodePermission({reinterpret_cast<const char*>(data), size}, first);
    } catch (const cv::Exception&) {
        return 0;
    }
    // A fresh permission has an identity and an issuer of its own: the
    // written form must carry every member over them.
    cv::TCRVAccessRights second;
    cv::DecodePermission(cv::EncodePermission(first), second);
    if (Fields(first) != Fields(second)) {
        __builtin_trap();
    }
    return 0;
}
