#include "console/client/object_changes.h"

#include <array>

#include "common/wire/request_codes.h"

namespace cv {

namespace {

using namespace object_kind;

constexpr ObjectKinds kKeptByItsFlow = 0;

// clang-format off
constexpr auto kListChanges = std::to_array<ListChangeRow>({
    // request                   changes                                          reloads
    // Group members are derived from the users' member-of lists; a new
    // account may come with its private database. The dashboard counts the
    // accounts and those connected, and warns of the built-in
    // administrator's first password until it is changed.
    {rqAddUser,                  kUsers | kGroups | kPrivateDatabase | kServer,    0},
    {rqModifyUser,               kUsers | kGroups | kServer,                       0},
    {rqSynchronizeUser,          kUsers | kGroups,                                 0},
    {rqDisconnectUser,           kUsers | kServer,                                 0},
    {rqResetTwoFactor,           kUsers,                                           0},
    // The server drops the principal's permissions with it, and the
    // dashboard counts the accounts.
    {rqDeleteUser,               kUsers | kGroups | kPermissions | kDatabases | kServer, 0},
    {rqDeleteGroup,              kUsers | kGroups | kPermissions | kDatabases,     0},
    {rqAddGroup,                 kUsers | kGroups,                                 0},
    {rqModifyGroup,              kUsers | kGroups,                                 0},
    {rqSynchronizeGroup,         kUsers | kGroups,                                 0},
    {rqAddAlert,                 kAlerts,                                          0},
    {rqModifyAlert,              kAlerts,                                          0},
    {rqDeleteAlert,              kAlerts,                                          0},
    // Assigning a database rewrites its permission list; the dashboard
    // counts the databases.
    {rqCreateDatabase,           kDatabases | kPermissions | kServer,              0},
    {rqCreatePrivateDatabase,    kDatabases | kPermissions | kServer,              0},
    {rqUploadDatabase,           kDatabases | kPermissions | kServer,              0},
    {rqDeleteDatabase,           kDatabases | kPermissions | kServer,              0},
    {rqModifyDatabase,           kDatabases | kPermissions,                        0},
    {rqChangeDatabasePassword,   kDatabases | kPermissions,                        0},
    {rqUploadDocument,           kPermissions,                                     0},
    {rqAddPermission,            kPermissions,                                     0},
    {rqModifyPermission,         kPermissions,                                     0},
    {rqDeletePermissions,        kPermissions,                                     0},
    {rqSetDefaultPolicy,         kPolicies,                                        0},
    {rqSetLocalPolicy,           kKeptByItsFlow,                                   0},
    {rqSetServerOptions,         kServer,                                          0},
    {rqSetMirrorSettings,        kServer,                                          0},
    {rqPauseServer,              kServer,                                          0},
    {rqContinueServer,           kServer,                                          0},
    // The identity lists change their own rows once the server took them.
    {rqAddTenant,                kKeptByItsFlow,                                   0},
    {rqModifyTenant,             kKeptByItsFlow,                                   0},
    {rqDeleteTenant,             kKeptByItsFlow,                                   0},
    {rqAddOidcProvider,          kKeptByItsFlow,                                   0},
    {rqModifyOidcProvider,       kKeptByItsFlow,                                   0},
    {rqDeleteOidcProvider,       kKeptByItsFlow,                                   0},
    // The certificate wizard shows its own outcome.
    {rqCreateCACertificate,      kKeptByItsFlow,                                   0},
    {rqCreateServerCertificate,  kKeptByItsFlow,                                   0},
    // The lists.
    {rqGetAllInfo,               0,                                                kAll},
    {rqGetUsers,                 0,                                                kUsers},
    {rqGetGroups,                0,                                                kGroups},
    {rqGetDatabases,             0,                                                kDatabases},
    {rqGetDatabaseTree,          0,                                                kPermissions},
    {rqGetAlerts,                0,                                                kAlerts},
    {rqGetPolicies,              0,                                                kPolicies},
    {rqGetServerStatus,          0,                                                kServer},
});
// clang-format on

consteval bool OneRowPerRequest() {
    for (std::size_t i = 0; i < kListChanges.size(); ++i) {
        for (std::size_t j = i + 1; j < kListChanges.size(); ++j) {
            if (kListChanges[i].request == kListChanges[j].request) {
                return false;
            }
        }
    }
    return true;
}
static_assert(OneRowPerRequest(), "kListChanges holds each request code once");

// A reply either reads a list or follows a change, never both: the
// dispatcher clears what it read before it marks what changed.
consteval bool ReadsOrChanges() {
    for (const ListChangeRow& row : kListChanges) {
        if (row.changes != 0 && row.reloads != 0) {
            return false;
        }
    }
    return true;
}
static_assert(ReadsOrChanges(), "kListChanges: a row changes lists or reads them");

constexpr const ListChangeRow* RowOf(std::uint32_t request) noexcept {
    for (const ListChangeRow& row : kListChanges) {
        if (row.request == request) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

std::span<const ListChangeRow> ListChangeRows() noexcept {
    return kListChanges;
}

ObjectKinds ChangedBy(std::uint32_t request) noexcept {
    const ListChangeRow* row = RowOf(request);
    return row != nullptr ? row->changes : 0;
}

ObjectKinds ReloadedBy(std::uint32_t request) noexcept {
    const ListChangeRow* row = RowOf(request);
    return row != nullptr ? row->reloads : 0;
}

}  // namespace cv
