#pragma once
// Which kinds of the server's objects a request changes, and which a reply
// reads afresh. A change made in this console leaves its kinds stale in the
// session until their lists are read again, so every view that shows them
// can follow without the user asking.

#include <cstdint>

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
}  // namespace object_kind

// The kinds a successful request of this code changes on the server; 0 for
// a request that changes nothing a view shows.
ObjectKinds ChangedBy(std::uint32_t request) noexcept;
// The kinds a successful reply of this code brings afresh.
ObjectKinds ReloadedBy(std::uint32_t request) noexcept;

}  // namespace cv
