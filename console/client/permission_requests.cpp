#include "console/client/permission_requests.h"

#include "common/passfile/access_rights.h"
#include "common/wire/id_list.h"
#include "common/wire/packet.h"
#include "common/wire/permission_payload.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"

namespace cv {

std::string ConsoleRequests::AddPermission(std::string_view databaseId,
                                           const TCRVAccessRights& permission) {
    return client_.Request(rqAddPermission, databaseId, permission.ID, EncodePermission(permission))
        .GetText();
}

void ConsoleRequests::ModifyPermission(std::string_view databaseId,
                                       const TCRVAccessRights& permission) {
    client_.Request(rqModifyPermission, databaseId, permission.ID, EncodePermission(permission));
}

void ConsoleRequests::DeletePermissions(std::string_view databaseId,
                                        std::span<const std::string> permissionIds) {
    client_.Request(rqDeletePermissions, databaseId, JoinIdList(permissionIds));
}

}  // namespace cv
