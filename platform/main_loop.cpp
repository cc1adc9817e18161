/*
 * Runs handlers on one thread and lets other threads wait for work done there. Run records its
 * thread and serves the Asio queue until Stop. Post only queues, while InvokeErased also registers
 * a PendingCall and sleeps until that call is Done or Cancelled. mutex_ guards stopped_ and
 * pending_, each call has its own mutex, and the two are not held together.
 */
#include "platform/main_loop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>

namespace cv {

// State goes from Queued to Cancelled, or through Running to Done, and changes only under the
// call's mutex. So either Stop or the handler claims a queued call, not both.
struct MainLoop::PendingCall {
    enum class State { Queued, Running, Done, Cancelled };
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Queued;
    std::exception_ptr error;
};

MainLoop::MainLoop() : io_(std::make_unique<boost::asio::io_context>()) {}

MainLoop::~MainLoop() {
    Stop();
}

void MainLoop::Run() {
    {
        const std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        loopThread_ = std::this_thread::get_id();
    }
    // Keeps run() alive while no timer or socket is pending.
    auto work = boost::asio::make_work_guard(*io_);
    io_->run();
    loopThread_ = std::thread::id{};
}

void MainLoop::Stop() {
    std::set<std::shared_ptr<PendingCall>> pending;
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        pending.swap(pending_);
    }
    for (const auto& call : pending) {
        const std::lock_guard lock(call->mutex);
        // A Running call is left alone: its caller must keep waiting, because the work still uses
        // objects on that caller's stack.
        if (call->state == PendingCall::State::Queued) {
            call->state = PendingCall::State::Cancelled;
            call->changed.notify_all();
        }
    }
    io_->stop();
}

bool MainLoop::Stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

bool MainLoop::IsLoopThread() const noexcept {
    return loopThread_.load() == std::this_thread::get_id();
}

void MainLoop::Post(std::function<void()> work) {
    boost::asio::post(*io_, std::move(work));
}

void MainLoop::InvokeErased(std::function<void()> work) {
    auto call = std::make_shared<PendingCall>();
    {
        const std::lock_guard lock(mutex_);
        if (stopped_) {
            throw EMainLoopStopped();
        }
        pending_.insert(call);
    }
    // The reference to work stays valid because the caller leaves only on Done or Cancelled, and
    // the handler of a cancelled call returns before touching it.
    boost::asio::post(*io_, [this, call, &work] {
        {
            const std::lock_guard lock(call->mutex);
            if (call->state != PendingCall::State::Queued) {
                return;
            }
            call->state = PendingCall::State::Running;
        }
        try {
            work();
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            pending_.erase(call);
        }
        const std::lock_guard lock(call->mutex);
        call->state = PendingCall::State::Done;
        call->changed.notify_all();
    });
    std::unique_lock lock(call->mutex);
    call->changed.wait(lock, [&call] {
        return call->state == PendingCall::State::Done ||
               call->state == PendingCall::State::Cancelled;
    });
    if (call->state == PendingCall::State::Cancelled) {
        throw EMainLoopStopped();
    }
    if (call->error) {
        std::rethrow_exception(call->error);
    }
}

}  // namespace cv
