#pragma once
// Both server hosts take this lock in the runtime folder, so only one server
// runs on a machine whichever host starts it.

#include <string_view>

namespace cv {

inline constexpr std::string_view kServerLockFileName = "server.lock";

}  // namespace cv
