/*
 * Sends permission changes for one database, whose id is the first block of each request. Adding
 * and modifying put the permission's own ID in the second block and its encoded form in the third.
 */
#include "console/client/permission_requests.h"

#include "common/passfile/access_rights.h"
#include "common/wire/id_list.h"
#include "common/wire/packet.h"
#include "common/wire/permission_payload.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"

namespace cv {

std::string PermissionRequests::AddPermission(std::string_view databaseId,
                                              const TCRVAccessRights& permission) {
    return Client()
        .Request(rqAddPermission, databaseId, permission.ID, EncodePermission(permission))
        .GetText();
}

void PermissionRequests::ModifyPermission(std::string_view databaseId,
                                          const TCRVAccessRights& permission) {
    Client().Request(rqModifyPermission, databaseId, permission.ID, EncodePermission(permission));
}

void PermissionRequests::DeletePermissions(std::string_view databaseId,
                                           std::span<const std::string> permissionIds) {
    // The ids are joined into a single block, so one reply answers for the whole set.
    Client().Request(rqDeletePermissions, databaseId, JoinIdList(permissionIds));
}

}  // namespace cv
