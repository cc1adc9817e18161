#pragma once
// The documents of the console's object requests (users, groups, alerts,
// the default policy, databases, tenants and sign-in providers): the element
// "ROZazavaInfo" holding the object's XML form, which the server reads back
// with the object's LoadFromXML. The server has always taken the document
// element under any name, so the readers do not insist on it.

#include <pugixml.hpp>

#include <string>

namespace cv {

class TCRVUserObject;
class TCRVGroupObject;
class TCRVAlertObject;
class TCRVPolicyObject;
class TCRVFileObject;
class TAzureTenant;
class TOidcProvider;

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
std::string AlertRequestDocument(const TCRVAlertObject& alert);
std::string PolicyRequestDocument(const TCRVPolicyObject& policy);
std::string TenantRequestDocument(const TAzureTenant& tenant);
std::string ProviderRequestDocument(const TOidcProvider& provider);
std::string DatabaseRequestDocument(const TCRVFileObject& database);

// The readers take the parsed document's element over the object's current
// state, so that an edit changes only what the document carries.
void ReadAlertRequestDocument(const pugi::xml_node& root, TCRVAlertObject& alert);
void ReadPolicyRequestDocument(const pugi::xml_node& root, TCRVPolicyObject& policy);

// Which secrets a tenant or provider document carried: the console leaves
// out the ones it never held, and the server then keeps its stored ones.
struct CarriedSecrets {
    bool clientSecret = false;
    bool accessToken = false;
    bool refreshToken = false;
};
CarriedSecrets ReadTenantRequestDocument(const pugi::xml_node& root, TAzureTenant& tenant);
CarriedSecrets ReadProviderRequestDocument(const pugi::xml_node& root, TOidcProvider& provider);

}  // namespace cv
