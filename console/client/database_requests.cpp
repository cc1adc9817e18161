#include "console/client/database_requests.h"

#include "common/wire/database_key_change.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"

namespace cv {

namespace {

std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string ConsoleRequests::CreateDatabase(std::string_view fileName, std::string_view comments) {
    return client_.Request(rqCreateDatabase, fileName, comments).GetText();
}

std::string ConsoleRequests::CreateDatabaseWith(std::string_view fileName,
                                                std::string_view comments,
                                                std::string_view fileXml) {
    return client_.Request(rqCreateDatabase, fileName, comments, fileXml).GetText();
}

std::string ConsoleRequests::CreatePrivateDatabase(std::string_view fileName,
                                                   std::string_view accountId,
                                                   std::string_view fileXml) {
    return client_.Request(rqCreatePrivateDatabase, fileName, accountId, fileXml).GetText();
}

std::string ConsoleRequests::UploadDatabase(std::string_view fileName,
                                            std::span<const std::uint8_t> database) {
    return client_.Request(rqUploadDatabase, fileName, AsText(database)).GetText();
}

void ConsoleRequests::UploadDocument(std::string_view fileName,
                                     std::span<const std::uint8_t> content,
                                     std::string_view entryId) {
    client_.Request(rqUploadDocument, fileName, AsText(content), entryId);
}

void ConsoleRequests::DeleteDatabase(std::string_view id) {
    client_.Request(rqDeleteDatabase, id);
}

void ConsoleRequests::ModifyDatabase(std::string_view id, std::string_view fileXml) {
    client_.Request(rqModifyDatabase, id, fileXml);
}

void ConsoleRequests::GetDatabaseProperties(std::string_view id, std::string_view keyHex) {
    client_.Request(rqGetDatabaseProperties, id, keyHex);
}

std::string ConsoleRequests::ChangeDatabasePassword(std::string_view id,
                                                    std::string_view oldPassword,
                                                    std::string_view newPassword, int keyType) {
    const SecureString json = EncodeDatabaseKeyChange(
        {.oldPassword = SecureString(oldPassword.begin(), oldPassword.end()),
         .newPassword = SecureString(newPassword.begin(), newPassword.end()),
         .keyType = keyType});
    return client_.Request(rqChangeDatabasePassword, id, json).GetText();
}

}  // namespace cv
