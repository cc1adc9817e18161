#pragma once
// The lists of the server's objects a console session keeps, named by the
// request table's rows as what a request leaves stale or reads afresh.

#include <cstdint>

namespace cv {

// The lists of the server's objects a console session keeps, as bits.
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
// private database (the session's AutoCreatePrivateDB). The console turns it
// into kDatabases or nothing.
inline constexpr ObjectKinds kPrivateDatabase = 0x80;
}  // namespace object_kind

}  // namespace cv
