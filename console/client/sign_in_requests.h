#pragma once
// The typed calls of the sign-in: each sends one attempt and returns the
// account the server signed in, or the next token of a single sign-on
// exchange. A second factor the server asks for raises EServerRefused, with
// the session's second-factor bookkeeping filled by the request loop.

#include <span>
#include <string>
#include <string_view>

#include "console/client/reply_readers.h"
#include "platform/secure.h"

namespace cv {

class ConsoleClient;

// clientInfo: the console's facts and the second factor, as JSON text.
SignedInAccount PasswordSignIn(ConsoleClient& client, std::string_view clientInfo,
                               std::string_view user, std::span<const char> password);
// userId: the token's subject; token: the identity token.
SignedInAccount EntraSignIn(ConsoleClient& client, std::string_view clientInfo,
                            std::string_view userId, std::span<const char> token);
SignedInAccount OidcSignIn(ConsoleClient& client, std::string_view clientInfo,
                           std::string_view providerId, std::span<const char> token);

// One round of a single sign-on: the server's next token, or the account
// once the server accepted the exchange.
struct SspiStep {
    bool finished = false;
    SecureBytes serverToken;
    SignedInAccount account;
};
// The first round names the account the ticket is for.
SspiStep SspiSignIn(ConsoleClient& client, std::string_view logonName, SecureBytes clientToken);
SspiStep SspiContinue(ConsoleClient& client, std::string_view clientInfo, SecureBytes clientToken);

// The identity providers the server offers before sign-in, into the
// session's sign-in list (the request loop reads the list).
void GetSignInProviders(ConsoleClient& client);

}  // namespace cv
