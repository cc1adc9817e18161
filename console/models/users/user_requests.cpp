/*
 * Forwards the account actions to the free functions of the same names, handing them the client
 * held by reference, which must outlive this object; Refresh calls the client directly.
 */
#include "console/models/users/user_requests.h"

#include "console/client/account_requests.h"
#include "console/client/console_client.h"

namespace cv {

void ClientUserRequests::AddUser(std::string_view name, std::string_view userXml) {
    // Without the cv:: prefix the name would find this member first, which hides the free
    // function.
    cv::AddUser(client_, name, userXml);
}

void ClientUserRequests::ModifyUser(std::string_view id, std::string_view userXml) {
    cv::ModifyUser(client_, id, userXml);
}

void ClientUserRequests::DeleteUser(std::string_view id) {
    cv::DeleteUser(client_, id);
}

void ClientUserRequests::DisconnectUser(std::string_view id) {
    cv::DisconnectUser(client_, id);
}

void ClientUserRequests::ResetTwoFactor(std::string_view id) {
    cv::ResetTwoFactor(client_, id);
}

void ClientUserRequests::SynchronizeUser(std::string_view id) {
    cv::SynchronizeUser(client_, id);
}

void ClientUserRequests::Refresh(int section) {
    client_.SendRefresh(section);
}

}  // namespace cv
