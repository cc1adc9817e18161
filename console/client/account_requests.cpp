#include "console/client/account_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"

namespace cv {

std::string ConsoleRequests::AddUser(std::string_view name, std::string_view userXml) {
    return client_.Request(rqAddUser, name, userXml).GetText();
}

void ConsoleRequests::ModifyUser(std::string_view id, std::string_view userXml) {
    client_.Request(rqModifyUser, id, userXml);
}

void ConsoleRequests::DeleteUser(std::string_view id) {
    client_.Request(rqDeleteUser, id);
}

void ConsoleRequests::DisconnectUser(std::string_view id) {
    client_.Request(rqDisconnectUser, id);
}

void ConsoleRequests::ResetTwoFactor(std::string_view id) {
    client_.Request(rqResetTwoFactor, id);
}

void ConsoleRequests::SynchronizeUser(std::string_view id) {
    client_.Request(rqSynchronizeUser, id);
}

}  // namespace cv
