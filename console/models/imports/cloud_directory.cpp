/*
 * Turns Entra ID and OpenID Connect accounts into flat CloudEntry records, copies such records
 * into server accounts, and gathers what lies below the ticked groups into one import set. Two
 * directory classes put the connectors behind the same interface: their list reads raise when the
 * connector returns no list, while their membership reads answer nullopt when it reports false.
 * ReadCloudImportSet walks that interface with a SetReader, first taking the ticked objects and
 * then expanding the ticked groups. Ids are remembered in lower case during the walk, which keeps
 * objects unique and ends it on circular nesting.
 */
#include "console/models/imports/cloud_directory.h"

#include <set>

#include "common/model/groups.h"
#include "common/model/users.h"
#include "common/oidc/graph_connector.h"
#include "common/oidc/oidc_connector.h"
#include "console/models/common/console_texts.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {
namespace {

CloudEntry EntraUserEntry(const TAzureUser& user) {
    CloudEntry e;
    e.id = user.id;
    e.displayName = user.displayName;
    e.typeText = user.userType;
    e.resultTypeText = user.userType;
    e.detail = user.userPrincipalName;
    // The on-premises name wins where there is one: a user with "jdoe" there is named jdoe on the
    // server, one without it gets the whole user principal name.
    e.accountName = user.onPremisesSamAccountName.empty() ? user.userPrincipalName
                                                          : user.onPremisesSamAccountName;
    e.enabled = user.accountEnabled;
    e.fullName = user.displayName;
    e.department = user.department;
    e.email = user.mail;
    e.mobile = user.mobilePhone;
    e.azureUpn = user.userPrincipalName;
    e.azureType = user.userType;
    return e;
}

// A group entry leaves enabled at its default of true, so its import record does not count as
// disabled.
CloudEntry EntraGroupEntry(const TAzureGroup& group) {
    CloudEntry e;
    e.group = true;
    e.id = group.id;
    e.displayName = group.displayName;
    e.typeText = ConsoleText(group.securityEnabled ? "cloudSecurityGroup" : "cloudM365Group");
    e.detail = group.mail;
    e.searchStatus = group.description;
    e.accountName =
        group.onPremisesSamAccountName.empty() ? group.displayName : group.onPremisesSamAccountName;
    e.description = group.description;
    e.email = group.mail;
    return e;
}

CloudEntry OidcUserEntry(const TOidcUser& user) {
    CloudEntry e;
    e.id = user.id;
    e.displayName = user.name;
    e.typeText = ConsoleText("impTypeUser");
    e.resultTypeText = e.typeText;
    e.fullName = user.FirstName + " " + user.LastName;
    e.detail = e.fullName;
    e.accountName = user.name;
    e.enabled = user.Enabled;
    e.department = user.Department;
    e.email = user.Email;
    e.mobile = user.MobilePhone;
    e.upn = user.Email;
    return e;
}

CloudEntry OidcGroupEntry(const TOidcGroup& group) {
    CloudEntry e;
    e.group = true;
    e.id = group.id;
    e.displayName = group.name;
    e.typeText = ConsoleText("impTypeGroup");
    e.resultTypeText = e.typeText;
    e.detail = group.Description;
    e.accountName = group.name;
    e.description = group.Description;
    return e;
}

// The list holds pointers, so make receives the object behind each one; the order of the
// directory's answer is kept.
template <class List, class Make>
std::vector<CloudEntry> Entries(const List& list, Make make) {
    std::vector<CloudEntry> entries;
    entries.reserve(list.Count());
    for (const auto& item : list) {
        entries.push_back(make(*item));
    }
    return entries;
}

// lastError is a reference on purpose: it is read in here, after the connector call that produced
// the list, whatever order the arguments were evaluated in. The result refers to an object owned
// by the caller's unique_ptr. Where that is a temporary, it lives until the end of the full
// expression, so the list has to be used up there, as Entries does by copying.
template <class List>
const List& Required(const std::unique_ptr<List>& list, const std::string& lastError) {
    if (list == nullptr) {
        throw Exception(lastError);
    }
    return *list;
}

}  // namespace

void ApplyCloudUser(const CloudEntry& entry, const CloudLink& link, TCRVUserObject& user) {
    user.SetName(entry.accountName);
    user.SetTenantId(link.tenantId);
    user.SetAzureId(entry.id);
    user.SetDisabled(!entry.enabled);
    // Adding the bit with OR makes a repeated import harmless to the value: 1 with a bit of 4
    // gives 5, and 5 with 4 stays 5.
    user.SetAuthMode(user.AuthMode() | link.authBit);
    user.SetDepartment(entry.department);
    user.SetFullName(entry.fullName);
    user.SetEmail(entry.email);
    user.SetTelephoneMobile(entry.mobile);
    // Only the UPN fields of the source in use are written; those of the other kind of link stay
    // as they were.
    if (link.authBit == amEntraId) {
        user.SetAzureUpn(entry.azureUpn);
        user.SetAzureType(entry.azureType);
    } else {
        user.SetUpn(entry.upn);
    }
}

void ApplyCloudGroup(const CloudEntry& entry, const CloudLink& link, TCRVGroupObject& group) {
    group.SetName(entry.accountName);
    group.SetTenantId(link.tenantId);
    group.SetAzureId(entry.id);
    group.SetAuthMode(link.authBit);
    group.SetDescription(entry.description);
}

// The order of the steps matters: the typed text is escaped first, then put between quotation
// marks, and the whole phrase is encoded last, so the enclosing marks are encoded as well. For Ann
// the phrase before encoding is "displayName:Ann", quotation marks included.
std::string GraphNameSearch(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // not translated: the directory's query syntax
    return "$search=" + PercentEncode("\"displayName:" + FilterLiteral(text) + "\"");
}

// --- Graph ---

std::vector<CloudEntry> GraphCloudDirectory::Users(std::string_view text) {
    return Entries(Required(graph_.GetUsers(GraphNameSearch(text)), graph_.LastError),
                   EntraUserEntry);
}

std::vector<CloudEntry> GraphCloudDirectory::Groups(std::string_view text) {
    return Entries(Required(graph_.GetGroups(GraphNameSearch(text)), graph_.LastError),
                   EntraGroupEntry);
}

std::optional<std::vector<std::string>> GraphCloudDirectory::MemberOf(const CloudEntry& entry) {
    // The connector takes a group or a user object, so the matching type is created; the id is the
    // one field filled in before the call.
    std::unique_ptr<TAzureObject> object;
    if (entry.group) {
        object = std::make_unique<TAzureGroup>();
    } else {
        object = std::make_unique<TAzureUser>();
    }
    object->id = entry.id;
    if (!graph_.GetMemberOf(*object)) {
        // Differs from an empty list: nullopt means the parents are unknown, an empty list that
        // the object has none.
        return std::nullopt;
    }
    return std::move(object->MemberOf);
}

std::optional<std::vector<CloudEntry>> GraphCloudDirectory::SubGroups(const CloudEntry& group) {
    // A local object serves as both question and answer: it goes in with the id alone, and the
    // connector fills its SubGroups.
    TAzureGroup read;
    read.id = group.id;
    if (!graph_.GetSubGroups(read)) {
        return std::nullopt;
    }
    return Entries(read.SubGroups, EntraGroupEntry);
}

std::optional<std::vector<CloudEntry>> GraphCloudDirectory::MemberUsers(const CloudEntry& group) {
    TAzureGroup read;
    read.id = group.id;
    if (!graph_.GetMemberUsers(read)) {
        return std::nullopt;
    }
    return Entries(read.Members, EntraUserEntry);
}

// --- OpenID Connect providers ---

std::vector<CloudEntry> OidcCloudDirectory::Users(std::string_view text) {
    // The Entra class takes a query of its own, not a name.
    // not translated: the connector's class name
    const std::string params =
        connector_.DisplayName() == "Entra ID" ? GraphNameSearch(text) : std::string(text);
    return Entries(Required(connector_.GetUsers(params), connector_.LastError), OidcUserEntry);
}

std::vector<CloudEntry> OidcCloudDirectory::Groups(std::string_view text) {
    // not translated: the connector's class name
    const std::string params =
        connector_.DisplayName() == "Entra ID" ? GraphNameSearch(text) : std::string(text);
    return Entries(Required(connector_.GetGroups(params), connector_.LastError), OidcGroupEntry);
}

std::optional<std::vector<std::string>> OidcCloudDirectory::MemberOf(const CloudEntry& entry) {
    std::unique_ptr<TOidcObject> object;
    if (entry.group) {
        object = std::make_unique<TOidcGroup>();
    } else {
        object = std::make_unique<TOidcUser>();
    }
    object->id = entry.id;
    if (!connector_.GetMemberOf(*object)) {
        return std::nullopt;
    }
    return std::move(object->MemberOf);
}

std::optional<std::vector<CloudEntry>> OidcCloudDirectory::SubGroups(const CloudEntry& group) {
    TOidcGroup read;
    read.id = group.id;
    if (!connector_.GetSubGroups(read)) {
        return std::nullopt;
    }
    return Entries(read.SubGroups, OidcGroupEntry);
}

std::optional<std::vector<CloudEntry>> OidcCloudDirectory::MemberUsers(const CloudEntry& group) {
    TOidcGroup read;
    read.id = group.id;
    if (!connector_.GetMemberUsers(read)) {
        return std::nullopt;
    }
    return Entries(read.Members, OidcUserEntry);
}

// --- the import set ---

namespace {

// Collects the set in two independent steps, taking an object and expanding a group, each with its
// own memory of ids. One shared memory would not do: a ticked group is taken before it is
// expanded, and would then look finished before its members were read.
class SetReader {
  public:
    SetReader(CloudDirectory& directory, const std::function<void(const CloudEntry&)>& progress)
        : directory_(directory), progress_(progress) {}

    void Take(const CloudEntry& entry) {
        // Ids that differ only in letter case count as one object. A repeat leaves before the
        // progress call and before another membership request.
        if (!seen_.insert(LowerCaseAscii(entry.id)).second) {
            return;
        }
        // Runs ahead of the MemberOf read, so an exception raised here to cancel also saves that
        // request.
        if (progress_) {
            progress_(entry);
        }
        CloudImportSet::Item item{entry, directory_.MemberOf(entry)};
        (entry.group ? set_.groups : set_.users).push_back(std::move(item));
    }

    // A group reached again below itself is taken once, and expanded once.
    void Expand(const CloudEntry& group) {
        // The id is entered before descending, which ends cycles: with A holding B and B holding
        // A, the inner Expand of A returns at once.
        if (!expanded_.insert(LowerCaseAscii(group.id)).second) {
            return;
        }
        if (auto subGroups = directory_.SubGroups(group)) {
            for (const CloudEntry& sub : *subGroups) {
                // Taking before expanding puts a newly found group ahead of the new groups below
                // it.
                Take(sub);
                Expand(sub);
            }
        }
        if (auto members = directory_.MemberUsers(group)) {
            for (const CloudEntry& user : *members) {
                Take(user);
            }
        }
    }

    // Moves the set out, so the reader is used up afterwards.
    CloudImportSet Result() { return std::move(set_); }

  private:
    CloudDirectory& directory_;
    const std::function<void(const CloudEntry&)>& progress_;
    std::set<std::string> seen_;
    std::set<std::string> expanded_;
    CloudImportSet set_;
};

}  // namespace

CloudImportSet ReadCloudImportSet(CloudDirectory& directory, const std::vector<CloudEntry>& ticked,
                                  const std::function<void(const CloudEntry&)>& progress) {
    SetReader reader(directory, progress);
    // Ticked groups before ticked users, so that a user's group exists
    // whatever order the list was sorted in.
    for (const bool groups : {true, false}) {
        for (const CloudEntry& entry : ticked) {
            if (entry.group == groups) {
                reader.Take(entry);
            }
        }
    }
    // Expansion waits until the ticked objects are all taken, so these lead both lists. If G1
    // holds G2 and both are ticked, G2 is not taken again below G1 but is still expanded there,
    // and its own turn in this loop then does nothing.
    for (const CloudEntry& entry : ticked) {
        if (entry.group) {
            reader.Expand(entry);
        }
    }
    return reader.Result();
}

}  // namespace cv
