#pragma once
// The one vocabulary of requests shared by the console, the server and the
// mirror link: each request's code, and its row in the one table of
// requests: how it is gated, limited, refused on a mirror, locked, made
// durable, answered and audited, which handler group answers it, and which
// of the console's lists it leaves stale. The dispatcher, the handler kit,
// the console's re-read road and the tests read the table; a handler group
// registers only the codes whose rows name it. A new request is its code
// and its row, both here. The result codes come with them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/wire/object_kinds.h"
#include "common/wire/result_codes.h"
#include "common/wire/server_roles.h"

namespace cv {

// Request codes (dwRequestType).
inline constexpr std::uint32_t rqServerQuery = 0x18000;
inline constexpr std::uint32_t rqLoginWindows = 0x18001;
inline constexpr std::uint32_t rqGetDatabaseRights = 0x18002;
inline constexpr std::uint32_t rqDownloadDatabase = 0x18003;
inline constexpr std::uint32_t rqDeleteUser = 0x18008;
inline constexpr std::uint32_t rqGetUsers = 0x18010;
inline constexpr std::uint32_t rqModifyUser = 0x18012;
inline constexpr std::uint32_t rqModifyDatabase = 0x18013;
inline constexpr std::uint32_t rqAddUser = 0x18014;
inline constexpr std::uint32_t rqDeleteDatabase = 0x18015;
inline constexpr std::uint32_t rqPauseServer = 0x18016;
inline constexpr std::uint32_t rqContinueServer = 0x18017;
inline constexpr std::uint32_t rqShutdownServer = 0x18018;
inline constexpr std::uint32_t rqRestartServer = 0x18019;
inline constexpr std::uint32_t rqGetServerStatus = 0x18020;
inline constexpr std::uint32_t rqGetAllInfo = 0x18021;
inline constexpr std::uint32_t rqLoginServerManager = 0x18023;
inline constexpr std::uint32_t rqGetLogFileName = 0x18025;
inline constexpr std::uint32_t rqGetServerOptions = 0x18027;
inline constexpr std::uint32_t rqSetServerOptions = 0x18028;
inline constexpr std::uint32_t rqGetGroups = 0x18029;
inline constexpr std::uint32_t rqLoginMobile = 0x1802A;
inline constexpr std::uint32_t rqLoginWindowsCE = 0x1802B;
inline constexpr std::uint32_t rqLoginAndroid = 0x1802C;
inline constexpr std::uint32_t rqLoginIOS = 0x1802D;
inline constexpr std::uint32_t rqLoginMacOS = 0x1802E;
inline constexpr std::uint32_t rqMirrorLogin = 0x1802F;
inline constexpr std::uint32_t rqDeleteGroup = 0x18030;
inline constexpr std::uint32_t rqAddGroup = 0x18031;
inline constexpr std::uint32_t rqModifyGroup = 0x18032;
inline constexpr std::uint32_t rqGetDatabases = 0x18033;
inline constexpr std::uint32_t rqCloseDatabase = 0x18034;
inline constexpr std::uint32_t rqGetDatabaseTree = 0x18035;
inline constexpr std::uint32_t rqAddPermission = 0x18036;
inline constexpr std::uint32_t rqModifyPermission = 0x18037;
inline constexpr std::uint32_t rqDeletePermissions = 0x18038;
inline constexpr std::uint32_t rqDeleteEntryPermissions = 0x18039;
inline constexpr std::uint32_t rqGetAlerts = 0x18049;
inline constexpr std::uint32_t rqDeleteAlert = 0x18050;
inline constexpr std::uint32_t rqAddAlert = 0x18051;
inline constexpr std::uint32_t rqModifyAlert = 0x18052;
inline constexpr std::uint32_t rqDisconnectUser = 0x18055;
inline constexpr std::uint32_t rqResetTwoFactor = 0x18060;
inline constexpr std::uint32_t rqSynchronizeUser = 0x18061;
inline constexpr std::uint32_t rqSynchronizeGroup = 0x18062;
inline constexpr std::uint32_t rqGetMirrorSettings = 0x18080;
inline constexpr std::uint32_t rqSetMirrorSettings = 0x18081;
inline constexpr std::uint32_t rqChangePassword = 0x18082;
inline constexpr std::uint32_t rqModifyEntry = 0x18101;
inline constexpr std::uint32_t rqAddEntry = 0x18102;
inline constexpr std::uint32_t rqLockEntry = 0x18103;
inline constexpr std::uint32_t rqUnlockEntry = 0x18104;
inline constexpr std::uint32_t rqDeleteEntry = 0x18105;
inline constexpr std::uint32_t rqDeleteFolder = 0x18106;
inline constexpr std::uint32_t rqInsertEntry = 0x18107;
inline constexpr std::uint32_t rqRenameFolder = 0x18108;
inline constexpr std::uint32_t rqMoveEntry = 0x18109;
inline constexpr std::uint32_t rqSetIcon = 0x1810A;
inline constexpr std::uint32_t rqHideIcon = 0x1810B;
inline constexpr std::uint32_t rqModifyFolder = 0x1810C;
inline constexpr std::uint32_t rqImportEntries = 0x1810D;
inline constexpr std::uint32_t rqGetPolicies = 0x18110;
inline constexpr std::uint32_t rqSetDefaultPolicy = 0x18111;
inline constexpr std::uint32_t rqLoginDownloadDatabase = 0x18113;
inline constexpr std::uint32_t rqDeleteEntries = 0x18115;
inline constexpr std::uint32_t rqGetDatabaseProperties = 0x18116;
inline constexpr std::uint32_t rqChangeDatabasePassword = 0x18120;
inline constexpr std::uint32_t rqAddTenant = 0x18121;
inline constexpr std::uint32_t rqModifyTenant = 0x18122;
inline constexpr std::uint32_t rqDeleteTenant = 0x18123;
inline constexpr std::uint32_t rqAddOidcProvider = 0x18125;
inline constexpr std::uint32_t rqModifyOidcProvider = 0x18126;
inline constexpr std::uint32_t rqDeleteOidcProvider = 0x18127;
inline constexpr std::uint32_t rqSetDatabaseProperties = 0x18130;
inline constexpr std::uint32_t rqCreateServerCertificate = 0x18131;
inline constexpr std::uint32_t rqCreateCACertificate = 0x18132;
inline constexpr std::uint32_t rqMoveToTrash = 0x18133;
inline constexpr std::uint32_t rqRestoreFromTrash = 0x18134;
inline constexpr std::uint32_t rqAddCategory = 0x18200;
inline constexpr std::uint32_t rqDeleteCategory = 0x18201;
inline constexpr std::uint32_t rqClearCategories = 0x18202;
inline constexpr std::uint32_t rqSetGenTemplate = 0x18210;
inline constexpr std::uint32_t rqDeleteGenTemplate = 0x18211;
inline constexpr std::uint32_t rqAccessEntry = 0x18300;
inline constexpr std::uint32_t rqRequestSealedAccess = 0x18301;
inline constexpr std::uint32_t rqBreakSeal = 0x18302;
inline constexpr std::uint32_t rqNotifyPrinted = 0x18310;
inline constexpr std::uint32_t rqNotifyExported = 0x18311;
inline constexpr std::uint32_t rqCreateSharedLink = 0x18320;
inline constexpr std::uint32_t rqUploadDocument = 0x18400;
inline constexpr std::uint32_t rqDownloadDocument = 0x18401;
inline constexpr std::uint32_t rqUploadDatabase = 0x18402;
inline constexpr std::uint32_t rqCreateDatabase = 0x18403;
inline constexpr std::uint32_t rqCreatePrivateDatabase = 0x18404;
inline constexpr std::uint32_t rqGetLocalPolicy = 0x18501;
inline constexpr std::uint32_t rqGetLocalPolicyAdmin = 0x18502;
inline constexpr std::uint32_t rqSetLocalPolicy = 0x18503;
inline constexpr std::uint32_t rqGetOverviewJson = 0x18504;
inline constexpr std::uint32_t rqGetUsersJson = 0x18505;
inline constexpr std::uint32_t rqNegotiateTransport = 0x18601;
inline constexpr std::uint32_t rqExchangeKey = 0x18602;
inline constexpr std::uint32_t rqSspiLoginWindows = 0x18611;
inline constexpr std::uint32_t rqSspiContinueWindows = 0x18612;
inline constexpr std::uint32_t rqSspiLoginWindowsCE = 0x18613;
inline constexpr std::uint32_t rqSspiContinueWindowsCE = 0x18614;
inline constexpr std::uint32_t rqSspiLoginServerManager = 0x18615;
inline constexpr std::uint32_t rqSspiContinueServerManager = 0x18616;
inline constexpr std::uint32_t rqAzureLoginWindows = 0x18621;
inline constexpr std::uint32_t rqAzureAccessLoginWindows = 0x18622;
inline constexpr std::uint32_t rqAzureLoginWindowsCE = 0x18623;
inline constexpr std::uint32_t rqAzureAccessLoginWindowsCE = 0x18624;
inline constexpr std::uint32_t rqAzureLoginServerManager = 0x18625;
inline constexpr std::uint32_t rqGetOidcProviders = 0x18630;
inline constexpr std::uint32_t rqOidcLoginWindows = 0x18631;
inline constexpr std::uint32_t rqOidcLoginWindowsCE = 0x18632;
inline constexpr std::uint32_t rqOidcLoginServerManager = 0x18633;
inline constexpr std::uint32_t rqMirrorHello = 0x18701;
inline constexpr std::uint32_t rqMirrorPutObject = 0x18702;
inline constexpr std::uint32_t rqMirrorGetObject = 0x18703;

// Set on any request code by a client that replays a change made offline.
inline constexpr std::uint32_t rqOfflineFlag = 0x10000000;

// The handler groups that answer requests (server/handlers, and the
// dispatcher's own handshake): a row names the one that routes its code.
class AccountHandlers;
class AlertTenantHandlers;
class CertificateHandlers;
class ClientInfoHandlers;
class DatabaseAdminHandlers;
class DatabaseListHandlers;
class DocumentHandlers;
class EntryHandlers;
class EntryTreeHandlers;
class GroupRequestHandlers;
class MirrorHandlers;
class PermissionHandlers;
class PolicyHandlers;
class SealHandlers;
class ServerControlHandlers;
class ServerInfoHandlers;
class ServerOptionsHandlers;
class SharedLinkHandlers;
class TRequestDispatcher;
class TSignIn;
class TSignInFactors;

// The mark of a handler group: only its address is used, so the group's
// class may stay incomplete here. A row holds the mark of the group that
// answers it and the dispatcher the mark of the group that registered a
// code, and the two must be one.
template <class Group>
inline constexpr char kAnsweredBy = 0;

// What a console does after the reply of a request, to show what it changed.
enum class Reread : std::uint8_t {
    // Not said: a row that changes a store must say it (the tests hold that).
    Unsaid,
    // The lists in stale are read again once the console's action has ended,
    // whether the server did the change or refused it (a refusal often means
    // the list moved under the console).
    Lists,
    // The flow that sends it keeps its own list or shows its own outcome.
    KeptByItsFlow,
};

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
    // Changes what the settings file keeps: the kit answers a success only
    // once the record of the objects the action named is on disk, and
    // refuses one whose action named none. A row without it keeps nothing
    // an action names.
    bool changesSettings = false;
    // The handler group that routes the code (kAnsweredBy); null for a code
    // no handler answers.
    const void* answeredBy = nullptr;
    // The console's lists the request leaves stale, and those its reply
    // brings afresh.
    Reread reread = Reread::Unsaid;
    ObjectKinds stale = 0;
    ObjectKinds reads = 0;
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
    // Changes the settings file's objects: answered once their record is
    // durable.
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

    // Answered by the handler group Group (kAnsweredBy).
    template <class Group>
    constexpr Spec By() const {
        Spec s = *this;
        s.row.answeredBy = &kAnsweredBy<Group>;
        return s;
    }
    // Leaves the console's lists of kinds stale: read again after the
    // action. 0: changes nothing a console lists.
    constexpr Spec Stale(ObjectKinds kinds) const {
        Spec s = *this;
        s.row.reread = Reread::Lists;
        s.row.stale = kinds;
        return s;
    }
    constexpr Spec KeptByItsFlow() const {
        Spec s = *this;
        s.row.reread = Reread::KeptByItsFlow;
        return s;
    }
    // Its reply brings the console's lists of kinds afresh.
    constexpr Spec Reads(ObjectKinds kinds) const {
        Spec s = *this;
        s.row.reads = kinds;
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
// What a console reads again after a change (Stale): group members are
// derived from the users' member-of lists, so a change of either leaves both
// stale; a new account may come with its private database; the server drops
// a deleted principal's permissions with it; assigning a database rewrites
// its permission list; the dashboard (kServer) counts the accounts, those
// connected and the databases, and warns of the built-in administrator's
// first password until it is changed. The identity lists change their own
// rows once the server took them, and the certificate wizard shows its own
// outcome (KeptByItsFlow).
// clang-format off
inline constexpr auto kRequestTable = [] {
    using namespace request_rows;
    using namespace object_kind;
    return std::to_array<RequestRow>({
    // ---- 0x180xx: server and account administration, password sign-in.
    Pre(rqServerQuery, "rqServerQuery").FailEvent(100).PeerOnly().OnArrival()
        .By<TRequestDispatcher>(),
    Pre(rqLoginWindows, "rqLoginWindows").Event(101).By<TSignIn>(),
    Req(rqGetDatabaseRights, "rqGetDatabaseRights").Limits(0, 0, 0).Event(103).SessionNames()
        .By<ClientInfoHandlers>(),
    Req(rqDownloadDatabase, "rqDownloadDatabase").Limits(255, 0, 0).Event(201).By<EntryHandlers>(),
    Req(rqDeleteUser, "rqDeleteUser").SM().Roles(SA | UA).Limits(255, kAny, 0).Mirror().Changes()
        .Event(610).Settings().By<AccountHandlers>()
        .Stale(kUsers | kGroups | kPermissions | kDatabases | kServer),
    Req(rqGetUsers, "rqGetUsers").SM().Roles(SA | DA | UA | GA).FailEvent(625).SessionNames()
        .By<ServerInfoHandlers>().Reads(kUsers),
    Req(rqModifyUser, "rqModifyUser").SM().Roles(SA | UA | GA).Limits(255, k64K, 0).Mirror()
        .OwnLocks().Event(608).Settings().By<AccountHandlers>().Stale(kUsers | kGroups | kServer),
    Req(rqModifyDatabase, "rqModifyDatabase").SM().Roles(SA | DA).Limits(255, k64K, 0).Mirror()
        .Changes().Event(605).Settings().By<DatabaseAdminHandlers>()
        .Stale(kDatabases | kPermissions),
    Req(rqAddUser, "rqAddUser").SM().Roles(SA | UA | GA).Limits(255, k64K, 0).Mirror().OwnLocks()
        .Event(608).Settings().By<AccountHandlers>()
        .Stale(kUsers | kGroups | kPrivateDatabase | kServer),
    Req(rqDeleteDatabase, "rqDeleteDatabase").SM().Roles(SA).Limits(255, 0, 0).Mirror().Changes()
        .Event(609).Settings().By<DatabaseAdminHandlers>()
        .Stale(kDatabases | kPermissions | kServer),
    Req(rqPauseServer, "rqPauseServer").SM().Roles(SA).Limits(0, 0, 0).OwnLocks().Event(614)
        .Facility(1, 5).By<ServerControlHandlers>().Stale(kServer),
    Req(rqContinueServer, "rqContinueServer").SM().Roles(SA).Limits(0, 0, 0).OwnLocks().Event(615)
        .Facility(5, 1).FailSeverity(2).By<ServerControlHandlers>().Stale(kServer),
    Req(rqShutdownServer, "rqShutdownServer").SM().Roles(SA).Limits(0, 0, 0).OwnLocks().Event(614)
        .Facility(5, 5).By<ServerControlHandlers>(),
    Req(rqRestartServer, "rqRestartServer").SM().Roles(SA).Limits(0, 0, 0).OwnLocks().Event(621)
        .Facility(5, 5).By<ServerControlHandlers>(),
    Req(rqGetServerStatus, "rqGetServerStatus").SM().FailEvent(627).SessionNames()
        .By<ServerInfoHandlers>().Reads(kServer),
    Req(rqGetAllInfo, "rqGetAllInfo").SM().FailEvent(627).SessionNames().By<ServerInfoHandlers>()
        .Reads(kAll),
    Pre(rqLoginServerManager, "rqLoginServerManager").Event(601).By<TSignIn>(),
    Req(rqGetLogFileName, "rqGetLogFileName").SM().Roles(SA | LR).FailEvent(628).SessionNames()
        .By<ServerInfoHandlers>(),
    Req(rqGetServerOptions, "rqGetServerOptions"),
    Req(rqSetServerOptions, "rqSetServerOptions").SM().Roles(SA).Limits(0, k64K, 0).Mirror()
        .Changes().Event(617).Settings().By<ServerOptionsHandlers>().Stale(kServer),
    Req(rqGetGroups, "rqGetGroups").SM().Roles(SA | DA | UA | GA).FailEvent(626).SessionNames()
        .By<ServerInfoHandlers>().Reads(kGroups),
    Pre(rqLoginMobile, "rqLoginMobile").Event(101).By<TSignIn>(),
    Pre(rqLoginWindowsCE, "rqLoginWindowsCE").Event(101).By<TSignIn>(),
    Pre(rqLoginAndroid, "rqLoginAndroid").Event(101).By<TSignIn>(),
    Pre(rqLoginIOS, "rqLoginIOS").Event(101).By<TSignIn>(),
    Pre(rqLoginMacOS, "rqLoginMacOS").Event(101).By<TSignIn>(),
    Pre(rqMirrorLogin, "rqMirrorLogin").Event(101).By<MirrorHandlers>(),
    Req(rqDeleteGroup, "rqDeleteGroup").SM().Roles(SA | UA).Limits(255, 0, 0).Mirror().Changes()
        .Event(611).Settings().By<GroupRequestHandlers>()
        .Stale(kUsers | kGroups | kPermissions | kDatabases),
    Req(rqAddGroup, "rqAddGroup").SM().Roles(SA | UA | GA).Limits(255, k64K, k64K).Mirror()
        .Changes().Event(606).Settings().By<GroupRequestHandlers>().Stale(kUsers | kGroups),
    Req(rqModifyGroup, "rqModifyGroup").SM().Roles(SA | UA | GA).Limits(255, k64K, k64K).Mirror()
        .Changes().Event(606).Settings().By<GroupRequestHandlers>().Stale(kUsers | kGroups),
    Req(rqGetDatabases, "rqGetDatabases").SM().Roles(SA | DA).FailEvent(629)
        .By<DatabaseAdminHandlers>().Reads(kDatabases),
    Req(rqCloseDatabase, "rqCloseDatabase").Limits(255, 0, 0).Event(202).By<ClientInfoHandlers>(),
    Req(rqGetDatabaseTree, "rqGetDatabaseTree").SM().Roles(SA | DA).Limits(255, 255, 0)
        .FailEvent(618).By<DatabaseAdminHandlers>().Reads(kPermissions),
    Req(rqAddPermission, "rqAddPermission").Limits(255, 255, 0x3FFFC).Mirror().Changes().Event(623)
        .Settings().By<PermissionHandlers>().Stale(kPermissions),
    Req(rqModifyPermission, "rqModifyPermission").Limits(255, 255, 0x3FFFC).Mirror().Changes()
        .Event(623).Settings().By<PermissionHandlers>().Stale(kPermissions),
    Req(rqDeletePermissions, "rqDeletePermissions").Limits(255, k64K, 0).Mirror().Changes()
        .FailEvent(622).Settings().By<PermissionHandlers>().Stale(kPermissions),
    Req(rqDeleteEntryPermissions, "rqDeleteEntryPermissions").Limits(255, k64K, 0).Mirror()
        .Changes().FailEvent(622).Settings().By<PermissionHandlers>().Stale(kPermissions),
    Req(rqGetAlerts, "rqGetAlerts").SM().Roles(SA).FailEvent(630).SessionNames()
        .By<ServerInfoHandlers>().Reads(kAlerts),
    Req(rqDeleteAlert, "rqDeleteAlert").SM().Roles(SA).Limits(255, 0, 0).Mirror().Changes()
        .Event(612).Settings().By<AlertTenantHandlers>().Stale(kAlerts),
    Req(rqAddAlert, "rqAddAlert").SM().Roles(SA).Limits(255, k64K, 0).Mirror().Changes().Event(607)
        .Facility(1, 5).Settings().By<AlertTenantHandlers>().Stale(kAlerts),
    Req(rqModifyAlert, "rqModifyAlert").SM().Roles(SA).Limits(255, k64K, 0).Mirror().Changes()
        .Event(607).Facility(1, 5).Settings().By<AlertTenantHandlers>().Stale(kAlerts),
    Req(rqDisconnectUser, "rqDisconnectUser").SM().Roles(SA | UA).Limits(255, 0, 0).Event(613)
        .By<AccountHandlers>().Stale(kUsers | kServer),
    Req(rqResetTwoFactor, "rqResetTwoFactor").SM().Roles(SA | UA).Limits(255, 0, 0).Mirror()
        .Changes().Event(620).Facility(4, 4).Settings().By<AccountHandlers>().Stale(kUsers),
    Req(rqSynchronizeUser, "rqSynchronizeUser").SM().Roles(SA | UA).Limits(255, 0, 0).Mirror()
        .OwnLocks().Event(708).Facility(3, 3).Settings().By<GroupRequestHandlers>()
        .Stale(kUsers | kGroups),
    Req(rqSynchronizeGroup, "rqSynchronizeGroup").SM().Roles(SA | UA).Limits(255, 0, 0).Mirror()
        .OwnLocks().Event(708).Facility(3, 3).Settings().By<GroupRequestHandlers>()
        .Stale(kUsers | kGroups),
    Req(rqGetMirrorSettings, "rqGetMirrorSettings").SM().Roles(SA).Limits(0, 0, 0).FailEvent(635)
        .By<ServerInfoHandlers>(),
    // Its text may hold 0xFFFF bytes, more than any packet carries.
    Req(rqSetMirrorSettings, "rqSetMirrorSettings").SM().Roles(SA).Limits(kAny, k64K, 0).OwnLocks()
        .Event(636).By<MirrorHandlers>().Stale(kServer),
    Req(rqChangePassword, "rqChangePassword").Limits(1024, 0, 0).Mirror().Changes().Event(104)
        .Settings().By<AccountHandlers>().Stale(kUsers | kServer),

    // ---- 0x181xx: entries, databases, policies, tenants, identity
    // providers, certificates.
    Req(rqModifyEntry, "rqModifyEntry").Limits(255, 0x20000, 255).Mirror().Event(303)
        .By<EntryHandlers>().Stale(kPermissions),
    Req(rqAddEntry, "rqAddEntry").Limits(255, 0x20000, 255).Mirror().Event(304).By<EntryHandlers>()
        .Stale(kPermissions),
    Req(rqLockEntry, "rqLockEntry").Limits(255, 255, 255).Mirror().Event(301).By<EntryHandlers>()
        .Stale(kPermissions),
    Req(rqUnlockEntry, "rqUnlockEntry").Limits(255, 255, 255).Mirror().Event(302)
        .By<EntryHandlers>().Stale(kPermissions),
    Req(rqDeleteEntry, "rqDeleteEntry").Limits(255, 255, 255).Mirror().FailEvent(306)
        .By<EntryTreeHandlers>().Stale(kPermissions),
    Req(rqDeleteFolder, "rqDeleteFolder").Limits(255, 255, 255).Mirror().FailEvent(406)
        .By<EntryTreeHandlers>().Stale(kPermissions),
    Req(rqInsertEntry, "rqInsertEntry").Limits(255, 0x20000, 255).Mirror().Event(304)
        .By<EntryHandlers>().Stale(kPermissions),
    Req(rqRenameFolder, "rqRenameFolder").Limits(255, 255, 255).Mirror().Event(403)
        .By<EntryTreeHandlers>().Stale(kPermissions),
    Req(rqMoveEntry, "rqMoveEntry").Limits(255, 255, 255).Mirror().Event(307)
        .By<EntryTreeHandlers>().Stale(kPermissions),
    Req(rqSetIcon, "rqSetIcon").Limits(255, kNoLimit, 255).Mirror().FailEvent(303)
        .By<DatabaseListHandlers>().Stale(0),
    Req(rqHideIcon, "rqHideIcon").Limits(255, 255, 255).Mirror().FailEvent(306)
        .By<DatabaseListHandlers>().Stale(0),
    Req(rqModifyFolder, "rqModifyFolder").Limits(255, 0xFFFF, 255).Mirror().Event(403)
        .By<EntryTreeHandlers>().Stale(kPermissions),
    Req(rqImportEntries, "rqImportEntries").Limits(255, 0x4000000, 255).Mirror().Event(303)
        .By<EntryHandlers>().Stale(kPermissions),
    Req(rqGetPolicies, "rqGetPolicies").SM().Roles(SA).FailEvent(631).SessionNames()
        .By<ServerInfoHandlers>().Reads(kPolicies),
    Req(rqSetDefaultPolicy, "rqSetDefaultPolicy").SM().Roles(SA).Limits(255, k64K, kAny).Mirror()
        .Changes().Event(604).Settings().By<PolicyHandlers>().Stale(kPolicies),
    Pre(rqLoginDownloadDatabase, "rqLoginDownloadDatabase").Event(101).By<TSignIn>(),
    Req(rqDeleteEntries, "rqDeleteEntries").Limits(255, 255, 0xFFFF).Mirror().FailEvent(306)
        .By<EntryTreeHandlers>().Stale(kPermissions),
    Req(rqGetDatabaseProperties, "rqGetDatabaseProperties").SM().Roles(SA | DA).Limits(255, 255, 0)
        .FailEvent(618).By<DatabaseAdminHandlers>(),
    Req(rqChangeDatabasePassword, "rqChangeDatabasePassword").SM().Roles(SA | DA)
        .Limits(255, kAny, 0).Mirror().OwnLocks().Event(624).Facility(4, 4)
        .By<DatabaseAdminHandlers>().Stale(kDatabases | kPermissions),
    Req(rqAddTenant, "rqAddTenant").SM().Roles(SA).Limits(255, k64K, 0).Mirror().Changes()
        .Event(640).Facility(1, 5).Settings().By<AlertTenantHandlers>().KeptByItsFlow(),
    Req(rqModifyTenant, "rqModifyTenant").SM().Roles(SA).Limits(255, k64K, 0).Mirror().Changes()
        .Event(640).Facility(1, 5).Settings().By<AlertTenantHandlers>().KeptByItsFlow(),
    Req(rqDeleteTenant, "rqDeleteTenant").SM().Roles(SA).Limits(255, 0, 0).Mirror().Changes()
        .Event(642).Settings().By<AlertTenantHandlers>().KeptByItsFlow(),
    Req(rqAddOidcProvider, "rqAddOidcProvider").SM().Roles(SA).Limits(255, k64K, 0).Mirror()
        .Changes().Event(650).Facility(1, 5).Settings().By<AlertTenantHandlers>().KeptByItsFlow(),
    Req(rqModifyOidcProvider, "rqModifyOidcProvider").SM().Roles(SA).Limits(255, k64K, 0).Mirror()
        .Changes().Event(650).Facility(1, 5).Settings().By<AlertTenantHandlers>().KeptByItsFlow(),
    Req(rqDeleteOidcProvider, "rqDeleteOidcProvider").SM().Roles(SA).Limits(255, 0, 0).Mirror()
        .Changes().Event(652).Settings().By<AlertTenantHandlers>().KeptByItsFlow(),
    // Its description is the database object's too.
    Req(rqSetDatabaseProperties, "rqSetDatabaseProperties").Limits(255, 0xFFFF, 255).Mirror()
        .Event(206).Settings().By<EntryHandlers>().Stale(kDatabases),
    Req(rqCreateServerCertificate, "rqCreateServerCertificate").SM().Roles(SA).Limits(255, k64K, 0)
        .OwnLocks().FailEvent(643).SessionNames().By<CertificateHandlers>().KeptByItsFlow(),
    Req(rqCreateCACertificate, "rqCreateCACertificate").SM().Roles(SA).Limits(255, k64K, 0)
        .OwnLocks().FailEvent(643).SessionNames().By<CertificateHandlers>().KeptByItsFlow(),
    Req(rqMoveToTrash, "rqMoveToTrash").Limits(255, 255, 0xFFFF).Mirror().FailEvent(306)
        .By<EntryTreeHandlers>().Stale(kPermissions),
    Req(rqRestoreFromTrash, "rqRestoreFromTrash").Limits(255, 0, 0xFFFF).Mirror().FailEvent(307)
        .By<EntryTreeHandlers>().Stale(kPermissions),

    // ---- 0x182xx: categories and generator templates.
    Req(rqAddCategory, "rqAddCategory").Limits(255, 255, 0).Mirror().FailEvent(303)
        .By<DatabaseListHandlers>().Stale(0),
    Req(rqDeleteCategory, "rqDeleteCategory").Limits(255, 255, 0).Mirror().FailEvent(306)
        .By<DatabaseListHandlers>().Stale(0),
    Req(rqClearCategories, "rqClearCategories").Limits(255, 0, 0).Mirror().FailEvent(306)
        .By<DatabaseListHandlers>().Stale(0),
    Req(rqSetGenTemplate, "rqSetGenTemplate").Limits(255, kNoLimit, 255).Mirror().FailEvent(303)
        .By<DatabaseListHandlers>().Stale(0),
    Req(rqDeleteGenTemplate, "rqDeleteGenTemplate").Limits(255, 0, 255).Mirror()
        .By<DatabaseListHandlers>().Stale(0),

    // ---- 0x183xx: entry access, seals, notices, shared links.
    Req(rqAccessEntry, "rqAccessEntry").Limits(255, 255, 255).NoReply().Event(305)
        .By<EntryHandlers>(),
    Req(rqRequestSealedAccess, "rqRequestSealedAccess").Limits(255, 255, 255).Mirror().Changes()
        .Event(308).Settings().By<SealHandlers>().Stale(kPermissions),
    Req(rqBreakSeal, "rqBreakSeal").Limits(255, 255, 255).Mirror().Changes().Event(309).Settings()
        .By<SealHandlers>().Stale(kPermissions),
    Req(rqNotifyPrinted, "rqNotifyPrinted").Limits(255, 255, 0).Event(205).By<ClientInfoHandlers>(),
    Req(rqNotifyExported, "rqNotifyExported").Limits(255, 255, 0).Event(204)
        .By<ClientInfoHandlers>(),
    Req(rqCreateSharedLink, "rqCreateSharedLink").Limits(255, k64K, 0).Mirror().Event(320)
        .By<SharedLinkHandlers>().Stale(0),

    // ---- 0x184xx: documents and database uploads.
    Req(rqUploadDocument, "rqUploadDocument").Limits(255, 0x4000000, 255).Mirror().Event(501)
        .By<DocumentHandlers>().Stale(kPermissions),
    Req(rqDownloadDocument, "rqDownloadDocument").Limits(255, 0, 255).Event(502)
        .By<DocumentHandlers>(),
    Req(rqUploadDatabase, "rqUploadDatabase").SM().Roles(SA).Limits(255, kAny, kAny).Mirror()
        .Changes().Event(603).Settings().By<DatabaseAdminHandlers>()
        .Stale(kDatabases | kPermissions | kServer),
    Req(rqCreateDatabase, "rqCreateDatabase").SM().Roles(SA).Limits(255, 0x400, k64K).Mirror()
        .Changes().Event(603).Facility(5, 5).Settings().By<DatabaseAdminHandlers>()
        .Stale(kDatabases | kPermissions | kServer),
    Req(rqCreatePrivateDatabase, "rqCreatePrivateDatabase").SM().Roles(SA).Limits(255, 0x400, k64K)
        .Mirror().Changes().Event(603).Facility(5, 5).Settings().By<DatabaseAdminHandlers>()
        .Stale(kDatabases | kPermissions | kServer),

    // ---- 0x185xx: client policy and overviews.
    Req(rqGetLocalPolicy, "rqGetLocalPolicy").Limits(255, 255, 0).By<PolicyHandlers>(),
    Req(rqGetLocalPolicyAdmin, "rqGetLocalPolicyAdmin").Limits(255, 255, 0).By<PolicyHandlers>(),
    Req(rqSetLocalPolicy, "rqSetLocalPolicy").SM().Roles(SA).Limits(255, k64K, k64K).Mirror()
        .Changes().Event(604).By<PolicyHandlers>().KeptByItsFlow(),
    Req(rqGetOverviewJson, "rqGetOverviewJson").Limits(0, 0, 0).Event(103).By<ClientInfoHandlers>(),
    Req(rqGetUsersJson, "rqGetUsersJson").Limits(0, 0, 0).Event(103).By<ClientInfoHandlers>(),

    // ---- 0x186xx: transport and token sign-in.
    Pre(rqNegotiateTransport, "rqNegotiateTransport").OnArrival().By<TRequestDispatcher>(),
    Pre(rqExchangeKey, "rqExchangeKey").OnArrival().By<TRequestDispatcher>(),
    Pre(rqSspiLoginWindows, "rqSspiLoginWindows").FailEvent(101).By<TSignInFactors>(),
    Pre(rqSspiContinueWindows, "rqSspiContinueWindows").Event(101).By<TSignInFactors>(),
    Pre(rqSspiLoginWindowsCE, "rqSspiLoginWindowsCE").FailEvent(101).By<TSignInFactors>(),
    Pre(rqSspiContinueWindowsCE, "rqSspiContinueWindowsCE").Event(101).By<TSignInFactors>(),
    Pre(rqSspiLoginServerManager, "rqSspiLoginServerManager").FailEvent(101).By<TSignInFactors>(),
    Pre(rqSspiContinueServerManager, "rqSspiContinueServerManager").Event(601).By<TSignInFactors>(),
    Pre(rqAzureLoginWindows, "rqAzureLoginWindows").Event(101).By<TSignInFactors>(),
    Pre(rqAzureAccessLoginWindows, "rqAzureAccessLoginWindows").Event(101).By<TSignInFactors>(),
    Pre(rqAzureLoginWindowsCE, "rqAzureLoginWindowsCE").Event(101).By<TSignInFactors>(),
    Pre(rqAzureAccessLoginWindowsCE, "rqAzureAccessLoginWindowsCE").Event(101).By<TSignInFactors>(),
    Pre(rqAzureLoginServerManager, "rqAzureLoginServerManager").Event(601).By<TSignInFactors>(),
    Pre(rqGetOidcProviders, "rqGetOidcProviders").By<TSignIn>(),
    Pre(rqOidcLoginWindows, "rqOidcLoginWindows").Event(101).By<TSignInFactors>(),
    Pre(rqOidcLoginWindowsCE, "rqOidcLoginWindowsCE").Event(101).By<TSignInFactors>(),
    Pre(rqOidcLoginServerManager, "rqOidcLoginServerManager").Event(601).By<TSignInFactors>(),

    // ---- 0x187xx: the mirror link (the mirror account only).
    Req(rqMirrorHello, "rqMirrorHello").Event(801).Facility(5, 5).SessionNames()
        .By<MirrorHandlers>(),
    Req(rqMirrorPutObject, "rqMirrorPutObject").Changes().Event(802).Facility(5, 5).SessionNames()
        .By<MirrorHandlers>().Stale(kAll),
    Req(rqMirrorGetObject, "rqMirrorGetObject").Event(803).Facility(5, 5).SessionNames()
        .By<MirrorHandlers>(),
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
