/*
 * Passes each reading on to cv::Now, keeping no state itself.
 */
#include "platform/clock.h"

namespace cv {

Clock::~Clock() = default;

TDateTime Clock::Now() const {
    return cv::Now();
}

}  // namespace cv
