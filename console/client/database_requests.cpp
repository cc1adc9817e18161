/*
 * Sends the database requests that need their arguments converted first: byte spans are viewed as
 * text and a password change is encoded into one document. Each call makes one Request, whose
 * first text block names the file or the database id.
 */
#include "console/client/database_requests.h"

#include "common/wire/database_key_change.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"

namespace cv {

namespace {

// Copies nothing, so the bytes must outlive the view; the explicit length keeps zero bytes inside
// the content.
std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string DatabaseRequests::UploadDatabase(std::string_view fileName,
                                             std::span<const std::uint8_t> database) {
    return Request(rqUploadDatabase, fileName, AsText(database)).GetText();
}

void DatabaseRequests::UploadDocument(std::string_view fileName,
                                      std::span<const std::uint8_t> content,
                                      std::string_view entryId) {
    Request(rqUploadDocument, fileName, AsText(content), entryId);
}

std::string DatabaseRequests::ChangeDatabasePassword(std::string_view id,
                                                     std::string_view oldPassword,
                                                     std::string_view newPassword, int keyType) {
    // Both passwords and the encoded document are held in SecureString, and the named local keeps
    // the document alive while Request reads its view.
    const SecureString json = EncodeDatabaseKeyChange(
        {.oldPassword = SecureString(oldPassword.begin(), oldPassword.end()),
         .newPassword = SecureString(newPassword.begin(), newPassword.end()),
         .keyType = keyType});
    return Request(rqChangeDatabasePassword, id, json).GetText();
}

}  // namespace cv
