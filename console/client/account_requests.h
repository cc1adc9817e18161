#pragma once
// The typed calls of the account requests: each sends one request about one
// user account and reads its reply. A refused reply raises EServerRefused
// with the server's text, a lost connection EAbort, as
// ConsoleClient::Request does. A successful add or delete reloads the users
// list unless the session marks a batch (refreshTag).

#include <string>
#include <string_view>

namespace cv {

class ConsoleClient;

// The account as the request document "ROZazavaInfo" carries it; the server
// refuses a name that exists and makes the identifier itself, which it
// returns.
std::string AddUser(ConsoleClient& client, std::string_view name, std::string_view userXml);
void ModifyUser(ConsoleClient& client, std::string_view id, std::string_view userXml);
void DeleteUser(ConsoleClient& client, std::string_view id);
// Ends the account's connections.
void DisconnectUser(ConsoleClient& client, std::string_view id);
// Forgets the account's second factor; it enrols again at its next sign-in.
void ResetTwoFactor(ConsoleClient& client, std::string_view id);
// Reads the account again from its directory.
void SynchronizeUser(ConsoleClient& client, std::string_view id);

}  // namespace cv
