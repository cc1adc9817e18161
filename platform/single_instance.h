#pragma once
// Lets one process of a kind run on a machine: an exclusive flock on a lock
// file. The kernel releases the lock when the process ends in any way, so a
// crashed instance never blocks the next one.

#include <filesystem>
#include <optional>

namespace cv {

class SingleInstanceLock {
  public:
    // Takes the lock, creating the file (mode 0644, so that processes of
    // other users can take the same lock) when missing. Returns no lock when
    // another process holds it; raises Exception when the file cannot be
    // opened or locked for another reason, or is not a regular file.
    static std::optional<SingleInstanceLock> TryAcquire(const std::filesystem::path& lockFile);

    SingleInstanceLock(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

  private:
    explicit SingleInstanceLock(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace cv
