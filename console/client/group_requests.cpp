/*
 * Sends each group change as one request through the client, with the group's name or id as the
 * first block. Adding and modifying also carry the group's XML and its encoded members.
 */
#include "console/client/group_requests.h"

#include "common/wire/id_list.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"

namespace cv {

std::string GroupRequests::AddGroup(std::string_view name, std::string_view groupXml,
                                    const MemberList& members) {
    return Client().Request(rqAddGroup, name, groupXml, EncodeMemberList(members)).GetText();
}

void GroupRequests::ModifyGroup(std::string_view id, std::string_view groupXml,
                                const MemberList& members) {
    // The encoded list is a temporary that lasts until Request has returned.
    Client().Request(rqModifyGroup, id, groupXml, EncodeMemberList(members));
}

void GroupRequests::DeleteGroup(std::string_view id) {
    Client().Request(rqDeleteGroup, id);
}

void GroupRequests::SynchronizeGroup(std::string_view id) {
    Client().Request(rqSynchronizeGroup, id);
}

}  // namespace cv
