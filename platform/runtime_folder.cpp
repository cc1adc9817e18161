#include "platform/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/exceptions.h"
#include "platform/safe_write.h"

namespace cv {

std::filesystem::path DefaultRuntimeFolder(uid_t uid, const char* xdgRuntimeDir) {
    // The session's own folder first, root's included: two root sessions
    // with folders of their own keep apart.
    if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') {
        return std::filesystem::path(xdgRuntimeDir) / "corvane";
    }
    if (uid == 0) {
        return "/run/corvane";
    }
    return "/tmp/corvane-" + std::to_string(uid);
}

std::filesystem::path DefaultRuntimeFolder() {
    return DefaultRuntimeFolder(::geteuid(), std::getenv("XDG_RUNTIME_DIR"));
}

void PrepareRuntimeFolder(const std::filesystem::path& folder) {
    const auto fail = [&folder](const std::string& reason) {
        throw Exception("Runtime folder " + folder.string() + ": " + reason);
    };
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        // A missing parent is created only where the parent is our own
        // choice (for example a runtime folder named by a switch).
        if (errno != ENOENT) {
            fail(std::strerror(errno));
        }
        EnsureDirectory(folder.parent_path(), 0700);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            fail(std::strerror(errno));
        }
    }
    // Checked after creation, since another user may have made it first (in /tmp).
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        fail(std::strerror(errno));
    }
    if (S_ISLNK(info.st_mode)) {
        fail("is a symbolic link");
    }
    if (!S_ISDIR(info.st_mode)) {
        fail("is not a folder");
    }
    if (info.st_uid != ::geteuid()) {
        fail("is owned by another user");
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        fail(std::strerror(errno));
    }
}

}  // namespace cv
