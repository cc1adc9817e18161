#pragma once
// English texts of the Windows error numbers that the system uses as messages.
// Peers and the console show these texts, so they stay the Windows wording.

#include <cstdint>
#include <string>

namespace cv {

std::string SysErrorMessage(std::uint32_t code);

// Raises EOSError with the text of the error number.
[[noreturn]] void RaiseOSError(std::uint32_t code);

// The Windows error number for an errno value, 0 when it has none.
std::uint32_t OSErrorCode(int err) noexcept;
// Raises EOSError for an errno value: the Windows number and text when there
// is one, else number 0 with the C library's text.
[[noreturn]] void RaiseErrno(int err);

}  // namespace cv
