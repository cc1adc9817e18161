#pragma once
// A descriptor of the system's own, closed however the scope that owns it
// ends.

#include <unistd.h>

namespace cv {

class FileDescriptor {
  public:
    // -1, the system's value for a failed open, owns nothing.
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    // Closes the one owned, and owns `fd` instead.
    void Reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

}  // namespace cv
