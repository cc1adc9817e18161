/*
 * Checks timers and calls between threads on a MainLoop, against the real steady clock. The timer
 * handlers and the test share plain vectors without a lock, which relies on the handlers running
 * inside Run on the same thread; a handler that calls Stop ends the test. The later tests call
 * Invoke from a worker thread and cover its result, its exceptions and its release when the loop
 * stops. Times are checked mainly as lower bounds, because a busy machine may delay a call but
 * must not make it early.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/main_loop.h"
#include "platform/timer.h"

namespace cv::main_loop_test {
namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

struct TimerCase {
    const char* name;
    std::uint32_t interval;
    // What the handler does on its n-th call (1-based).
    std::function<void(Timer&, int call)> onFire;
    // An action from outside at a moment after the start (0: none).
    long actionAtMs;
    std::function<void(Timer&)> action;
    // Each expected call with the moment before which it must not come.
    std::vector<long> callsNotBeforeMs;
    // When set, the last call must come before this moment.
    long lastCallBeforeMs = 0;
};

// Every case runs on one loop at the same time; the moments leave a wide
// margin, since only "never early" and the number of calls are checked.
TEST(Timer, SemanticsTable) {
    // Enabled timers repeat, so without this cap a case would go on firing until the loop ends and
    // its number of calls would depend on the machine.
    const auto disableAt = [](int last) {
        return [last](Timer& t, int call) {
            if (call == last) {
                t.SetEnabled(false);
            }
        };
    };
    // An action at 100 ms that restarts a 250 ms countdown moves the call to 350, and a new
    // interval of 200 moves it to 300. Enabling an enabled timer at 150 must leave the call at
    // 300; a wrong restart would move it to 450, which the limit of 440 catches.
    const std::vector<TimerCase> cases = {
        {"periodic until switched off", 60, disableAt(3), 0, {}, {60, 120, 180}},
        {"one-shot", 60, disableAt(1), 0, {}, {60}},
        {"re-armed in its handler",
         60,
         [](Timer& t, int call) {
             // Off and on again within the handler must arm one further call; on the second call
             // the timer stays off.
             t.SetEnabled(false);
             if (call == 1) {
                 t.SetEnabled(true);
             }
         },
         0,
         {},
         {60, 120}},
        {"off and on restarts the countdown",
         250,
         disableAt(1),
         100,
         [](Timer& t) {
             t.SetEnabled(false);
             t.SetEnabled(true);
         },
         {350}},
        {"Restart restarts the countdown",
         250,
         disableAt(1),
         100,
         [](Timer& t) { t.Restart(); },
         {350}},
        {"a new interval restarts the countdown",
         250,
         disableAt(1),
         100,
         [](Timer& t) { t.SetInterval(200); },
         {300}},
        {"enabling an enabled timer changes nothing",
         300,
         disableAt(1),
         150,
         [](Timer& t) { t.SetEnabled(true); },
         {300},
         440},
        {"switched off before it fires", 250, {}, 100, [](Timer& t) { t.SetEnabled(false); }, {}},
        {"interval 0 never fires", 0, {}, 0, {}, {}},
    };

    // Declared before the timers, so it is destroyed after them.
    MainLoop loop;
    std::vector<std::unique_ptr<Timer>> timers;
    std::vector<std::unique_ptr<Timer>> actions;
    std::vector<std::vector<long>> calls(cases.size());
    // Taken before any timer is enabled, so a measured time can't come out shorter than the
    // interval it checks.
    const auto start = Clock::now();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto timer = std::make_unique<Timer>(loop, c.interval);
        Timer* t = timer.get();
        // The timer pointer and the index change with each pass and are captured by value; what is
        // captured by reference lives until Run has returned.
        timer->SetOnTimer([&, t, i] {
            calls[i].push_back(MsSince(start));
            if (cases[i].onFire) {
                cases[i].onFire(*t, static_cast<int>(calls[i].size()));
            }
        });
        timer->SetEnabled(true);
        if (c.action) {
            auto trigger = std::make_unique<Timer>(loop, static_cast<std::uint32_t>(c.actionAtMs));
            Timer* self = trigger.get();
            trigger->SetOnTimer([&, t, self, i] {
                // Switches itself off first, so the action happens once.
                self->SetEnabled(false);
                cases[i].action(*t);
            });
            trigger->SetEnabled(true);
            // Keeps the trigger alive beyond this block; otherwise it would be destroyed before
            // the loop runs.
            actions.push_back(std::move(trigger));
        }
        timers.push_back(std::move(timer));
    }
    // The latest expected bound is 350 ms, so 900 leaves time for late calls and for surplus ones
    // to show.
    Timer end(loop, 900);
    end.SetOnTimer([&loop] { loop.Stop(); });
    end.SetEnabled(true);
    loop.Run();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // ASSERT, since the loop below indexes both lists with the same n.
        ASSERT_EQ(calls[i].size(), cases[i].callsNotBeforeMs.size());
        for (std::size_t n = 0; n < calls[i].size(); ++n) {
            EXPECT_GE(calls[i][n], cases[i].callsNotBeforeMs[n]) << "call " << n + 1;
        }
        if (cases[i].lastCallBeforeMs != 0 && !calls[i].empty()) {
            EXPECT_LT(calls[i].back(), cases[i].lastCallBeforeMs);
        }
    }
}

TEST(Timer, HandlerMayDestroyItsTimer) {
    MainLoop loop;
    auto timer = std::make_unique<Timer>(loop, 5);
    int calls = 0;
    timer->SetOnTimer([&] {
        ++calls;
        // Destroys the timer while its handler is running. The lambda still uses its captured loop
        // afterwards, so the handler object must outlive the timer until the call returns.
        timer.reset();
        loop.Stop();
    });
    timer->SetEnabled(true);
    loop.Run();
    EXPECT_EQ(calls, 1);
}

TEST(MainLoop, InvokeRunsOnTheLoopThreadAndPassesResultsAndErrors) {
    MainLoop loop;
    std::thread::id loopThread;
    // Queued before the worker exists, so loopThread is set by the time the worker compares it.
    loop.Post([&] { loopThread = std::this_thread::get_id(); });
    std::thread worker([&] {
        std::thread::id ranOn;
        EXPECT_EQ(loop.Invoke([&] {
            ranOn = std::this_thread::get_id();
            return 42;
        }),
                  42);
        // Reading ranOn needs no lock, because Invoke returns only after the loop thread has
        // written it.
        EXPECT_EQ(ranOn, loopThread);
        // The exception crosses to the calling thread and the loop goes on, as the next Invoke
        // needs it.
        EXPECT_THROW(loop.Invoke([]() -> int { throw std::runtime_error("boom"); }),
                     std::runtime_error);
        // Inside the loop, Invoke runs at once instead of waiting for itself.
        loop.Invoke([&] { EXPECT_EQ(loop.Invoke([] { return 7; }), 7); });
        loop.Stop();
        // After Stop nobody would serve the call, so it must throw instead of waiting for ever.
        EXPECT_THROW(loop.Invoke([] {}), EMainLoopStopped);
    });
    // The worker can't reach Stop before this starts, since its first Invoke waits for the loop.
    loop.Run();
    worker.join();
}

TEST(MainLoop, StopReleasesAWaitingInvoke) {
    MainLoop loop;  // never runs
    std::thread worker([&] { EXPECT_THROW(loop.Invoke([] { FAIL(); }), EMainLoopStopped); });
    // Gives the worker time to be waiting inside Invoke. If it is slower, Invoke meets a stopped
    // loop and throws all the same, so the result doesn't hang on this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.Stop();
    worker.join();
}

}  // namespace
}  // namespace cv::main_loop_test
