#include "platform/syserror.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/exceptions.h"

namespace cv {

namespace {

constexpr SysErrorText kErrorTexts[] = {
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {8, "Not enough memory resources are available to process this command."},
    {12, "The access code is invalid."},
    {13, "The data is invalid."},
    {19, "The media is write protected."},
    {22, "The device does not recognize the command."},
    {24, "The program issued a command but the command length is incorrect."},
    {31, "A device attached to the system is not functioning."},
    {50, "The request is not supported."},
    {59, "An unexpected network error occurred."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {161, "The specified path is invalid."},
    {1003, "Cannot complete this function."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1223, "The operation was canceled by the user."},
    {1316, "The specified account already exists."},
    {1317, "The specified account does not exist."},
    {1318, "The specified group already exists."},
    {1319, "The specified group does not exist."},
    {1323,
     "Unable to update the password. The value provided as the current password is incorrect."},
    {1326, "The user name or password is incorrect."},
    {1327,
     "Account restrictions are preventing this user from signing in. For example: blank "
     "passwords aren't allowed, sign-in times are limited, or a policy restriction has been "
     "enforced."},
    {1331, "This user can't sign in because this account is currently disabled."},
    {1371, "Cannot perform this operation on built-in accounts."},
    {1380, "A logon request contained an invalid logon type value."},
    {1385,
     "Logon failure: the user has not been granted the requested logon type at this computer."},
    {1761, "The entry is not found."},
    {1821, "The requested authentication level is not supported."},
    {1911, "The object specified was not found."},
    {0x800288C5, "Size may not exceed 64K."},
};

std::atomic<const ErrorTextSource*> g_errorTextSource{nullptr};

}  // namespace

void SetErrorTextSource(const ErrorTextSource* source) noexcept {
    g_errorTextSource.store(source);
}

void ClearErrorTextSource(const ErrorTextSource* source) noexcept {
    g_errorTextSource.compare_exchange_strong(source, nullptr);
}

const ErrorTextSource* CurrentErrorTextSource() noexcept {
    return g_errorTextSource.load();
}

std::span<const SysErrorText> EnglishSysErrorTexts() noexcept {
    return kErrorTexts;
}

std::string SysErrorMessage(std::uint32_t code) {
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
    char text[48];
    std::snprintf(text, sizeof text, "System error %u.", static_cast<unsigned>(code));
    return text;
}

void RaiseOSError(std::uint32_t code) {
    throw EOSError(code);
}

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
    if (code == 0) {
        throw EOSError(0, std::strerror(err));
    }
    throw EOSError(code);
}

EOSError::EOSError(std::uint32_t code) : Exception(SysErrorMessage(code)), code_(code) {}

}  // namespace cv
