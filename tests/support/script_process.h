#pragma once
// A helper script of the tests, run as a child with its input and output on
// pipes. The scripts end when their input closes; what they have to say comes
// one line at a time.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace cv::test {

class ScriptProcess {
  public:
    // argv[0] is the program's path. Raises std::runtime_error when it cannot
    // be started.
    explicit ScriptProcess(std::vector<std::string> argv);
    ~ScriptProcess() { Stop(); }
    ScriptProcess(const ScriptProcess&) = delete;
    ScriptProcess& operator=(const ScriptProcess&) = delete;

    // The next line without its line end; raises when the script ends first
    // or says nothing within the limit.
    std::string ReadLine(std::chrono::milliseconds limit);
    // The port of the script's first line, "PORT <n>"; raises with the line
    // otherwise.
    int ReadPort(std::chrono::milliseconds limit);
    void WriteLine(std::string_view line);

    // Closes the script's input and gives it the grace to end; then it is
    // told to end (SIGTERM) and, at last, killed.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) noexcept;

  private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
};

}  // namespace cv::test
