/*
 * Passes a 32-bit command word from one process to another over a Unix domain socket. SendCommand
 * connects, writes four bytes and closes; CommandListener accepts, checks the peer's user, reads
 * the four bytes and calls the receiver's Execute. The listener works through asynchronous
 * handlers on the caller's io_context, which therefore has to run for commands to arrive. Its
 * state lives in a shared object that the handlers refer to weakly, so they find out when the
 * listener is gone.
 */
#include "server/hosts/desktop/command_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/exceptions.h"

namespace cv {

namespace {

using boost::asio::local::stream_protocol;

// A peer that connects and sends nothing is dropped after this.
constexpr std::chrono::seconds kCommandReadLimit{5};

// Strictly less, as the terminating zero needs a place too: with the 108 bytes of Linux, a path of
// 107 fits and one of 108 does not.
bool FitsSocketAddress(const std::filesystem::path& file) {
    return file.native().size() < sizeof(sockaddr_un{}.sun_path);
}

// The peer runs as the same user, or as root (who could end the program
// anyway).
bool TrustedPeer(int fd) {
    // The kernel fills in these credentials, so the peer cannot choose them. A failed or short
    // answer counts as a refusal.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return false;
    }
    return credentials.uid == ::geteuid() || credentials.uid == 0;
}

// One connection, kept alive by the handlers that capture it; when the last of them is gone, the
// socket closes with it.
struct CommandPeer {
    explicit CommandPeer(boost::asio::io_context& io) : socket(io), timer(io) {}
    stream_protocol::socket socket;
    boost::asio::steady_timer timer;
    std::array<unsigned char, 4> word{};
};

}  // namespace

struct CommandListener::State : std::enable_shared_from_this<CommandListener::State> {
    State(boost::asio::io_context& context, const std::filesystem::path& file,
          CommandReceiver& commandReceiver)
        : io(context), socketFile(file), acceptor(context), receiver(&commandReceiver) {}

    // Keeps one accept pending and starts the next from its own handler. An aborted accept, which
    // closing the acceptor causes, ends the chain; other errors do not.
    void Accept() {
        auto peer = std::make_shared<CommandPeer>(io);
        acceptor.async_accept(
            peer->socket, [weak = weak_from_this(), peer](const boost::system::error_code& error) {
                const auto self = weak.lock();
                if (!self || error == boost::asio::error::operation_aborted) {
                    return;
                }
                if (!error) {
                    self->Read(peer);
                }
                self->Accept();
            });
    }

    void Read(const std::shared_ptr<CommandPeer>& peer) {
        if (!TrustedPeer(peer->socket.native_handle())) {
            boost::system::error_code ignored;
            peer->socket.close(ignored);
            return;
        }
        peer->timer.expires_after(kCommandReadLimit);
        // Cancelling the timer also calls this, but with an error, and then nothing is closed. On
        // a real time-out the close makes the pending read fail, and its handler returns without a
        // command.
        peer->timer.async_wait([peer](const boost::system::error_code& error) {
            if (!error) {
                boost::system::error_code ignored;
                peer->socket.close(ignored);
            }
        });
        boost::asio::async_read(
            peer->socket, boost::asio::buffer(peer->word),
            [weak = weak_from_this(), peer](const boost::system::error_code& error, std::size_t) {
                // Releases the timer's hold on the peer now instead of after the full five
                // seconds.
                peer->timer.cancel();
                const auto self = weak.lock();
                if (error || !self || self->receiver == nullptr) {
                    return;
                }
                // Lowest byte first, whatever the machine's byte order: 01 02 00 00 gives 0x0201,
                // which is 513.
                const std::uint32_t word = static_cast<std::uint32_t>(peer->word[0]) |
                                           static_cast<std::uint32_t>(peer->word[1]) << 8 |
                                           static_cast<std::uint32_t>(peer->word[2]) << 16 |
                                           static_cast<std::uint32_t>(peer->word[3]) << 24;
                boost::system::error_code ignored;
                peer->socket.close(ignored);
                // Comes last, with the peer's socket closed already. `self` keeps the state alive
                // during the call, even if the receiver destroys the listener in it.
                self->receiver->Execute(word);
            });
    }

    boost::asio::io_context& io;
    const std::filesystem::path socketFile;
    stream_protocol::acceptor acceptor;
    // Null once the listener is being destroyed; Read's handler checks it before it calls Execute.
    CommandReceiver* receiver;
};

CommandListener::CommandListener(boost::asio::io_context& io,
                                 const std::filesystem::path& socketFile, CommandReceiver& receiver)
    : state_(std::make_shared<State>(io, socketFile, receiver)) {
    const auto fail = [&socketFile](const std::string& reason) {
        throw Exception("Command socket " + socketFile.string() + ": " + reason);
    };
    if (!FitsSocketAddress(socketFile)) {
        fail("the path is too long");
    }
    // Only one instance runs (it holds the single-instance lock), so a
    // socket found here was left by one that ended without removing it.
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link is refused here, even one that points to
    // a socket.
    if (::lstat(socketFile.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            fail("something else is in its place");
        }
        ::unlink(socketFile.c_str());
    }
    boost::system::error_code error;
    state_->acceptor.open(stream_protocol(), error);
    // From here each step runs only if the ones before it succeeded, and the first error is the
    // one reported.
    if (!error) {
        state_->acceptor.bind(stream_protocol::endpoint(socketFile.native()), error);
    }
    // The folder is the user's alone already; the socket is too.
    if (!error && ::chmod(socketFile.c_str(), 0600) != 0) {
        error.assign(errno, boost::system::system_category());
    }
    // Listening starts after the mode is set, so no peer can connect while the socket still has
    // the mode that bind gave it.
    if (!error) {
        state_->acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        fail(error.message());
    }
    state_->Accept();
}

CommandListener::~CommandListener() {
    // Cleared first, for a handler that still holds the state; the close then aborts the pending
    // accept.
    state_->receiver = nullptr;
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    ::unlink(state_->socketFile.c_str());
}

bool SendCommand(const std::filesystem::path& socketFile, std::uint32_t word) noexcept {
    if (!FitsSocketAddress(socketFile)) {
        return false;
    }
    // Non-blocking: a listener that does not accept never holds up the
    // sending start.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies no terminator: the address was zeroed above and the length check left at least one
    // byte free.
    std::memcpy(address.sun_path, socketFile.c_str(), socketFile.native().size());
    // The byte order that the listener's Read puts together: 513 is sent as 01 02 00 00.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
        static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
    // True means that all four bytes were handed to the socket, not that the command was carried
    // out. MSG_NOSIGNAL turns a connection closed by the listener into an error instead of a
    // SIGPIPE that could end this process.
    const bool sent =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, bytes, sizeof bytes, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof bytes);
    ::close(fd);
    return sent;
}

}  // namespace cv
