// Feeds the legacy database reader. Random bytes rarely survive two layers of
// deciphering, so the first byte chooses what the rest is:
//   even: a whole file, read under the key 0, 1, ..., 31;
//   odd:  a 16-bit little-endian length, that many bytes of signature, value
//         and header object, then the payload before enciphering, which the
//         target enciphers as a legacy writer did before reading the file.
// A read may only fail with the system's own exceptions.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <span>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/cipher.h"
#include "common/passfile/legacy_reader.h"

namespace {

cv::TKey256 FuzzKey() {
    std::array<std::uint8_t, 32> bytes{};
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return cv::TKey256(std::span<const std::uint8_t, 32>(bytes));
}

// The prefix and the payload enciphered under the built-in key, then the key.
void Assemble(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> inner,
              const cv::TKey256& key, cv::MemoryStream& file) {
    cv::MemoryStream plain(inner);
    cv::MemoryStream middle;
    cv::CryptStreamECB(plain, middle, cv::BuiltinKey().span(), true);
    middle.SetPosition(0);
    file.WriteBuffer(prefix);
    cv::CryptStreamECB(middle, file, key.span(), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    const cv::TKey256 key = FuzzKey();
    cv::MemoryStream file;
    if ((data[0] & 1) == 0) {
        file.WriteBuffer(input);
    } else {
        if (input.size() < 2) {
            return 0;
        }
        const std::size_t wanted = input[0] | (static_cast<std::size_t>(input[1]) << 8);
        const std::span<const std::uint8_t> rest = input.subspan(2);
        const std::size_t split = std::min(wanted, rest.size());
        Assemble(rest.first(split), rest.subspan(split), key, file);
    }
    try {
        const auto database = cv::ReadLegacyPassFile(file, key);
        if (!database->NeedConversion) {
            std::abort();
        }
    } catch (const cv::Exception&) {
    }
    return 0;
}
