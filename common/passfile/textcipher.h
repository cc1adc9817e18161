#pragma once
// Protection of single text values (passwords, user names, comments, ...):
// UTF-8, AES-ECB in the stream format, standard Base64.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/secure.h"

namespace cv {

// The worker of the four below. Raises on any failure, including a decipher
// whose result is not valid UTF-8. Plain text that is not valid UTF-8 is
// refused as well, since it could never be read back.
std::string CryptText(std::string_view text, std::span<const std::uint8_t> key, bool encrypt);

// Under the built-in value key; any failure gives the empty text.
std::string EncryptText(std::string_view text);
std::string DecryptText(std::string_view text);

// Under the given key, or the built-in value key when none is given.
// EncryptTextKey raises on failure: a value meant for an entry's own key must
// never end up stored under the built-in one.
std::string EncryptTextKey(std::string_view text, const TKey128* key);
// Falls back to DecryptText when deciphering under the key fails, so values
// stored under the built-in value key still read.
std::string DecryptTextKey(std::string_view text, const TKey128* key);

// DecryptText for many values in turn, each deciphered into one buffer that
// is wiped when the reader goes, rather than into a new string per value:
// a search reads thousands, and the copies would cost more than the cipher.
class TextDecipher {
  public:
    // The text DecryptText gives for the value; valid until the next call.
    std::string_view Text(std::string_view stored);

  private:
    SecureBytes buffer_;
};

}  // namespace cv
