/*
 * Judges how near the process is to its open-file limit, from the soft limit, an error's text or a
 * trial open.
 */
#include "platform/descriptor_reserve.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace cv {

bool LeavesDescriptorReserve(int descriptor) noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return true;
    }
    // At a limit of 64 the reserve is at most 8, so descriptor 55 still passes.
    const rlim_t reserve = std::min<rlim_t>(kSaveDescriptorReserve, limit.rlim_cur / 8);
    return static_cast<rlim_t>(descriptor) + reserve < limit.rlim_cur;
}

bool DescriptorLimitAtLeast(unsigned count) noexcept {
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           limit.rlim_cur >= count;
}

bool IsDescriptorShortage(const std::exception& failure) noexcept {
    const std::string_view text = failure.what();
    for (const int err : {EMFILE, ENFILE}) {
        if (text.find(std::strerror(err)) != std::string_view::npos) {
            return true;
        }
    }
    // The text may lack the system's message, so a trial open tells whether descriptors are short
    // now; its other errors don't count.
    const int probe = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe < 0) {
        return errno == EMFILE || errno == ENFILE;
    }
    ::close(probe);
    return false;
}

}  // namespace cv
