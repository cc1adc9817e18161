#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/random.h"

namespace cv::random_test {
namespace {

TEST(Random, BelowStaysInRangeAndCoversIt) {
    EXPECT_THROW(RandomBelow(0), Exception);
    EXPECT_EQ(RandomBelow(1), 0u);
    std::array<int, 7> seen{};
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t r = RandomBelow(7);
        ASSERT_LT(r, 7u);
        ++seen[r];
    }
    for (const int count : seen) {
        EXPECT_GT(count, 150);  // about 285 each; far below that means a fault
    }
    // Not stuck at one value.
    std::uint8_t a[16]{};
    std::uint8_t b[16]{};
    RandomBytes(a);
    RandomBytes(b);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

}  // namespace
}  // namespace cv::random_test
