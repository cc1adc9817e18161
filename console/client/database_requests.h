#pragma once
// The hosted-database requests: each sends one request about one database and
// reads its reply. A refused reply raises EServerRefused with the server's
// text, a lost connection EAbort, as ConsoleClient::Request does.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/list_reloads.h"

namespace cv {

class DatabaseRequests : public virtual ListReloads {
  public:
    // An empty database; the reply names the file the server made.
    virtual std::string CreateDatabase(std::string_view fileName, std::string_view comments) {
        return Request(rqCreateDatabase, fileName, comments).GetText();
    }
    // A new database with the permissions of fileXml (the element
    // "ROZazavaInfo" with its "AccessRights"); the private one for the account
    // of accountId.
    virtual std::string CreateDatabaseWith(std::string_view fileName, std::string_view comments,
                                           std::string_view fileXml) {
        return Request(rqCreateDatabase, fileName, comments, fileXml).GetText();
    }
    virtual std::string CreatePrivateDatabase(std::string_view fileName, std::string_view accountId,
                                              std::string_view fileXml) {
        return Request(rqCreatePrivateDatabase, fileName, accountId, fileXml).GetText();
    }
    // A whole database as plain XML (its header says encrypted 0); the server
    // encrypts it with its own key.
    virtual std::string UploadDatabase(std::string_view fileName,
                                       std::span<const std::uint8_t> database);
    // The content of one document entry of an uploaded database.
    virtual void UploadDocument(std::string_view fileName, std::span<const std::uint8_t> content,
                                std::string_view entryId);
    virtual void DeleteDatabase(std::string_view id) { Request(rqDeleteDatabase, id); }
    // The database object as the request document "ROZazavaInfo" carries it.
    virtual void ModifyDatabase(std::string_view id, std::string_view fileXml) {
        Request(rqModifyDatabase, id, fileXml);
    }
    // Reads the entry tree and the properties of the database into the
    // session (the reply dispatcher does); keyHex is the database's own key
    // as 64 hexadecimal digits, empty for a database under the
    // administrator's key.
    virtual void GetDatabaseProperties(std::string_view id, std::string_view keyHex) {
        Request(rqGetDatabaseProperties, id, keyHex);
    }
    // Changes how the database is encrypted (key type 0: the administrator's
    // key, 1: its own password); the reply's text says what the server did.
    virtual std::string ChangeDatabasePassword(std::string_view id, std::string_view oldPassword,
                                               std::string_view newPassword, int keyType);
};

}  // namespace cv
