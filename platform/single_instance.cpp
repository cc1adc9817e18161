#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/exceptions.h"

namespace cv {

namespace {

// Opens the lock file read-only (flock needs no more), creating it when
// missing. The file may lie in a folder every user writes to (/run/lock) and
// may have been made by another user: an existing file is opened without
// O_CREAT, which the kernel's protection of such folders would refuse; a
// symbolic link or a FIFO planted there is refused instead of followed or
// waited on.
int OpenLockFile(const std::filesystem::path& lockFile) {
    // O_CLOEXEC: a child process must not inherit, and so keep, the lock.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(lockFile.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(lockFile.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                // Readable by every user whatever the umask, so that every
                // host can take the same lock.
                ::fchmod(fd, 0644);
            } else if (errno == EEXIST) {
                continue;  // made by another process meanwhile
            }
        }
        if (fd < 0) {
            return -1;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

std::optional<SingleInstanceLock> SingleInstanceLock::TryAcquire(
    const std::filesystem::path& lockFile) {
    const int fd = OpenLockFile(lockFile);
    if (fd < 0) {
        throw Exception("Cannot open the lock file " + lockFile.string() + ": " +
                        std::strerror(errno));
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return SingleInstanceLock(fd);
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
        return std::nullopt;
    }
    throw Exception("Cannot lock " + lockFile.string() + ": " + std::strerror(error));
}

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

}  // namespace cv
