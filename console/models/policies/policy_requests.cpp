#include "console/models/policies/policy_requests.h"

#include <pugixml.hpp>

#include "common/model/policies.h"
#include "common/model/policy_container.h"
#include "console/client/reply_loaders.h"
#include "platform/stream.h"

namespace cv {

std::string ServerPolicyRequestXml(const TCRVPolicyObject& policy) {
    const auto document = GetXmlDocument();
    policy.SaveToXML(document->document_element());
    return RequestText(*document);
}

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
