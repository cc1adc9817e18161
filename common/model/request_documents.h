#pragma once
// The documents of the console's user and group requests: the element
// "ROZazavaInfo" holding the object's XML form, which the server reads back
// with the object's LoadFromXML.

#include <string>

namespace cv {

class TCRVUserObject;
class TCRVGroupObject;

// Whether a user document carries "PassHash" and "Password". Without them
// the server keeps the stored password, which is what an import that does
// not set one needs.
enum class UserSecrets : bool { Left, Sent };

// Whether the text begins with the XML declaration. The server reads either;
// the user file import has always sent its documents without one.
enum class XmlProlog : bool { Omitted, Declared };

std::string UserRequestDocument(const TCRVUserObject& user, UserSecrets secrets,
                                XmlProlog prolog = XmlProlog::Declared);
std::string GroupRequestDocument(const TCRVGroupObject& group);

}  // namespace cv
