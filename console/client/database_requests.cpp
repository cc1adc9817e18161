#include "console/client/database_requests.h"

#include "common/wire/database_key_change.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"

namespace cv {

namespace {

std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string DatabaseRequests::CreateDatabase(std::string_view fileName, std::string_view comments) {
    return Client().Request(rqCreateDatabase, fileName, comments).GetText();
}

std::string DatabaseRequests::CreateDatabaseWith(std::string_view fileName,
                                                 std::string_view comments,
                                                 std::string_view fileXml) {
    return Client().Request(rqCreateDatabase, fileName, comments, fileXml).GetText();
}

std::string DatabaseRequests::CreatePrivateDatabase(std::string_view fileName,
                                                    std::string_view accountId,
                                                    std::string_view fileXml) {
    return Client().Request(rqCreatePrivateDatabase, fileName, accountId, fileXml).GetText();
}

std::string DatabaseRequests::UploadDatabase(std::string_view fileName,
                                             std::span<const std::uint8_t> database) {
    return Client().Request(rqUploadDatabase, fileName, AsText(database)).GetText();
}

void DatabaseRequests::UploadDocument(std::string_view fileName,
                                      std::span<const std::uint8_t> content,
                                      std::string_view entryId) {
    Client().Request(rqUploadDocument, fileName, AsText(content), entryId);
}

void DatabaseRequests::DeleteDatabase(std::string_view id) {
    Client().Request(rqDeleteDatabase, id);
}

void DatabaseRequests::ModifyDatabase(std::string_view id, std::string_view fileXml) {
    Client().Request(rqModifyDatabase, id, fileXml);
}

void DatabaseRequests::GetDatabaseProperties(std::string_view id, std::string_view keyHex) {
    Client().Request(rqGetDatabaseProperties, id, keyHex);
}

std::string DatabaseRequests::ChangeDatabasePassword(std::string_view id,
                                                     std::string_view oldPassword,
                                                     std::string_view newPassword, int keyType) {
    const SecureString json = EncodeDatabaseKeyChange(
        {.oldPassword = SecureString(oldPassword.begin(), oldPassword.end()),
         .newPassword = SecureString(newPassword.begin(), newPassword.end()),
         .keyType = keyType});
    return Client().Request(rqChangeDatabasePassword, id, json).GetText();
}

}  // namespace cv
