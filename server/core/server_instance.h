#pragma once
// Both server hosts take the same lock, so only one server runs on a machine
// whichever host starts it and whichever user runs it: a file in /run/lock,
// which every user may write to. A runtime folder named by a switch (for
// tests) holds the lock instead.

#include <filesystem>
#include <string_view>

namespace cv {

inline constexpr std::string_view kMachineLockFile = "/run/lock/Corvane_Server_18.lock";
inline constexpr std::string_view kServerLockFileName = "server.lock";

// The lock file for the runtime folder a switch named (empty: none).
inline std::filesystem::path ServerLockFile(const std::filesystem::path& namedRuntimeFolder) {
    return namedRuntimeFolder.empty() ? std::filesystem::path(kMachineLockFile)
                                      : namedRuntimeFolder / kServerLockFileName;
}

}  // namespace cv
