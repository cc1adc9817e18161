#pragma once
// A database object with its permissions as one document, the way the
// console and the server hand it to each other: the element "ROZazavaInfo"
// carrying the object's attributes (its SaveToXML) and a child
// "AccessRights" with one element per permission. The console sends it when
// it makes a database with permissions; the server answers the view of a
// database's settings with it.

#include <string>
#include <string_view>

namespace pugi {
class xml_node;
}

namespace cv {

class TCRVFileObject;

// Who writes the document. Each side has always spelled it its own way and
// older peers keep doing so: the console sends the XML declaration and names
// the permission elements "Client", the server sends no declaration and
// names them "client". The reader takes any element name.
enum class DatabaseDocumentWriter : bool { Console, Server };

// The object's attributes and all of its permissions ("AccessRights" is
// written also when there are none).
std::string EncodeDatabaseDocument(const TCRVFileObject& database, DatabaseDocumentWriter writer);

// Reads the document into the object: the attributes as its LoadFromXML
// takes them (a missing one keeps its value), and, when the document has
// "AccessRights", its permissions in place of the object's (also after an
// attribute that does not convert). Raises EOSError 13 (the data is
// invalid), leaving the object as it was, for a text longer than a packet's
// second block, not XML, without an element or nested too deep.
// The permissions' rights words, lines and seal states must be whole
// decimal numbers in their fields' ranges (IsRightsWord, IsRightsLine, 0 to
// 255), else EOSError 13 is raised as for an invalid document.
void DecodeDatabaseDocument(std::string_view text, TCRVFileObject& database);

// The check of the permissions' numbers above, for a reader of the document
// element root that reads it by other means.
void CheckDocumentPermissionNumbers(const pugi::xml_node& root);

}  // namespace cv
