#pragma once
// The local date and time as the server reads it. One instance is shared by
// the parts that compare against the time of day; tests give a subclass that
// answers a time they set.

#include "platform/datetime.h"

namespace cv {

class Clock {
  public:
    Clock() = default;
    virtual ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // The local date and time.
    virtual TDateTime Now() const;
};

}  // namespace cv
