#pragma once
// The desktop host of the server core: cv_server runs the server for the
// signed-in user, without a window. Its command word is a command: a first
// instance (the one holding the machine-wide single-instance lock, which the
// service host takes too) serves and gives itself the command; a later start
// hands the command to the running instance through the command channel and
// ends. Everything of the host runs on the main loop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/main_loop.h"
#include "server/hosts/desktop/command_channel.h"
#include "server/hosts/service/service_host.h"

namespace cv {

// The words of the command channel.
enum class DesktopCommand : std::uint32_t {
    Quit = 0xB002,
    Start = 0xB003,
    Stop = 0xB004,
    // Lifts every block of a client address.
    Unblock = 0xB006,
};

// The command of a word "/start", "/stop", "/quit" or "/unblock" in any letter
// case; none for any other.
std::optional<DesktopCommand> CommandOfArgument(std::string_view argument);

enum class StartAction {
    End,    // ends at once, sending nothing
    Serve,  // runs the server and gives itself the command first
    Send,   // hands the command to the running instance and ends
};

struct StartPlan {
    StartAction action = StartAction::End;
    std::optional<DesktopCommand> command;
    bool operator==(const StartPlan&) const = default;
};

// What a start does with its command word (none: no word given), as the
// first instance or not.
StartPlan PlanStart(std::optional<std::string_view> commandWord, bool firstInstance);

// The command line: the switches of cv_service and, before, between or after
// them, at most one word that is not a switch: the command word.
struct DesktopOptions {
    std::optional<std::string> commandWord;
    ServiceOptions switches;
};

// Raises EUsage for switches that cannot be understood.
DesktopOptions ParseDesktopOptions(std::span<const std::string> args);
std::string DesktopUsage();

class DesktopHost final : public CommandReceiver, public TdmServerHost {
  public:
    explicit DesktopHost(MainLoop& loop);
    ~DesktopHost() override;
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    // SIGTERM and SIGINT (the system shuts down) end the program in order;
    // SIGHUP (the session ends) is ignored. Call before anything slow.
    void WatchSignals();
    // Gives itself the first command, then runs the main loop until a quit;
    // on return the server has stopped.
    void Run(HostedServer& server, DesktopCommand first);
    // A word of the command channel, on the main loop: quit, start or stop;
    // any other word does nothing.
    void Execute(std::uint32_t word) override;
    // Ends the main loop with the exit code (the first non-zero one asked
    // for stays); safe from any thread. The core asks for it when its data
    // cannot be saved.
    void Quit(int exitCode = 0);
    // Data that cannot be saved at all ends the program in order.
    void StopOwnService(int exitCode) override { Quit(exitCode); }
    void Post(std::function<void()> work) override;
    int ExitCode() const noexcept { return exitCode_; }

  private:
    void WaitForSignal();

    MainLoop& loop_;
    HostedServer* server_ = nullptr;
    struct SignalWatch;
    std::unique_ptr<SignalWatch> signals_;
    std::atomic<int> exitCode_{0};
};

// The program body: returns the exit code.
int RunDesktopHost(int argc, char** argv);

}  // namespace cv
