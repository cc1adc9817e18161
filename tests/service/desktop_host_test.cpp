// The desktop host without the program: what each start does with its
// command word, the host's commands on the main loop, and who may use the
// command channel.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/main_loop.h"
#include "server/hosts/desktop/command_channel.h"
#include "server/hosts/desktop/desktop_host.h"
#include "support/temp_folder.h"

namespace cv::desktop_host_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kQuit = 0xB002;
constexpr std::uint32_t kStart = 0xB003;
constexpr std::uint32_t kStop = 0xB004;
constexpr std::uint32_t kUnblock = 0xB006;

TEST(DesktopStart, ArgumentsAndInstanceDecideTheActionAndTheCommand) {
    using Args = std::vector<std::string>;
    using C = DesktopCommand;
    struct Case {
        Args args;
        bool first;
        StartAction action;
        std::optional<C> command;
    };
    const Case cases[] = {
        // The first instance serves, stopped or started, or ends at once.
        {{}, true, StartAction::Serve, C::Start},
        {{"/start"}, true, StartAction::Serve, C::Start},
        {{"/Stop"}, true, StartAction::Serve, C::Stop},
        {{"/stop", "--base", "/srv/cv"}, true, StartAction::Serve, C::Stop},
        {{"/QUIT"}, true, StartAction::End, std::nullopt},
        {{"/unblock"}, true, StartAction::End, std::nullopt},
        {{"start"}, true, StartAction::Serve, C::Start},
        {{"--base", "/srv/cv"}, true, StartAction::Serve, C::Start},
        // A later start hands its command over, or sends nothing.
        {{}, false, StartAction::End, std::nullopt},
        {{"/START"}, false, StartAction::Send, C::Start},
        {{"/stop"}, false, StartAction::Send, C::Stop},
        {{"/quit", "--runtime-dir", "/tmp/rt"}, false, StartAction::Send, C::Quit},
        {{"/restart"}, false, StartAction::End, std::nullopt},
        {{"/Unblock"}, false, StartAction::Send, C::Unblock},
        // The word may stand anywhere among the switches, but a switch's
        // value is never a command.
        {{"--base", "/srv/cv", "/quit"}, false, StartAction::Send, C::Quit},
        {{"--base=/srv/cv", "/Stop", "--runtime-dir", "/tmp/rt"},
         false,
         StartAction::Send,
         C::Stop},
        {{"--runtime-dir", "/tmp/rt", "/quit"}, true, StartAction::End, std::nullopt},
        {{"--base", "/stop"}, false, StartAction::End, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + (c.first ? " first" : " later"));
        const DesktopOptions options = ParseDesktopOptions(c.args);
        const auto word = options.commandWord
                              ? std::optional<std::string_view>(*options.commandWord)
                              : std::nullopt;
        EXPECT_EQ(PlanStart(word, c.first), (StartPlan{c.action, c.command}));
    }
    EXPECT_EQ(static_cast<std::uint32_t>(C::Quit), kQuit);
    EXPECT_EQ(static_cast<std::uint32_t>(C::Start), kStart);
    EXPECT_EQ(static_cast<std::uint32_t>(C::Stop), kStop);
    EXPECT_EQ(static_cast<std::uint32_t>(C::Unblock), kUnblock);
    EXPECT_EQ(ParseDesktopOptions(Args{"/stop", "--base", "/srv/cv"}).switches.baseFolder,
              fs::path("/srv/cv"));
    EXPECT_THROW(ParseDesktopOptions(Args{"/stop", "--nope"}), EUsage);
    EXPECT_EQ(ParseDesktopOptions(Args{"--base", "/srv/cv", "/quit"}).switches.baseFolder,
              fs::path("/srv/cv"));
    EXPECT_THROW(ParseDesktopOptions(Args{"/stop", "/start"}), EUsage);
    EXPECT_THROW(ParseDesktopOptions(Args{"--base", "/srv/cv", "/stop", "later"}), EUsage);
    EXPECT_THROW(ParseDesktopOptions(Args{"-x", "/stop"}), EUsage);
    // The service takes no command word.
    EXPECT_THROW(ParseServiceOptions(Args{"--base", "/srv/cv", "/quit"}), EUsage);
}

// Records the host's calls; the channel carries the words a second start
// would send.
class ScriptedServer final : public HostedServer {
  public:
    explicit ScriptedServer(fs::path socket) : socket_(std::move(socket)) {}
    void StartServer() override {
        steps += "start,";
        EXPECT_TRUE(SendCommand(socket_, 0xB005));  // unknown: ignored
        EXPECT_TRUE(SendCommand(socket_, kUnblock));
        EXPECT_TRUE(SendCommand(socket_, kQuit));
    }
    void StopServer() override {
        steps += "stop,";
        if (steps == "stop,") {
            EXPECT_TRUE(SendCommand(socket_, kStart));
        }
    }
    void PauseServer() override { steps += "pause,"; }
    void LiftAddressBlocks() override { steps += "unblock,"; }
    std::string steps;

  private:
    fs::path socket_;
};

// The help names every folder the command socket may be in, root's too.
TEST(DesktopStart, TheHelpNamesEachDefaultSocketFolder) {
    const std::string usage = DesktopUsage();
    for (const char* folder : {"$XDG_RUNTIME_DIR/corvane", "/run/corvane ", "/tmp/corvane-<uid>"}) {
        EXPECT_NE(usage.find(folder), std::string::npos) << folder;
    }
}

TEST(DesktopHost, CommandsFromTheChannelRunOnTheMainLoopAndQuitEndsInOrder) {
    test::TempFolder folder{"cv_desktop_test"};
    const fs::path socket = folder.Path() / "server.cmd";
    MainLoop loop;
    DesktopHost host(loop);
    host.WatchSignals();
    ScriptedServer server(socket);
    {
        const CommandListener listener(loop.Context(), socket, host);
        struct stat info {};
        ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        host.Run(server, DesktopCommand::Stop);
    }
    // Stopped first, started by the channel, the blocks lifted, then the
    // quit's stop.
    EXPECT_EQ(server.steps, "stop,start,unblock,stop,");
    EXPECT_EQ(host.ExitCode(), 0);
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_FALSE(SendCommand(socket, kQuit));
}

// The session's end (SIGHUP) leaves the server running; the system's
// shutdown (SIGTERM) stops it and ends the loop.
class SignalledServer final : public HostedServer {
  public:
    void StartServer() override {
        steps += "start,";
        ::kill(::getpid(), SIGHUP);
        ::kill(::getpid(), SIGTERM);
    }
    void StopServer() override { steps += "stop,"; }
    void PauseServer() override {}
    void LiftAddressBlocks() override { steps += "unblock,"; }
    std::string steps;
};

TEST(DesktopHost, SigtermEndsItInOrderAndSighupDoesNot) {
    MainLoop loop;
    DesktopHost host(loop);
    host.WatchSignals();
    SignalledServer server;
    host.Run(server, DesktopCommand::Start);
    EXPECT_EQ(server.steps, "start,stop,");
    EXPECT_EQ(host.ExitCode(), 0);
}

// Counts the words that arrive.
class Recorder final : public CommandReceiver {
  public:
    void Execute(std::uint32_t word) override { words.push_back(word); }
    std::vector<std::uint32_t> words;
};

// Runs the context until the recorder holds a word (bounded).
void RunUntilHeard(boost::asio::io_context& io, const Recorder& recorder) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (recorder.words.empty() && std::chrono::steady_clock::now() < until) {
        io.run_for(10ms);
    }
}

TEST(CommandListener, AStaleSocketIsReplacedAndAnythingElseIsRefused) {
    test::TempFolder folder{"cv_desktop_test"};
    boost::asio::io_context io;
    Recorder recorder;
    const fs::path socket = folder.Path() / "server.cmd";
    const auto listen = [&](const fs::path& file) { CommandListener l(io, file, recorder); };
    {
        // Left behind as by a crash: a socket file nothing listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket.native().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        EXPECT_FALSE(SendCommand(socket, kStop));
    }
    {
        const CommandListener listener(io, socket, recorder);
        EXPECT_TRUE(SendCommand(socket, kStop));
        RunUntilHeard(io, recorder);
    }
    EXPECT_EQ(recorder.words, std::vector<std::uint32_t>{kStop});

    test::WriteTextFile(socket, "not a socket");
    EXPECT_THROW(listen(socket), Exception);
    EXPECT_TRUE(fs::is_regular_file(socket));
    EXPECT_THROW(listen(folder.Path() / std::string(120, 'x')), Exception);
}

TEST(CommandListener, AnotherUsersProcessIsNotHeardEvenWhereItCanConnect) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a process as another user";
    }
    test::TempFolder folder{"cv_desktop_test"};
    boost::asio::io_context io;
    Recorder recorder;
    const fs::path socket = folder.Path() / "server.cmd";
    const CommandListener listener(io, socket, recorder);
    // Opened up on purpose, so that only the peer check stands in the way.
    ::chmod(folder.Path().c_str(), 0755);
    ::chmod(socket.c_str(), 0666);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(2);
        }
        ::_exit(SendCommand(socket, kQuit) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not even connect";

    // The owner is heard; the other user's word, accepted before it, was not.
    EXPECT_TRUE(SendCommand(socket, kStart));
    RunUntilHeard(io, recorder);
    io.run_for(50ms);
    EXPECT_EQ(recorder.words, std::vector<std::uint32_t>{kStart});
}

}  // namespace
}  // namespace cv::desktop_host_test
