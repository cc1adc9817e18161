/*
 * Runs a program to its end and reports its exit code or the signal that ended it. RunProcess
 * first collects what the child must do before the program starts, such as its files, directory,
 * process group and signals, then spawns it through the PATH search and waits, blocking or polling
 * depending on whether a time-out is set. Failures to start or to wait raise Exception, whereas a
 * program that fails by itself is an ordinary result.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/exceptions.h"

extern char** environ;

namespace cv {

namespace {

class SpawnActions {
  public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

// The posix_spawn family returns its error number and does not report through errno, so the result
// is passed in directly.
void Check(int error, const std::string& program) {
    if (error != 0) {
        throw Exception("Cannot run " + program + ": " + std::strerror(error));
    }
}

ProcessResult Decode(int status) {
    ProcessResult result;
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace

ProcessResult RunProcess(std::span<const std::string> argv, const ProcessOptions& options) {
    if (argv.empty() || argv[0].empty()) {
        throw Exception("No program to run.");
    }
    const std::string& program = argv[0];
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        // The pointers borrow the strings of argv, which outlive the spawn call. The cast only
        // satisfies the C signature; the strings are not modified.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    SpawnActions actions;
    // A program that reads its input gets end of file at once and cannot consume the caller's
    // input.
    Check(::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
          program);
    // Nothing but the standard streams reaches the program, whatever a caller
    // opened without close-on-exec.
    Check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3), program);
    if (!options.workingDirectory.empty()) {
        // Changes the directory in the child alone, so other threads of this process keep theirs.
        Check(
            ::posix_spawn_file_actions_addchdir_np(actions.get(), options.workingDirectory.c_str()),
            program);
    }
    SpawnAttributes attributes;
    // Its own process group, so that a time-out also ends what it started.
    Check(::posix_spawnattr_setpgroup(attributes.get(), 0), program);
    // Ignored signals stay ignored across exec, so these are set back to their default action for
    // the program.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGUSR1);
    sigaddset(&defaults, SIGUSR2);
    Check(::posix_spawnattr_setsigdefault(attributes.get(), &defaults), program);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask is inherited too; without this, a signal blocked in the calling thread would
    // stay blocked in the program.
    Check(::posix_spawnattr_setsigmask(attributes.get(), &none), program);
    Check(
        ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                         POSIX_SPAWN_SETSIGMASK),
        program);

    pid_t pid = 0;
    Check(::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), args.data(),
                         environ),
          program);

    const auto start = std::chrono::steady_clock::now();
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        // Without a time-out this blocks until the child ends. With one it returns 0 while the
        // child still runs, which leads to the polling below.
        const pid_t done = ::waitpid(pid, &status, options.timeout ? WNOHANG : 0);
        if (done == pid) {
            return Decode(status);
        }
        if (done < 0 && errno != EINTR) {
            throw Exception("Cannot wait for " + program + ": " + std::strerror(errno));
        }
        if (done == 0) {
            if (std::chrono::steady_clock::now() - start >= *options.timeout) {
                ::kill(-pid, SIGKILL);
                // Collects the killed child so that no zombie remains. It may have ended by itself
                // just before the kill, so a timed-out result can still carry an exit code.
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                ProcessResult result = Decode(status);
                result.timedOut = true;
                return result;
            }
            std::this_thread::sleep_for(pause);
            // Pauses grow 1, 2, 4, 8, 16 and then stay at 20 ms: short programs are noticed
            // quickly, and long ones cost few wake-ups.
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
}

}  // namespace cv
