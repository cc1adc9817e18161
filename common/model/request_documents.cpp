/*
 * Turns model objects into the XML text of a request, and reads such an element back into an
 * object. Each writer has the object save itself under the root element of a fresh document and
 * then serializes that document to a string; only the user writer lets the caller choose the form
 * that is saved and whether a declaration leads the text. The tenant and provider readers also
 * report which secret attributes the element had.
 */
#include "common/model/request_documents.h"

#include <pugixml.hpp>

#include <sstream>
#include <utility>

#include "common/model/alerts.h"
#include "common/model/azure_tenants.h"
#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/object_xml.h"
#include "common/model/oidc_providers.h"
#include "common/model/policies.h"
#include "common/model/users.h"

namespace cv {
namespace {

constexpr const char* kRequestRoot = kInfoDocumentElement;

std::string RequestDocumentText(const pugi::xml_document& document, XmlProlog prolog) {
    std::ostringstream text;
    // Raw format adds no indentation or line breaks. pugixml writes a declaration by itself when
    // the document holds none, so leaving it out takes the extra flag below.
    unsigned int flags = pugi::format_raw;
    if (prolog == XmlProlog::Omitted) {
        flags |= pugi::format_no_declaration;
    }
    document.save(text, "", flags);
    return std::move(text).str();
}

template <class Object>
std::string ObjectRequestDocument(const Object& object) {
    pugi::xml_document document;
    object.SaveToXML(document.append_child(kRequestRoot));
    return RequestDocumentText(document, XmlProlog::Declared);
}

}  // namespace

std::string UserRequestDocument(const TCRVUserObject& user, UserSecrets secrets, XmlProlog prolog) {
    pugi::xml_document document;
    const pugi::xml_node root = document.append_child(kRequestRoot);
    if (secrets == UserSecrets::Sent) {
        user.SaveToXML(root);
    } else {
        user.SaveViewToXML(root);
    }
    return RequestDocumentText(document, prolog);
}

std::string GroupRequestDocument(const TCRVGroupObject& group) {
    return ObjectRequestDocument(group);
}

std::string AlertRequestDocument(const TCRVAlertObject& alert) {
    return ObjectRequestDocument(alert);
}

std::string PolicyRequestDocument(const TCRVPolicyObject& policy) {
    return ObjectRequestDocument(policy);
}

std::string TenantRequestDocument(const TAzureTenant& tenant) {
    return ObjectRequestDocument(tenant);
}

std::string ProviderRequestDocument(const TOidcProvider& provider) {
    return ObjectRequestDocument(provider);
}

std::string DatabaseRequestDocument(const TCRVFileObject& database) {
    return ObjectRequestDocument(database);
}

void ReadAlertRequestDocument(const pugi::xml_node& root, TCRVAlertObject& alert) {
    alert.LoadFromXML(root);
}

void ReadPolicyRequestDocument(const pugi::xml_node& root, TCRVPolicyObject& policy) {
    policy.LoadFromXML(root);
}

CarriedSecrets ReadTenantRequestDocument(const pugi::xml_node& root, TAzureTenant& tenant) {
    tenant.LoadFromXML(root);
    // Asked of the element, not of the tenant: after the load, the tenant alone does not tell a
    // secret that just arrived from one it already held.
    return {.clientSecret = XmlAttr(root, "ClientSecret").has_value(),
            .accessToken = XmlAttr(root, "AccessToken").has_value(),
            .refreshToken = XmlAttr(root, "RefreshToken").has_value()};
}

CarriedSecrets ReadProviderRequestDocument(const pugi::xml_node& root, TOidcProvider& provider) {
    provider.LoadFromXML(root);
    // Only the client secret is looked for here; the two token flags keep their default of false.
    return {.clientSecret = XmlAttr(root, "ClientSecret").has_value()};
}

}  // namespace cv
