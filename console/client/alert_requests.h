#pragma once
// The typed calls of the alert requests: each sends one request about one
// alert definition and reads its reply. A refused reply raises
// EServerRefused with the server's text, a lost connection EAbort, as
// ConsoleClient::Request does. A successful add or delete reloads the alerts
// list unless the session marks a batch (refreshTag); a change does not.

#include <string>
#include <string_view>

namespace cv {

class ConsoleClient;

// The definition as the request document "ROZazavaInfo" carries it; the
// server numbers and identifies a new alert itself and answers its id.
std::string AddAlert(ConsoleClient& client, std::string_view name, std::string_view alertXml);
void ModifyAlert(ConsoleClient& client, std::string_view id, std::string_view alertXml);
void DeleteAlert(ConsoleClient& client, std::string_view id);

}  // namespace cv
