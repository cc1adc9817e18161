#pragma once
// The account requests: each sends one request about one user account and
// reads its reply. A refused reply raises EServerRefused with the server's
// text, a lost connection EAbort, as ConsoleClient::Request does. What each
// request changes is read again by ConsoleClient::FollowChanges (its row in
// the request table, object_changes.h). Each call is declared once, here,
// with its body; models take the interface, ConsoleRequests sends it, tests
// script it.

#include <string>
#include <string_view>

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/list_reloads.h"

namespace cv {

class AccountRequests : public virtual ListReloads {
  public:
    // The account as the request document "ROZazavaInfo" carries it; the
    // server refuses a name that exists and makes the identifier itself,
    // which it returns.
    virtual std::string AddUser(std::string_view name, std::string_view userXml) {
        return Request(rqAddUser, name, userXml).GetText();
    }
    virtual void ModifyUser(std::string_view id, std::string_view userXml) {
        Request(rqModifyUser, id, userXml);
    }
    virtual void DeleteUser(std::string_view id) { Request(rqDeleteUser, id); }
    // Ends the account's connections.
    virtual void DisconnectUser(std::string_view id) { Request(rqDisconnectUser, id); }
    // Forgets the account's second factor; it enrols again at its next
    // sign-in.
    virtual void ResetTwoFactor(std::string_view id) { Request(rqResetTwoFactor, id); }
    // Reads the account again from its directory.
    virtual void SynchronizeUser(std::string_view id) { Request(rqSynchronizeUser, id); }
};

}  // namespace cv
