#include "platform/timer.h"

#include <boost/asio/steady_timer.hpp>

namespace cv {

struct Timer::State {
    explicit State(MainLoop& loop) : timer(loop.Context()) {}
    boost::asio::steady_timer timer;
    std::uint32_t interval = 0;
    bool enabled = false;
    std::function<void()> onTimer;
    // Counts every re-arm, so that an expiry already queued when the timer was
    // switched off or re-armed is recognised as stale and skipped.
    std::uint64_t generation = 0;
};

Timer::Timer(MainLoop& loop, std::uint32_t intervalMs) : state_(std::make_shared<State>(loop)) {
    state_->interval = intervalMs;
}

Timer::~Timer() {
    ++state_->generation;
    state_->timer.cancel();
}

std::uint32_t Timer::Interval() const noexcept {
    return state_->interval;
}

void Timer::SetInterval(std::uint32_t intervalMs) {
    if (state_->interval != intervalMs) {
        state_->interval = intervalMs;
        Update();
    }
}

bool Timer::Enabled() const noexcept {
    return state_->enabled;
}

void Timer::SetEnabled(bool enabled) {
    if (state_->enabled != enabled) {
        state_->enabled = enabled;
        Update();
    }
}

void Timer::Restart() {
    SetEnabled(false);
    SetEnabled(true);
}

void Timer::SetOnTimer(std::function<void()> handler) {
    state_->onTimer = std::move(handler);
    Update();
}

void Timer::Update() {
    ++state_->generation;
    state_->timer.cancel();
    if (state_->enabled && state_->interval != 0 && state_->onTimer) {
        Arm(state_, std::chrono::steady_clock::now() + std::chrono::milliseconds(state_->interval));
    }
}

void Timer::Arm(const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point expiry) {
    const auto generation = state->generation;
    state->timer.expires_at(expiry);
    state->timer.async_wait([weak = std::weak_ptr<State>(state), generation,
                             expiry](const boost::system::error_code& error) {
        const auto self = weak.lock();
        if (error || !self || self->generation != generation) {
            return;
        }
        // The handler may switch this timer off, on, or destroy its owner; a
        // copy of the handler and the locked state keep both alive meanwhile.
        const auto handler = self->onTimer;
        handler();
        if (self->generation != generation) {
            return;  // re-armed or switched off by the handler
        }
        // Like a window timer, a late tick is not caught up with a burst.
        auto next = expiry + std::chrono::milliseconds(self->interval);
        const auto now = std::chrono::steady_clock::now();
        if (next <= now) {
            next = now + std::chrono::milliseconds(self->interval);
        }
        ++self->generation;
        Arm(self, next);
    });
}

}  // namespace cv
