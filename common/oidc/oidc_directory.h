#pragma once
// The provider-neutral objects of a directory read through an identity
// provider's management API: users and groups with their direct parent
// groups, and a group's user and group members.

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/oidc/http_client.h"
#include "platform/text.h"

namespace cv {

// A directory read that fails where its caller is expected to stop (the
// membership reads); the message is the provider's or the connector's.
class EOidcDirectoryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TOidcObject {
    virtual ~TOidcObject() = default;
    std::string id;
    // The ids of the groups the object directly belongs to.
    std::vector<std::string> MemberOf;
    std::string name;
    // The provider's kind text of the object, where it gives one.
    std::string Type_;
};

// Items held by pointer, so that a found item stays where it is while the
// collection grows.
template <typename T>
class OidcCollection {
  public:
    T& Add() { return *items_.emplace_back(std::make_unique<T>()); }
    std::size_t Count() const noexcept { return items_.size(); }
    bool Empty() const noexcept { return items_.empty(); }
    T& operator[](std::size_t index) { return *items_.at(index); }
    const T& operator[](std::size_t index) const { return *items_.at(index); }
    void Clear() noexcept { items_.clear(); }
    // The first item whose id is that text without regard to case.
    T* FindByObjectId(std::string_view objectId) const {
        for (const auto& item : items_) {
            if (SameText(item->id, objectId)) {
                return item.get();
            }
        }
        return nullptr;
    }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  private:
    std::vector<std::unique_ptr<T>> items_;
};

struct TOidcUser : TOidcObject {
    bool Enabled = true;
    std::string LastName;
    std::string Email;
    std::string Department;
    std::string MobilePhone;
    std::string FirstName;
};

// An object of Entra ID's directory under Graph's names.
struct TAzureObject {
    virtual ~TAzureObject() = default;
    std::string id;
    std::string onPremisesSamAccountName;
    std::string onPremisesSecurityIdentifier;
    // The ids of the groups the object directly belongs to.
    std::vector<std::string> MemberOf;
};

// A user as Graph gives it, read by both of Entra ID's clients: the
// sign-in connector hands it on under the neutral names, the Graph client,
// the synchronisation and the console keep Graph's.
struct TAzureUser : TAzureObject {
    bool accountEnabled = true;
    std::string department;
    std::string displayName;
    std::string givenName;
    std::string mail;
    std::string mobilePhone;
    std::string surname;
    std::string userPrincipalName;
    std::string userType;
};

// Graph's user JSON into the user: each key only when present; null into a
// text empties it, null into a Boolean leaves it.
void ReadAzureUser(const nlohmann::json& json, TAzureUser& user);

template <typename T>
class AzureCollection : public OidcCollection<T> {
  public:
    T* FindByAzureId(std::string_view azureId) const { return this->FindByObjectId(azureId); }
};

struct TAzureGroup;
using TAzureUsers = AzureCollection<TAzureUser>;
using TAzureGroups = AzureCollection<TAzureGroup>;

// A group as Graph gives it, read by both of Entra ID's clients as the user
// is.
struct TAzureGroup : TAzureObject {
    std::string displayName;
    std::string description;
    std::string mail;
    bool securityEnabled = false;
    TAzureUsers Members;
    TAzureGroups SubGroups;
};

// Graph's group JSON into the group, as ReadAzureUser reads a user.
void ReadAzureGroup(const nlohmann::json& json, TAzureGroup& group);

struct TOidcGroup;
using TOidcUsers = OidcCollection<TOidcUser>;
using TOidcGroups = OidcCollection<TOidcGroup>;

struct TOidcGroup : TOidcObject {
    // Groups that are members of this group.
    TOidcGroups SubGroups;
    // Users that are members of this group.
    TOidcUsers Members;
    std::string Description;
    std::string Email;
    bool SecurityEnabled = true;
};

// Percent-encoding of one URL component: letters, digits and - . _ ~ stay,
// every other byte becomes "%XX" (a blank "%20").
std::string PercentEncode(std::string_view text);
// Percent-encoding of a query text an administrator wrote: the characters
// that may stand in a query stay (so "=" and "&" keep their meaning), blanks,
// quotes, "#", controls and non-ASCII bytes become "%XX".
std::string EncodeQueryText(std::string_view text);
// A string literal of a filter expression: '"' and '\' escaped with '\'.
std::string FilterLiteral(std::string_view text);
// Whether a link an answer names may receive our bearer token: the same
// scheme, host and port as the directory's base address.
bool SameOrigin(std::string_view url, std::string_view base);

// One paged list read of a management API: where the entries and the next
// page's link stand in an answer, and the address next links must keep.
struct PagedRead {
    std::string_view listPath;
    std::string_view nextPath;
    std::string_view base;
};
// The entries of every page from `url` on, in answer order; raises
// EOidcDirectoryError with errorText's message for a failed answer, with the
// answer's JSON text when the list is missing. `progress` runs after each page.
nlohmann::json ReadPages(const HttpClient& http, const HttpHeaders& headers, std::string url,
                         const PagedRead& read,
                         const std::function<std::string(const HttpResponse&)>& errorText,
                         const std::function<void()>& progress);

}  // namespace cv
