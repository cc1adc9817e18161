#pragma once
// The desktop program's command channel: a second start of cv_server hands
// its command to the running one through a Unix stream socket in the user's
// runtime folder. A message is one 32-bit word, little-endian. The socket is
// the user's own (mode 0600 in a folder only the user may enter), and the
// listener also checks each peer's user id, so that no other user's process
// can stop or end the program.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace cv {

inline constexpr std::string_view kCommandSocketName = "server.cmd";

// What the listener hands the words it receives to.
class CommandReceiver {
  public:
    virtual ~CommandReceiver() = default;
    // Runs on the listener's io_context; unknown words are the receiver's
    // to ignore.
    virtual void Execute(std::uint32_t word) = 0;
};

class CommandListener {
  public:
    // Binds the socket file (a stale socket left by an ended instance is
    // replaced; anything else there is refused) and accepts on the
    // io_context. Raises Exception when it cannot listen.
    CommandListener(boost::asio::io_context& io, const std::filesystem::path& socketFile,
                    CommandReceiver& receiver);
    // Stops accepting and removes the socket file.
    ~CommandListener();
    CommandListener(const CommandListener&) = delete;
    CommandListener& operator=(const CommandListener&) = delete;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Sends one word to the listener of the socket file and returns at once;
// false when nothing listens there (or the word could not be written).
bool SendCommand(const std::filesystem::path& socketFile, std::uint32_t word) noexcept;

}  // namespace cv
