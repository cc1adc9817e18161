#pragma once
// Tests that need an outside program (oathtool, rsyslogd, the Kerberos KDC
// tools). scripts/setup-deps.sh installs them all, so where the environment
// variable CI is set a missing one fails the test; elsewhere the test is
// skipped and says why.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace cv::test {

inline bool InContinuousIntegration() {
    const char* ci = std::getenv("CI");
    if (ci == nullptr) {
        return false;
    }
    const std::string_view value(ci);
    return !value.empty() && value != "0" && value != "false";
}

}  // namespace cv::test

// Ends the current test (or SetUp) because a needed tool is missing: a
// failure under CI, a skip elsewhere.
#define CV_TOOL_MISSING(reason)                                  \
    do {                                                         \
        if (::cv::test::InContinuousIntegration()) {             \
            FAIL() << (reason) << " (required where CI is set)"; \
        } else {                                                 \
            GTEST_SKIP() << (reason);                            \
        }                                                        \
    } while (false)
