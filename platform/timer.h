#pragma once
// A periodic timer on the main loop, with the behaviour the server's timers
// rely on: it fires every Interval while Enabled and an OnTimer handler is set;
// switching it off and on again, or changing the interval, starts a new
// countdown; a handler may switch its own timer off (a one-shot timer) or on.
// Handlers run on the loop thread, one at a time. Use a Timer from the loop
// thread only (or before the loop runs).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/main_loop.h"

namespace cv {

class Timer {
  public:
    explicit Timer(MainLoop& loop, std::uint32_t intervalMs = 1000);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    std::uint32_t Interval() const noexcept;
    // 0 keeps the timer from firing.
    void SetInterval(std::uint32_t intervalMs);
    bool Enabled() const noexcept;
    void SetEnabled(bool enabled);
    // Switches off and on: a new countdown of the full interval.
    void Restart();
    void SetOnTimer(std::function<void()> handler);

  private:
    struct State;
    void Update();
    static void Arm(const std::shared_ptr<State>& state,
                    std::chrono::steady_clock::time_point expiry);

    std::shared_ptr<State> state_;
};

}  // namespace cv
