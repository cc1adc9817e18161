/*
 * Checks TAes in ECB and CBC mode against published vectors and against OpenSSL. The parameterised
 * cases run once per engine, and each of them builds one object for encryption and another for
 * decryption, because a key schedule serves a single direction. CBC calls take a 16-byte chain
 * value and overwrite it, so the tests keep the starting IV aside and restore it before each new
 * message. The plain cases at the end cover refused keys and buffers and the choice of engine.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/passfile/cipher.h"
#include "platform/exceptions.h"

namespace cv::aes_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Engine = TAes::Engine;
using Direction = TAes::Direction;

// Reads two digits per byte, so "2b7e" gives 0x2b, 0x7e. The bound i + 1 < size drops an unpaired
// last digit, and an empty string gives an empty vector. std::stoi throws on a pair that does not
// start with a hex digit.
Bytes Hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The span is a window on the caller's vector, not a copy, so the chain update made by a CBC call
// lands in iv. The vector must hold at least 16 bytes; nothing here checks that.
std::span<std::uint8_t, 16> Chain(Bytes& iv) {
    return std::span<std::uint8_t, 16>(iv.data(), 16);
}

// Both engines where the CPU allows; the portable one always.
class AesEngine : public ::testing::TestWithParam<Engine> {
  protected:
    // Skipping in SetUp keeps the test body from running. Without it the body would ask for
    // Engine::Hardware on a CPU that lacks it, and the TAes constructor throws in that case.
    void SetUp() override {
        if (GetParam() == Engine::Hardware && !TAes::HardwareAvailable()) {
            GTEST_SKIP() << "no AES-NI on this CPU";
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, AesEngine, ::testing::Values(Engine::Portable, Engine::Hardware),
                         [](const auto& param) {
                             // The returned text becomes the suffix of the test name, so it must
                             // differ for each parameter value.
                             return param.param == Engine::Portable ? "Portable" : "Hardware";
                         });

// Values are hex text. Plain and cipher have equal length because TAes works on whole blocks and
// adds no padding.
struct KnownAnswer {
    const char* name;
    const char* key;
    const char* iv;  // empty for ECB
    const char* plain;
    const char* cipher;
};

// Four 16-byte blocks, 64 bytes in all, shared by the ECB and the CBC vectors.
constexpr const char* kSp800Plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
constexpr const char* kSp800Iv = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr const char* kKey192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
constexpr const char* kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

const KnownAnswer kKnownAnswers[] = {
    // FIPS-197 Appendix C.
    {"Fips128", "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"Fips192", "000102030405060708090a0b0c0d0e0f1011121314151617", "",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"Fips256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    // NIST SP 800-38A F.1 and F.2.
    {"Ecb128", kKey128, "", kSp800Plain,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"Ecb192", kKey192, "", kSp800Plain,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {"Ecb256", kKey256, "", kSp800Plain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"Cbc128", kKey128, kSp800Iv, kSp800Plain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"Cbc192", kKey192, kSp800Iv, kSp800Plain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"Cbc256", kKey256, kSp800Iv, kSp800Plain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST_P(AesEngine, KnownAnswers) {
    for (const KnownAnswer& v : kKnownAnswers) {
        SCOPED_TRACE(v.name);
        const Bytes key = Hex(v.key);
        const Bytes plain = Hex(v.plain);
        const Bytes cipher = Hex(v.cipher);
        const bool cbc = *v.iv != '\0';
        const TAes enc(key, Direction::Encrypt, GetParam());
        const TAes dec(key, Direction::Decrypt, GetParam());
        // An engine named explicitly must be the one in use; a silent fallback would leave the
        // hardware path untested.
        EXPECT_EQ(enc.UsesHardware(), GetParam() == Engine::Hardware);

        Bytes out(plain.size());
        Bytes iv = Hex(v.iv);
        if (cbc) {
            enc.EncryptCbc(plain, out, Chain(iv));
            EXPECT_EQ(iv, Bytes(cipher.end() - 16, cipher.end()));  // chain = last block
        } else {
            enc.EncryptEcb(plain, out);
        }
        EXPECT_EQ(out, cipher);

        // Encryption left the last cipher block in iv, so the starting value is decoded again.
        // With the stale chain the first plaintext block would come out wrong.
        iv = Hex(v.iv);
        if (cbc) {
            dec.DecryptCbc(cipher, out, Chain(iv));
        } else {
            dec.DecryptEcb(cipher, out);
        }
        EXPECT_EQ(out, plain);
    }
}

// OpenSSL as the reference for random keys, data and lengths, in place and
// out of place; lengths cover the eight-block groups and their remainders.
Bytes OpenSsl(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    const EVP_CIPHER* cipher = nullptr;
    // The IV alone selects the mode, so ECB callers pass an empty vector.
    const bool cbc = !iv.empty();
    switch (key.size()) {
        case 16:
            cipher = cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
            break;
        case 24:
            cipher = cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
            break;
        default:
            cipher = cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
            break;
    }
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
    // One spare block, since EVP_CipherUpdate may in general write more than it was given.
    Bytes out(in.size() + 16);
    int len = 0;
    int fin = 0;
    // The && chain stops at the first failing call. Padding goes off before any data is processed;
    // otherwise encryption would append a block and the result could never equal TAes output. With
    // padding off, the final call fails unless the input is a whole number of blocks.
    const bool ok = EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(),
                                      cbc ? iv.data() : nullptr, encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                    EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(),
                                     static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx.get(), out.data() + len, &fin) == 1;
    // EXPECT rather than ASSERT, because ASSERT macros need a function that returns void.
    EXPECT_TRUE(ok);
    out.resize(static_cast<std::size_t>(len + fin));
    return out;
}

// For n = 0 the vector's data pointer may be null and there is nothing to fill, so the generator
// is not called.
Bytes Random(std::size_t n) {
    Bytes b(n);
    if (n > 0) {
        EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
    }
    return b;
}

TEST_P(AesEngine, MatchesOpenSslOnRandomData) {
    // The fixed seed repeats the block counts from run to run; keys, data and IVs come from
    // RAND_bytes and differ each time.
    std::mt19937 rng(20240611);
    const std::size_t keySizes[] = {16, 24, 32};
    for (int round = 0; round < 60; ++round) {
        const std::size_t keySize = keySizes[round % 3];
        // Rounds 0 to 19 use 0 to 19 blocks, the other 40 pick 0 to 299. Round 17, for example,
        // has a 32-byte key and 17 blocks: two groups of eight and one left over.
        const std::size_t blocks = round < 20 ? static_cast<std::size_t>(round) : rng() % 300;
        SCOPED_TRACE("key " + std::to_string(keySize) + " blocks " + std::to_string(blocks));
        const Bytes key = Random(keySize);
        const Bytes plain = Random(blocks * 16);
        const Bytes iv0 = Random(16);
        const TAes enc(key, Direction::Encrypt, GetParam());
        const TAes dec(key, Direction::Decrypt, GetParam());

        Bytes ecb(plain.size());
        enc.EncryptEcb(plain, ecb);
        EXPECT_EQ(ecb, OpenSsl(key, {}, plain, true));
        Bytes back = ecb;
        dec.DecryptEcb(back, back);
        EXPECT_EQ(back, plain);

        Bytes cbc = plain;
        Bytes iv = iv0;
        // Input and output are the same buffer here, which TAes accepts as long as both start at
        // the same place.
        enc.EncryptCbc(cbc, cbc, Chain(iv));
        EXPECT_EQ(cbc, OpenSsl(key, iv0, plain, true));
        iv = iv0;
        // At this point back still holds the plaintext from the ECB check. Without clearing it, a
        // decryption that wrote nothing would pass.
        back.assign(cbc.size(), 0);
        dec.DecryptCbc(cbc, back, Chain(iv));
        EXPECT_EQ(back, plain);
        iv = iv0;
        // In-place CBC decryption must save each cipher block before overwriting it, as the
        // following block is XORed with it.
        dec.DecryptCbc(cbc, cbc, Chain(iv));
        EXPECT_EQ(cbc, plain);
    }
}

// Split calls continue the chain exactly as one call would.
TEST_P(AesEngine, CbcChainCarriesAcrossCalls) {
    const Bytes key = Random(32);
    // 21 blocks are split 9 + 12 for encryption and 11 + 10 for decryption, so neither cut falls
    // on a multiple of eight.
    const Bytes plain = Random(16 * 21);
    const Bytes iv0 = Random(16);
    const TAes enc(key, Direction::Encrypt, GetParam());
    const TAes dec(key, Direction::Decrypt, GetParam());
    Bytes whole(plain.size());
    Bytes iv = iv0;
    enc.EncryptCbc(plain, whole, Chain(iv));

    Bytes pieces(plain.size());
    iv = iv0;
    enc.EncryptCbc(std::span(plain).first(16 * 9), std::span(pieces).first(16 * 9), Chain(iv));
    // Starts from the ninth cipher block, which the call above left in iv.
    enc.EncryptCbc(std::span(plain).subspan(16 * 9), std::span(pieces).subspan(16 * 9), Chain(iv));
    EXPECT_EQ(pieces, whole);

    iv = iv0;
    dec.DecryptCbc(std::span(pieces).first(16 * 11), std::span(pieces).first(16 * 11), Chain(iv));
    dec.DecryptCbc(std::span(pieces).subspan(16 * 11), std::span(pieces).subspan(16 * 11),
                   Chain(iv));
    EXPECT_EQ(pieces, plain);
}

TEST(Aes, RefusesBadKeysAndBuffers) {
    // Lengths next to 16 and 32, one between valid sizes, and both extremes.
    for (const std::size_t size : {0, 1, 15, 17, 20, 31, 33, 64}) {
        const Bytes key(size, 0x11);
        // A try block instead of EXPECT_THROW, so that the message can be compared too.
        try {
            const TAes aes(key, Direction::Encrypt);
            ADD_FAILURE() << "key of " << size << " bytes accepted";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Invalid key length");
        }
    }

    const Bytes key(16, 0x22);
    const TAes enc(key, Direction::Encrypt);
    Bytes buffer(64);
    // The ranges are equally long and lie apart (bytes 0 to 14 and 32 to 46), so only the
    // incomplete block can be the reason for refusal.
    EXPECT_THROW(enc.EncryptEcb(std::span(buffer).first(15), std::span(buffer).subspan(32, 15)),
                 Exception);
    // Whole blocks without overlap, but 16 bytes in and 32 out.
    EXPECT_THROW(enc.EncryptEcb(std::span(buffer).first(16), std::span(buffer).subspan(32, 32)),
                 Exception);
    EXPECT_THROW(enc.EncryptEcb(std::span(buffer).first(32), std::span(buffer).subspan(16, 32)),
                 Exception);  // partial overlap
    EXPECT_THROW(enc.DecryptEcb(std::span(buffer).first(16), std::span(buffer).subspan(16, 16)),
                 Exception);  // schedule made for encryption
    // Empty input is valid and does nothing; an exception here would fail the test.
    enc.EncryptEcb({}, {});
}

TEST(Aes, HardwareEngineOnlyWithAesNi) {
    const Bytes key(32, 0x33);
    if (TAes::HardwareAvailable()) {
        EXPECT_TRUE(TAes(key, Direction::Decrypt, Engine::Hardware).UsesHardware());
        // With no engine named, the constructor takes hardware when the CPU has it and falls back
        // otherwise, whereas naming Hardware without support throws.
        EXPECT_TRUE(TAes(key, Direction::Decrypt).UsesHardware());
    } else {
        EXPECT_THROW(TAes(key, Direction::Decrypt, Engine::Hardware), Exception);
        EXPECT_FALSE(TAes(key, Direction::Decrypt).UsesHardware());
    }
    EXPECT_FALSE(TAes(key, Direction::Encrypt, Engine::Portable).UsesHardware());
}

}  // namespace
}  // namespace cv::aes_test
