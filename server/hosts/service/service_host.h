#pragma once
// The daemon host of the server core: a foreground process for systemd.
// SIGTERM and SIGINT stop the server and end the process, SIGUSR1 pauses and
// SIGUSR2 continues it; every request runs on the main loop.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/event_log.h"
#include "platform/main_loop.h"
#include "server/core/server_host.h"

namespace cv {

// Command-line switches of cv_service.
struct ServiceOptions {
    bool help = false;
    std::filesystem::path baseFolder;    // empty: the program's folder
    std::filesystem::path runtimeDir;    // empty: the machine-wide lock and the
                                         // default runtime folder
    std::filesystem::path eventLogFile;  // empty: the system log
};

// Raised for a command line that cannot be understood.
class EUsage : public Exception {
  public:
    explicit EUsage(const std::string& message) : Exception(message) {}
};

// Raises EUsage for what it cannot understand. With `word`, the one argument
// that is not a switch (nor a switch's value), wherever it stands, goes
// there instead of being refused; a second one is refused.
ServiceOptions ParseServiceOptions(std::span<const std::string> args,
                                   std::optional<std::string>* word = nullptr);
std::string ServiceUsage();

// What the host gives the server core it creates.
struct ServerEnvironment {
    std::filesystem::path baseFolder;  // absolute
    EventLog& eventLog;
};

// The server core as the host drives it. The host creates it before the
// first start and destroys it after the last stop; a continue request starts
// the server again, which on a running server only lifts the pause.
class HostedServer {
  public:
    virtual ~HostedServer() = default;
    virtual void StartServer() = 0;
    virtual void StopServer() = 0;
    virtual void PauseServer() = 0;
    // Lifts the blocks of client addresses at once (the way back for an
    // administrator whose own address, or a proxy's, was blocked).
    virtual void LiftAddressBlocks() = 0;
};

class HostVariant;

// The server core as a host runs it: built with the host's hooks and
// variant and ticked on the main loop; what it prints starts with the
// program's name.
std::unique_ptr<HostedServer> MakeCoreServer(const ServerEnvironment& environment,
                                             TdmServerHost& host, const HostVariant& variant,
                                             MainLoop& loop, std::string programName);

// The folder of the running program (the current folder when it cannot be read).
std::filesystem::path ProgramFolder();

class ServiceHost final : public TdmServerHost {
  public:
    explicit ServiceHost(MainLoop& loop);
    ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // Starts watching the signals; call before anything slow, so that a stop
    // request that comes early is not lost.
    void WatchSignals();
    // Starts the server and runs the main loop until a stop; on return the
    // server has stopped.
    void Run(HostedServer& server);
    // Asks for the stop that SIGTERM would cause and returns at once; safe
    // on the main loop, which it never waits for. A non-zero exit code (the
    // first one asked for) becomes the program's.
    void StopOwnService(int exitCode) override;
    // The console's stop and restart run on the main loop, where the
    // listener is started.
    void Post(std::function<void()> work) override;
    int ExitCode() const noexcept { return exitCode_; }

  private:
    void WaitForSignal();
    void Stop();

    MainLoop& loop_;
    HostedServer* server_ = nullptr;
    // The Asio signal set, kept out of this header.
    struct SignalWatch;
    std::unique_ptr<SignalWatch> signals_;
    bool stopping_ = false;
    std::atomic<int> exitCode_{0};
};

// The program body: parses the switches, takes the single-instance lock
// (a second instance ends at once with 1, naming the holder on standard error
// and in the event log), creates the server, runs the host and returns the
// exit code.
int RunServiceHost(int argc, char** argv);

}  // namespace cv
