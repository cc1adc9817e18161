#pragma once
// The per-user folder of local channels (single-instance locks, command
// sockets): $XDG_RUNTIME_DIR/corvane, else /run/corvane as root, else
// /tmp/corvane-<uid>. Nobody but the owner may enter it.

#include <sys/types.h>

#include <filesystem>

namespace cv {

// The default folder for a user id and the value of XDG_RUNTIME_DIR (null or
// empty when unset; a relative value is ignored).
std::filesystem::path DefaultRuntimeFolder(uid_t uid, const char* xdgRuntimeDir);
// The default folder of the running process.
std::filesystem::path DefaultRuntimeFolder();

// Creates the folder (mode 0700) when missing, and makes sure it is a real
// folder owned by the effective user that no one else can enter; an existing
// folder of ours that others could enter is closed to them. Raises Exception
// when the folder is a symbolic link, not a folder, or owned by another user.
void PrepareRuntimeFolder(const std::filesystem::path& folder);

}  // namespace cv
