/*
 * Sends an account's object document under the add or the modify request; adding returns the
 * reply's text, the new id, while the modify reply's content is dropped.
 */
#include "console/client/user_csv_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"

namespace cv {

std::string AddUserFromDocument(ConsoleClient& client, std::string_view name,
                                std::string_view document) {
    return client.Request(rqAddUser, name, document).GetText();
}

void ModifyUserFromDocument(ConsoleClient& client, std::string_view id, std::string_view document) {
    client.Request(rqModifyUser, id, document);
}

}  // namespace cv
