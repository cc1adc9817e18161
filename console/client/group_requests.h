#pragma once
// The group requests: each sends one request about one group and reads its
// reply. A refused reply raises EServerRefused with the server's text, a lost
// connection EAbort, as ConsoleClient::Request does. What each request
// changes is read again by ConsoleClient::FollowChanges.

#include <string>
#include <string_view>

#include "common/wire/id_list.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/account_requests.h"
#include "console/client/list_reloads.h"

namespace cv {

class GroupRequests : public virtual ListReloads {
  public:
    // The group as the request document "ROZazavaInfo" carries it; members:
    // the group's new members, or none to leave the memberships as they are.
    // The add returns the identifier the server made for the group.
    virtual std::string AddGroup(std::string_view name, std::string_view groupXml,
                                 const MemberList& members) {
        return Request(rqAddGroup, name, groupXml, EncodeMemberList(members)).GetText();
    }
    virtual void ModifyGroup(std::string_view id, std::string_view groupXml,
                             const MemberList& members) {
        Request(rqModifyGroup, id, groupXml, EncodeMemberList(members));
    }
    virtual void DeleteGroup(std::string_view id) { Request(rqDeleteGroup, id); }
    // Reads the group again from its directory or identity provider.
    virtual void SynchronizeGroup(std::string_view id) { Request(rqSynchronizeGroup, id); }
};

// What a directory import sends: accounts and groups through one reference,
// so that its stand-ins record both in one list.
class ImportRequests : public AccountRequests, public GroupRequests {};

}  // namespace cv
