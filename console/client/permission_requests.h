#pragma once
// The permission requests: each changes the permissions of one database on
// the server. A refused reply raises EServerRefused with the server's text, a
// lost connection EAbort, as ConsoleClient::Request does. The server names
// the issuer of a new permission (the signed-in account) and its id; the
// console's copy is brought back by a refresh.

#include <span>
#include <string>
#include <string_view>

#include "common/passfile/access_rights.h"
#include "common/wire/id_list.h"
#include "common/wire/packet.h"
#include "common/wire/permission_payload.h"
#include "common/wire/request_codes.h"
#include "console/client/list_reloads.h"

namespace cv {

class PermissionRequests : public virtual ListReloads {
  public:
    // The id the server gave the new permission.
    virtual std::string AddPermission(std::string_view databaseId,
                                      const TCRVAccessRights& permission) {
        return Request(rqAddPermission, databaseId, permission.ID, EncodePermission(permission))
            .GetText();
    }
    virtual void ModifyPermission(std::string_view databaseId, const TCRVAccessRights& permission) {
        Request(rqModifyPermission, databaseId, permission.ID, EncodePermission(permission));
    }
    // One request for all of them, in the given order.
    virtual void DeletePermissions(std::string_view databaseId,
                                   std::span<const std::string> permissionIds) {
        Request(rqDeletePermissions, databaseId, JoinIdList(permissionIds));
    }
};

}  // namespace cv
