#pragma once
// The one table of request codes: how each request is gated, limited,
// refused on a mirror, answered and audited. The dispatcher, the handler kit
// and the tests read it; a handler group only registers the action of a code
// that has a row here.

#include <array>
#include <cstdint>
#include <string_view>

#include "common/model/users.h"
#include "common/passfile/request_codes.h"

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
// action runs: shared to read, exclusive to change.
enum class StorageLock : std::uint8_t { None, Shared, Exclusive };

enum class AuditWhen : std::uint8_t { Never, FailureOnly, Always };

// Whose name and which address an audit line carries.
enum class AuditSource : std::uint8_t {
    // The signed-in account's name and the peer address of the socket.
    AccountAndSocket,
    // The session's user name and peer address as the sign-in recorded them.
    SessionNames,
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
    // The audit facility of the success and of the failure line.
    std::uint8_t facility = 1;
    std::uint8_t failureFacility = 1;
};

// Every request code in code order. Rows whose gates belong to a handler not
// built yet carry only the session gate; their step completes them.
inline constexpr auto kRequestTable = std::to_array<RequestRow>({
    {.code = rqServerQuery,
     .name = "rqServerQuery",
     .gate = RequestGate::BeforeSignIn,
     .event = 100,
     .audit = AuditWhen::FailureOnly,
     .auditSource = AuditSource::SessionNames},
    // ... every other code of request_codes.h
});

// The row of a code as routed (the offline bit removed by the caller for
// session requests); null for a code without one.
constexpr const RequestRow* FindRequestRow(std::uint32_t code) noexcept {
    for (const RequestRow& row : kRequestTable) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace cv
