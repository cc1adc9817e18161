#pragma once
// Texts of the Windows error numbers that the system uses as messages. Peers
// and the console show these texts, so they keep the Windows wording; a
// program that shows another language sets a source of translated texts, and
// the English table here answers while none is set.

#include <cstdint>
#include <span>
#include <string>

namespace cv {

// The texts of the error numbers in the language the program shows.
class ErrorTextSource {
  public:
    // The number's text; empty when the source has none for it.
    virtual std::string ErrorText(std::uint32_t code) const = 0;

    virtual ~ErrorTextSource() = default;
};

// Process-wide, since every thread raises errors with these texts. The
// source must stay alive until it is replaced or reset with null.
void SetErrorTextSource(const ErrorTextSource* source) noexcept;
// Back to English, unless another source has been set since.
void ClearErrorTextSource(const ErrorTextSource* source) noexcept;
const ErrorTextSource* CurrentErrorTextSource() noexcept;

// The number's text from the source set, else from the English table.
std::string SysErrorMessage(std::uint32_t code);
// The number's text from the English table; "System error <n>." when it has none.
std::string EnglishSysErrorMessage(std::uint32_t code);

struct SysErrorText {
    std::uint32_t code;
    const char* text;
};
// The English table.
std::span<const SysErrorText> EnglishSysErrorTexts() noexcept;

// Raises EOSError with the text of the error number.
[[noreturn]] void RaiseOSError(std::uint32_t code);

// The Windows error number for an errno value, 0 when it has none.
std::uint32_t OSErrorCode(int err) noexcept;
// Raises EOSError for an errno value: the Windows number and text when there
// is one, else number 0 with the C library's text.
[[noreturn]] void RaiseErrno(int err);

}  // namespace cv
