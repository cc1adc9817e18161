#include "console/client/object_changes.h"

#include "common/wire/request_codes.h"

namespace cv {

using namespace object_kind;

ObjectKinds ChangedBy(std::uint32_t request) noexcept {
    switch (request) {
        case rqAddUser:
        case rqModifyUser:
        case rqSynchronizeUser:
            // Group members are derived from the users' member-of lists.
            return kUsers | kGroups;
        case rqDisconnectUser:
        case rqResetTwoFactor:
            return kUsers;
        case rqDeleteUser:
        case rqDeleteGroup:
            // The server drops the principal's permissions with it.
            return kUsers | kGroups | kPermissions | kDatabases;
        case rqAddGroup:
        case rqModifyGroup:
        case rqSynchronizeGroup:
            return kUsers | kGroups;
        case rqAddAlert:
        case rqModifyAlert:
        case rqDeleteAlert:
            return kAlerts;
        case rqCreateDatabase:
        case rqCreatePrivateDatabase:
        case rqUploadDatabase:
        case rqDeleteDatabase:
        case rqModifyDatabase:
        case rqChangeDatabasePassword:
            // Assigning a database rewrites its permission list.
            return kDatabases | kPermissions;
        case rqUploadDocument:
            return kPermissions;
        case rqAddPermission:
        case rqModifyPermission:
        case rqDeletePermissions:
            return kPermissions;
        case rqSetDefaultPolicy:
            return kPolicies;
        case rqSetServerOptions:
        case rqSetMirrorSettings:
        case rqPauseServer:
        case rqContinueServer:
            return kServer;
        default:
            return 0;
    }
}

ObjectKinds ReloadedBy(std::uint32_t request) noexcept {
    switch (request) {
        case rqGetAllInfo:
            return kAll;
        case rqGetUsers:
            return kUsers;
        case rqGetGroups:
            return kGroups;
        case rqGetDatabases:
            return kDatabases;
        case rqGetDatabaseTree:
            return kPermissions;
        case rqGetAlerts:
            return kAlerts;
        case rqGetPolicies:
            return kPolicies;
        case rqGetServerStatus:
            return kServer;
        default:
            return 0;
    }
}

}  // namespace cv
