#include "console/client/group_requests.h"

#include "common/wire/id_list.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"

namespace cv {

std::string ConsoleRequests::AddGroup(std::string_view name, std::string_view groupXml,
                                      const MemberList& members) {
    return client_.Request(rqAddGroup, name, groupXml, EncodeMemberList(members)).GetText();
}

void ConsoleRequests::ModifyGroup(std::string_view id, std::string_view groupXml,
                                  const MemberList& members) {
    client_.Request(rqModifyGroup, id, groupXml, EncodeMemberList(members));
}

void ConsoleRequests::DeleteGroup(std::string_view id) {
    client_.Request(rqDeleteGroup, id);
}

void ConsoleRequests::SynchronizeGroup(std::string_view id) {
    client_.Request(rqSynchronizeGroup, id);
}

}  // namespace cv
