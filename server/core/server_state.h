#pragma once
// The running state of the server that the session gate, the handlers and
// the views share: one instance, owned by the composition root.

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "platform/datetime.h"

namespace cv {

// A text that one thread writes while others read it.
class GuardedText {
  public:
    std::string Get() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }
    void Set(std::string text) {
        const std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

struct ServerState {
    // Paused by the console: only server administrators pass the session gate.
    std::atomic<bool> paused{false};
    // The Server Manager port changed and the listeners still use the old one.
    std::atomic<bool> mustRestartServer{false};
    // The last successful start; 0 before the first.
    std::atomic<TDateTime> startedAt{0};
    // major.minor.release of the program.
    std::string version;
    // The mirroring state as the console shows it; the mirror link writes it.
    GuardedText mirrorStatus;
};

}  // namespace cv
