#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/exceptions.h"
#include "platform/random.h"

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
            // flock needs only a descriptor opened for reading, so a file
            // every user may read is a lock every user may hold. Root's file
            // is its own: another user's program then finds the lock taken.
            const mode_t mode = ::geteuid() == 0 ? 0600 : 0644;
            fd = ::open(lockFile.c_str(), kFlags | O_CREAT | O_EXCL, mode);
            if (fd >= 0) {
                // Whatever the umask.
                ::fchmod(fd, mode);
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

// Closing releases the lock the descriptor holds.
void CloseLockDescriptor(int& fd) noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

int LockNow(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Puts a locked file of root's own, readable by root only, in the place of the
// lock file, and returns its descriptor. It is made under a fresh name in the
// same folder and renamed over the old one, so the name never lacks a file.
int ReplaceLockFile(const std::filesystem::path& lockFile) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL;
    for (int attempt = 0; attempt < 8; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", RandomUInt32());
        std::filesystem::path fresh = lockFile;
        fresh += suffix;
        const int fd = ::open(fresh.c_str(), kFlags, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;  // a name another process took
            }
            break;
        }
        ::fchmod(fd, 0600);
        if (LockNow(fd) != 0 || ::rename(fresh.c_str(), lockFile.c_str()) != 0) {
            const int error = errno;
            ::unlink(fresh.c_str());
            ::close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }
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
    if (LockNow(fd) == 0) {
        // Root's server must not depend on a file another user can open: that
        // user could take the lock with it whenever the server is not running.
        struct stat info {};
        if (::geteuid() == 0 && (::fstat(fd, &info) != 0 || !IsPrivateLockFile(info, 0))) {
            const int own = ReplaceLockFile(lockFile);
            if (own < 0) {
                const int error = errno;
                ::close(fd);
                throw Exception("Cannot replace the lock file " + lockFile.string() + ": " +
                                std::strerror(error));
            }
            return SingleInstanceLock(own, fd);
        }
        return SingleInstanceLock(fd, -1);
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
        return std::nullopt;
    }
    throw Exception("Cannot lock " + lockFile.string() + ": " + std::strerror(error));
}

std::string SingleInstanceLock::DescribeHolder(const std::filesystem::path& lockFile) {
    struct stat info {};
    if (::stat(lockFile.c_str(), &info) != 0) {
        return {};
    }
    // The kernel's table of locks; bounded, as a machine may hold many.
    constexpr std::size_t kMostRead = std::size_t{4} << 20;
    std::ifstream in("/proc/locks");
    std::string table(kMostRead, '\0');
    in.read(table.data(), static_cast<std::streamsize>(table.size()));
    table.resize(static_cast<std::size_t>(in.gcount()));
    const std::optional<pid_t> holder = FindFlockHolder(table, info.st_dev, info.st_ino);
    if (!holder) {
        return {};
    }
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(*holder) + "/comm"), name);
    std::string text = "process " + std::to_string(*holder);
    if (!name.empty()) {
        text += " (" + name + ")";
    }
    return text;
}

bool IsPrivateLockFile(const struct stat& info, uid_t user) noexcept {
    return info.st_uid == user && (info.st_mode & 077) == 0 && info.st_nlink == 1;
}

std::optional<pid_t> FindFlockHolder(std::string_view procLocks, dev_t device, ino_t inode) {
    // Each line: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's
    // line has "->" before its kind. The device is hexadecimal major:minor.
    const auto number = [](std::string_view text, int base, auto& value) {
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), value, base);
        return error == std::errc() && end == text.data() + text.size();
    };
    while (!procLocks.empty()) {
        const std::size_t lineEnd = procLocks.find('\n');
        std::string_view line = procLocks.substr(0, lineEnd);
        procLocks.remove_prefix(lineEnd == procLocks.npos ? procLocks.size() : lineEnd + 1);
        std::string_view fields[6];
        std::size_t count = 0;
        while (count < std::size(fields)) {
            const std::size_t start = line.find_first_not_of(' ');
            if (start == line.npos) {
                break;
            }
            line.remove_prefix(start);
            const std::size_t end = line.find(' ');
            fields[count++] = line.substr(0, end);
            line.remove_prefix(end == line.npos ? line.size() : end);
        }
        if (count < 6 || fields[1] != "FLOCK") {
            continue;
        }
        const std::string_view where = fields[5];
        const std::size_t first = where.find(':');
        const std::size_t second = first == where.npos ? where.npos : where.find(':', first + 1);
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long node = 0;
        long pid = 0;
        if (second == where.npos || !number(where.substr(0, first), 16, major) ||
            !number(where.substr(first + 1, second - first - 1), 16, minor) ||
            !number(where.substr(second + 1), 10, node) || !number(fields[4], 10, pid)) {
            continue;
        }
        if (major == ::major(device) && minor == ::minor(device) && node == inode && pid > 0) {
            return static_cast<pid_t>(pid);
        }
    }
    return std::nullopt;
}

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), replaced_(std::exchange(other.replaced_, -1)) {}

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
    if (this != &other) {
        CloseLockDescriptor(fd_);
        CloseLockDescriptor(replaced_);
        fd_ = std::exchange(other.fd_, -1);
        replaced_ = std::exchange(other.replaced_, -1);
    }
    return *this;
}

SingleInstanceLock::~SingleInstanceLock() {
    CloseLockDescriptor(fd_);
    CloseLockDescriptor(replaced_);
}

}  // namespace cv
