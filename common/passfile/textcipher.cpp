#include "common/passfile/textcipher.h"

#include <exception>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/cipher.h"
#include "common/passfile/encodings.h"
#include "platform/exceptions.h"
#include "platform/utf8.h"

namespace cv {

namespace {

bool IsValidUtf8(std::span<const std::uint8_t> s) noexcept {
    return IsValidUTF8({reinterpret_cast<const char*>(s.data()), s.size()});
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
    // Stored values are short: one decoding in place of the stream's
    // chunk buffers, which cost more than the value itself.
    MemoryStream cipher(DecodeBase64(text));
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
