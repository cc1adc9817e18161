#pragma once
// English texts of the Windows error numbers that the system uses as messages.
// Peers and the console show these texts, so they stay the Windows wording.

#include <cstdint>
#include <string>

namespace cv {

std::string SysErrorMessage(std::uint32_t code);

// Raises EOSError with the text of the error number.
[[noreturn]] void RaiseOSError(std::uint32_t code);

}  // namespace cv
