#pragma once
// What a call that should be refused says: the message of what it throws.

#include <exception>
#include <string>

namespace cv::test {

// The message of the exception the call throws; empty when it returns.
template <class Call>
std::string FailureOf(Call&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace cv::test
