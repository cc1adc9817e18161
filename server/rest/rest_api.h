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

#include "server/core/cv_context.h"
#include "server/rest/rest_auth.h"
#include "server/rest/rest_kit.h"
#include "server/rest/tdm_rest.h"

namespace cv {

class EntryHandlers;
class EntryTreeHandlers;
class TSignIn;
class TSignInFactors;
struct HandlerEnv;

class RestApi final : public ApiRoutes {
  public:
    // Everything given must outlive the object.
    RestApi(HandlerEnv& env, TSignIn& signIn, TSignInFactors& factors, EntryHandlers& entries,
            EntryTreeHandlers& tree, TdmREST& rest);

    // Runs the route's handler in the envelope its row describes.
    void RouteApiRequest(const RestRoute& route, RestConnection& connection,
                         const RestRequest& request, const RequestPath& path,
                         RestResponse& response) override;

    RestAuth& Auth() noexcept { return auth_; }

    // The handlers of the API's rows (rest_routes.cpp), each in its
    // envelope.
    void Login(RestCall& call);
    void Logout(RestCall& call);
    void OidcProviders(RestCall& call);
    void ListDatabases(RestCall& call);
    void ListFolder(RestCall& call);
    void SearchEntries(RestCall& call);
    void ReadEntry(RestCall& call);
    void AddEntry(RestCall& call);
    void ModifyEntry(RestCall& call);
    void DeleteEntries(RestCall& call);
    void MoveEntries(RestCall& call);
    // "v2.0/users[/id]": a stub that answers without a body.
    void UsersV2(RestCall& call);
    // Any other command of "v1.0": refused.
    void UnknownCommand(RestCall& call);
    // Any other path: an empty answer.
    void NoAnswer(RestCall& call);

  private:
    HandlerEnv& env_;
    EntryHandlers& entries_;
    EntryTreeHandlers& tree_;
    RestAuth auth_;
    RestKit kit_{env_, auth_};
    // The sender of pushes made by REST changes: no wire connection, so
    // every client of the database hears of them.
    TCVContext noSender_{nullptr};
};

}  // namespace cv
