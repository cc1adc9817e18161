/*
 * Turns a database object and its permissions into one XML text and back. Encoding lets the object
 * write its attributes to the root element, then appends one element per permission. Decoding runs
 * in stages: text size, XML parse and nesting depth, then the permission numbers; the object is
 * touched after all of these pass.
 */
#include "common/model/database_document.h"

#include <pugixml.hpp>

#include <cstdint>
#include <limits>
#include <sstream>
#include <utility>

#include "common/model/file_objects.h"
#include "common/model/object_xml.h"
#include "common/model/rights_engine.h"
#include "common/passfile/access_rights.h"
#include "common/wire/packet.h"
#include "platform/error_codes.h"
#include "platform/numformat.h"
#include "platform/syserror.h"
#include "platform/text.h"

namespace cv {
namespace {

constexpr const char* kPermissionsElement = "AccessRights";

// Parsing into 64 bits before the range test keeps a large number from wrapping: "256" parses,
// exceeds 255 and is refused rather than becoming 0.
bool IsSealStatusText(std::string_view text) noexcept {
    std::int64_t value = 0;
    return TryStrToInt64(text, value) && value >= 0 &&
           value <= std::numeric_limits<std::uint8_t>::max();
}

}  // namespace

void CheckDocumentPermissionNumbers(const pugi::xml_node& root) {
    const pugi::xml_node rights = FindXmlChild(root, kPermissionsElement);
    if (!rights) {
        return;
    }
    for (const pugi::xml_node& element : XmlElements(rights)) {
        for (const char* name : {"Attr", "AttrDeny"}) {
            const pugi::xml_attribute word = element.attribute(name);
            // A missing attribute passes; one that is present has to hold a valid word, so an
            // empty value is tested too.
            if (word && !IsRightsWord(word.value())) {
                RaiseOSError(kErrInvalidData);
            }
        }
        const pugi::xml_attribute seal = element.attribute("SealStatus");
        if (seal && !IsSealStatusText(seal.value())) {
            RaiseOSError(kErrInvalidData);
        }
        for (const char* name : {"ItemsAllow", "ItemsDeny"}) {
            // pugixml gives empty text for a missing child, so an absent list passes just as blank
            // lines do.
            for (const std::string& line : TextToLines(element.child(name).text().get())) {
                if (!line.empty() && !IsRightsLine(line)) {
                    RaiseOSError(kErrInvalidData);
                }
            }
        }
    }
}

std::string EncodeDatabaseDocument(const TCRVFileObject& database, DatabaseDocumentWriter writer) {
    pugi::xml_document document;
    pugi::xml_node root = document.append_child(kInfoDocumentElement);
    database.SaveToXML(root);
    pugi::xml_node rights = root.append_child(kPermissionsElement);
    const bool console = writer == DatabaseDocumentWriter::Console;
    for (const TCRVAccessRights& permission : database.AccessUsers()) {
        permission.SaveToXML(rights.append_child(console ? "Client" : "client"));
    }
    std::ostringstream text;
    // pugixml writes a declaration unless told not to, so the server's flags need the extra bit.
    document.save(text, "",
                  console ? pugi::format_raw : pugi::format_raw | pugi::format_no_declaration);
    return std::move(text).str();
}

void DecodeDatabaseDocument(std::string_view text, TCRVFileObject& database) {
    if (text.size() > kMaxPacketData2) {
        RaiseOSError(kErrInvalidData);
    }
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size()) || XmlNestsTooDeep(document)) {
        RaiseOSError(kErrInvalidData);
    }
    const pugi::xml_node root = document.document_element();
    if (!root) {
        RaiseOSError(kErrInvalidData);
    }
    // Has to run before LoadFromXML, which changes the object: a bad number found afterwards would
    // leave it already overwritten.
    CheckDocumentPermissionNumbers(root);
    database.LoadFromXML(root);
    // The object's own reader passes over the permissions after an attribute
    // that does not convert, which suits a stored file; the permissions a
    // peer sends are taken whatever its attributes say.
    if (const pugi::xml_node rights = FindXmlChild(root, kPermissionsElement)) {
        // LoadFromXML may have read these permissions already; without clearing, the loop would
        // add them a second time. An empty element therefore leaves none.
        database.AccessUsers().Clear();
        for (const pugi::xml_node& element : XmlElements(rights)) {
            database.AccessUsers().Add().LoadFromXML(element);
        }
    }
}

}  // namespace cv
