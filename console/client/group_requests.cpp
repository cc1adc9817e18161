#include "console/client/group_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"

namespace cv {

std::string MemberListBlock(std::span<const std::string> memberIds) {
    if (memberIds.empty()) {
        return "\t";
    }
    std::string block;
    for (const std::string& id : memberIds) {
        block += id;
        block += "\r\n";
    }
    return block;
}

std::string AddGroup(ConsoleClient& client, std::string_view name, std::string_view groupXml,
                     const std::optional<std::string>& members) {
    return client.Request(rqAddGroup, name, groupXml, members.value_or(std::string())).GetText();
}

void ModifyGroup(ConsoleClient& client, std::string_view id, std::string_view groupXml,
                 const std::optional<std::string>& members) {
    client.Request(rqModifyGroup, id, groupXml, members.value_or(std::string()));
}

void DeleteGroup(ConsoleClient& client, std::string_view id) {
    client.Request(rqDeleteGroup, id);
}

void SynchronizeGroup(ConsoleClient& client, std::string_view id) {
    client.Request(rqSynchronizeGroup, id);
}

}  // namespace cv
