#include "common/passfile/textcipher.h"

#include <exception>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/cipher.h"
#include "common/passfile/encodings.h"
#include "platform/exceptions.h"

namespace cv {

namespace {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool IsValidUtf8(std::span<const std::uint8_t> s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t c = s[i];
        std::size_t extra = 0;
        std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) {
                low = 0xA0;
            } else if (c == 0xED) {
                high = 0x9F;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) {
                low = 0x90;
            } else if (c == 0xF4) {
                high = 0x8F;
            }
        } else {
            return false;
        }
        if (s.size() - i <= extra) {
            return false;
        }
        if (s[i + 1] < low || s[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

std::span<const std::uint8_t> Bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string CryptText(std::string_view text, std::span<const std::uint8_t> key, bool encrypt) {
    if (text.empty()) {
        return {};
    }
    if (encrypt) {
        if (!IsValidUtf8(Bytes(text))) {
            throw Exception("Invalid UTF-8 text.");
        }
        MemoryStream plain(text);
        MemoryStream cipher;
        CryptStreamECB(plain, cipher, key, true);
        WipeStream(plain);
        cipher.SetPosition(0);
        MemoryStream encoded;
        EncodeBase64Stream(cipher, encoded);
        return std::string(encoded.Text());
    }
    MemoryStream encoded(text);
    MemoryStream cipher;
    DecodeBase64Stream(encoded, cipher);
    cipher.SetPosition(0);
    MemoryStream plain;
    CryptStreamECB(cipher, plain, key, false);
    if (!IsValidUtf8(plain.Bytes())) {
        throw Exception("Invalid UTF-8 text.");
    }
    std::string result(plain.Text());
    WipeStream(plain);
    return result;
}

std::string EncryptText(std::string_view text) {
    try {
        return CryptText(text, BuiltinValueKey().span(), true);
    } catch (const std::exception&) {
        return {};
    }
}

std::string DecryptText(std::string_view text) {
    try {
        return CryptText(text, BuiltinValueKey().span(), false);
    } catch (const std::exception&) {
        return {};
    }
}

std::string EncryptTextKey(std::string_view text, const TKey128* key) {
    if (key == nullptr) {
        return CryptText(text, BuiltinValueKey().span(), true);
    }
    return CryptText(text, key->span(), true);
}

std::string DecryptTextKey(std::string_view text, const TKey128* key) {
    if (text.empty()) {
        return {};
    }
    try {
        if (key == nullptr) {
            return CryptText(text, BuiltinValueKey().span(), false);
        }
        return CryptText(text, key->span(), false);
    } catch (const std::exception&) {
        return DecryptText(text);
    }
}

}  // namespace cv
