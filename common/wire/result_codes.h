#pragma once
// The result codes (dwResult) shared by the console, the server and the
// mirror link; apart from the request codes, which change more often.

#include <cstdint>

namespace cv {

inline constexpr std::uint32_t rcOK = 0;
inline constexpr std::uint32_t rcFailed = 1;
inline constexpr std::uint32_t rcPaused = 5;
inline constexpr std::uint32_t rcWriteFailed = 6;
inline constexpr std::uint32_t rcError = 9;
inline constexpr std::uint32_t rcTwoFactorBadCode = 21;
inline constexpr std::uint32_t rcTwoFactorNotActivated = 22;
inline constexpr std::uint32_t rcMustChangePassword = 23;
inline constexpr std::uint32_t rcTwoFactorFido2Registration = 33;
inline constexpr std::uint32_t rcTwoFactorFido2Assertion = 34;
inline constexpr std::uint32_t rcSspiContinue = 49;
// Tested by the console on single-sign-on replies; the server never sends it.
inline constexpr std::uint32_t rcSspiFailed = 0xFFFFFFFF;

}  // namespace cv
