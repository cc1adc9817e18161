/*
 * Picks random ports until one can be both locked and bound, then keeps its lock for the life of
 * the process. The lock keeps other test processes away, and the trial bind finds ports that other
 * programs use.
 */
#include "support/free_port.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace cv::test {

namespace {

constexpr int kFirst = 20000;
constexpr int kLast = 32000;

// The locks of the ports this process was handed: never closed, so the
// kernel lets go of them when the process ends, however it ends.
std::mutex g_heldMutex;
std::vector<int> g_held;

// Binding to every address fails if the port is taken on just one of them. The socket is closed
// again, so the caller can bind the port itself.
bool Bindable(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The lock of the port, or -1 when another test process holds it.
int LockPort(const std::filesystem::path& folder, int port) {
    const std::string path = (folder / (std::to_string(port) + ".lock")).string();
    // The files stay behind; only the flock counts, not their existence. O_CLOEXEC keeps a started
    // program from inheriting the lock and holding it longer.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    // Each open has its own flock, so a port already handed out by this same process is refused
    // too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::uint16_t ReservedPort() {
    static const std::filesystem::path folder = [] {
        auto made = std::filesystem::temp_directory_path() / "cv_test_ports";
        std::filesystem::create_directories(made);
        return made;
    }();
    static std::mt19937 random(std::random_device{}());
    const std::lock_guard lock(g_heldMutex);
    std::uniform_int_distribution<int> pick(kFirst, kLast);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const int port = pick(random);
        // Locked before the trial bind, so two processes cannot both find the same port free and
        // take it.
        const int held = LockPort(folder, port);
        if (held < 0) {
            continue;
        }
        const auto chosen = static_cast<std::uint16_t>(port);
        if (Bindable(SOCK_STREAM, chosen) && Bindable(SOCK_DGRAM, chosen)) {
            g_held.push_back(held);
            return chosen;
        }
        ::close(held);
    }
    throw std::runtime_error("No free test port between 20000 and 32000.");
}

}  // namespace cv::test
