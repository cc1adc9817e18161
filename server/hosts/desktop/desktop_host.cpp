/*
 * Turns a command line into one of three outcomes: end, send a command word to the running
 * instance, or serve until a quit. RunDesktopHost parses the arguments, tries the lock and lets
 * PlanStart choose from the command and the lock's result. While serving, signals, channel words
 * and the core's own requests meet in DesktopHost, where Quit stops the main loop and Run then
 * stops the server. Setup order matters: lock, signals, listener, core, loop.
 */
#include "server/hosts/desktop/desktop_host.h"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>
#include <vector>

#include "platform/runtime_folder.h"
#include "platform/single_instance.h"
#include "platform/text.h"
#include "server/app/tdm_server.h"
#include "server/core/host_variant.h"
#include "server/core/server_instance.h"
#include "server/core/server_log.h"

namespace cv {

std::optional<DesktopCommand> CommandOfArgument(std::string_view argument) {
    if (SameText(argument, "/start")) {
        return DesktopCommand::Start;
    }
    if (SameText(argument, "/stop")) {
        return DesktopCommand::Stop;
    }
    if (SameText(argument, "/quit")) {
        return DesktopCommand::Quit;
    }
    if (SameText(argument, "/unblock")) {
        return DesktopCommand::Unblock;
    }
    // An unknown word is no error: PlanStart treats "/foo" as if no word had been given.
    return std::nullopt;
}

StartPlan PlanStart(std::optional<std::string_view> commandWord, bool firstInstance) {
    const std::optional<DesktopCommand> command =
        commandWord ? CommandOfArgument(*commandWord) : std::nullopt;
    if (!firstInstance) {
        // A later start without a command has nothing to hand over, so it gets the default plan,
        // End.
        return command ? StartPlan{StartAction::Send, command} : StartPlan{};
    }
    if (command == DesktopCommand::Quit || command == DesktopCommand::Unblock) {
        // Nothing runs, so nothing is blocked.
        return {};
    }
    // A missing or unknown word becomes Start here. Serve and Send plans thus both carry a
    // command, which RunDesktopHost relies on when it dereferences plan.command.
    return {StartAction::Serve,
            command == DesktopCommand::Stop ? DesktopCommand::Stop : DesktopCommand::Start};
}

DesktopOptions ParseDesktopOptions(std::span<const std::string> args) {
    DesktopOptions options;
    // Passing the pointer makes ParseServiceOptions accept one word without a leading dash; a
    // second one, as in "/start /stop", raises EUsage.
    options.switches = ParseServiceOptions(args, &options.commandWord);
    return options;
}

std::string DesktopUsage() {
    return "Usage: cv_server [/start | /stop | /quit | /unblock] [switches]\n"
           "Runs Corvane Server 18 for the signed-in user, without a window. Only one\n"
           "server runs on a machine, whether cv_server or cv_service started it.\n"
           "\n"
           "When no server runs:\n"
           "  cv_server           starts the server\n"
           "  cv_server /stop     runs with the server stopped\n"
           "  cv_server /quit     ends at once\n"
           "When cv_server already runs, the command goes to it and this start ends:\n"
           "  cv_server /start    starts its server\n"
           "  cv_server /stop     stops its server (the program keeps running)\n"
           "  cv_server /quit     stops its server and ends it\n"
           "  cv_server /unblock  lifts every block of a client address\n"
           "  cv_server           does nothing\n"
           "\n"
           "Switches:\n"
           "  --base DIR         folder of the server's settings and data\n"
           "                     (default: the folder of the program)\n"
           "  --runtime-dir DIR  folder of the command socket and of the single-instance\n"
           "                     lock (default: the socket in $XDG_RUNTIME_DIR/corvane,\n"
           "                     else /run/corvane for root and /tmp/corvane-<uid> for\n"
           "                     other users, and the machine-wide lock\n"
           "                     /run/lock/Corvane_Server_18.lock that cv_service shares)\n"
           "  --event-log FILE   record event-log entries as JSON lines in FILE\n"
           "                     instead of sending them to syslog\n"
           "  --help             show this text and end\n"
           "\n"
           "Signals: SIGTERM or SIGINT stop the server and end the program; SIGHUP is\n"
           "ignored.\n";
}

struct DesktopHost::SignalWatch {
    // SIGHUP is in the set although it is ignored: uncaught, its default action would end the
    // process.
    explicit SignalWatch(boost::asio::io_context& io) : set(io, SIGTERM, SIGINT, SIGHUP) {}
    boost::asio::signal_set set;
};

DesktopHost::DesktopHost(MainLoop& loop) : loop_(loop) {}

// Defaulted here because unique_ptr needs the complete SignalWatch to delete it.
DesktopHost::~DesktopHost() = default;

void DesktopHost::WatchSignals() {
    signals_ = std::make_unique<SignalWatch>(loop_.Context());
    WaitForSignal();
}

void DesktopHost::WaitForSignal() {
    // One async_wait delivers one signal, so the handler must wait again to see another.
    signals_->set.async_wait([this](const boost::system::error_code& error, int signal) {
        // Run cancels the wait when it resets signals_; the handler then leaves without touching
        // the host.
        if (error) {
            return;
        }
        if (signal == SIGHUP) {
            WaitForSignal();
            return;
        }
        Quit();
    });
}

void DesktopHost::Run(HostedServer& server, DesktopCommand first) {
    server_ = &server;
    // Posted, so the first command runs on the loop through Execute, as a word from the channel
    // does. server_ is set before, or Execute would ignore the command.
    loop_.Post([this, first] { Execute(static_cast<std::uint32_t>(first)); });
    loop_.Run();
    // Quit merely stops the loop; the server is stopped here, whichever request ended it. The
    // signal set is still alive at this point, so a second SIGTERM does not kill the process
    // midway.
    server_->StopServer();
    signals_.reset();
    server_ = nullptr;
}

void DesktopHost::Execute(std::uint32_t word) {
    // The enum has a fixed 32-bit type, so casting any word is defined; one without a case falls
    // through and does nothing.
    switch (static_cast<DesktopCommand>(word)) {
        case DesktopCommand::Quit:
            Quit();
            return;
        case DesktopCommand::Start:
            // No server is attached before Run, and after a quit a late Start must not bring the
            // server up again.
            if (server_ != nullptr && !loop_.Stopped()) {
                server_->StartServer();
            }
            return;
        case DesktopCommand::Stop:
            if (server_ != nullptr && !loop_.Stopped()) {
                server_->StopServer();
            }
            return;
        case DesktopCommand::Unblock:
            if (server_ != nullptr && !loop_.Stopped()) {
                server_->LiftAddressBlocks();
            }
            return;
    }
}

void DesktopHost::Post(std::function<void()> work) {
    loop_.Post(std::move(work));
}

void DesktopHost::Quit(int exitCode) {
    int none = 0;
    if (exitCode != 0) {
        // Swaps only while the stored code is still 0: Quit(5) followed by Quit(1) leaves 5.
        exitCode_.compare_exchange_strong(none, exitCode);
    }
    loop_.Stop();
}

int RunDesktopHost(int argc, char** argv) {
    DesktopOptions options;
    try {
        // Skips the program name; with argc 0 the range is empty instead of running backwards.
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        options = ParseDesktopOptions(args);
    } catch (const EUsage& error) {
        std::cerr << "cv_server: " << error.what() << "\n\n" << DesktopUsage();
        return 2;
    }
    if (options.switches.help) {
        std::cout << DesktopUsage();
        return 0;
    }
    const ServiceOptions& switches = options.switches;
    const auto runtimeDir =
        switches.runtimeDir.empty() ? DefaultRuntimeFolder() : switches.runtimeDir;
    const auto socketFile = runtimeDir / kCommandSocketName;

    // Any failure to take the lock counts as "another instance runs".
    std::optional<SingleInstanceLock> lock;
    try {
        if (!switches.runtimeDir.empty()) {
            PrepareRuntimeFolder(switches.runtimeDir);
        }
        // Takes the switch itself, not runtimeDir: an empty value selects the machine-wide lock,
        // not one in the default runtime folder.
        lock = SingleInstanceLock::TryAcquire(ServerLockFile(switches.runtimeDir));
    } catch (const std::exception& error) {
        // Not fatal: the start goes on as a later instance, so "/stop" is still sent and a plain
        // start ends with 0.
        std::cerr << "cv_server: " << error.what() << "\n";
    }
    const std::optional<std::string_view> first =
        options.commandWord ? std::optional<std::string_view>(*options.commandWord) : std::nullopt;
    const StartPlan plan = PlanStart(first, lock.has_value());
    if (plan.action == StartAction::End) {
        return 0;
    }
    if (plan.action == StartAction::Send) {
        // Nothing listens when the server runs in the service host (or as
        // another user): the command is dropped, as the service has no
        // command channel.
        SendCommand(socketFile, static_cast<std::uint32_t>(*plan.command));
        return 0;
    }

    // Loop and host are declared outside the try block, so they outlive the listener and server
    // that refer to them.
    MainLoop loop;
    DesktopHost host(loop);
    host.WatchSignals();
    try {
        // Needed here too, since the step before the lock prepares just a folder given by switch,
        // not the default one.
        PrepareRuntimeFolder(runtimeDir);
        // Listening before the core is built: a command sent while the data
        // load, which may take long, is kept and runs after it.
        const CommandListener listener(loop.Context(), socketFile, host);
        // Declared before the server, which is therefore destroyed first and never outlives its
        // log.
        std::unique_ptr<EventLog> eventLog;
        if (switches.eventLogFile.empty()) {
            eventLog = std::make_unique<SyslogEventLog>(std::string(kEventSourceName));
        } else {
            eventLog = std::make_unique<JsonLinesEventLog>(switches.eventLogFile);
        }
        const ServerEnvironment environment{
            std::filesystem::absolute(switches.baseFolder.empty() ? ProgramFolder()
                                                                  : switches.baseFolder),
            *eventLog};
        const auto server =
            MakeCoreServer(environment, host, DesktopHostVariant(), loop, "cv_server");
        host.Run(*server, *plan.command);
    } catch (const std::exception& error) {
        std::cerr << "cv_server: " << error.what() << "\n";
        return 1;
    }
    // 0 after a plain quit, else the first non-zero code passed to Quit.
    return host.ExitCode();
}

}  // namespace cv
