/*
 * Gives compile-time constants, in ascending order of their numbers, to code that raises, compares
 * or passes on a failure number. They have the type that EOSError takes and returns from Code(),
 * so they pass through it without a conversion. As inline constants they can be included by many
 * sources and still be one definition.
 */
#pragma once
// The Windows error numbers the system answers with, each under one name.
// Peers and the console know the numbers, so they never change; their texts
// are in syserror.h's table.

#include <cstdint>

namespace cv {

// A missing file (2) and a missing folder on the way to it (3) are separate numbers, so a test for
// "not there" has to compare with both.
inline constexpr std::uint32_t kErrFileNotFound = 2;
inline constexpr std::uint32_t kErrPathNotFound = 3;
inline constexpr std::uint32_t kErrAccessDenied = 5;
inline constexpr std::uint32_t kErrNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrInvalidAccess = 12;
inline constexpr std::uint32_t kErrInvalidData = 13;
inline constexpr std::uint32_t kErrWriteProtected = 19;
inline constexpr std::uint32_t kErrBadCommand = 22;
inline constexpr std::uint32_t kErrBadLength = 24;
inline constexpr std::uint32_t kErrDeviceFailure = 31;
inline constexpr std::uint32_t kErrNotSupported = 50;
inline constexpr std::uint32_t kErrNetworkError = 59;
// This number and kErrAlreadyExists (183) both report something that exists already; a comparison
// with one does not match the other.
inline constexpr std::uint32_t kErrFileExists = 80;
inline constexpr std::uint32_t kErrInvalidParameter = 87;
inline constexpr std::uint32_t kErrDiskFull = 112;
inline constexpr std::uint32_t kErrInvalidName = 123;
inline constexpr std::uint32_t kErrBadPathName = 161;
inline constexpr std::uint32_t kErrAlreadyExists = 183;
inline constexpr std::uint32_t kErrCannotComplete = 1003;
inline constexpr std::uint32_t kErrIoDevice = 1117;
inline constexpr std::uint32_t kErrCancelled = 1223;
inline constexpr std::uint32_t kErrUserExists = 1316;
inline constexpr std::uint32_t kErrNoSuchUser = 1317;
inline constexpr std::uint32_t kErrGroupExists = 1318;
inline constexpr std::uint32_t kErrNoSuchGroup = 1319;
inline constexpr std::uint32_t kErrWrongPassword = 1323;
inline constexpr std::uint32_t kErrLogonFailure = 1326;
inline constexpr std::uint32_t kErrAccountRestriction = 1327;
inline constexpr std::uint32_t kErrAccountDisabled = 1331;
inline constexpr std::uint32_t kErrSpecialAccount = 1371;
inline constexpr std::uint32_t kErrInvalidLogonType = 1380;
inline constexpr std::uint32_t kErrLogonTypeNotGranted = 1385;
inline constexpr std::uint32_t kErrEntryNotFound = 1761;
inline constexpr std::uint32_t kErrAuthLevelNotSupported = 1821;
inline constexpr std::uint32_t kErrInvalidOid = 1911;

}  // namespace cv
