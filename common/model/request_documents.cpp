#include "common/model/request_documents.h"

#include <pugixml.hpp>

#include <sstream>
#include <utility>

#include "common/model/groups.h"
#include "common/model/object_xml.h"
#include "common/model/users.h"

namespace cv {
namespace {

constexpr const char* kRequestRoot = kInfoDocumentElement;

std::string RequestDocumentText(const pugi::xml_document& document, XmlProlog prolog) {
    std::ostringstream text;
    unsigned int flags = pugi::format_raw;
    if (prolog == XmlProlog::Omitted) {
        flags |= pugi::format_no_declaration;
    }
    document.save(text, "", flags);
    return std::move(text).str();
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
    pugi::xml_document document;
    group.SaveToXML(document.append_child(kRequestRoot));
    return RequestDocumentText(document, XmlProlog::Declared);
}

}  // namespace cv
