#include "server/hosts/service/service_host.h"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>
#include <vector>

#include "platform/runtime_folder.h"
#include "platform/single_instance.h"
#include "platform/timer.h"
#include "server/app/tdm_server.h"
#include "server/core/host_variant.h"
#include "server/core/server_instance.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"

namespace cv {

namespace {

// The server core under a host; the core starts and stops its REST server
// with its listener.
class CoreServer final : public HostedServer {
  public:
    CoreServer(const ServerEnvironment& environment, TdmServerHost& host,
               const HostVariant& variant, MainLoop& loop, std::string programName)
        : server_(environment.baseFolder, environment.eventLog, &host, variant),
          host_(host),
          timer_(loop, kTimerIntervalMs),
          programName_(std::move(programName)) {
        timer_.SetOnTimer([this] { server_.OnTimer(); });
        timer_.SetEnabled(true);
    }
    void StartServer() override {
        // Data that could not be set up (a settings file that cannot be
        // read, a base folder that cannot be written) is never served: the
        // program ends at once, with the reason and what to do about it.
        if (!server_.Created()) {
            server_.StartServer();
            std::cerr << programName_ << ": " << server_.StartFailure() << std::endl;
            host_.StopOwnService(kExitDataUnusable);
            return;
        }
        const auto active = [this] { return server_.Connections().Active(); };
        const bool wasActive = active();
        server_.StartServer();
        if (!wasActive && active()) {
            // A console pointed at the clients' port is the common mistake:
            // the line says which port is which, by its setting's name.
            const TServerSettings& settings = server_.Settings();
            std::cout << programName_ << ": listening on port " << settings.PortNumber
                      << " for clients (PortNumber) and port " << settings.PortSrvMan
                      << " for the console (PortSrvMan), base folder "
                      << settings.ProgramFolder.string() << std::endl;
            if (server_.Rest().Active()) {
                std::cout << programName_ << ": REST server on port " << settings.PortREST
                          << " (PortREST)" << std::endl;
            }
        }
        // A program whose first start cannot listen is of no use to anyone:
        // it ends with a failure that systemd and the user see, rather than
        // run on without a listener. A later start (a continue) that fails
        // leaves it running, as a restart does.
        if (firstStart_ && !active()) {
            std::cerr << programName_ << ": the server cannot listen on port "
                      << server_.Settings().PortNumber << ": " << server_.StartFailure()
                      << std::endl;
            host_.StopOwnService(kExitCannotListen);
        }
        firstStart_ = false;
    }
    void StopServer() override { server_.StopServer(); }
    void PauseServer() override { server_.PauseServer(); }
    void LiftAddressBlocks() override { server_.LiftAddressBlocks(); }

  private:
    // The server's timers count in seconds (auto-save) and tenths of a
    // second (the scan after a start); the tick decides what is due.
    static constexpr std::uint32_t kTimerIntervalMs = 1'000;
    static constexpr int kExitCannotListen = 1;
    // The unit file does not restart the service after this one: nothing
    // changes until the administrator restores the data.
    static constexpr int kExitDataUnusable = 5;

    TdmServer server_;
    TdmServerHost& host_;
    Timer timer_;
    bool firstStart_ = true;
    const std::string programName_;
};

}  // namespace

std::unique_ptr<HostedServer> MakeCoreServer(const ServerEnvironment& environment,
                                             TdmServerHost& host, const HostVariant& variant,
                                             MainLoop& loop, std::string programName) {
    return std::make_unique<CoreServer>(environment, host, variant, loop, std::move(programName));
}

std::filesystem::path ProgramFolder() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::filesystem::current_path();
    }
    return exe.parent_path();
}

ServiceOptions ParseServiceOptions(std::span<const std::string> args,
                                   std::optional<std::string>* word) {
    ServiceOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (const auto equals = name.find('='); name.starts_with("--") && equals != name.npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto takeValue = [&]() -> std::filesystem::path {
            if (!value) {
                if (i + 1 >= args.size()) {
                    throw EUsage("The switch " + name + " needs a value.");
                }
                value = args[++i];
            }
            if (value->empty()) {
                throw EUsage("The switch " + name + " needs a value.");
            }
            return *value;
        };
        if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--base") {
            options.baseFolder = takeValue();
        } else if (name == "--runtime-dir") {
            options.runtimeDir = takeValue();
        } else if (name == "--event-log") {
            options.eventLogFile = takeValue();
        } else if (word != nullptr && !name.starts_with('-')) {
            if (*word) {
                throw EUsage("Only one command may be given: " + **word + " or " + name + ".");
            }
            *word = name;
        } else {
            throw EUsage("Unknown switch " + args[i] + ".");
        }
    }
    return options;
}

std::string ServiceUsage() {
    return "Usage: cv_service [switches]\n"
           "Runs Corvane Server 18 in the foreground, as a systemd service does.\n"
           "\n"
           "Switches:\n"
           "  --base DIR         folder of the server's settings and data\n"
           "                     (default: the folder of the program)\n"
           "  --runtime-dir DIR  keep the single-instance lock in DIR instead of the\n"
           "                     machine-wide /run/lock/Corvane_Server_18.lock that\n"
           "                     cv_server shares (for tests)\n"
           "  --event-log FILE   record event-log entries as JSON lines in FILE\n"
           "                     instead of sending them to syslog\n"
           "  --help             show this text and end\n"
           "\n"
           "Signals: SIGTERM or SIGINT stop the server and end the program, SIGUSR1\n"
           "pauses the server, SIGUSR2 continues it, SIGHUP lifts every block of a\n"
           "client address (systemctl reload cv_service).\n";
}

struct ServiceHost::SignalWatch {
    explicit SignalWatch(boost::asio::io_context& io) : set(io, SIGTERM, SIGINT, SIGUSR1) {
        set.add(SIGUSR2);
        set.add(SIGHUP);
    }
    boost::asio::signal_set set;
};

ServiceHost::ServiceHost(MainLoop& loop) : loop_(loop) {}

ServiceHost::~ServiceHost() = default;

void ServiceHost::WatchSignals() {
    signals_ = std::make_unique<SignalWatch>(loop_.Context());
    WaitForSignal();
}

void ServiceHost::WaitForSignal() {
    signals_->set.async_wait([this](const boost::system::error_code& error, int signal) {
        if (error) {
            return;
        }
        if (signal == SIGTERM || signal == SIGINT) {
            Stop();
            return;
        }
        if (server_ != nullptr && !stopping_) {
            if (signal == SIGUSR1) {
                server_->PauseServer();
            } else if (signal == SIGUSR2) {
                server_->StartServer();
            } else if (signal == SIGHUP) {
                server_->LiftAddressBlocks();
            }
        }
        WaitForSignal();
    });
}

void ServiceHost::Run(HostedServer& server) {
    server_ = &server;
    // The start runs on the loop like every later request, after a stop
    // requested meanwhile has been seen.
    loop_.Post([this] {
        if (!stopping_) {
            server_->StartServer();
        }
    });
    loop_.Run();
    if (!stopping_) {
        // The loop was stopped by someone else; the server still stops in order.
        stopping_ = true;
        server_->StopServer();
    }
    signals_.reset();
    server_ = nullptr;
}

void ServiceHost::StopOwnService(int exitCode) {
    int none = 0;
    if (exitCode != 0) {
        exitCode_.compare_exchange_strong(none, exitCode);
    }
    loop_.Post([this] { Stop(); });
}

void ServiceHost::Post(std::function<void()> work) {
    loop_.Post(std::move(work));
}

void ServiceHost::Stop() {
    if (stopping_) {
        return;
    }
    stopping_ = true;
    if (server_ != nullptr) {
        server_->StopServer();
    }
    loop_.Stop();
}

namespace {

// Another process holds the single-instance lock.
constexpr int kExitLockHeld = 1;

}  // namespace

int RunServiceHost(int argc, char** argv) {
    ServiceOptions options;
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        options = ParseServiceOptions(args);
    } catch (const EUsage& error) {
        std::cerr << "cv_service: " << error.what() << "\n\n" << ServiceUsage();
        return 2;
    }
    if (options.help) {
        std::cout << ServiceUsage();
        return 0;
    }

    MainLoop loop;
    ServiceHost host(loop);
    host.WatchSignals();

    // Every connection holds a descriptor; thousands of clients need more
    // than the usual soft limit of 1024.
    if (rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    try {
        if (!options.runtimeDir.empty()) {
            PrepareRuntimeFolder(options.runtimeDir);
        }
        const auto openEventLog = [&]() -> std::unique_ptr<EventLog> {
            if (options.eventLogFile.empty()) {
                return std::make_unique<SyslogEventLog>(std::string(kEventSourceName));
            }
            return std::make_unique<JsonLinesEventLog>(options.eventLogFile);
        };
        const std::filesystem::path lockFile = ServerLockFile(options.runtimeDir);
        const auto lock = SingleInstanceLock::TryAcquire(lockFile);
        if (!lock) {
            // A failure, not a quiet end: the service manager restarts a
            // service that failed, and the administrator learns what holds
            // the lock (another server, or anyone who may read the file).
            const std::string holder = SingleInstanceLock::DescribeHolder(lockFile);
            const std::string reason = "The server cannot start: the lock " + lockFile.string() +
                                       " is held by " +
                                       (holder.empty() ? "another process" : holder) + ".";
            std::cerr << "cv_service: " << reason << "\n";
            openEventLog()->Report(EventType::Error,
                                   static_cast<std::uint16_t>(EventCategory::Server), kEventIdError,
                                   reason);
            return kExitLockHeld;
        }
        const std::unique_ptr<EventLog> eventLog = openEventLog();

        const ServerEnvironment environment{
            std::filesystem::absolute(options.baseFolder.empty() ? ProgramFolder()
                                                                 : options.baseFolder),
            *eventLog};
        const auto server =
            MakeCoreServer(environment, host, ServiceHostVariant(), loop, "cv_service");
        host.Run(*server);
    } catch (const std::exception& error) {
        std::cerr << "cv_service: " << error.what() << "\n";
        return 1;
    }
    return host.ExitCode();
}

}  // namespace cv
