#include "common/model/lazy_part.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace cv::lazy_part_test {
namespace {

TEST(LazyPart, MadeOnceOnFirstUse) {
    TLazyPart<std::string> part;
    EXPECT_EQ(part.Get(), nullptr);
    std::string& made = part.Make();
    made = "kept";
    EXPECT_EQ(&part.Make(), &made);
    EXPECT_EQ(part.Get(), &made);
    EXPECT_EQ(*part.Get(), "kept");
}

// Threads that ask for the part at once all get the same one; the parts the
// losers made are dropped, not leaked (the leak checker of the sanitized
// build sees it).
TEST(LazyPart, ThreadsAskingAtOnceShareOnePart) {
    constexpr int kRounds = 50;
    constexpr std::size_t kThreads = 4;
    for (int round = 0; round < kRounds; ++round) {
        TLazyPart<std::vector<int>> part;
        std::array<std::vector<int>*, kThreads> seen{};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] { seen[i] = &part.Make(); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (std::vector<int>* const got : seen) {
            ASSERT_EQ(got, part.Get()) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace cv::lazy_part_test
