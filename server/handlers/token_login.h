#pragma once
// Sign-in with a token from Entra ID or from an OpenID Connect provider: the
// token is validated by a connector made for the one call, and the account
// whose directory id and tenant (or provider) match the user it names, and
// which may sign in that way, is signed in.

#include <memory>
#include <string>
#include <string_view>

namespace cv {

class TSignIn;
class TCRVUserObject;
class TCVContext;
class TIdentityConnectors;
struct TCSDataPacket;

class TokenLogin {
  public:
    // Both objects must outlive this one.
    TokenLogin(TSignIn& signIn, TIdentityConnectors& connectors);

    // Requests 0x18621 to 0x18625. Sends the reply; closes the connection
    // unless the user was signed in. True when signed in.
    bool LoginWithAzure(TCVContext& context, TCSDataPacket& packet);
    // Requests 0x18631 to 0x18633; the data is the provider's identifier.
    bool LoginWithOidc(TCVContext& context, TCSDataPacket& packet);

    // The account for an Entra token (an ID token when idToken, else an
    // access token); raises on every failure. Applies the duplicate-session
    // rule when there is a connection (none: REST); does not bind the
    // account to the context nor reset its failed attempts (that is the completed sign-in's, after
    // the second factor). `found` receives the account as soon as it is known.
    std::shared_ptr<TCRVUserObject> AuthenticateUserAzure(
        TCVContext* context, std::string_view token, bool idToken, bool controlPanel,
        std::shared_ptr<TCRVUserObject>* found = nullptr);
    // The same for a token of the provider with that identifier, tried as
    // an ID token first and then as an access token.
    std::shared_ptr<TCRVUserObject> AuthenticateUserOidc(
        TCVContext* context, std::string_view providerId, std::string_view token, bool controlPanel,
        std::shared_ptr<TCRVUserObject>* found = nullptr);

  private:
    bool Login(TCVContext& context, TCSDataPacket& packet, bool oidc);
    TSignIn& signIn_;
    TIdentityConnectors& connectors_;
};

}  // namespace cv
