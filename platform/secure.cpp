#include "platform/secure.h"

#include <cstring>

namespace cv {

void SecureZero(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) {
        // The C library's wipe: its vector stores, which no optimiser drops,
        // where the crypto library's loop stores a word at a time.
        ::explicit_bzero(data, size);
    }
}

}  // namespace cv
