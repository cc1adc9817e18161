#pragma once
// Runs a program and waits for it. The arguments go to the program as they
// are: no shell ever sees them.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace cv {

struct ProcessOptions {
    // Working folder of the program; empty keeps the caller's.
    std::filesystem::path workingDirectory;
    // Longest wait; when it passes, the program (with its process group) is
    // killed. None waits without limit.
    std::optional<std::chrono::milliseconds> timeout;
};

struct ProcessResult {
    bool timedOut = false;
    // Exit status when the program ended by itself; -1 otherwise.
    int exitCode = -1;
    // The signal that ended it, or 0.
    int signal = 0;
};

// argv[0] is looked up in PATH when it has no "/". Standard input reads
// /dev/null; output goes where the caller's goes. Raises Exception when the
// program cannot be started.
ProcessResult RunProcess(std::span<const std::string> argv, const ProcessOptions& options = {});

}  // namespace cv
