#pragma once
// The running state of the server that the session gate, the handlers and
// the views share: one instance, owned by the composition root.

#include <atomic>
#include <string>

#include "platform/datetime.h"

namespace cv {

struct ServerState {
    // Paused by the console: only server administrators pass the session gate.
    std::atomic<bool> paused{false};
    // The Server Manager port changed and the listeners still use the old one.
    std::atomic<bool> mustRestartServer{false};
    // The last successful start; 0 before the first.
    std::atomic<TDateTime> startedAt{0};
    // major.minor.release of the program.
    std::string version;
};

}  // namespace cv
