#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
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
