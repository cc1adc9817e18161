#pragma once
// Sign-in of web clients (password, Entra ID or OpenID Connect token, and the
// second factor), their access tokens, sign-out and the authorisation of
// every other API request. The checks are the sign-in's of the wire protocol;
// what differs is only how the client carries its proof afterwards.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/secure.h"
#include "server/rest/http_message.h"
#include "server/rest/rest_tokens.h"

namespace cv {

class TCRVUserObject;
class TdmREST;
class TSignIn;
class TSignInFactors;
struct HandlerEnv;

// The five sign-in inputs, from the body's JSON object or, without a body,
// from the headers of the same names. A body that is not a JSON object gives
// none; a member that is not a string is taken as absent.
struct SignInInputs {
    std::string user;
    SecureString pass;
    SecureString idToken;
    std::string idp;
    SecureString code;
};
SignInInputs ReadSignInInputs(const RestRequest& request);

class RestAuth {
  public:
    // Everything given must outlive the object.
    RestAuth(HandlerEnv& env, TSignIn& signIn, TSignInFactors& factors, TdmREST& rest);

    // "login": answers {"value", "access_token", "client_id"} and the same
    // as headers; raises ECVNotAuthorized, ECVTwoFactorCodeRequired (460) or
    // ECVTwoFactorNotActivated (459, the enrolment image's path as message).
    void Login(RestConnection& connection, const RestRequest& request, RestResponse& response);
    // "logout": needs a valid token, which is refused from then on.
    void Logout(RestConnection& connection, const RestRequest& request, RestResponse& response);
    // "oidc": the providers a sign-in page may offer, without secrets.
    void SendOidcProviders(RestResponse& response);

    // Returns when the request carries a valid bearer token or the header
    // pair client_id and access_token of the current sign-in; the
    // connection's client is then its user. Raises ECVNotAuthorized.
    void AuthorizeApiRequest(RestConnection& connection, const RestRequest& request);

    // The user's last answered request: renews the idle limit.
    void NoteActivity(const RestConnection& connection) const;

    // Writes the enrolment image of the user's authenticator secret for one
    // fetch and returns its path; empty when it cannot be made.
    std::string MakeTotpQrImage(TCRVUserObject& user);

    const RestTokens& Tokens() const noexcept { return tokens_; }
    // Seconds since 1970 by the server's clock.
    std::int64_t UnixNow() const;

  private:
    struct Verified {
        std::shared_ptr<TCRVUserObject> user;
        RestTokenClaims claims;
    };
    // Raises Exception with the failure's own text.
    Verified Verify(RestConnection& connection, const RestRequest& request);
    SecureString Secret() const;

    HandlerEnv& env_;
    TSignIn& signIn_;
    TSignInFactors& factors_;
    TdmREST& rest_;
    RestTokens tokens_;
};

}  // namespace cv
