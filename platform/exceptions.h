#pragma once
// The exception classes every module raises. Their messages are the texts the
// system shows or sends to a peer, so they are kept exactly as given.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace cv {

// Plain failure with a message.
class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// Silent abort: ends an operation without a message for the user.
class EAbort : public Exception {
  public:
    EAbort() : Exception("Operation aborted") {}
};

// Stream routines of the block cipher: damaged or truncated cipher text.
class ECipherException : public Exception {
  public:
    ECipherException() : Exception("Invalid file format.") {}
};

// A file whose content does not have the expected form.
class EInvalidFileFormat : public Exception {
  public:
    EInvalidFileFormat() : Exception("Invalid file format.") {}
    explicit EInvalidFileFormat(const std::string& message) : Exception(message) {}
};

// A key that does not open what it was given for.
class EInvalidPassword : public Exception {
  public:
    EInvalidPassword() : Exception("Invalid password.") {}
};

// Short read or write on a stream.
class EReadError : public Exception {
  public:
    EReadError() : Exception("Stream read error") {}
};
class EWriteError : public Exception {
  public:
    EWriteError() : Exception("Stream write error") {}
};

// Damaged or truncated zlib data.
class EZlibError : public Exception {
  public:
    explicit EZlibError(const std::string& message) : Exception(message) {}
};

// A failure that carries an operating-system error number; the message is the
// number's text from SysErrorMessage unless given.
class EOSError : public Exception {
  public:
    explicit EOSError(std::uint32_t code);
    EOSError(std::uint32_t code, const std::string& message) : Exception(message), code_(code) {}
    std::uint32_t Code() const noexcept { return code_; }

  private:
    std::uint32_t code_;
};

// The message "Out of memory.", raised where an untrusted size exceeds its limit.
class EOutOfMemory : public Exception {
  public:
    EOutOfMemory() : Exception("Out of memory.") {}
};

}  // namespace cv
