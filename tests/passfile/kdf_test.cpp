/*
 * Checks password-to-key derivation against known answers and against itself. Expected values come
 * from a JSON file of hash vectors, from published PBKDF2 results written in as hex, and from the
 * lower-level functions that DeriveFileKey has to agree with. For those lower-level functions the
 * size of the output buffer decides how many key bytes are asked for. One test replaces the
 * built-in key for the whole process and has to put it back, because other tests compare with that
 * key.
 */
#include "common/passfile/kdf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/passfile/builtin_keys.h"
#include "platform/exceptions.h"

namespace cv::kdf_test {
namespace {

// Takes two digits per byte, so an odd last digit is dropped and an empty string gives no bytes;
// std::stoi throws on a pair such as "zz".
std::vector<std::uint8_t> FromHex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

template <class Bytes>
std::string ToHex(const Bytes& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// Gives the hash as hex for comparison with the keys below; length sets the buffer size and with
// it the number of bytes derived.
std::string LmdHex(std::string_view password, std::size_t length) {
    std::vector<std::uint8_t> out(length);
    DeriveKeyLMD(out, password);
    return ToHex(out);
}

// Vectors made by an independent implementation of the hash; text inputs go
// through DeriveKeyLMD, so they also pin that passwords are hashed as UTF-8.
TEST(HashLMD, MatchesIndependentVectors) {
    std::ifstream file(CV_TEST_DATA "/lmd.json");
    ASSERT_TRUE(file) << "missing lmd.json";
    const auto doc = nlohmann::json::parse(file);
    // Without this an empty list would let the loop run zero times and the test pass.
    ASSERT_FALSE(doc.at("vectors").empty());
    for (const auto& v : doc.at("vectors")) {
        const std::size_t length = v.at("output_length");
        std::vector<std::uint8_t> out(length);
        std::string input;
        if (v.contains("input_utf8")) {
            input = v.at("input_utf8");
            EXPECT_EQ(DeriveKeyLMD(out, input), length);
        } else {
            input = v.at("input_hex");
            // The returned count must equal the requested length, which holds for vectors of up to
            // 256 bytes; the next test shows the cap.
            EXPECT_EQ(HashLMD(out, FromHex(input)), length);
        }
        EXPECT_EQ(ToHex(out), v.at("output_hex").get<std::string>()) << "input " << input;
    }
}

TEST(HashLMD, WritesAtMost256BytesAndShorterOutputsArePrefixes) {
    const std::vector<std::uint8_t> input = {1, 2, 3};
    std::vector<std::uint8_t> full(256);
    HashLMD(full, input);
    // The 0xEE filler makes stray writes visible: of the 300 bytes, the last 44 must keep it.
    std::vector<std::uint8_t> longer(300, 0xEE);
    EXPECT_EQ(HashLMD(longer, input), 256u);
    EXPECT_TRUE(std::equal(full.begin(), full.end(), longer.begin()));
    EXPECT_TRUE(std::all_of(longer.begin() + 256, longer.end(), [](auto b) { return b == 0xEE; }));
    std::vector<std::uint8_t> shorter(16);
    HashLMD(shorter, input);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), full.begin()));
}

struct Pbkdf2Case {
    std::string password;
    std::string salt;
    int iterations;
    std::string hex;
};

// RFC 6070. Its 16,777,216-iteration case lies above the accepted maximum.
TEST(DeriveKeyPBKDF2, MatchesRfc6070) {
    // The explicit lengths 9 and 5 keep the zero byte inside the last password and salt; built
    // from the bare literals, the strings would stop at "pass" and "sa".
    const std::vector<Pbkdf2Case> cases = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) {
        // Two hex digits per byte: 40 digits ask for 20 bytes. The 50-digit case asks for 25, more
        // than one 20-byte SHA-1 block, so it also covers the joining of blocks.
        std::vector<std::uint8_t> out(c.hex.size() / 2);
        DeriveKeyPBKDF2Text(out, c.password, c.salt, c.iterations);
        EXPECT_EQ(ToHex(out), c.hex) << c.password << " " << c.iterations;
    }
}

TEST(DeriveKeyPBKDF2, ZeroIterationsMeans4096) {
    std::vector<std::uint8_t> zero(32), explicitCount(32);
    DeriveKeyPBKDF2Text(zero, "password", "salt", 0);
    DeriveKeyPBKDF2Text(explicitCount, "password", "salt", 4096);
    EXPECT_EQ(zero, explicitCount);
}

TEST(DeriveKeyPBKDF2, RefusesIterationCountsOutOfRange) {
    EXPECT_EQ(CheckedKDFIterations(1), 1);
    EXPECT_EQ(CheckedKDFIterations(10'000'000), 10'000'000);
    // The accepted range is 1 to 10,000,000, with both ends checked above. These values lie
    // outside it: -1, the lowest 32-bit number, one past the maximum, and the large RFC count.
    for (const std::int64_t bad : {std::int64_t{-1}, std::int64_t{-2147483647 - 1},
                                   std::int64_t{10'000'001}, std::int64_t{16'777'216}}) {
        std::vector<std::uint8_t> out(32);
        try {
            DeriveKeyPBKDF2Text(out, "password", "salt", bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const EInvalidFileFormat& e) {
            EXPECT_STREQ(e.what(), "Invalid file format.");
        }
    }
}

TEST(DeriveFileKey, EmptyPasswordGivesBuiltinKeyWhateverTheType) {
    // With an empty password the type is not examined: even 7 yields the built-in key, while
    // DerivesByType shows type 2 refused once there is a password.
    for (const std::uint32_t type : {0u, 1u, 7u}) {
        EXPECT_TRUE(SameKey(DeriveFileKey("", nullptr, static_cast<TKDFType>(type), "salt", 0),
                            BuiltinKey()))
            << type;
    }
}

TEST(DeriveFileKey, DerivesByType) {
    const TKey256 lmd = DeriveFileKey("password", nullptr, kdfLMD, "ignored", 0);
    EXPECT_EQ(ToHex(lmd.span()), LmdHex("password", 32));

    // A count of 0 stands for 4096, hence the explicit 4096 in the expected key.
    const TKey256 pbkdf2 = DeriveFileKey("password", nullptr, kdfPBKDF2, "salt", 0);
    std::vector<std::uint8_t> expected(32);
    DeriveKeyPBKDF2Text(expected, "password", "salt", 4096);
    EXPECT_EQ(ToHex(pbkdf2.span()), ToHex(expected));

    try {
        DeriveFileKey("password", nullptr, static_cast<TKDFType>(2), "salt", 0);
        ADD_FAILURE() << "type 2 accepted";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Unknown KDF type.");
    }
}

TEST(DeriveFileKey, XorsTheExternalKey) {
    const TKey256 derived = DeriveFileKey("password", nullptr, kdfLMD, "", 0);
    EXPECT_TRUE(SameKey(DeriveFileKey("password", &derived, kdfLMD, "", 0), TKey256()));

    TKey256 external;
    // One bit in the first byte and one in the last show that the XOR reaches both ends of the
    // 32-byte key.
    external[0] = 0x01;
    external[31] = 0x80;
    TKey256 expected = derived;
    expected[0] ^= 0x01;
    expected[31] ^= 0x80;
    EXPECT_TRUE(SameKey(DeriveFileKey("password", &external, kdfLMD, "", 0), expected));
}

TEST(DeriveFileKey, KeyFromPasswordUsesTheRecordsSettings) {
    TKDFSettings file;
    file.KDFType = kdfPBKDF2;
    file.KDFSalt = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    file.KDFIterations = 1000;
    EXPECT_TRUE(SameKey(file.KeyFromPassword("secret", nullptr),
                        DeriveFileKey("secret", nullptr, kdfPBKDF2, file.KDFSalt, 1000)));
    file.KDFIterations = -5;
    EXPECT_THROW(file.KeyFromPassword("secret", nullptr), EInvalidFileFormat);
}

TEST(BuiltinKeys, DeploymentOverrideReplacesAndRestores) {
    const TKey256 original = BuiltinKey();
    TKey256 other;
    other[5] = 0x42;
    // The override is process-wide state. A failed EXPECT does not leave the test, so the reset
    // below still runs; without it later tests would derive from the replaced key.
    SetBuiltinKeyOverride(other, std::nullopt);
    EXPECT_TRUE(SameKey(DeriveFileKey("", nullptr, kdfLMD, "", 0), other));
    SetBuiltinKeyOverride(std::nullopt, std::nullopt);
    EXPECT_TRUE(SameKey(BuiltinKey(), original));
}

TEST(SameKey, ComparesEveryByte) {
    TKey256 a, b;
    EXPECT_TRUE(SameKey(a, b));
    b[31] = 1;
    EXPECT_FALSE(SameKey(a, b));
}

TEST(MakeSecondKey, VerifierIsSha1HexAndKeyIsLmd) {
    const TSecondKey none = MakeSecondKey("");
    EXPECT_EQ(none.Verifier, "");
    // 32 hex digits because the second key is 16 bytes, half the size of TKey256.
    EXPECT_EQ(ToHex(none.Key.span()), std::string(32, '0'));

    const TSecondKey key = MakeSecondKey("password");
    EXPECT_EQ(key.Verifier, "5baa61e4c9b93f3f0682250b6cf8331b7ee68fd8");
    EXPECT_EQ(ToHex(key.Key.span()), LmdHex("password", 16));
    // SHA-1 of the UTF-8 bytes of "пароль".
    EXPECT_EQ(MakeSecondKey("пароль").Verifier, "5670b4358ae287fe8e74c2ff6f6293f905409077");
}

}  // namespace
}  // namespace cv::kdf_test
