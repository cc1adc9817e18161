/*
 * Turns error numbers into texts and errno values into Windows numbers, and raises both as
 * EOSError. RaiseErrno maps its value through OSErrorCode; the EOSError built from the number asks
 * SysErrorMessage for the text, which tries the source set for the process and falls back to the
 * English table. The only state that changes is the pointer to that source, shared by all threads
 * and not owned here.
 */
#include "platform/syserror.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/exceptions.h"

namespace cv {

namespace {

// Searched from the top, and the first match wins, so a second entry for the same number would
// never be seen.
constexpr SysErrorText kErrorTexts[] = {
    {kErrFileNotFound, "The system cannot find the file specified."},
    {kErrPathNotFound, "The system cannot find the path specified."},
    {kErrAccessDenied, "Access is denied."},
    {kErrNotEnoughMemory, "Not enough memory resources are available to process this command."},
    {kErrInvalidAccess, "The access code is invalid."},
    {kErrInvalidData, "The data is invalid."},
    {kErrWriteProtected, "The media is write protected."},
    {kErrBadCommand, "The device does not recognize the command."},
    {kErrBadLength, "The program issued a command but the command length is incorrect."},
    {kErrDeviceFailure, "A device attached to the system is not functioning."},
    {kErrNotSupported, "The request is not supported."},
    {kErrNetworkError, "An unexpected network error occurred."},
    {kErrFileExists, "The file exists."},
    {kErrInvalidParameter, "The parameter is incorrect."},
    {kErrDiskFull, "There is not enough space on the disk."},
    {kErrInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {kErrBadPathName, "The specified path is invalid."},
    {kErrCannotComplete, "Cannot complete this function."},
    {kErrIoDevice, "The request could not be performed because of an I/O device error."},
    {kErrCancelled, "The operation was canceled by the user."},
    {kErrUserExists, "The specified account already exists."},
    {kErrNoSuchUser, "The specified account does not exist."},
    {kErrGroupExists, "The specified group already exists."},
    {kErrNoSuchGroup, "The specified group does not exist."},
    {kErrWrongPassword,
     "Unable to update the password. The value provided as the current password is incorrect."},
    {kErrLogonFailure, "The user name or password is incorrect."},
    {kErrAccountRestriction,
     "Account restrictions are preventing this user from signing in. For example: blank "
     "passwords aren't allowed, sign-in times are limited, or a policy restriction has been "
     "enforced."},
    {kErrAccountDisabled, "This user can't sign in because this account is currently disabled."},
    {kErrSpecialAccount, "Cannot perform this operation on built-in accounts."},
    {kErrInvalidLogonType, "A logon request contained an invalid logon type value."},
    {kErrLogonTypeNotGranted,
     "Logon failure: the user has not been granted the requested logon type at this computer."},
    {kErrEntryNotFound, "The entry is not found."},
    {kErrAuthLevelNotSupported, "The requested authentication level is not supported."},
    {kErrInvalidOid, "The object specified was not found."},
    {0x800288C5, "Size may not exceed 64K."},
};

// Null means English only. Atomic, because one thread may set it while others raise errors.
std::atomic<const ErrorTextSource*> g_errorTextSource{nullptr};

}  // namespace

void SetErrorTextSource(const ErrorTextSource* source) noexcept {
    g_errorTextSource.store(source);
}

void ClearErrorTextSource(const ErrorTextSource* source) noexcept {
    // Compares and resets in one step: if source A was replaced by B, clearing A finds B and
    // leaves it set.
    g_errorTextSource.compare_exchange_strong(source, nullptr);
}

const ErrorTextSource* CurrentErrorTextSource() noexcept {
    return g_errorTextSource.load();
}

std::span<const SysErrorText> EnglishSysErrorTexts() noexcept {
    return kErrorTexts;
}

std::string SysErrorMessage(std::uint32_t code) {
    // Loaded once, so the null check and the call use the same source even if another thread
    // replaces it in between. An empty answer falls through to English for this number alone.
    if (const ErrorTextSource* source = g_errorTextSource.load()) {
        if (std::string text = source->ErrorText(code); !text.empty()) {
            return text;
        }
    }
    return EnglishSysErrorMessage(code);
}

std::string EnglishSysErrorMessage(std::uint32_t code) {
    for (const auto& entry : kErrorTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    // Room enough for the longest result: "System error 4294967295." takes 24 characters and the
    // closing null.
    char text[48];
    std::snprintf(text, sizeof text, "System error %u.", static_cast<unsigned>(code));
    return text;
}

void RaiseOSError(std::uint32_t code) {
    throw EOSError(code);
}

// An errno value is not passed through just because it looks like a Windows number: on Linux EIO
// is 5 but gives 1117, while EACCES and EPERM give 5. Zero tells RaiseErrno that no number fits.
std::uint32_t OSErrorCode(int err) noexcept {
    // The Windows numbers the messages are keyed by share the low values with
    // errno for the cases that matter here (2, 3, 5, 13 ...); map the rest.
    switch (err) {
        case ENOENT:
            return 2;
        case ENOTDIR:
            return 3;
        case EACCES:
        case EPERM:
            return 5;
        case ENOMEM:
            return 8;
        case EEXIST:
            return 80;
        case ENOSPC:
        case EDQUOT:
            return 112;
        case EROFS:
            return 19;
        case EIO:
            return 1117;
        case EINVAL:
            return 87;
        default:
            return 0;
    }
}

void RaiseErrno(int err) {
    const std::uint32_t code = OSErrorCode(err);
    // Without a number the C library's text is kept: ECONNREFUSED, say, is raised with code 0 and
    // the words of strerror.
    if (code == 0) {
        throw EOSError(0, std::strerror(err));
    }
    throw EOSError(code);
}

// The text is looked up while the exception is built, so it is in the language set at that moment.
EOSError::EOSError(std::uint32_t code) : Exception(SysErrorMessage(code)), code_(code) {}

}  // namespace cv
