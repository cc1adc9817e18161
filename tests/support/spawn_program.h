#pragma once
// Starts a program for a test or a benchmark with no input, its standard
// output in a file and its errors discarded or in a file of their own.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace cv::test {

// The program is args[0], looked up on PATH when it has no slash. Raises
// std::runtime_error when it cannot be started.
pid_t SpawnProgram(std::vector<std::string> args, const std::filesystem::path& output = "/dev/null",
                   const std::filesystem::path& errors = "/dev/null");

}  // namespace cv::test
