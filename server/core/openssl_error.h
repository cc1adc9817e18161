#pragma once
// What the server's certificate and TLS code does with OpenSSL's errors and
// its password prompts.

namespace cv {

// Raises ESSLError from the first queued OpenSSL error and clears the queue.
// A step that failed without queueing one still raises, naming the step.
[[noreturn]] void RaiseOpenSSLError(const char* step);

// A PEM password callback that hands over no password (the key stays shut). Without a callback
// OpenSSL asks on the terminal, which would stall an unattended server.
int RefusePemPassword(char* buffer, int size, int rwflag, void* userdata) noexcept;

}  // namespace cv
