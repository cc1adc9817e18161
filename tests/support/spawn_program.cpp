/*
 * Starts a child process with its three standard streams redirected and returns its process id
 * without waiting for it. The child inherits the caller's environment, and waiting for its end is
 * left to the caller.
 */
#include "support/spawn_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace cv::test {

pid_t SpawnProgram(std::vector<std::string> args, const std::filesystem::path& output,
                   const std::filesystem::path& errors) {
    if (args.empty()) {
        throw std::runtime_error("no program to start");
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        // These pointers lead into the strings of args, which must stay unchanged until the spawn.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // The error number is the return value; errno is not the place to look.
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + args.front());
    }
    return pid;
}

}  // namespace cv::test
