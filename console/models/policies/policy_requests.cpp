/*
 * Passes the client policy container through a memory stream in both directions; the byte format
 * is left to the container's own LoadFromStream and SaveToStream.
 */
#include "console/models/policies/policy_requests.h"

#include "common/model/policy_container.h"
#include "platform/stream.h"

namespace cv {

void LoadLocalPolicy(TPolicyContainer& container, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    MemoryStream stream(bytes);
    container.LoadFromStream(stream);
}

SecureBytes LocalPolicyBytes(TPolicyContainer& container) {
    MemoryStream stream;
    container.SaveToStream(stream);
    const auto bytes = stream.Bytes();
    return SecureBytes(bytes.begin(), bytes.end());
}

}  // namespace cv
