#include "platform/secure.h"

#include <openssl/crypto.h>

namespace cv {

void SecureZero(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) {
        OPENSSL_cleanse(data, size);
    }
}

}  // namespace cv
