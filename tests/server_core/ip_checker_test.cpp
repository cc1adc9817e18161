#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/datetime.h"
#include "server/core/ip_checker.h"

namespace cv::ip_checker_test {
namespace {

using State = TIpItem::TState;

class IpCheckerTest : public ::testing::Test {
  protected:
    // Minutes (and seconds) after the start.
    void At(double minutes) { now_ = start_ + minutes / 1440.0; }

    TDateTime start_ = EncodeDateTime(2026, 3, 1, 10, 0, 0, 0);
    TDateTime now_ = start_;
    TIpChecker checker_{[this] { return now_; }};
};

TEST_F(IpCheckerTest, InactiveCountsNothingAndBlocksNobody) {
    checker_.Configure(false, 0, 5, 30);
    for (int i = 0; i < 20; ++i) {
        checker_.LoginFailed("10.0.0.1");
    }
    EXPECT_TRUE(checker_.CanConnect("10.0.0.1"));
    EXPECT_EQ(checker_.Count(), 0u);
}

// One time table with the default settings: 10 failures in 5 minutes block
// for 30 minutes from the evaluation that imposes the block.
TEST_F(IpCheckerTest, TimeTable) {
    checker_.Configure(true, 10, 5, 30);
    struct Step {
        double minute;
        const char* address;
        enum { Fail, Connect, Prune } action;
        bool allowed;  // for Connect
        State state;   // afterwards
        int counter;
    };
    const char* a = "10.0.0.1";
    const char* b = "10.0.0.2";
    const char* v6long = "0:0:0:0:0:0:0:1";
    const std::vector<Step> table = {
        // Ten failures within the window: still accepted until evaluated.
        {0.0, a, Step::Fail, true, State::Counting, 1},
        {0.5, a, Step::Fail, true, State::Counting, 2},
        {1.0, a, Step::Fail, true, State::Counting, 3},
        {1.5, a, Step::Fail, true, State::Counting, 4},
        {2.0, a, Step::Fail, true, State::Counting, 5},
        {2.5, a, Step::Fail, true, State::Counting, 6},
        {3.0, a, Step::Fail, true, State::Counting, 7},
        {3.5, a, Step::Fail, true, State::Counting, 8},
        {4.0, a, Step::Fail, true, State::Counting, 9},
        {4.2, a, Step::Fail, true, State::Counting, 10},
        // The eleventh attempt, within the window: the block starts now.
        {4.5, a, Step::Connect, false, State::Blocked, 10},
        // A failure while blocked still counts.
        {10.0, a, Step::Fail, true, State::Blocked, 11},
        // 29 minutes 59 seconds after the block: still blocked.
        {34.5 - 1.0 / 60, a, Step::Connect, false, State::Blocked, 11},
        // 30 minutes after the attempt that blocked it: accepted again.
        {34.5, a, Step::Connect, true, State::Allowed, 0},
        // A new failure opens a new window.
        {35.0, a, Step::Fail, true, State::Counting, 1},

        // Ten failures, then an attempt five minutes after the first: the
        // window has passed, so the address starts over.
        {40.0, b, Step::Fail, true, State::Counting, 1},
        {40.1, b, Step::Fail, true, State::Counting, 2},
        {40.2, b, Step::Fail, true, State::Counting, 3},
        {40.3, b, Step::Fail, true, State::Counting, 4},
        {40.4, b, Step::Fail, true, State::Counting, 5},
        {40.5, b, Step::Fail, true, State::Counting, 6},
        {40.6, b, Step::Fail, true, State::Counting, 7},
        {40.7, b, Step::Fail, true, State::Counting, 8},
        {40.8, b, Step::Fail, true, State::Counting, 9},
        {40.9, b, Step::Fail, true, State::Counting, 10},
        {45.0, b, Step::Connect, true, State::Allowed, 0},

        // Addresses match exactly: the long and the short form of one IPv6
        // address are two entries.
        {50.0, v6long, Step::Fail, true, State::Counting, 1},

        // The prune drops what is back to allowed: b (allowed at 45), and a
        // once its window from minute 35 has passed.
        {51.0, a, Step::Prune, true, State::Allowed, 0},
    };
    for (const Step& step : table) {
        At(step.minute);
        const std::string where = std::string(step.address) + " at " + std::to_string(step.minute);
        if (step.action == Step::Fail) {
            checker_.LoginFailed(step.address);
        } else if (step.action == Step::Connect) {
            EXPECT_EQ(checker_.CanConnect(step.address), step.allowed) << where;
        } else {
            checker_.PruneLists();
            TIpItem gone;
            EXPECT_FALSE(checker_.Find(step.address, gone)) << where;
            EXPECT_FALSE(checker_.Find(b, gone)) << where;
            EXPECT_TRUE(checker_.Find(v6long, gone)) << where;
            continue;
        }
        TIpItem item;
        ASSERT_TRUE(checker_.Find(step.address, item)) << where;
        EXPECT_EQ(item.State, step.state) << where;
        EXPECT_EQ(item.Counter, step.counter) << where;
    }
    EXPECT_EQ(checker_.Count(), 1u);
    TIpItem shortForm;
    EXPECT_FALSE(checker_.Find("::1", shortForm));
    EXPECT_TRUE(checker_.CanConnect("::1"));
    EXPECT_TRUE(checker_.CanConnect(""));
}

TEST_F(IpCheckerTest, WholeMinutes) {
    EXPECT_EQ(MinutesBetween(start_, start_ + 59.0 / 86400), 0);
    EXPECT_EQ(MinutesBetween(start_, start_ + 60.0 / 86400), 1);
    EXPECT_EQ(MinutesBetween(start_, start_ + 30.0 / 1440), 30);
}

TEST_F(IpCheckerTest, FullListDropsTheOldestAddressThatDoesNotBlock) {
    checker_.Configure(true, 2, 5, 30);
    // The first address blocks; the second only counts.
    checker_.LoginFailed("blocked");
    checker_.LoginFailed("blocked");
    EXPECT_FALSE(checker_.CanConnect("blocked"));
    checker_.LoginFailed("counting");
    for (std::size_t i = 2; i < TIpChecker::kMaxAddresses; ++i) {
        checker_.LoginFailed(std::to_string(i));
    }
    ASSERT_EQ(checker_.Count(), TIpChecker::kMaxAddresses);
    checker_.LoginFailed("newcomer");
    EXPECT_EQ(checker_.Count(), TIpChecker::kMaxAddresses);
    TIpItem item;
    EXPECT_TRUE(checker_.Find("blocked", item));
    EXPECT_FALSE(checker_.Find("counting", item));
    EXPECT_TRUE(checker_.Find("newcomer", item));
    EXPECT_FALSE(checker_.CanConnect("blocked"));
}

}  // namespace
}  // namespace cv::ip_checker_test
