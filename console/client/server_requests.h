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

// Pause, continue, restart or shut down the server by the request code of
// the action. The paused flag of the session follows the server's yes; a
// request whose reply is not read (restart) ends with the connection.
void ControlServer(ConsoleClient& client, std::uint32_t request, bool readsReply);
// The server restarts at once and never answers.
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
