/*
 * Waits for a file name in a folder by combining one listing with inotify events. The watch is set
 * up first, then the folder is listed, and only then does the loop read events until a name is
 * accepted or the time is up.
 */
#include "support/file_appears.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <system_error>

namespace cv::test {

namespace {

// Owns the inotify descriptor; a copy would close it a second time.
class InotifyWatch {
  public:
    explicit InotifyWatch(const std::filesystem::path& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 ||
            ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY) < 0) {
            throw std::system_error(errno, std::generic_category(), "watching " + folder.string());
        }
    }
    ~InotifyWatch() { ::close(fd_); }
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    // True when a named event came within `limit` and `wanted` accepts its name.
    bool NextNamed(const std::function<bool(std::string_view)>& wanted,
                   std::chrono::milliseconds limit, bool& seen) const {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) {
            return false;
        }
        alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
        const ssize_t read = ::read(fd_, buffer.data(), buffer.size());
        // Events vary in length: a header, then len bytes of name padded with NULs. A 16-byte
        // header with len 16 moves on by 32. A failed read gives -1 and skips the loop.
        for (ssize_t at = 0; at < read;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* name = buffer.data() + at + sizeof event;
            if (event.len > 0 && wanted(std::string_view(name))) {
                seen = true;
            }
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
        // Says only that something arrived; a match is reported through seen, so the caller keeps
        // waiting after an unrelated file.
        return true;
    }

  private:
    int fd_;
};

}  // namespace

bool WaitForFileIn(const std::filesystem::path& folder,
                   const std::function<bool(std::string_view name)>& wanted,
                   std::chrono::milliseconds limit) {
    // Watched before the folder is listed, so a file made in between is an event.
    const InotifyWatch watch(folder);
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(folder, ec)) {
        if (wanted(file.path().filename().string())) {
            return true;
        }
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    bool seen = false;
    while (!seen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // The time left is worked out anew each round, so unrelated events do not stretch the
        // limit. A negative timeout would make poll wait forever, hence the check before the call.
        if (left.count() <= 0 || !watch.NextNamed(wanted, left, seen)) {
            return false;
        }
    }
    return true;
}

}  // namespace cv::test
