#pragma once
// The server's main thread: one io_context that runs the timers and every piece
// of work that must not run concurrently with them. Other threads hand work to
// it with Post (fire and forget) or Invoke (post and wait for the result).

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/exceptions.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace cv {

// Raised by Invoke when the loop stops before the work has run.
class EMainLoopStopped : public Exception {
  public:
    EMainLoopStopped() : Exception("The main loop has stopped.") {}
};

class MainLoop {
  public:
    MainLoop();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // The loop's Asio context; users include <boost/asio/io_context.hpp>,
    // which this header leaves out for the many units that only post work.
    boost::asio::io_context& Context() noexcept { return *io_; }

    // Runs handlers on the calling thread until Stop. A loop runs once: after
    // Stop, Run returns at once.
    void Run();
    // Ends Run (from any thread) and releases every Invoke still waiting with
    // EMainLoopStopped. Handlers not yet run are dropped.
    void Stop();
    bool Stopped() const;
    // True on the thread inside Run.
    bool IsLoopThread() const noexcept;

    // Queues work for the loop thread and returns at once; thread-safe.
    void Post(std::function<void()> work);

    // Runs the work on the loop thread and waits for it; on the loop thread it
    // runs at once. Exceptions of the work reach the caller. Raises
    // EMainLoopStopped when the loop stops before the work started.
    template <class F>
    auto Invoke(F&& work) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if (IsLoopThread()) {
            return work();
        }
        if constexpr (std::is_void_v<R>) {
            InvokeErased([&work] { work(); });
        } else {
            std::optional<R> result;
            InvokeErased([&work, &result] { result.emplace(work()); });
            return std::move(*result);
        }
    }

  private:
    struct PendingCall;
    void InvokeErased(std::function<void()> work);

    std::unique_ptr<boost::asio::io_context> io_;
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::set<std::shared_ptr<PendingCall>> pending_;
    std::atomic<std::thread::id> loopThread_{};
};

}  // namespace cv
