#pragma once
// The typed calls of the server's own requests: each encodes its request,
// sends it through the console's connection and returns what the reply
// carries. A refused reply raises EServerRefused with the server's text, a
// lost connection EAbort, as ConsoleClient::Request does.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "console/client/console_session.h"
#include "platform/secure.h"

namespace cv {

class ConsoleClient;

// The hello before sign-in: the server's facts as its JSON text.
std::string ServerQuery(ConsoleClient& client);

// Pause or continue serving clients; the paused flag of the session follows
// the server's yes.
void PauseServer(ConsoleClient& client);
void ContinueServer(ConsoleClient& client);
// The server stops once it has answered.
void ShutdownServer(ConsoleClient& client);
// The server restarts at once and never answers: the request ends with the
// connection, which the connection check notices.
void RestartServer(ConsoleClient& client);

// The options document (or the part of it an action changes).
void SetServerOptions(ConsoleClient& client, std::string_view optionsXml);

// The mirroring link: the values and the status text the server reports,
// also kept as the session's server facts.
MirrorSettingsValues GetMirrorSettings(ConsoleClient& client);
// Sends the values; returns what the server's reply carries.
MirrorSettingsValues SetMirrorSettings(ConsoleClient& client, const MirrorSettingsValues& values);
// The data of a mirroring change: the five values, all as JSON strings.
std::string MirrorSettingsJson(const MirrorSettingsValues& mirror);

// The default policy as its request document.
void SetDefaultPolicy(ConsoleClient& client, std::string_view policyXml);
// The client policy container the server keeps for the account (by its
// security id); empty when none is stored yet.
SecureBytes GetLocalPolicyAdmin(ConsoleClient& client, std::string_view accountSid);
void SetLocalPolicy(ConsoleClient& client, std::span<const std::uint8_t> container);

}  // namespace cv
