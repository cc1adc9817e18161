#pragma once
// The directory side of the Entra ID and OpenID Connect imports: the users
// and groups of a tenant or provider as one flat record each, read through
// the Graph connector or a provider's connector, and the set of objects an
// import will write, read whole before the first request goes out, so that
// a page that fails anywhere in the reading changes nothing on the server.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

class TCVGraphConnector;
class TOidcConnector;
class TCRVUserObject;
class TCRVGroupObject;

// One user or group of the directory, with what the lists show and what the
// import copies into the server's object.
struct CloudEntry {
    bool group = false;
    std::string id;
    // The lists' Name column.
    std::string displayName;
    // The lists' Type column: the search list's and the results list's.
    std::string typeText;
    std::string resultTypeText;
    // The fourth column (UPN, mail, full name or description).
    std::string detail;
    // The search list's Status column (an Entra group's description).
    std::string searchStatus;

    // The server object's name.
    std::string accountName;
    bool enabled = true;
    std::string fullName;
    std::string department;
    std::string email;
    std::string mobile;
    std::string description;
    // The server user's Upn (OpenID Connect: the e-mail address), or its
    // Entra UPN and user type.
    std::string upn;
    std::string azureUpn;
    std::string azureType;
};

// How the objects of one source are linked on the server.
struct CloudLink {
    // The tenant id, or the provider's Id.
    std::string tenantId;
    // amEntraId or amOidc.
    std::uint32_t authBit = 0;
};

// The copy rules: what the directory says goes into the server's object.
// A user keeps its other AuthMode bits; a group's AuthMode is the source's
// bit alone. Memberships are not touched here.
void ApplyCloudUser(const CloudEntry& entry, const CloudLink& link, TCRVUserObject& user);
void ApplyCloudGroup(const CloudEntry& entry, const CloudLink& link, TCRVGroupObject& group);

// The Graph "$search" query of a name typed by the administrator: quotation
// marks and backslashes escaped inside the phrase, and the phrase
// percent-encoded, so that no "&", "#" or blank leaves the parameter. Empty
// for an empty text (the whole directory).
std::string GraphNameSearch(std::string_view text);

// A directory the import wizards read. The list reads give every page or
// raise Exception with the connector's text; nothing partial comes back.
// The membership reads raise as the connectors do and give nothing when the
// provider has no such read.
class CloudDirectory {
  public:
    virtual ~CloudDirectory() = default;
    virtual std::vector<CloudEntry> Users(std::string_view text) = 0;
    virtual std::vector<CloudEntry> Groups(std::string_view text) = 0;
    // The group ids the object is a direct member of.
    virtual std::optional<std::vector<std::string>> MemberOf(const CloudEntry& entry) = 0;
    virtual std::optional<std::vector<CloudEntry>> SubGroups(const CloudEntry& group) = 0;
    virtual std::optional<std::vector<CloudEntry>> MemberUsers(const CloudEntry& group) = 0;
};

// Entra ID through Graph, with the signed-in administrator's token.
class GraphCloudDirectory final : public CloudDirectory {
  public:
    explicit GraphCloudDirectory(TCVGraphConnector& graph) : graph_(graph) {}
    std::vector<CloudEntry> Users(std::string_view text) override;
    std::vector<CloudEntry> Groups(std::string_view text) override;
    std::optional<std::vector<std::string>> MemberOf(const CloudEntry& entry) override;
    std::optional<std::vector<CloudEntry>> SubGroups(const CloudEntry& group) override;
    std::optional<std::vector<CloudEntry>> MemberUsers(const CloudEntry& group) override;

  private:
    TCVGraphConnector& graph_;
};

// An OpenID Connect provider's management API through its connector.
class OidcCloudDirectory final : public CloudDirectory {
  public:
    explicit OidcCloudDirectory(TOidcConnector& connector) : connector_(connector) {}
    std::vector<CloudEntry> Users(std::string_view text) override;
    std::vector<CloudEntry> Groups(std::string_view text) override;
    std::optional<std::vector<std::string>> MemberOf(const CloudEntry& entry) override;
    std::optional<std::vector<CloudEntry>> SubGroups(const CloudEntry& group) override;
    std::optional<std::vector<CloudEntry>> MemberUsers(const CloudEntry& group) override;

  private:
    TOidcConnector& connector_;
};

// What an import writes, read whole: the ticked objects and, under each
// ticked group, its sub-groups (to any depth) and member users, each object
// once with its direct parent groups.
struct CloudImportSet {
    struct Item {
        CloudEntry entry;
        // The directory's group ids of the object's parents; none when the
        // provider cannot say (its memberships then stay as they are).
        std::optional<std::vector<std::string>> memberOf;
    };
    // Groups first (a user's new group must be on the server before the user
    // names it), each list in the order first reached.
    std::vector<Item> groups;
    std::vector<Item> users;
};

// Reads the set. `progress` runs before each object with its name (the wait
// dialog's text and its cancel check: it may raise EAbort). A group nested in
// itself, directly or further down, is expanded once. Raises on the first
// failed read; nothing is left half-read for a caller to write.
CloudImportSet ReadCloudImportSet(CloudDirectory& directory, const std::vector<CloudEntry>& ticked,
                                  const std::function<void(const CloudEntry&)>& progress);

}  // namespace cv
