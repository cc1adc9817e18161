/*
 * Reads the steady clock in milliseconds and keeps the low 32 bits, which wrap.
 */
#include "platform/tick.h"

#include <chrono>

namespace cv {

std::uint32_t GetTickCount32() noexcept {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

}  // namespace cv
