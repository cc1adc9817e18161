/*
 * Turns SCIM request bodies and filters into plain change records, and user and group objects into
 * SCIM answers. On the way in, a body is checked attribute by attribute and gathered into one
 * ScimUserChanges or ScimGroupChanges, which is returned for the caller to apply; nothing here
 * changes an account or a group. A refusal leaves as an EScimError, so a half-filled record never
 * reaches the caller. On the way out, ordered JSON keeps the members in the order they are
 * written. Both ways share the URN and letter case handling of attribute names.
 */
#include "server/rest/scim_json.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "common/model/groups.h"
#include "common/model/users.h"
#include "common/passfile/outside_json.h"
#include "common/passfile/utils.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace cv {

namespace {

constexpr std::string_view kScimConfigSchema =
    "urn:ietf:params:scim:schemas:core:2.0:ServiceProviderConfig";
constexpr std::string_view kScimSchemaSchema = "urn:ietf:params:scim:schemas:core:2.0:Schema";
// More operations in one PATCH than any client sends; the body is bounded
// by the listener, this bounds the work.
constexpr std::size_t kScimMaxPatchOperations = 1000;

// Being noreturn, it may end a function that has a result to return, as in ScimBoolean and
// ScimOpOf.
[[noreturn]] void RefuseScim(std::string_view scimType, const std::string& detail) {
    throw EScimError(400, scimType, detail);
}

// The attribute path without the core schema's URN.
std::string_view ScimWithoutSchema(std::string_view path, std::string_view schemaId) {
    // The result is a view into path, so it must not outlive the text it was given.
    std::string_view rest = TrimText(path);
    // The strict size comparison keeps the look at the next character within the text. That
    // character must be a colon, so a longer URN that merely begins with schemaId stays whole.
    if (rest.size() > schemaId.size() && SameText(rest.substr(0, schemaId.size()), schemaId) &&
        rest[schemaId.size()] == ':') {
        rest.remove_prefix(schemaId.size() + 1);
    }
    return rest;
}

// The same in lower case: attribute names ignore letter case.
std::string ScimAttributeName(std::string_view path, std::string_view schemaId) {
    return LowerCaseAscii(ScimWithoutSchema(path, schemaId));
}

// The type is checked before get, which would otherwise raise the JSON library's own exception
// instead of a SCIM refusal. A null is refused too; it does not count as a removal.
std::string ScimText(const nlohmann::json& value, std::string_view attribute) {
    if (!value.is_string()) {
        RefuseScim("invalidValue",
                   "The attribute " + std::string(attribute) + " must be a string.");
    }
    return value.get<std::string>();
}

bool ScimBoolean(const nlohmann::json& value, std::string_view attribute) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    // Some directories send Booleans as text.
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (SameText(text, "true")) {
            return true;
        }
        if (SameText(text, "false")) {
            return false;
        }
    }
    // Reached by numbers, null and any other text: 1 and "yes" are both refused rather than read
    // as true.
    RefuseScim("invalidValue", "The attribute " + std::string(attribute) + " must be a Boolean.");
}

// The address of an "emails" array: the primary one, else the first.
std::string ScimEmailOf(const nlohmann::json& emails) {
    if (!emails.is_array()) {
        RefuseScim("invalidValue", "The attribute emails must be an array.");
    }
    // Points into the array, so it stays null for an empty one.
    const nlohmann::json* chosen = nullptr;
    for (const auto& email : emails) {
        // The check covers the entries after a primary one as well, so one malformed entry refuses
        // the whole array.
        if (!email.is_object() || !email.contains("value")) {
            RefuseScim("invalidValue", "Every e-mail address needs a value.");
        }
        // The first entry is taken as a fallback and a primary one replaces it. With a, b
        // (primary), c (primary) the choice moves from a to b to c, so the last primary wins. The
        // contains test must come first, because operator[] on a const object requires the key to
        // exist.
        if (chosen == nullptr || (email.contains("primary") && email["primary"] == true)) {
            chosen = &email;
        }
    }
    // An empty array gives an empty address, the same result as removing emails.
    return chosen == nullptr ? std::string() : ScimText((*chosen)["value"], "emails.value");
}

// The ids of a "members" array.
std::vector<std::string> ScimMemberIds(const nlohmann::json& members) {
    if (!members.is_array()) {
        RefuseScim("invalidValue", "The attribute members must be an array.");
    }
    std::vector<std::string> ids;
    for (const auto& member : members) {
        if (!member.is_object() || !member.contains("value")) {
            RefuseScim("invalidValue", "Every member needs a value.");
        }
        // Order and duplicates are kept as sent.
        ids.push_back(ScimText(member["value"], "members.value"));
    }
    return ids;
}

// Expects the lower-case name that ScimAttributeName gives. Whole-object values skip these
// attributes, while an add or replace that names one as its path is refused.
bool IsScimServerAttribute(std::string_view name) {
    return name == "schemas" || name == "id" || name == "meta";
}

// "emails[type eq "work"].value" and "emails.value" name the address.
bool NamesScimEmail(std::string_view name) {
    if (name == "emails.value") {
        return true;
    }
    // The filter between the brackets is not evaluated, since the change record holds a single
    // address.
    return name.starts_with("emails[") && name.ends_with("].value");
}

enum class ScimPatchOp { Add, Replace, Remove };

ScimPatchOp ScimOpOf(const nlohmann::json& operation) {
    const auto it = operation.find("op");
    if (it == operation.end() || !it->is_string()) {
        RefuseScim("invalidSyntax", "A PATCH operation needs an op.");
    }
    const std::string op = it->get<std::string>();
    if (SameText(op, "add")) {
        return ScimPatchOp::Add;
    }
    if (SameText(op, "replace")) {
        return ScimPatchOp::Replace;
    }
    if (SameText(op, "remove")) {
        return ScimPatchOp::Remove;
    }
    RefuseScim("invalidSyntax", "The PATCH operation \"" + op + "\" is not supported.");
}

// Calls visit(operation kind, path or empty, value or null) per operation.
template <class Visit>
void ForEachScimOperation(const nlohmann::json& body, Visit&& visit) {
    if (!body.is_object()) {
        RefuseScim("invalidSyntax", "The request body must be a JSON object.");
    }
    // The keys Operations, op, path and value are matched exactly as written, unlike attribute
    // names, which ignore letter case.
    const auto operations = body.find("Operations");
    if (operations == body.end() || !operations->is_array() || operations->empty()) {
        RefuseScim("invalidSyntax", "A PATCH request needs its Operations.");
    }
    // Checked before the loop, so a request over the limit is refused before its first operation
    // is looked at. The count is of operations, not of the members one of them may list.
    if (operations->size() > kScimMaxPatchOperations) {
        RefuseScim("tooMany", "A PATCH request holds too many operations.");
    }
    for (const auto& operation : *operations) {
        if (!operation.is_object()) {
            RefuseScim("invalidSyntax", "A PATCH operation must be a JSON object.");
        }
        const ScimPatchOp op = ScimOpOf(operation);
        std::string path;
        if (const auto it = operation.find("path"); it != operation.end()) {
            path = ScimText(*it, "path");
        }
        const auto value = operation.find("value");
        // Stands in for a missing value. A visitor therefore sees null both for a missing value
        // and for an explicit null.
        const nlohmann::json none;
        // An explicit null passes here and is refused later, when the attribute's own type check
        // finds neither text, Boolean, array nor object.
        if (op != ScimPatchOp::Remove && value == operation.end()) {
            RefuseScim("invalidValue", "An add or replace operation needs a value.");
        }
        // This lets the visitors rely on a path that is not empty for Remove; an empty path means
        // the whole resource for the other two kinds.
        if (op == ScimPatchOp::Remove && path.empty()) {
            RefuseScim("noTarget", "A remove operation needs a path.");
        }
        // Operations are visited in the order sent, which the change records depend on. An
        // exception from the visitor ends the loop and refuses the entire request.
        visit(op, path, value == operation.end() ? none : *value);
    }
}

// The name must already be in lower case and without the schema's URN. Setting an attribute twice
// keeps the later value.
void SetScimUserAttribute(ScimUserChanges& changes, std::string_view name,
                          const nlohmann::json& value) {
    if (name == "username") {
        std::string text = ScimText(value, "userName");
        // Trimming serves the test alone: a name of blanks is refused, but an accepted one is
        // stored with the blanks it was sent with.
        if (TrimText(text).empty()) {
            RefuseScim("invalidValue", "The attribute userName must not be empty.");
        }
        changes.userName = std::move(text);
    } else if (name == "displayname") {
        changes.displayName = ScimText(value, "displayName");
    } else if (name == "externalid") {
        changes.externalId = ScimText(value, "externalId");
    } else if (name == "active") {
        changes.active = ScimBoolean(value, "active");
    } else if (name == "emails") {
        changes.email = ScimEmailOf(value);
    } else if (NamesScimEmail(name)) {
        changes.email = ScimText(value, "emails.value");
    } else {
        // An unknown attribute is refused instead of ignored, so the client is not told that a
        // value was taken when it was dropped.
        RefuseScim("invalidPath", "The attribute " + std::string(name) + " is not supported.");
    }
}

void SetScimUserAttributes(ScimUserChanges& changes, const nlohmann::json& object) {
    if (!object.is_object()) {
        RefuseScim("invalidValue", "The value must be a JSON object.");
    }
    // The library's default object type hands out its keys sorted, not in the order sent. That
    // matters when two keys name the same attribute: "DISPLAYNAME" sorts before "displayName", so
    // the latter is applied last and wins.
    for (const auto& [key, value] : object.items()) {
        const std::string name = ScimAttributeName(key, TCRVUserObject::kSchemaId);
        // A body normally carries schemas, and may carry id and meta, so these are passed over
        // rather than refused as unknown.
        if (!IsScimServerAttribute(name)) {
            SetScimUserAttribute(changes, name, value);
        }
    }
}

// A removal is recorded as an empty string, exactly as if the attribute had been set to "".
// Attributes that a user cannot be without get the mutability error; names not handled here,
// including those of the server's own attributes, get invalidPath.
void RemoveScimUserAttribute(ScimUserChanges& changes, std::string_view name) {
    if (name == "displayname") {
        changes.displayName = std::string();
    } else if (name == "externalid") {
        changes.externalId = std::string();
    } else if (name == "emails" || NamesScimEmail(name)) {
        changes.email = std::string();
    } else if (name == "username" || name == "active") {
        RefuseScim("mutability", "The attribute " + std::string(name) + " cannot be removed.");
    } else {
        RefuseScim("invalidPath", "The attribute " + std::string(name) + " is not supported.");
    }
}

// For members, replace decides between a new complete list and additions. The other attributes
// hold one value, so add and replace do the same to them.
void SetScimGroupAttribute(ScimGroupChanges& changes, std::string_view name,
                           const nlohmann::json& value, bool replace) {
    if (name == "displayname") {
        std::string text = ScimText(value, "displayName");
        if (TrimText(text).empty()) {
            RefuseScim("invalidValue", "The attribute displayName must not be empty.");
        }
        changes.displayName = std::move(text);
    } else if (name == "externalid") {
        changes.externalId = ScimText(value, "externalId");
    } else if (name == "members") {
        std::vector<std::string> ids = ScimMemberIds(value);
        if (replace) {
            // A replacement makes the member changes before it in the same request pointless, so
            // both lists are cleared. For add A, replace with B, add C the record ends with
            // replaceMembers B and addMembers C: the replacement is the starting set and the lists
            // hold what came after it.
            changes.replaceMembers = std::move(ids);
            changes.addMembers.clear();
            changes.removeMembers.clear();
        } else {
            changes.addMembers.insert(changes.addMembers.end(), ids.begin(), ids.end());
        }
    } else {
        RefuseScim("invalidPath", "The attribute " + std::string(name) + " is not supported.");
    }
}

void SetScimGroupAttributes(ScimGroupChanges& changes, const nlohmann::json& object, bool replace) {
    if (!object.is_object()) {
        RefuseScim("invalidValue", "The value must be a JSON object.");
    }
    for (const auto& [key, value] : object.items()) {
        const std::string name = ScimAttributeName(key, TCRVGroupObject::kSchemaId);
        if (!IsScimServerAttribute(name)) {
            SetScimGroupAttribute(changes, name, value, replace);
        }
    }
}

// path: as sent, for the member filter's value.
void RemoveScimGroupAttribute(ScimGroupChanges& changes, std::string_view path,
                              const nlohmann::json& value) {
    const std::string name = ScimAttributeName(path, TCRVGroupObject::kSchemaId);
    if (name == "externalid") {
        changes.externalId = std::string();
    } else if (name == "members") {
        // Without a value the removal means all members. The emplace is needed because an empty
        // list that is present says "no members", while an absent one says that no replacement was
        // asked for.
        if (value.is_null()) {
            changes.replaceMembers.emplace();
            changes.addMembers.clear();
            changes.removeMembers.clear();
        } else {
            // With a value, just the listed members are removed, and the earlier additions and
            // replacement stay in the record.
            const std::vector<std::string> ids = ScimMemberIds(value);
            changes.removeMembers.insert(changes.removeMembers.end(), ids.begin(), ids.end());
        }
    } else if (name.starts_with("members[") && name.ends_with("]")) {
        // The test above used the lower-case name, but the filter is cut from the path as sent,
        // because lowering it would alter the member's id.
        const std::string_view sent = ScimWithoutSchema(path, TCRVGroupObject::kSchemaId);
        // "members[" takes 8 characters and the closing bracket 1. For members[value eq "7"], 21
        // characters long, this cuts 12 from position 8, giving value eq "7". The shortest path
        // that gets here is members[] with 9, so the length cannot wrap below zero; its empty
        // filter is then refused by the parser.
        const ScimFilter filter = ParseScimFilter(sent.substr(8, sent.size() - 9));
        if (filter.attribute != "value") {
            RefuseScim("invalidPath", "A member is chosen by its value.");
        }
        changes.removeMembers.push_back(filter.value);
    } else if (name == "displayname") {
        RefuseScim("mutability", "The attribute displayName cannot be removed.");
    } else {
        RefuseScim("invalidPath", "The attribute " + name + " is not supported.");
    }
}

}  // namespace

nlohmann::ordered_json ScimErrorBody(int status, std::string_view scimType,
                                     std::string_view detail) {
    nlohmann::ordered_json body;
    body["schemas"] = nlohmann::ordered_json::array({kScimErrorSchema});
    // SCIM error bodies carry the status as text, not as a number.
    body["status"] = std::to_string(status);
    if (!scimType.empty()) {
        body["scimType"] = scimType;
    }
    body["detail"] = detail;
    return body;
}

nlohmann::ordered_json ScimListResponse(nlohmann::ordered_json resources, std::size_t total,
                                        std::size_t startIndex) {
    nlohmann::ordered_json list;
    list["schemas"] = nlohmann::ordered_json::array({kScimListSchema});
    list["totalResults"] = total;
    // Must be read before the resources are moved into the list below. It is the size of this
    // page, while totalResults is the number given by the caller: 20 resources out of 250 give 20
    // and 250.
    list["itemsPerPage"] = resources.size();
    list["startIndex"] = startIndex;
    list["Resources"] = std::move(resources);
    return list;
}

nlohmann::ordered_json ScimServiceProviderConfig() {
    const auto supported = [](bool value) {
        nlohmann::ordered_json feature;
        feature["supported"] = value;
        return feature;
    };
    nlohmann::ordered_json config;
    // The explicit array call matters for lists of one value, which must reach the client as an
    // array.
    config["schemas"] = nlohmann::ordered_json::array({kScimConfigSchema});
    config["patch"] = supported(true);
    config["bulk"] = supported(false);
    config["bulk"]["maxOperations"] = 0;
    config["bulk"]["maxPayloadSize"] = 0;
    config["filter"] = supported(true);
    config["filter"]["maxResults"] = kScimMaxResults;
    config["sort"] = supported(false);
    config["changePassword"] = supported(false);
    config["etag"] = supported(false);
    nlohmann::ordered_json bearer;
    bearer["type"] = "oauthbearertoken";
    bearer["name"] = "OAuth Bearer Token";
    bearer["description"] = "Authentication scheme using the OAuth Bearer Token Standard";
    bearer["specUri"] = "https://www.rfc-editor.org/info/rfc6750";
    bearer["primary"] = true;
    config["authenticationSchemes"] = nlohmann::ordered_json::array({std::move(bearer)});
    // A braced list whose items are all pairs starting with a string becomes an object in the JSON
    // library, so this is an object with one member.
    config["meta"] = {{"resourceType", "ServiceProviderConfig"}};
    return config;
}

nlohmann::ordered_json ScimResourceTypes() {
    nlohmann::ordered_json types = nlohmann::ordered_json::array(
        {TCRVUserObject::ResourceType(), TCRVGroupObject::ResourceType()});
    for (auto& type : types) {
        type["meta"] = {{"resourceType", "ResourceType"}};
    }
    return types;
}

nlohmann::ordered_json ScimSchemaDocument(nlohmann::ordered_json schema) {
    // The object model writes every flag as text; the protocol's schema
    // documents carry them as Booleans.
    const auto typed = [](auto& self, nlohmann::ordered_json& node) -> void {
        if (node.is_object()) {
            // A flag that is missing or already Boolean is left alone; any text other than "true"
            // becomes false.
            for (const char* flag : {"multiValued", "required", "caseExact"}) {
                if (const auto it = node.find(flag); it != node.end() && it->is_string()) {
                    *it = it->template get<std::string>() == "true";
                }
            }
        }
        // Goes through arrays as well as objects, so the flags of nested subAttributes are
        // reached. The lambda receives itself as an argument because it has no name to call itself
        // by.
        if (node.is_structured()) {
            for (auto& child : node) {
                self(self, child);
            }
        }
    };
    typed(typed, schema);
    // A new document is built so that schemas comes first and meta last. The schema was taken by
    // value, so moving its members out leaves the caller's copy untouched.
    nlohmann::ordered_json document;
    document["schemas"] = nlohmann::ordered_json::array({kScimSchemaSchema});
    for (auto& [key, value] : schema.items()) {
        document[key] = std::move(value);
    }
    document["meta"] = {{"resourceType", "Schema"}};
    return document;
}

nlohmann::ordered_json ScimUserSchemaDocument() {
    nlohmann::ordered_json schema = TCRVUserObject::Schema();
    nlohmann::ordered_json attributes = nlohmann::ordered_json::array();
    for (auto& attribute : schema["attributes"]) {
        // The object model's single email attribute is left out, as the resources carry the
        // address in the emails array described below.
        if (attribute.value("name", "") == "email") {
            continue;
        }
        // Must be worked out before the attribute is moved into the new array, after which its
        // name can no longer be read.
        const bool afterUserName = attribute.value("name", "") == "userName";
        attributes.push_back(std::move(attribute));
        if (afterUserName) {
            attributes.push_back(ScimSchemaAttribute("displayName", "string", false,
                                                     "The name of the user, suitable for display.",
                                                     false, false, "readWrite", "default", "none"));
            attributes.push_back(ScimSchemaAttribute("active", "boolean", false,
                                                     "Whether the user may sign in.", false,
                                                     std::nullopt, "readWrite", "default", "none"));
            nlohmann::ordered_json emails =
                ScimSchemaAttribute("emails", "complex", true, "E-mail addresses for the user.",
                                    false, std::nullopt, "readWrite", "default", "none");
            emails["subAttributes"] = nlohmann::ordered_json::array(
                {ScimSchemaAttribute("value", "string", false, "The e-mail address.", false, false,
                                     "readWrite", "default", "none"),
                 ScimSchemaAttribute("type", "string", false, "The kind of address (\"work\").",
                                     false, false, "readWrite", "default", "none"),
                 ScimSchemaAttribute("primary", "boolean", false,
                                     "Whether this is the address to use.", false, std::nullopt,
                                     "readWrite", "default", "none")});
            attributes.push_back(std::move(emails));
        }
    }
    schema["attributes"] = std::move(attributes);
    // The conversion runs after the additions, so the flags of the attributes added here are
    // brought to Booleans too.
    return ScimSchemaDocument(std::move(schema));
}

namespace {

// A resource's meta: its kind, and when it was made and last changed as
// xsd:dateTime in UTC where the object knows it.
nlohmann::ordered_json ScimMeta(std::string_view resourceType, const TCRVItem& object) {
    nlohmann::ordered_json meta;
    meta["resourceType"] = resourceType;
    const auto put = [&](const char* name, TDateTime local) {
        // A time of 1.0 or less counts as not known, and the member is left out.
        if (local <= 1.0) {
            return;
        }
        // The object's times are local, and the Z written below promises UTC, so the conversion
        // has to come first.
        const std::time_t seconds = static_cast<std::time_t>(DateTimeToUnix(LocalToUTC(local)));
        std::tm parts{};
        char text[32];
        // gmtime_r fills the local buffer instead of one shared between threads. If either call
        // fails, the member is omitted; a four-digit year gives 20 characters, which fit the
        // buffer with the closing zero.
        if (gmtime_r(&seconds, &parts) != nullptr &&
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) != 0) {
            meta[name] = text;
        }
    };
    put("created", object.Created());
    // An object that was never changed reports its creation time. If neither time is known, both
    // members are missing.
    put("lastModified", object.LastModified() > 1.0 ? object.LastModified() : object.Created());
    return meta;
}

}  // namespace

nlohmann::ordered_json ScimUserResource(const TCRVUserObject& user,
                                        const std::vector<ScimReference>& groups) {
    nlohmann::ordered_json resource;
    resource["schemas"] = nlohmann::ordered_json::array({TCRVUserObject::kSchemaId});
    resource["id"] = user.ID();
    // Texts that are empty on the object are left out of the answer instead of being sent as "".
    if (!user.AzureId().empty()) {
        resource["externalId"] = user.AzureId();
    }
    resource["userName"] = user.Name();
    if (!user.FullName().empty()) {
        resource["displayName"] = user.FullName();
    }
    // The object stores the opposite flag, so the sense is reversed here.
    resource["active"] = !user.Disabled();
    if (!user.Email().empty()) {
        nlohmann::ordered_json email;
        email["value"] = user.Email();
        email["type"] = "work";
        email["primary"] = true;
        resource["emails"] = nlohmann::ordered_json::array({std::move(email)});
    }
    // Starting from an explicit array makes a user without groups show [] rather than null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ScimReference& group : groups) {
        list.push_back({{"value", group.id}, {"display", group.name}});
    }
    resource["groups"] = std::move(list);
    resource["meta"] = ScimMeta("User", user);
    return resource;
}

nlohmann::ordered_json ScimGroupResource(const TCRVGroupObject& group,
                                         const std::vector<ScimReference>& members) {
    nlohmann::ordered_json resource;
    resource["schemas"] = nlohmann::ordered_json::array({TCRVGroupObject::kSchemaId});
    resource["id"] = group.ID();
    if (!group.AzureId().empty()) {
        resource["externalId"] = group.AzureId();
    }
    // A group's displayName is its Name, whereas a user's Name is sent as userName and the
    // FullName as displayName.
    resource["displayName"] = group.Name();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ScimReference& member : members) {
        list.push_back({{"value", member.id}, {"display", member.name}});
    }
    resource["members"] = std::move(list);
    resource["meta"] = ScimMeta("Group", group);
    return resource;
}

// Returns the attribute in lower case without its URN, and the value as sent: userName eq "Ann"
// gives username and Ann. It serves list queries and the member filter of a group PATCH alike.
ScimFilter ParseScimFilter(std::string_view text) {
    // Each check below relies on this call throwing; none of them returns after it.
    const auto invalid = [&] {
        throw EScimError(400, "invalidFilter",
                         "Only filters of the form attribute eq \"value\" are supported.");
    };
    // The grammar separates by blanks only; a tab or another control
    // character is no part of any filter, inside the value neither.
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        invalid();
    }
    std::string_view rest = TrimText(text);
    const auto blank = rest.find(' ');
    if (blank == std::string_view::npos) {
        invalid();
    }
    const std::string_view attribute = rest.substr(0, blank);
    // Colons and dots are allowed so that a name with its schema's URN passes, while brackets,
    // quotes and parentheses are refused.
    const bool plainName = std::all_of(attribute.begin(), attribute.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == ':' || c == '_' || c == '-';
    });
    rest = TrimText(rest.substr(blank));
    // The size test comes before rest[2] is read. The blank after the operator is required, so
    // eq"Ann" is refused, as is a filter that ends after eq.
    if (!plainName || rest.size() < 3 || !SameText(rest.substr(0, 2), "eq") || rest[2] != ' ') {
        invalid();
    }
    rest = TrimText(rest.substr(3));
    // Everything left must form one JSON value, so a second condition after the text does not
    // parse as a string. Numbers and Booleans, as in active eq true, are refused as well.
    nlohmann::json value = ParseOutsideJson(rest, JsonFailure::Discard);
    if (!value.is_string()) {
        invalid();
    }
    std::string name = LowerCaseAscii(attribute);
    // The parser is not told which resource the filter is for, so it tries the URNs of both.
    for (const std::string_view schema : {TCRVUserObject::kSchemaId, TCRVGroupObject::kSchemaId}) {
        const std::string prefix = LowerCaseAscii(schema) + ":";
        if (name.starts_with(prefix)) {
            name.erase(0, prefix.size());
        }
    }
    return ScimFilter{std::move(name), value.get<std::string>()};
}

ScimUserChanges ParseScimUser(const nlohmann::json& body) {
    ScimUserChanges changes;
    SetScimUserAttributes(changes, body);
    // Presence is enough to test, since an empty userName has already been refused while the
    // attributes were read.
    if (!changes.userName) {
        RefuseScim("invalidValue", "A user needs a userName.");
    }
    return changes;
}

ScimGroupChanges ParseScimGroup(const nlohmann::json& body) {
    ScimGroupChanges changes;
    // Passing true puts the members of a new group into replaceMembers, not addMembers.
    SetScimGroupAttributes(changes, body, true);
    if (!changes.displayName) {
        RefuseScim("invalidValue", "A group needs a displayName.");
    }
    return changes;
}

ScimUserChanges ParseScimUserPatch(const nlohmann::json& body) {
    ScimUserChanges changes;
    // All operations are folded into one record, so the last one on an attribute decides: active
    // false followed by active true leaves true.
    ForEachScimOperation(body, [&](ScimPatchOp op, const std::string& path,
                                   const nlohmann::json& value) {
        if (op == ScimPatchOp::Remove) {
            RemoveScimUserAttribute(changes, ScimAttributeName(path, TCRVUserObject::kSchemaId));
        } else if (path.empty()) {
            SetScimUserAttributes(changes, value);
        } else {
            const std::string name = ScimAttributeName(path, TCRVUserObject::kSchemaId);
            if (IsScimServerAttribute(name)) {
                // Here the client aimed at the attribute itself, so it is told of the refusal;
                // inside a whole-object value the same name is silently skipped.
                RefuseScim("mutability", "The attribute " + name + " belongs to the server.");
            }
            SetScimUserAttribute(changes, name, value);
        }
    });
    return changes;
}

ScimGroupChanges ParseScimGroupPatch(const nlohmann::json& body) {
    ScimGroupChanges changes;
    ForEachScimOperation(
        body, [&](ScimPatchOp op, const std::string& path, const nlohmann::json& value) {
            const bool replace = op == ScimPatchOp::Replace;
            if (op == ScimPatchOp::Remove) {
                // The path is handed over unchanged, because the removal needs the original letter
                // case of the member filter.
                RemoveScimGroupAttribute(changes, path, value);
            } else if (path.empty()) {
                SetScimGroupAttributes(changes, value, replace);
            } else {
                const std::string name = ScimAttributeName(path, TCRVGroupObject::kSchemaId);
                if (IsScimServerAttribute(name)) {
                    RefuseScim("mutability", "The attribute " + name + " belongs to the server.");
                }
                SetScimGroupAttribute(changes, name, value, replace);
            }
        });
    return changes;
}

}  // namespace cv
