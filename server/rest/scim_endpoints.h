#pragma once
// Directory provisioning (SCIM 2.0) on the REST listener: the discovery
// documents and the Users and Groups resources, for one identity provider's
// provisioning client.
//
// Every request presents the ScimToken setting as its bearer token (compared
// in constant time; empty: provisioning is off). The client sees and changes
// only the accounts and groups of its own directory, those it made: OpenID
// Connect objects of the ScimProvider setting. So an externalId can never
// link an account of another directory, or the built-in administrator, to
// the provider's sign-in. Identifiers are the server's. Changes go through
// the same account and group operations as the console's requests, under
// the storage lock, and each writes an audit line. Each names what it
// changes, so that its record is journalled before the answer and a refused
// one is taken back.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/datetime.h"
#include "server/core/server_settings.h"
#include "server/rest/scim_json.h"
#include "server/rest/tdm_rest.h"

namespace cv {

class AccountHandlers;
class GroupRequestHandlers;
class SettingsChanges;
class TCRVServerSettingsStorage;
class TCrvAdObject;
struct HandlerEnv;

// What a SCIM request leaves for its answer.
struct ScimAnswer {
    int status = 200;
    // Null: no body (204).
    nlohmann::ordered_json body;
};

// What a resource's handler gets of an authenticated request.
struct ScimCall {
    std::string_view method;
    std::string_view id;
    std::string_view query;
    std::string_view body;
    std::string_view address;
};

class ScimEndpoints final : public ScimRoutes {
  public:
    // All three must outlive the object.
    ScimEndpoints(HandlerEnv& env, AccountHandlers& accounts, GroupRequestHandlers& groups)
        : env_(env), accounts_(accounts), groups_(groups) {}

    // Authenticates, checks the path and runs the handler of the route's row
    // (rest_routes.h); answers with a SCIM message or a SCIM error body.
    // Never raises.
    void HandleScimRequest(const RestRoute& route, RestConnection& connection,
                           const RestRequest& request, const RequestPath& path,
                           RestResponse& response) override;

    // The resources' handlers, named by the route table's rows; they run
    // after authentication and raise EScimError (or an EOSError of the shared
    // operations) on refusal.
    ScimAnswer ServiceProviderConfig(const ScimCall& call);
    ScimAnswer ResourceTypes(const ScimCall& call);
    ScimAnswer ScimSchemas(const ScimCall& call);
    ScimAnswer ScimUsers(const ScimCall& call);
    ScimAnswer ScimGroups(const ScimCall& call);

    // The shortest token the setting may hold; a shorter one leaves
    // provisioning off.
    static constexpr std::size_t kMinTokenLength = kMinScimTokenLength;
    // Wrong tokens are reported at most once in this many days.
    static constexpr double kWrongTokenWindow = 10.0 / (24 * 60);

  private:
    // Raises EScimError 401 unless the request carries the token.
    void Authenticate(const RestRequest& request);
    // Counts a wrong token from the address; the first one after a window
    // writes one event-log line with the count and the addresses since the
    // last line.
    void CountWrongToken(std::string_view address);
    // Whether the object belongs to the provisioning client's directory.
    bool InScope(const TCrvAdObject& object) const;
    std::vector<ScimReference> GroupsOf(const TCRVServerSettingsStorage& storage,
                                        const TCrvAdObject& object) const;
    std::vector<ScimReference> MembersOf(const TCRVServerSettingsStorage& storage,
                                         std::string_view groupId) const;
    enum class ScimKind { Users, Groups };
    // A POST, PATCH or DELETE of one resource: refused on a mirror, and a
    // refusal leaves an audit line.
    ScimAnswer Change(ScimKind kind, const ScimCall& call);
    // The filtered page of the resources of one kind.
    ScimAnswer List(ScimKind kind, std::string_view query);
    ScimAnswer CreateUser(const nlohmann::json& body, std::string_view address,
                          SettingsChanges& changes);
    ScimAnswer PatchUser(std::string_view id, const nlohmann::json& body, std::string_view address,
                         SettingsChanges& changes);
    ScimAnswer DeleteUser(std::string_view id, std::string_view address, SettingsChanges& changes);
    ScimAnswer CreateGroup(const nlohmann::json& body, std::string_view address,
                           SettingsChanges& changes);
    ScimAnswer PatchGroup(std::string_view id, const nlohmann::json& body, std::string_view address,
                          SettingsChanges& changes);
    ScimAnswer DeleteGroup(std::string_view id, std::string_view address, SettingsChanges& changes);
    // Raises 403 (error 50) on a mirror: its data comes from its principal.
    void RefuseOnMirror() const;
    void Audit(std::string_view address, std::uint16_t eventId, int severity,
               std::string_view objectId, std::string_view objectName,
               std::string_view reason = {}) const;

    HandlerEnv& env_;
    std::mutex wrongTokensMutex_;
    TDateTime wrongTokensReported_ = 0;
    std::size_t wrongTokens_ = 0;
    std::set<std::string> wrongTokenAddresses_;
    AccountHandlers& accounts_;
    GroupRequestHandlers& groups_;
};

}  // namespace cv
