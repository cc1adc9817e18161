#pragma once
// The typed calls of the permission requests: each changes the permissions
// of one database on the server. A refused reply raises EServerRefused with
// the server's text, a lost connection EAbort, as ConsoleClient::Request
// does. The server names the issuer of a new permission (the signed-in
// account) and its id; the console's copy is brought back by a refresh.

#include <span>
#include <string>
#include <string_view>

namespace cv {

class ConsoleClient;
class TCRVAccessRights;

// The permission as the requests carry it: compact JSON.
std::string PermissionJson(const TCRVAccessRights& permission);

// The id the server gave the new permission.
std::string AddPermission(ConsoleClient& client, std::string_view databaseId,
                          const TCRVAccessRights& permission);
void ModifyPermission(ConsoleClient& client, std::string_view databaseId,
                      const TCRVAccessRights& permission);
// One request for all of them, in the given order.
void DeletePermissions(ConsoleClient& client, std::string_view databaseId,
                       std::span<const std::string> permissionIds);

}  // namespace cv
