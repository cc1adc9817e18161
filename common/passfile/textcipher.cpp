#include "common/passfile/textcipher.h"

#include <exception>
#include <span>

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

// CryptStreamECB's deciphering over a whole value in memory: every block
// but the last as it is, the last holding the count of its bytes in byte
// 15; bytes after the last whole block are ignored, as the stream ignores
// them. Stored values are short and a search deciphers thousands of them:
// streams and their chunk buffers would cost more than the cipher.
std::span<const std::uint8_t> DecipherValue(std::string_view text, const TAes& aes,
                                            SecureBytes& data) {
    constexpr std::size_t kBlock = 16;
    DecodeBase64Into(text, data);
    const std::size_t blocks = data.size() / kBlock;
    if (blocks == 0) {
        throw ECipherException();
    }
    const std::span<std::uint8_t> whole(data.data(), blocks * kBlock);
    aes.DecryptEcb(whole, whole);
    const std::uint8_t count = whole.back();
    if (count >= kBlock) {
        throw ECipherException();
    }
    const auto plain = whole.first((blocks - 1) * kBlock + count);
    if (!IsValidUtf8(plain)) {
        throw Exception("Invalid UTF-8 text.");
    }
    return plain;
}

std::string DecryptValue(std::string_view text, const TAes& aes) {
    SecureBytes data;
    const auto plain = DecipherValue(text, aes, data);
    return std::string(reinterpret_cast<const char*>(plain.data()), plain.size());
}

// The built-in key's schedule, worked out once: it never changes.
const TAes& BuiltinDecryptor() {
    static const TAes aes(BuiltinValueKey().span(), TAes::Direction::Decrypt);
    return aes;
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
    return DecryptValue(text, TAes(key, TAes::Direction::Decrypt));
}

std::string EncryptText(std::string_view text) {
    try {
        return CryptText(text, BuiltinValueKey().span(), true);
    } catch (const std::exception&) {
        return {};
    }
}

std::string DecryptText(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    try {
        return DecryptValue(text, BuiltinDecryptor());
    } catch (const std::exception&) {
        return {};
    }
}

std::string_view TextDecipher::Text(std::string_view stored) {
    if (stored.empty()) {
        return {};
    }
    try {
        const auto plain = DecipherValue(stored, BuiltinDecryptor(), buffer_);
        return {reinterpret_cast<const char*>(plain.data()), plain.size()};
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
