// Feeds arbitrary bytes to the handlers' readers of the XML a console sends
// with a group's add or change and with a database's change, and the
// document's elements to the readers of the objects they carry. What must
// hold: a refusal is the system's exception with the request's error
// number; a document that is taken nests no deeper than the limit; a
// database document that is taken reads each permission's rights words as
// the decimal numbers they are written as, so that no deny is read as none.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <pugixml.hpp>

#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/object_xml.h"
#include "common/passfile/access_rights.h"
#include "platform/exceptions.h"
#include "platform/numformat.h"
#include "platform/syserror.h"
#include "server/handlers/database_admin.h"
#include "server/handlers/group_requests.h"

namespace {

template <class Read>
std::unique_ptr<pugi::xml_document> Parsed(Read read, std::string_view text, std::uint32_t error) {
    try {
        auto document = read(text);
        if (cv::XmlNestsTooDeep(*document)) {
            __builtin_trap();
        }
        return document;
    } catch (const cv::EOSError& e) {
        if (e.Code() != error) {
            __builtin_trap();
        }
        return nullptr;
    }
}

void CheckGroup(std::string_view text) {
    const auto document = Parsed(cv::ReadGroupDocument, text, 87);
    if (document == nullptr || !document->document_element()) {
        return;
    }
    cv::TCRVGroupObject group;
    try {
        group.LoadFromXML(document->document_element());
    } catch (const cv::Exception&) {
    }
}

void CheckDatabase(std::string_view text) {
    const auto document = Parsed(cv::ReadDatabaseAdminDocument, text, 13);
    if (document == nullptr) {
        return;
    }
    const pugi::xml_node root = document->document_element();
    cv::TCRVFileObject incoming;
    try {
        incoming.LoadFromXML(root);
    } catch (const cv::Exception&) {
    }
    for (const pugi::xml_node& element : cv::XmlElements(cv::FindXmlChild(root, "AccessRights"))) {
        cv::TCRVAccessRights permission;
        try {
            permission.LoadFromXML(element);
        } catch (const cv::Exception&) {
            continue;
        }
        const auto check = [](const pugi::xml_attribute& attribute, std::uint32_t read) {
            std::int64_t written = 0;
            if (attribute && (!cv::TryStrToInt64(attribute.value(), written) ||
                              static_cast<std::uint32_t>(written) != read)) {
                __builtin_trap();
            }
        };
        check(element.attribute("Attr"), permission.Attr);
        check(element.attribute("AttrDeny"), permission.AttrDeny);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckGroup(text);
    CheckDatabase(text);
    return 0;
}
