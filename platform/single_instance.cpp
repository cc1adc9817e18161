#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/exceptions.h"

namespace cv {

std::optional<SingleInstanceLock> SingleInstanceLock::TryAcquire(
    const std::filesystem::path& lockFile) {
    // O_CLOEXEC: a child process must not inherit, and so keep, the lock.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
