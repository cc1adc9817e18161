#include "server/core/openssl_error.h"

#include <openssl/err.h>

#include <cstdint>
#include <string>

#include "common/model/ecdh.h"

namespace cv {

void RaiseOpenSSLError(const char* step) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        throw ESSLError(0, std::string(step) + " failed");
    }
    throw ESSLError(static_cast<std::uint32_t>(code));
}

int RefusePemPassword(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) noexcept {
    // Negative: no password could be had, as opposed to an empty one.
    return -1;
}

}  // namespace cv
