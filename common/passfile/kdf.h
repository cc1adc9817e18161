#pragma once
// Passwords to keys: the LMD hash, PBKDF2 with HMAC-SHA-1, the database key
// rule and the key and verifier of an entry's second password.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/secure.h"

namespace cv {

// Stored as a number in database and settings headers; any other value is
// refused by DeriveFileKey when a password is given.
enum TKDFType : std::uint32_t { kdfLMD = 0, kdfPBKDF2 = 1 };

inline constexpr std::int64_t kDefaultKDFIterations = 4096;
// A larger count read from a file would stall the reader for minutes.
inline constexpr std::int64_t kMaxKDFIterations = 10'000'000;

// Checks an iteration count read from a header: 0 means the default; counts
// outside 1..kMaxKDFIterations raise EInvalidFileFormat, since clamping them
// would silently derive a wrong key.
int CheckedKDFIterations(std::int64_t iterations);

// Writes min(output.size(), 256) bytes and returns that count.
std::size_t HashLMD(std::span<std::uint8_t> output, std::span<const std::uint8_t> input);
// HashLMD of the password's UTF-8 bytes.
std::size_t DeriveKeyLMD(std::span<std::uint8_t> output, std::string_view password);

// PBKDF2 (RFC 8018) with HMAC-SHA-1; fills the whole output.
void DeriveKeyPBKDF2(std::span<std::uint8_t> output, std::span<const std::uint8_t> password,
                     std::span<const std::uint8_t> salt, std::int64_t iterations);
void DeriveKeyPBKDF2Text(std::span<std::uint8_t> output, std::string_view password,
                         std::string_view salt, std::int64_t iterations);

// The key of a database: the derived key (the built-in key for an empty
// password, whatever the type), XORed with the external key when one is given.
// Raises Exception("Unknown KDF type.") for a non-empty password and an
// unknown type.
TKey256 DeriveFileKey(std::string_view password, const TKey256* externalKey, TKDFType type,
                      std::string_view salt, std::int64_t iterations);

// The key-derivation settings of an open database file, as its header gives
// them. The record of an open file carries these and derives its key here.
struct TKDFSettings {
    TKDFType KDFType = kdfLMD;
    std::string KDFSalt;  // the database's fingerprint text
    std::int64_t KDFIterations = 0;

    TKey256 KeyFromPassword(std::string_view password, const TKey256* externalKey) const {
        return DeriveFileKey(password, externalKey, KDFType, KDFSalt, KDFIterations);
    }
};

// Constant-time equality of two keys.
bool SameKey(const TKey256& a, const TKey256& b) noexcept;

struct TSecondKey {
    std::string Verifier;  // SHA-1 of the password, 40 lower-case hex digits
    TKey128 Key;
};
// An empty password gives an empty verifier and a zero key.
TSecondKey MakeSecondKey(std::string_view password);

}  // namespace cv
