/*
 * Checks that tick differences stay right when the 32-bit counter wraps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/tick.h"

namespace cv::tick_test {
namespace {

TEST(Tick, DifferenceSurvivesTheWrap) {
    // 0xFFFFFFF0 lies 16 ticks before the wrap and 5 lies 5 after it: 16 + 5 = 21.
    EXPECT_EQ(TickDiff(5, 0xFFFFFFF0u), 21u);
    EXPECT_EQ(TickDiff(1000, 400), 600u);
    const std::uint32_t start = GetTickCount32();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint32_t elapsed = TickDiff(GetTickCount32(), start);
    EXPECT_GE(elapsed, 19u);
    EXPECT_LT(elapsed, 5000u);
}

}  // namespace
}  // namespace cv::tick_test
