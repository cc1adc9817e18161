#pragma once
// The JSON of the directory provisioning endpoints (SCIM 2.0): the resource
// forms of accounts and groups, the list and error messages, the discovery
// documents, and the reading of filters and PATCH bodies into typed changes.
// Nothing here touches the server's collections.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/exceptions.h"

namespace cv {

class TCRVGroupObject;
class TCRVUserObject;

inline constexpr std::string_view kScimContentType = "application/scim+json";
inline constexpr std::string_view kScimListSchema =
    "urn:ietf:params:scim:api:messages:2.0:ListResponse";
inline constexpr std::string_view kScimErrorSchema = "urn:ietf:params:scim:api:messages:2.0:Error";
inline constexpr std::string_view kScimPatchSchema =
    "urn:ietf:params:scim:api:messages:2.0:PatchOp";
// Most resources one list answer holds.
inline constexpr std::size_t kScimMaxResults = 100;

// A refusal with its HTTP status and, where the protocol names one, its
// scimType ("invalidFilter", "invalidPath", "invalidValue", "uniqueness",
// "mutability", "noTarget", "invalidSyntax").
class EScimError : public Exception {
  public:
    EScimError(int status, std::string_view scimType, const std::string& detail)
        : Exception(detail), status_(status), scimType_(scimType) {}
    int Status() const noexcept { return status_; }
    const std::string& ScimType() const noexcept { return scimType_; }

  private:
    int status_;
    std::string scimType_;
};

// {"schemas": [Error], "status": "404", "scimType"?, "detail"}.
nlohmann::ordered_json ScimErrorBody(int status, std::string_view scimType,
                                     std::string_view detail);
// {"schemas": [ListResponse], "totalResults", "itemsPerPage", "startIndex",
// "Resources"}; the counts are numbers.
nlohmann::ordered_json ScimListResponse(nlohmann::ordered_json resources, std::size_t total,
                                        std::size_t startIndex);

nlohmann::ordered_json ScimServiceProviderConfig();
nlohmann::ordered_json ScimResourceTypes();
// A schema document of the object model, with its message schema and its
// attribute flags as JSON Booleans.
nlohmann::ordered_json ScimSchemaDocument(nlohmann::ordered_json schema);
// The user schema document with the attributes the Users resource serves:
// the model's, with displayName, active and the "emails" list in place of
// its single "email".
nlohmann::ordered_json ScimUserSchemaDocument();

// One member or group of a resource: its id and name.
struct ScimReference {
    std::string id;
    std::string name;
};

nlohmann::ordered_json ScimUserResource(const TCRVUserObject& user,
                                        const std::vector<ScimReference>& groups);
nlohmann::ordered_json ScimGroupResource(const TCRVGroupObject& group,
                                         const std::vector<ScimReference>& members);

// A filter of the form `attribute eq "value"`, the one form provisioning
// clients send to find an object again. Anything else, an empty or blank
// text and control characters included, raises EScimError 400 invalidFilter.
struct ScimFilter {
    std::string attribute;  // lower case
    std::string value;
};
ScimFilter ParseScimFilter(std::string_view text);

// The attributes of an account that requests set; absent: unchanged. An
// empty optional text inside means "remove".
struct ScimUserChanges {
    std::optional<std::string> userName;
    std::optional<std::string> displayName;
    std::optional<std::string> externalId;
    std::optional<std::string> email;
    std::optional<bool> active;
};

// The attributes of a group that requests set.
struct ScimGroupChanges {
    std::optional<std::string> displayName;
    std::optional<std::string> externalId;
    // Set: the whole member list is replaced by this one.
    std::optional<std::vector<std::string>> replaceMembers;
    std::vector<std::string> addMembers;
    std::vector<std::string> removeMembers;
};

// The body of a POST. Unknown attributes of the core schema are refused
// rather than dropped; "id" and "meta" are the server's and ignored.
ScimUserChanges ParseScimUser(const nlohmann::json& body);
ScimGroupChanges ParseScimGroup(const nlohmann::json& body);
// A PatchOp body. Every operation must be understood, or the whole request
// is refused (EScimError) before anything changes.
ScimUserChanges ParseScimUserPatch(const nlohmann::json& body);
ScimGroupChanges ParseScimGroupPatch(const nlohmann::json& body);

}  // namespace cv
