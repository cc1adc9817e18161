#pragma once
// The typed calls of the group requests: each sends one request about one
// group and reads its reply. A refused reply raises EServerRefused with the
// server's text, a lost connection EAbort, as ConsoleClient::Request does. A
// successful add or delete reloads users and groups unless the session marks
// a batch (refreshTag).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cv {

class ConsoleClient;

// The member list as the add and modify requests carry it: every id followed
// by CR LF, and an empty list as a single TAB, because an empty block means
// "members unchanged" to the server.
std::string MemberListBlock(std::span<const std::string> memberIds);

// The group as the request document "ROZazavaInfo" carries it; members: the
// block above, or none to leave the memberships as they are. The add returns
// the identifier the server made for the group.
std::string AddGroup(ConsoleClient& client, std::string_view name, std::string_view groupXml,
                     const std::optional<std::string>& members);
void ModifyGroup(ConsoleClient& client, std::string_view id, std::string_view groupXml,
                 const std::optional<std::string>& members);
void DeleteGroup(ConsoleClient& client, std::string_view id);
// Reads the group again from its directory or identity provider.
void SynchronizeGroup(ConsoleClient& client, std::string_view id);

}  // namespace cv
