#include "console/client/account_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"

namespace cv {

std::string AddUser(ConsoleClient& client, std::string_view name, std::string_view userXml) {
    return client.Request(rqAddUser, name, userXml).GetText();
}

void ModifyUser(ConsoleClient& client, std::string_view id, std::string_view userXml) {
    client.Request(rqModifyUser, id, userXml);
}

void DeleteUser(ConsoleClient& client, std::string_view id) {
    client.Request(rqDeleteUser, id);
}

void DisconnectUser(ConsoleClient& client, std::string_view id) {
    client.Request(rqDisconnectUser, id);
}

void ResetTwoFactor(ConsoleClient& client, std::string_view id) {
    client.Request(rqResetTwoFactor, id);
}

void SynchronizeUser(ConsoleClient& client, std::string_view id) {
    client.Request(rqSynchronizeUser, id);
}

}  // namespace cv
