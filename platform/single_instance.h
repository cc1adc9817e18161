#pragma once
// Lets one process of a kind run on a machine: an exclusive flock on a lock
// file. The kernel releases the lock when the process ends in any way, so a
// crashed instance never blocks the next one.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

class SingleInstanceLock {
  public:
    // Takes the lock, creating the file when missing: mode 0644 when made by
    // an ordinary user, so that processes of other users can take the same
    // lock, and 0600 when made by root, so that no other user can take the
    // lock of a root process. Root replaces a file that another user could
    // open (IsPrivateLockFile) by one of its own, and keeps the old one locked
    // too while it runs. Returns no lock when another process holds it;
    // raises Exception when the file cannot be opened, locked or replaced for
    // another reason, or is not a regular file.
    static std::optional<SingleInstanceLock> TryAcquire(const std::filesystem::path& lockFile);

    // The process holding the lock on the file as the system reports it
    // ("process 1234 (cv_server)"); empty when the system does not say.
    static std::string DescribeHolder(const std::filesystem::path& lockFile);

    SingleInstanceLock(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

  private:
    SingleInstanceLock(int fd, int replaced) noexcept : fd_(fd), replaced_(replaced) {}
    int fd_ = -1;
    // The file fd_'s replaced, still locked: a process that opened it before
    // takes no lock on it while this one runs.
    int replaced_ = -1;
};

// Whether no user but the given one can open the file, now or through a
// descriptor opened earlier: owned by that user, no rights for group or
// others, and no other name.
bool IsPrivateLockFile(const struct stat& info, uid_t user) noexcept;

// The process that holds a whole-file lock (flock) on the file with this
// device and inode, read from the text of /proc/locks; none when it lists
// no holder.
std::optional<pid_t> FindFlockHolder(std::string_view procLocks, dev_t device, ino_t inode);

}  // namespace cv
