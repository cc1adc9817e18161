#pragma once
// The web-client API behind every REST path that is no file, shared link or
// SCIM resource: version "v1.0" (sign-in, databases, folders, search, reading
// and changing entries) and the user stub of "v2.0".
//
// Entry changes run through the same operations as the client requests of
// the wire protocol, so rights, second-password rules, history, pushes to
// the other clients and audit lines are the same whichever road a change
// takes.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/cv_context.h"
#include "server/rest/rest_auth.h"
#include "server/rest/tdm_rest.h"

namespace cv {

class EntryHandlers;
class EntryTreeHandlers;
class TSignIn;
class TSignInFactors;
struct HandlerEnv;

// The content-security policy of every API answer.
inline constexpr std::string_view kApiContentPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; frame-ancestors 'none'";

class RestApi final : public ApiRoutes {
  public:
    // Everything given must outlive the object.
    RestApi(HandlerEnv& env, TSignIn& signIn, TSignInFactors& factors, EntryHandlers& entries,
            EntryTreeHandlers& tree, TdmREST& rest);

    void RouteApiRequest(RestConnection& connection, const RestRequest& request,
                         const RequestPath& path, RestResponse& response) override;

    RestAuth& Auth() noexcept { return auth_; }

  private:
    struct Call;
    void Dispatch(Call& call, std::string_view command);
    void ListDatabases(Call& call);
    void ListFolder(Call& call);
    void SearchEntries(Call& call);
    void ReadEntry(Call& call);
    void AddEntry(Call& call);
    void ModifyEntry(Call& call);
    void DeleteEntries(Call& call);
    void MoveEntries(Call& call);
    void HandleUsersV2(Call& call, const std::vector<std::string>& parts);

    HandlerEnv& env_;
    EntryHandlers& entries_;
    EntryTreeHandlers& tree_;
    RestAuth auth_;
    // The sender of pushes made by REST changes: no wire connection, so
    // every client of the database hears of them.
    TCVContext noSender_{nullptr};
};

}  // namespace cv
