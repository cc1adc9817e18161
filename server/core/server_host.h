#pragma once
// What the server core needs of the program that runs it.

#include <functional>

namespace cv {

class TdmServerHost {
  public:
    // Stops the server in order and ends the process with the exit code
    // (the host's "stop own service"); used when data cannot be saved.
    virtual void StopOwnService(int exitCode) = 0;
    // Runs the work on the program's main loop later.
    virtual void Post(std::function<void()> work) = 0;

  protected:
    ~TdmServerHost() = default;
};

}  // namespace cv
