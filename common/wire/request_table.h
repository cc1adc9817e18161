#pragma once
// The one table of request codes: how each request is gated, limited,
// refused on a mirror, locked, answered and audited. The dispatcher, the
// handler kit and the tests read it; a handler group only registers the
// action of a code that has a row here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/model/users.h"
#include "common/wire/request_codes.h"

namespace cv {

enum class RequestGate : std::uint8_t {
    // Answered by its own handler before the session gate; the handler
    // writes its own reply.
    BeforeSignIn,
    // Needs a signed-in session only.
    Session,
    // Needs a signed-in session that passes the Server Manager gate.
    ServerManager,
};

// Role marks: any one suffices; none means no role test.
inline constexpr std::uint32_t kRoleSA = srSuperAdmin | srServerAdmin;
inline constexpr std::uint32_t kRoleDA = srDBAdmin;
inline constexpr std::uint32_t kRoleUA = srUserAdmin;
inline constexpr std::uint32_t kRoleAO = srADOperator;
inline constexpr std::uint32_t kRoleLR = srLogReader;
inline constexpr std::uint32_t kRoleGA = srGroupAdmin;

// Largest byte size of a block; 0: the block must be empty.
inline constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;
struct BlockLimits {
    std::uint32_t text = kNoLimit;
    std::uint32_t data = kNoLimit;
    std::uint32_t data2 = kNoLimit;
};

// What a handler holds of the storage-wide reader/writer lock while its
// action runs: shared to read, exclusive to change server objects.
enum class StorageLock : std::uint8_t { None, Shared, Exclusive };

enum class AuditWhen : std::uint8_t { Never, FailureOnly, Always };

// Where a request runs. A request whose work is short and bounded and that
// can never wait (no lock another request may hold, no disk, network,
// directory or mail, no password hashing) is answered on the I/O thread its
// frame arrived on: the hop to a worker and back would cost more than the
// answer. Every other request runs on the worker pool, so that it never
// holds up other connections.
enum class RunsOn : std::uint8_t { Pool, Arrival };

// Whose name and which address an audit line carries.
enum class AuditSource : std::uint8_t {
    // The signed-in account's name and the peer address of the socket.
    AccountAndSocket,
    // The session's user name and peer address as the sign-in recorded them.
    SessionNames,
    // No user, the peer address (requests answered before sign-in).
    PeerOnly,
};

struct RequestRow {
    std::uint32_t code = 0;
    std::string_view name;
    RequestGate gate = RequestGate::Session;
    std::uint32_t roles = 0;
    BlockLimits limits{};
    // Refused while this server is a mirror.
    bool refusedOnMirror = false;
    StorageLock lock = StorageLock::Shared;
    // False for the one request that gets no reply (rqAccessEntry).
    bool answered = true;
    std::uint16_t event = 0;
    AuditWhen audit = AuditWhen::Never;
    AuditSource auditSource = AuditSource::AccountAndSocket;
    // The audit facility of the success and of the failure line, and the
    // severity of the failure line (a success is always 6).
    std::uint8_t facility = 1;
    std::uint8_t failureFacility = 1;
    std::uint8_t failureSeverity = 3;
    RunsOn runs = RunsOn::Pool;
    // Changes what the settings file keeps: once the action has succeeded
    // the kit answers only when the file on disk holds the change.
    bool changesSettings = false;
};

// The words the table is written in; each returns the row changed.
namespace request_rows {

struct Spec {
    RequestRow row;

    constexpr Spec SM() const {
        Spec s = *this;
        s.row.gate = RequestGate::ServerManager;
        return s;
    }
    constexpr Spec Roles(std::uint32_t roles) const {
        Spec s = *this;
        s.row.roles = roles;
        return s;
    }
    constexpr Spec Limits(std::uint32_t text, std::uint32_t data, std::uint32_t data2) const {
        Spec s = *this;
        s.row.limits = {text, data, data2};
        return s;
    }
    constexpr Spec Mirror() const {
        Spec s = *this;
        s.row.refusedOnMirror = true;
        return s;
    }
    // Changes server objects: the storage lock is held exclusively.
    constexpr Spec Changes() const {
        Spec s = *this;
        s.row.lock = StorageLock::Exclusive;
        return s;
    }
    // Takes whatever locks it needs itself (stops the server, walks the
    // connections).
    constexpr Spec OwnLocks() const {
        Spec s = *this;
        s.row.lock = StorageLock::None;
        return s;
    }
    // Changes the settings file's objects: durable before its answer.
    constexpr Spec Settings() const {
        Spec s = *this;
        s.row.changesSettings = true;
        return s;
    }
    constexpr Spec NoReply() const {
        Spec s = *this;
        s.row.answered = false;
        return s;
    }
    // Audited on success and on failure.
    constexpr Spec Event(std::uint16_t id) const {
        Spec s = *this;
        s.row.event = id;
        s.row.audit = AuditWhen::Always;
        return s;
    }
    // Audited on failure only.
    constexpr Spec FailEvent(std::uint16_t id) const {
        Spec s = *this;
        s.row.event = id;
        s.row.audit = AuditWhen::FailureOnly;
        return s;
    }
    constexpr Spec Facility(std::uint8_t success, std::uint8_t failure) const {
        Spec s = *this;
        s.row.facility = success;
        s.row.failureFacility = failure;
        return s;
    }
    constexpr Spec FailSeverity(std::uint8_t severity) const {
        Spec s = *this;
        s.row.failureSeverity = severity;
        return s;
    }
    constexpr Spec SessionNames() const {
        Spec s = *this;
        s.row.auditSource = AuditSource::SessionNames;
        return s;
    }
    constexpr Spec PeerOnly() const {
        Spec s = *this;
        s.row.auditSource = AuditSource::PeerOnly;
        return s;
    }

    // Cannot wait: answered where its frame arrived.
    constexpr Spec OnArrival() const {
        Spec s = *this;
        s.row.runs = RunsOn::Arrival;
        return s;
    }

    constexpr operator RequestRow() const { return row; }  // NOLINT: the table's element type
};

// A request of a signed-in session; reads under the shared lock unless
// told otherwise.
constexpr Spec Req(std::uint32_t code, std::string_view name) {
    Spec s;
    s.row.code = code;
    s.row.name = name;
    return s;
}

// A request answered before sign-in by a handler that replies (and locks)
// for itself; its event is what that handler writes.
constexpr Spec Pre(std::uint32_t code, std::string_view name) {
    Spec s = Req(code, name);
    s.row.gate = RequestGate::BeforeSignIn;
    s.row.lock = StorageLock::None;
    return s;
}

inline constexpr std::uint32_t SA = kRoleSA;
inline constexpr std::uint32_t DA = kRoleDA;
inline constexpr std::uint32_t UA = kRoleUA;
inline constexpr std::uint32_t LR = kRoleLR;
inline constexpr std::uint32_t GA = kRoleGA;
inline constexpr std::uint32_t kAny = kNoLimit;
inline constexpr std::uint32_t k64K = 0xFFFF;

}  // namespace request_rows

// Every request code in code order. Limits are text, data, data2. The rows
// of the entry, database, permission, document and shared-link requests
// carry only the session gate: their handlers add their own tests. The
// mirror-link handlers admit the mirror account only.
// A mirror keeps what its principal pushes and nothing else: every request
// that changes the settings, the policy or a database is refused there.
// rqGetServerOptions has a row but never a handler: it stays an unknown code.
// rqLoginDownloadDatabase is a sign-in and is answered before the gate, so
// that a new connection signs in and downloads in one request.
// Only requests answered before the session gate can run where their frame
// arrived: the gate reads the account under its monitor, which a request on
// the pool may hold.
// clang-format off
inline constexpr auto kRequestTable = [] {
    using namespace request_rows;
    return std::to_array<RequestRow>({
    // ---- 0x180xx: server and account administration, password sign-in.
    Pre(rqServerQuery, "rqServerQuery").FailEvent(100).PeerOnly().OnArrival(),
    Pre(rqLoginWindows, "rqLoginWindows").Event(101),
    Req(rqGetDatabaseRights, "rqGetDatabaseRights").Limits(0, 0, 0).Event(103).SessionNames(),
    Req(rqDownloadDatabase, "rqDownloadDatabase").Limits(255, 0, 0).Event(201),
    Req(rqDeleteUser, "rqDeleteUser").SM().Roles(SA | UA).Limits(255, kAny, 0).Mirror()
        .Changes().Event(610).Settings(),
    Req(rqGetUsers, "rqGetUsers").SM().Roles(SA | DA | UA | GA).FailEvent(625).SessionNames(),
    Req(rqModifyUser, "rqModifyUser").SM().Roles(SA | UA | GA).Limits(255, k64K, 0).Mirror()
        .OwnLocks().Event(608).Settings(),
    Req(rqModifyDatabase, "rqModifyDatabase").SM().Roles(SA | DA).Limits(255, k64K, 0).Mirror()
        .Changes().Event(605).Settings(),
    Req(rqAddUser, "rqAddUser").SM().Roles(SA | UA | GA).Limits(255, k64K, 0).Mirror()
        .OwnLocks().Event(608).Settings(),
    Req(rqDeleteDatabase, "rqDeleteDatabase").SM().Roles(SA).Limits(255, 0, 0).Mirror().Changes()
        .Event(609).Settings(),
    Req(rqPauseServer, "rqPauseServer").SM().Roles(SA).Limits(0, 0, 0).OwnLocks()
        .Event(614).Facility(1, 5),
    Req(rqContinueServer, "rqContinueServer").SM().Roles(SA).Limits(0, 0, 0).OwnLocks()
        .Event(615).Facility(5, 1).FailSeverity(2),
    Req(rqShutdownServer, "rqShutdownServer").SM().Roles(SA).Limits(0, 0, 0).OwnLocks()
        .Event(614).Facility(5, 5),
    Req(rqRestartServer, "rqRestartServer").SM().Roles(SA).Limits(0, 0, 0).OwnLocks()
        .Event(621).Facility(5, 5),
    Req(rqGetServerStatus, "rqGetServerStatus").SM().FailEvent(627).SessionNames(),
    Req(rqGetAllInfo, "rqGetAllInfo").SM().FailEvent(627).SessionNames(),
    Pre(rqLoginServerManager, "rqLoginServerManager").Event(601),
    Req(rqGetLogFileName, "rqGetLogFileName").SM().Roles(SA | LR).FailEvent(628).SessionNames(),
    Req(rqGetServerOptions, "rqGetServerOptions"),
    Req(rqSetServerOptions, "rqSetServerOptions").SM().Roles(SA).Limits(0, k64K, 0).Mirror()
        .Changes().Event(617).Settings(),
    Req(rqGetGroups, "rqGetGroups").SM().Roles(SA | DA | UA | GA).FailEvent(626).SessionNames(),
    Pre(rqLoginMobile, "rqLoginMobile").Event(101),
    Pre(rqLoginWindowsCE, "rqLoginWindowsCE").Event(101),
    Pre(rqLoginAndroid, "rqLoginAndroid").Event(101),
    Pre(rqLoginIOS, "rqLoginIOS").Event(101),
    Pre(rqLoginMacOS, "rqLoginMacOS").Event(101),
    Pre(rqMirrorLogin, "rqMirrorLogin").Event(101),
    Req(rqDeleteGroup, "rqDeleteGroup").SM().Roles(SA | UA).Limits(255, 0, 0).Mirror()
        .Changes().Event(611).Settings(),
    Req(rqAddGroup, "rqAddGroup").SM().Roles(SA | UA | GA).Limits(255, k64K, k64K).Mirror()
        .Changes().Event(606).Settings(),
    Req(rqModifyGroup, "rqModifyGroup").SM().Roles(SA | UA | GA).Limits(255, k64K, k64K).Mirror()
        .Changes().Event(606).Settings(),
    Req(rqGetDatabases, "rqGetDatabases").SM().Roles(SA | DA).FailEvent(629),
    Req(rqCloseDatabase, "rqCloseDatabase").Limits(255, 0, 0).Event(202),
    Req(rqGetDatabaseTree, "rqGetDatabaseTree").SM().Roles(SA | DA).Limits(255, 255, 0)
        .FailEvent(618),
    Req(rqAddPermission, "rqAddPermission").Limits(255, 255, 0x3FFFC).Mirror().Changes()
        .Event(623).Settings(),
    Req(rqModifyPermission, "rqModifyPermission").Limits(255, 255, 0x3FFFC).Mirror()
        .Changes().Event(623).Settings(),
    Req(rqDeletePermissions, "rqDeletePermissions").Limits(255, k64K, 0).Mirror().Changes()
        .FailEvent(622).Settings(),
    Req(rqDeleteEntryPermissions, "rqDeleteEntryPermissions").Limits(255, k64K, 0).Mirror()
        .Changes().FailEvent(622).Settings(),
    Req(rqGetAlerts, "rqGetAlerts").SM().Roles(SA).FailEvent(630).SessionNames(),
    Req(rqDeleteAlert, "rqDeleteAlert").SM().Roles(SA).Limits(255, 0, 0).Mirror()
        .Changes().Event(612).Settings(),
    Req(rqAddAlert, "rqAddAlert").SM().Roles(SA).Limits(255, k64K, 0).Mirror()
        .Changes().Event(607).Facility(1, 5).Settings(),
    Req(rqModifyAlert, "rqModifyAlert").SM().Roles(SA).Limits(255, k64K, 0).Mirror()
        .Changes().Event(607).Facility(1, 5).Settings(),
    Req(rqDisconnectUser, "rqDisconnectUser").SM().Roles(SA | UA).Limits(255, 0, 0)
        .Event(613),
    Req(rqResetTwoFactor, "rqResetTwoFactor").SM().Roles(SA | UA).Limits(255, 0, 0).Mirror()
        .Changes().Event(620).Facility(4, 4).Settings(),
    Req(rqSynchronizeUser, "rqSynchronizeUser").SM().Roles(SA | UA).Limits(255, 0, 0).Mirror()
        .OwnLocks().Event(708).Facility(3, 3).Settings(),
    Req(rqSynchronizeGroup, "rqSynchronizeGroup").SM().Roles(SA | UA).Limits(255, 0, 0).Mirror()
        .OwnLocks().Event(708).Facility(3, 3).Settings(),
    Req(rqGetMirrorSettings, "rqGetMirrorSettings").SM().Roles(SA).Limits(0, 0, 0)
        .FailEvent(635),
    // Its text may hold 0xFFFF bytes, more than any packet carries.
    Req(rqSetMirrorSettings, "rqSetMirrorSettings").SM().Roles(SA).Limits(kAny, k64K, 0)
        .OwnLocks().Event(636),
    Req(rqChangePassword, "rqChangePassword").Limits(1024, 0, 0).Mirror().Changes().Event(104)
        .Settings(),

    // ---- 0x181xx: entries, databases, policies, tenants, identity
    // providers, certificates.
    Req(rqModifyEntry, "rqModifyEntry").Limits(255, 0x20000, 255).Mirror().Event(303),
    Req(rqAddEntry, "rqAddEntry").Limits(255, 0x20000, 255).Mirror().Event(304),
    Req(rqLockEntry, "rqLockEntry").Limits(255, 255, 255).Mirror().Event(301),
    Req(rqUnlockEntry, "rqUnlockEntry").Limits(255, 255, 255).Mirror().Event(302),
    Req(rqDeleteEntry, "rqDeleteEntry").Limits(255, 255, 255).Mirror().FailEvent(306),
    Req(rqDeleteFolder, "rqDeleteFolder").Limits(255, 255, 255).Mirror().FailEvent(406),
    Req(rqInsertEntry, "rqInsertEntry").Limits(255, 0x20000, 255).Mirror().Event(304),
    Req(rqRenameFolder, "rqRenameFolder").Limits(255, 255, 255).Mirror().Event(403),
    Req(rqMoveEntry, "rqMoveEntry").Limits(255, 255, 255).Mirror().Event(307),
    Req(rqSetIcon, "rqSetIcon").Limits(255, kNoLimit, 255).Mirror().FailEvent(303),
    Req(rqHideIcon, "rqHideIcon").Limits(255, 255, 255).Mirror().FailEvent(306),
    Req(rqModifyFolder, "rqModifyFolder").Limits(255, 0xFFFF, 255).Mirror().Event(403),
    Req(rqImportEntries, "rqImportEntries").Limits(255, 0x4000000, 255).Mirror().Event(303),
    Req(rqGetPolicies, "rqGetPolicies").SM().Roles(SA).FailEvent(631).SessionNames(),
    Req(rqSetDefaultPolicy, "rqSetDefaultPolicy").SM().Roles(SA).Limits(255, k64K, kAny).Mirror()
        .Changes().Event(604).Settings(),
    Pre(rqLoginDownloadDatabase, "rqLoginDownloadDatabase").Event(101),
    Req(rqDeleteEntries, "rqDeleteEntries").Limits(255, 255, 0xFFFF).Mirror().FailEvent(306),
    Req(rqGetDatabaseProperties, "rqGetDatabaseProperties").SM().Roles(SA | DA).Limits(255, 255, 0)
        .FailEvent(618),
    Req(rqChangeDatabasePassword, "rqChangeDatabasePassword").SM().Roles(SA | DA).Limits(255, kAny, 0)
        .Mirror().OwnLocks().Event(624).Facility(4, 4),
    Req(rqAddTenant, "rqAddTenant").SM().Roles(SA).Limits(255, k64K, 0).Mirror()
        .Changes().Event(640).Facility(1, 5).Settings(),
    Req(rqModifyTenant, "rqModifyTenant").SM().Roles(SA).Limits(255, k64K, 0).Mirror()
        .Changes().Event(640).Facility(1, 5).Settings(),
    Req(rqDeleteTenant, "rqDeleteTenant").SM().Roles(SA).Limits(255, 0, 0).Mirror()
        .Changes().Event(642).Settings(),
    Req(rqAddOidcProvider, "rqAddOidcProvider").SM().Roles(SA).Limits(255, k64K, 0).Mirror()
        .Changes().Event(650).Facility(1, 5).Settings(),
    Req(rqModifyOidcProvider, "rqModifyOidcProvider").SM().Roles(SA).Limits(255, k64K, 0)
        .Mirror().Changes().Event(650).Facility(1, 5).Settings(),
    Req(rqDeleteOidcProvider, "rqDeleteOidcProvider").SM().Roles(SA).Limits(255, 0, 0).Mirror()
        .Changes().Event(652).Settings(),
    // Its description is the database object's too.
    Req(rqSetDatabaseProperties, "rqSetDatabaseProperties")
        .Limits(255, 0xFFFF, 255)
        .Mirror()
        .Event(206)
        .Settings(),
    Req(rqCreateServerCertificate, "rqCreateServerCertificate").SM().Roles(SA)
        .Limits(255, k64K, 0).OwnLocks().FailEvent(643).SessionNames(),
    Req(rqCreateCACertificate, "rqCreateCACertificate").SM().Roles(SA)
        .Limits(255, k64K, 0).OwnLocks().FailEvent(643).SessionNames(),
    Req(rqMoveToTrash, "rqMoveToTrash").Limits(255, 255, 0xFFFF).Mirror().FailEvent(306),
    Req(rqRestoreFromTrash, "rqRestoreFromTrash").Limits(255, 0, 0xFFFF).Mirror()
        .FailEvent(307),

    // ---- 0x182xx: categories and generator templates.
    Req(rqAddCategory, "rqAddCategory").Limits(255, 255, 0).Mirror().FailEvent(303),
    Req(rqDeleteCategory, "rqDeleteCategory").Limits(255, 255, 0).Mirror().FailEvent(306),
    Req(rqClearCategories, "rqClearCategories").Limits(255, 0, 0).Mirror().FailEvent(306),
    Req(rqSetGenTemplate, "rqSetGenTemplate").Limits(255, kNoLimit, 255).Mirror().FailEvent(303),
    Req(rqDeleteGenTemplate, "rqDeleteGenTemplate").Limits(255, 0, 255).Mirror(),

    // ---- 0x183xx: entry access, seals, notices, shared links.
    Req(rqAccessEntry, "rqAccessEntry").Limits(255, 255, 255).NoReply().Event(305),
    Req(rqRequestSealedAccess, "rqRequestSealedAccess").Limits(255, 255, 255).Mirror().Changes()
        .Event(308).Settings(),
    Req(rqBreakSeal, "rqBreakSeal").Limits(255, 255, 255).Mirror().Changes().Event(309).Settings(),
    Req(rqNotifyPrinted, "rqNotifyPrinted").Limits(255, 255, 0).Event(205),
    Req(rqNotifyExported, "rqNotifyExported").Limits(255, 255, 0).Event(204),
    Req(rqCreateSharedLink, "rqCreateSharedLink").Limits(255, k64K, 0).Mirror().Event(320),

    // ---- 0x184xx: documents and database uploads.
    Req(rqUploadDocument, "rqUploadDocument").Limits(255, 0x4000000, 255).Mirror().Event(501),
    Req(rqDownloadDocument, "rqDownloadDocument").Limits(255, 0, 255).Event(502),
    Req(rqUploadDatabase, "rqUploadDatabase").SM().Roles(SA).Limits(255, kAny, kAny).Mirror()
        .Changes().Event(603).Settings(),
    Req(rqCreateDatabase, "rqCreateDatabase").SM().Roles(SA).Limits(255, 0x400, k64K).Mirror()
        .Changes().Event(603).Facility(5, 5).Settings(),
    Req(rqCreatePrivateDatabase, "rqCreatePrivateDatabase").SM().Roles(SA).Limits(255, 0x400, k64K)
        .Mirror().Changes().Event(603).Facility(5, 5).Settings(),

    // ---- 0x185xx: client policy and overviews.
    Req(rqGetLocalPolicy, "rqGetLocalPolicy").Limits(255, 255, 0),
    Req(rqGetLocalPolicyAdmin, "rqGetLocalPolicyAdmin").Limits(255, 255, 0),
    Req(rqSetLocalPolicy, "rqSetLocalPolicy").SM().Roles(SA).Limits(255, k64K, k64K).Mirror()
        .Changes().Event(604),
    Req(rqGetOverviewJson, "rqGetOverviewJson").Limits(0, 0, 0).Event(103),
    Req(rqGetUsersJson, "rqGetUsersJson").Limits(0, 0, 0).Event(103),

    // ---- 0x186xx: transport and token sign-in.
    Pre(rqNegotiateTransport, "rqNegotiateTransport").OnArrival(),
    Pre(rqExchangeKey, "rqExchangeKey").OnArrival(),
    Pre(rqSspiLoginWindows, "rqSspiLoginWindows").FailEvent(101),
    Pre(rqSspiContinueWindows, "rqSspiContinueWindows").Event(101),
    Pre(rqSspiLoginWindowsCE, "rqSspiLoginWindowsCE").FailEvent(101),
    Pre(rqSspiContinueWindowsCE, "rqSspiContinueWindowsCE").Event(101),
    Pre(rqSspiLoginServerManager, "rqSspiLoginServerManager").FailEvent(101),
    Pre(rqSspiContinueServerManager, "rqSspiContinueServerManager").Event(601),
    Pre(rqAzureLoginWindows, "rqAzureLoginWindows").Event(101),
    Pre(rqAzureAccessLoginWindows, "rqAzureAccessLoginWindows").Event(101),
    Pre(rqAzureLoginWindowsCE, "rqAzureLoginWindowsCE").Event(101),
    Pre(rqAzureAccessLoginWindowsCE, "rqAzureAccessLoginWindowsCE").Event(101),
    Pre(rqAzureLoginServerManager, "rqAzureLoginServerManager").Event(601),
    Pre(rqGetOidcProviders, "rqGetOidcProviders"),
    Pre(rqOidcLoginWindows, "rqOidcLoginWindows").Event(101),
    Pre(rqOidcLoginWindowsCE, "rqOidcLoginWindowsCE").Event(101),
    Pre(rqOidcLoginServerManager, "rqOidcLoginServerManager").Event(601),

    // ---- 0x187xx: the mirror link (the mirror account only).
    Req(rqMirrorHello, "rqMirrorHello").Event(801).Facility(5, 5).SessionNames(),
    Req(rqMirrorPutObject, "rqMirrorPutObject").Changes().Event(802).Facility(5, 5)
        .SessionNames(),
    Req(rqMirrorGetObject, "rqMirrorGetObject").Event(803).Facility(5, 5).SessionNames(),
    });
}();
// clang-format on

namespace request_rows {

constexpr bool SortedAndUnique() {
    for (std::size_t i = 1; i < kRequestTable.size(); ++i) {
        if (kRequestTable[i - 1].code >= kRequestTable[i].code) {
            return false;
        }
    }
    return true;
}

}  // namespace request_rows

static_assert(request_rows::SortedAndUnique(), "the request table is in strict code order");

// The row of a code as routed (the offline bit removed by the caller for
// session requests); null for a code without one.
constexpr const RequestRow* FindRequestRow(std::uint32_t code) noexcept {
    std::size_t low = 0;
    std::size_t high = kRequestTable.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (kRequestTable[middle].code < code) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < kRequestTable.size() && kRequestTable[low].code == code ? &kRequestTable[low]
                                                                         : nullptr;
}

// The position of a row of kRequestTable.
constexpr std::size_t RequestRowIndex(const RequestRow& row) noexcept {
    return static_cast<std::size_t>(&row - kRequestTable.data());
}

static_assert(FindRequestRow(rqServerQuery) == &kRequestTable.front());
static_assert(FindRequestRow(rqMirrorGetObject) == &kRequestTable.back());
static_assert(FindRequestRow(rqServerQuery | rqOfflineFlag) == nullptr);

}  // namespace cv
