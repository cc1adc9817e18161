#pragma once
// The typed calls of the hosted-database requests: each sends one request
// about one database and reads its reply. A refused reply raises
// EServerRefused with the server's text, a lost connection EAbort, as
// ConsoleClient::Request does.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/secure.h"

namespace cv {

class ConsoleClient;

// An empty database; the reply names the file the server made.
std::string CreateDatabase(ConsoleClient& client, std::string_view fileName,
                           std::string_view comments);
// A new database with the permissions of fileXml (the element "ROZazavaInfo"
// with its "AccessRights"); the private one for the account of accountId.
std::string CreateDatabaseWith(ConsoleClient& client, std::string_view fileName,
                               std::string_view comments, std::string_view fileXml);
std::string CreatePrivateDatabase(ConsoleClient& client, std::string_view fileName,
                                  std::string_view accountId, std::string_view fileXml);
// A whole database as plain XML (its header says encrypted 0); the server
// encrypts it with its own key. A successful reply reloads the databases.
std::string UploadDatabase(ConsoleClient& client, std::string_view fileName,
                           std::span<const std::uint8_t> database);
// The content of one document entry of an uploaded database.
void UploadDocument(ConsoleClient& client, std::string_view fileName,
                    std::span<const std::uint8_t> content, std::string_view entryId);
void DeleteDatabase(ConsoleClient& client, std::string_view id);
// The database object as the request document "ROZazavaInfo" carries it.
void ModifyDatabase(ConsoleClient& client, std::string_view id, std::string_view fileXml);
// Reads the entry tree and the properties of the database into the session
// (the reply dispatcher does); keyHex is the database's own key as 64
// hexadecimal digits, empty for a database under the administrator's key.
void GetDatabaseProperties(ConsoleClient& client, std::string_view id, std::string_view keyHex);
// Changes how the database is encrypted (key type 0: the administrator's
// key, 1: its own password); the reply's text says what the server did.
std::string ChangeDatabasePassword(ConsoleClient& client, std::string_view id,
                                   std::string_view oldPassword, std::string_view newPassword,
                                   int keyType);
// The request's data: compact JSON with "oldpass", "newpass" and "keytype"
// (a string) in this order.
SecureString DatabasePasswordJson(std::string_view oldPassword, std::string_view newPassword,
                                  int keyType);

}  // namespace cv
