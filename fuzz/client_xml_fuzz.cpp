// Feeds arbitrary bytes to the server's reader of the XML documents clients
// send with their requests, and the document's root element to the readers
// of the objects those requests carry: accounts, groups, policies, alerts,
// tenants, identity providers, permissions and shared links. What must
// hold: a malformed document is refused with the system's exception, and an
// object read from the fuzzer's element, written out, read into a fresh
// object and written again gives the very same XML.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "common/model/alerts.h"
#include "common/model/azure_tenants.h"
#include "common/model/groups.h"
#include "common/model/oidc_providers.h"
#include "common/model/policies.h"
#include "common/model/request_documents.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "platform/exceptions.h"
#include "server/core/file_utils.h"
#include "server/store/shared_links.h"

namespace {

std::string Text(const pugi::xml_document& document) {
    std::ostringstream out;
    document.save(out, "", pugi::format_raw);
    return out.str();
}

template <class Object, class Load, class Save>
void RoundTrip(const pugi::xml_node& root, Load load, Save save,
               bool (*accepted)(const Object&) = nullptr) {
    Object first;
    try {
        load(root, first);
    } catch (const cv::Exception&) {
        return;
    }
    if (accepted != nullptr && !accepted(first)) {
        return;
    }
    pugi::xml_document written;
    pugi::xml_node node = written.append_child(root.name());
    save(first, node);
    const std::string text = Text(written);
    Object second;
    load(written.document_element(), second);
    pugi::xml_document again;
    pugi::xml_node other = again.append_child(root.name());
    save(second, other);
    if (Text(again) != text) {
        __builtin_trap();
    }
}

// The request readers the handlers use, over the object's own reader.
template <class Object, auto Read>
void RequestDocument(const pugi::xml_node& root) {
    RoundTrip<Object>(
        root, [](const pugi::xml_node& node, Object& object) { Read(node, object); },
        [](const Object& object, pugi::xml_node& node) { object.SaveToXML(node); });
}

template <class Object>
void Members(const pugi::xml_node& root) {
    RoundTrip<Object>(
        root, [](const pugi::xml_node& node, Object& object) { object.LoadFromXML(node); },
        [](const Object& object, pugi::xml_node& node) { object.SaveToXML(node); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<pugi::xml_document> document;
    try {
        document = cv::ParseXmlDocument(text);
    } catch (const cv::Exception&) {
        return 0;
    }
    const pugi::xml_node root = document->document_element();
    if (!root) {
        return 0;
    }
    Members<cv::TCRVUserObject>(root);
    Members<cv::TCRVGroupObject>(root);
    RequestDocument<cv::TCRVPolicyObject, cv::ReadPolicyRequestDocument>(root);
    RequestDocument<cv::TCRVAlertObject, cv::ReadAlertRequestDocument>(root);
    RequestDocument<cv::TAzureTenant, cv::ReadTenantRequestDocument>(root);
    RequestDocument<cv::TOidcProvider, cv::ReadProviderRequestDocument>(root);
    Members<cv::TCRVAccessRights>(root);
    RoundTrip<cv::SharedLinkRecord>(
        root,
        [](const pugi::xml_node& node, cv::SharedLinkRecord& link) {
            cv::LoadSharedLinkFromXML(node, link);
        },
        [](const cv::SharedLinkRecord& link, pugi::xml_node& node) {
            cv::SaveSharedLinkToXML(link, node);
        },
        // The form leaves counts of 0 and below out, and the server refuses a
        // link without openings before it keeps one.
        +[](const cv::SharedLinkRecord& link) {
            return link.AccessMax > 0 && link.AccessCount >= 0;
        });
    return 0;
}
