/*
 * Turns policies into bytes and back: one policy into XML text without indentation, and a whole
 * container from and to its stream form, with the saved bytes handed out as SecureBytes.
 */
#include "console/models/policy_requests.h"

#include <pugixml.hpp>
#include <sstream>

#include "common/model/policies.h"
#include "common/model/policy_container.h"
#include "platform/stream.h"

namespace cv {

std::string ServerPolicyRequestXml(const TCRVPolicyObject& policy) {
    pugi::xml_document document;
    policy.SaveToXML(document.append_child("ROZazavaInfo"));
    std::ostringstream xml;
    document.save(xml, "", pugi::format_raw);
    return xml.str();
}

void LoadLocalPolicy(TPolicyContainer& container, std::span<const std::uint8_t> bytes) {
    // Empty input leaves the container as it is, and LoadFromStream is not called.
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
