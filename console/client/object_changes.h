#pragma once
// Which lists of the server's objects a request changes, and which its reply
// reads afresh, as the request's row in the request table says (its Stale
// and Reads). A change made in this console leaves its kinds stale in the
// session; the one reader, ConsoleClient::FollowChanges, reads each stale
// list once when the work that changed it has ended, so every view that
// shows them follows without the user asking and no flow reads a list again
// on its own.

#include <cstdint>

#include "common/wire/object_kinds.h"

namespace cv {

// The kinds a request of this code changes on the server, whether the
// server did it or refused (a refusal often means the list moved under this
// console); 0 for a request that changes nothing a view shows.
ObjectKinds ChangedBy(std::uint32_t request) noexcept;
// The kinds a successful reply of this code brings afresh.
ObjectKinds ReloadedBy(std::uint32_t request) noexcept;

}  // namespace cv
