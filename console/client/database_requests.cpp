#include "console/client/database_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"

namespace cv {

namespace {

// A JSON string written straight into wiping memory: the passwords never
// pass through a JSON library's own strings, which would outlive the call
// unwiped.
void AppendJsonString(SecureString& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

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

SecureString DatabasePasswordJson(std::string_view oldPassword, std::string_view newPassword,
                                  int keyType) {
    SecureString json;
    json.reserve(48 + oldPassword.size() + newPassword.size());
    json += R"({"oldpass":)";
    AppendJsonString(json, oldPassword);
    json += R"(,"newpass":)";
    AppendJsonString(json, newPassword);
    json += R"(,"keytype":)";
    AppendJsonString(json, std::to_string(keyType));
    json += '}';
    return json;
}

std::string ConsoleRequests::ChangeDatabasePassword(std::string_view id,
                                                    std::string_view oldPassword,
                                                    std::string_view newPassword, int keyType) {
    const SecureString json = DatabasePasswordJson(oldPassword, newPassword, keyType);
    return client_.Request(rqChangeDatabasePassword, id, json).GetText();
}

}  // namespace cv
