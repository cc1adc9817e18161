#pragma once
// Which lists of the server's objects a request changes, and which its reply
// reads afresh: one row per request code in one table (object_changes.cpp).
// A change made in this console leaves its kinds stale in the session; the
// one reader, ConsoleClient::FollowChanges, reads each stale list once when
// the work that changed it has ended, so every view that shows them follows
// without the user asking and no flow reads a list again on its own.

#include <cstdint>
#include <span>

namespace cv {

using ObjectKinds = std::uint8_t;

namespace object_kind {
inline constexpr ObjectKinds kUsers = 0x01;
inline constexpr ObjectKinds kGroups = 0x02;
inline constexpr ObjectKinds kDatabases = 0x04;
// The permission list and entry tree of the selected database.
inline constexpr ObjectKinds kPermissions = 0x08;
inline constexpr ObjectKinds kAlerts = 0x10;
inline constexpr ObjectKinds kPolicies = 0x20;
// The server's facts the dashboard shows.
inline constexpr ObjectKinds kServer = 0x40;
inline constexpr ObjectKinds kAll = 0x7F;
// Not a list: the databases list, when the server makes every new account a
// private database (the session's AutoCreatePrivateDB). The dispatcher
// turns it into kDatabases or nothing.
inline constexpr ObjectKinds kPrivateDatabase = 0x80;
}  // namespace object_kind

struct ListChangeRow {
    std::uint32_t request = 0;
    // What the request changes on the server: stale once its reply came,
    // whether the server did it or refused (a refusal often means the list
    // moved under this console).
    ObjectKinds changes = 0;
    // What its reply brings afresh.
    ObjectKinds reloads = 0;
};

// Every request of the console that changes or reads a list, one row each.
// A request that changes what a view lists needs its row; a row whose kinds
// are both 0 says the request's flow keeps its list itself.
std::span<const ListChangeRow> ListChangeRows() noexcept;

// The kinds a request of this code changes on the server; 0 for a request
// that changes nothing a view shows.
ObjectKinds ChangedBy(std::uint32_t request) noexcept;
// The kinds a successful reply of this code brings afresh.
ObjectKinds ReloadedBy(std::uint32_t request) noexcept;

}  // namespace cv
