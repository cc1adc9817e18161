/*
 * Sends each account request through the client and waits for its reply, with the account's name
 * or id as the text and any XML as the data.
 */
#include "console/client/account_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"

namespace cv {

std::string AccountRequests::AddUser(std::string_view name, std::string_view userXml) {
    // Only here is the reply's content used; the other calls drop it, so their failures show only
    // as exceptions.
    return Client().Request(rqAddUser, name, userXml).GetText();
}

void AccountRequests::ModifyUser(std::string_view id, std::string_view userXml) {
    Client().Request(rqModifyUser, id, userXml);
}

void AccountRequests::DeleteUser(std::string_view id) {
    Client().Request(rqDeleteUser, id);
}

void AccountRequests::DisconnectUser(std::string_view id) {
    Client().Request(rqDisconnectUser, id);
}

void AccountRequests::ResetTwoFactor(std::string_view id) {
    Client().Request(rqResetTwoFactor, id);
}

void AccountRequests::SynchronizeUser(std::string_view id) {
    Client().Request(rqSynchronizeUser, id);
}

}  // namespace cv
