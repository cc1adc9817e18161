/*
 * Tests the ECB and CBC stream routines and the pair that adds zlib compression to them. The
 * encrypted layout is the full plaintext blocks followed by a final block whose last byte counts
 * the leftover bytes; CBC puts a chain block in front. Most cases loop over kFormats and run a
 * routine through Crypt, which wraps byte vectors in memory streams. FinalBlock and direct TAes
 * calls restate the layout independently, so the routines are not checked only against themselves.
 */
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <vector>

#include "common/passfile/cipher.h"
#include "platform/exceptions.h"

namespace cv::cipher_stream_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Routine = void (*)(Stream&, Stream&, std::span<const std::uint8_t>, bool,
                         const TCryptProgressEvent&);

// A size of zero skips the generator, since an empty vector may have no valid data pointer.
Bytes Random(std::size_t n) {
    Bytes b(n);
    if (n > 0) {
        EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
    }
    return b;
}

Bytes ToBytes(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

// Returns all the routine wrote. Exceptions pass through to the caller, which the failure cases
// rely on.
Bytes Crypt(Routine routine, std::span<const std::uint8_t> in, const Bytes& key, bool encrypt,
            const TCryptProgressEvent& progress = {}) {
    MemoryStream source(in);
    MemoryStream target;
    routine(source, target, key, encrypt, progress);
    return ToBytes(target.Bytes());
}

struct Format {
    const char* name;
    Routine routine;
    std::size_t overhead;  // blocks added besides the full plaintext blocks
};

// ECB adds only the final block; CBC adds the leading chain block too.
const Format kFormats[] = {{"ECB", CryptStreamECB, 1}, {"CBC", CryptStreamCBC, 2}};

// The final plaintext block as both formats define it.
Bytes FinalBlock(std::span<const std::uint8_t> plain) {
    // The remainder is at most 15, so byte 15 is always free for the count. For 33 bytes the block
    // holds the last byte, 14 zeros and the value 1; for 32 bytes it is all zeros.
    const std::size_t rest = plain.size() % 16;
    Bytes f(16, 0);
    std::copy(plain.end() - static_cast<std::ptrdiff_t>(rest), plain.end(), f.begin());
    f[15] = static_cast<std::uint8_t>(rest);
    return f;
}

TEST(CryptStream, LayoutAndRoundTrip) {
    for (const Format& format : kFormats) {
        for (const std::size_t keySize : {16, 32}) {
            // Lengths on both sides of block boundaries, and one that goes five bytes past 4096
            // blocks.
            for (const std::size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 255, 4096 * 16 + 5}) {
                SCOPED_TRACE(std::string(format.name) + " key " + std::to_string(keySize) +
                             " length " + std::to_string(n));
                const Bytes key = Random(keySize);
                const Bytes plain = Random(n);
                const Bytes cipher = Crypt(format.routine, plain, key, true);
                // For 17 bytes, n / 16 is 1, so ECB gives 32 bytes and CBC 48. A multiple of 16
                // still gets its final block.
                ASSERT_EQ(cipher.size(), 16 * (n / 16 + format.overhead));
                // A round trip alone would also pass if both directions shared a mistake, hence
                // the decoding by hand that follows.
                EXPECT_EQ(Crypt(format.routine, cipher, key, false), plain);

                // Decode by hand: full blocks, then the final block with its count.
                const TAes aes(key, TAes::Direction::Decrypt);
                Bytes decoded(cipher.size());
                if (format.overhead == 1) {
                    aes.DecryptEcb(cipher, decoded);
                } else {
                    std::array<std::uint8_t, 16> chain;
                    // The first cipher block is the chain for the second, so it is taken out and
                    // not decrypted itself.
                    std::copy_n(cipher.begin(), 16, chain.begin());
                    aes.DecryptCbc(std::span(cipher).subspan(16),
                                   std::span(decoded).first(cipher.size() - 16), chain);
                    // Drops the unused tail so that the last 16 bytes are the final block in both
                    // formats.
                    decoded.resize(cipher.size() - 16);
                }
                const std::size_t full = n / 16 * 16;
                EXPECT_EQ(
                    Bytes(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(full)),
                    Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(full)));
                EXPECT_EQ(Bytes(decoded.end() - 16, decoded.end()), FinalBlock(plain));
            }
        }
    }
}

TEST(CryptStream, EcbIsDeterministicCbcIsNot) {
    const Bytes key = Random(32);
    const Bytes plain = Random(40);
    EXPECT_EQ(Crypt(CryptStreamECB, plain, key, true), Crypt(CryptStreamECB, plain, key, true));
    // The leading chain block changes with each encryption, so equal key and plaintext still give
    // different output.
    EXPECT_NE(Crypt(CryptStreamCBC, plain, key, true), Crypt(CryptStreamCBC, plain, key, true));
}

// Works from the streams' current positions and leaves bytes behind the last
// whole cipher block unread.
TEST(CryptStream, PositionsAndTrailingBytes) {
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        const Bytes key = Random(32);
        const Bytes plain = Random(50);
        MemoryStream source("prefix");
        // Writing starts behind the prefix, and the position is then set back to 6. A routine that
        // rewound its source would encrypt the prefix as well.
        source.SetPosition(6);
        source.Write(plain);
        source.SetPosition(6);
        MemoryStream cipher("head");
        cipher.SetPosition(4);
        format.routine(source, cipher, key, true, {});
        // 50 bytes are three full blocks and two bytes over. With the four-byte head that makes 68
        // bytes for ECB and 84 for CBC.
        ASSERT_EQ(cipher.Size(), static_cast<std::int64_t>(4 + 16 * (3 + format.overhead)));

        for (const std::size_t extra : {0, 1, 15}) {
            // Cuts off the extra bytes appended in the previous round.
            cipher.SetSize(4 + 16 * (3 + static_cast<std::int64_t>(format.overhead)));
            cipher.SetPosition(cipher.Size());
            cipher.Write(Random(extra));
            cipher.SetPosition(4);
            MemoryStream back;
            format.routine(cipher, back, key, false, {});
            EXPECT_EQ(ToBytes(back.Bytes()), plain);
            // Fewer than 16 trailing bytes form no block, so they stay unread and are not an
            // error.
            EXPECT_EQ(cipher.Remaining(), static_cast<std::int64_t>(extra));
        }
    }
}

TEST(CryptStream, ShortSourcesFail) {
    const Bytes key = Random(32);
    // ECB needs at least the final block, 16 bytes. CBC needs 32, so 16 or 31 bytes hold a chain
    // block but no complete final block.
    const struct {
        Routine routine;
        std::size_t size;
    } cases[] = {{CryptStreamECB, 0},  {CryptStreamECB, 15}, {CryptStreamCBC, 0},
                 {CryptStreamCBC, 15}, {CryptStreamCBC, 16}, {CryptStreamCBC, 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_THROW(Crypt(c.routine, Random(c.size), key, false), ECipherException);
    }
}

// A single final block yields as many bytes as its byte 15 says; a count above
// 15 only comes from a wrong key or damaged data and is refused.
TEST(CryptStream, FinalBlockCount) {
    const Bytes key = Random(16);
    const TAes enc(key, TAes::Direction::Encrypt);
    for (const std::uint8_t count : {0, 1, 14, 15, 16, 200, 255}) {
        SCOPED_TRACE(static_cast<int>(count));
        // Bytes between the counted data and byte 15 stay random, so decryption must go by the
        // count and not demand zero filler.
        Bytes ecb = Random(16);
        ecb[15] = count;
        // The cap at 15 only keeps the slice inside the data; for larger counts plain is not
        // compared.
        const Bytes plain(ecb.begin(), ecb.begin() + std::min<std::ptrdiff_t>(count, 15));
        Bytes cbc = Random(32);  // C0, then E(F xor C0)
        for (std::size_t i = 0; i < 16; ++i) {
            // CBC decryption XORs the decrypted block with C0, which cancels this XOR. Both
            // formats therefore see the same final block.
            cbc[16 + i] = ecb[i] ^ cbc[i];
        }
        enc.EncryptEcb(ecb, ecb);
        enc.EncryptEcb(std::span(cbc).subspan(16), std::span(cbc).subspan(16));
        if (count <= 15) {
            EXPECT_EQ(Crypt(CryptStreamECB, ecb, key, false), plain);
            EXPECT_EQ(Crypt(CryptStreamCBC, cbc, key, false), plain);
        } else {
            EXPECT_THROW(Crypt(CryptStreamECB, ecb, key, false), ECipherException);
            EXPECT_THROW(Crypt(CryptStreamCBC, cbc, key, false), ECipherException);
        }
    }
}

TEST(CryptStream, ProgressEvery64KiB) {
    const Bytes key = Random(32);
    // 1 MiB is exactly 16 steps of 65536 bytes. The one or two extra blocks when decrypting do not
    // fill another step, so 16 calls are expected both ways.
    const Bytes plain = Random(1 << 20);
    for (const Format& format : kFormats) {
        const Bytes cipher = Crypt(format.routine, plain, key, true);
        for (const bool encrypt : {true, false}) {
            SCOPED_TRACE(std::string(format.name) + (encrypt ? " encrypt" : " decrypt"));
            const Bytes& in = encrypt ? plain : cipher;
            std::vector<std::int64_t> done;
            const Bytes out = Crypt(format.routine, in, key, encrypt,
                                    [&](std::int64_t d, std::int64_t total, bool&) {
                                        EXPECT_EQ(total, static_cast<std::int64_t>(in.size()));
                                        done.push_back(d);
                                    });
            ASSERT_EQ(done.size(), 16u);
            for (std::size_t i = 0; i < done.size(); ++i) {
                // The reported values are exact multiples of 65536, with no offset for the chain
                // block in CBC.
                EXPECT_EQ(done[i], static_cast<std::int64_t>(65536 * (i + 1)));
            }
            if (encrypt) {
                // Only the size is compared, because CBC output differs on each run.
                EXPECT_EQ(out.size(), cipher.size());
            } else {
                EXPECT_EQ(out, plain);
            }
        }

        // Cancel in the first call stops right after block 4096.
        MemoryStream source(plain);
        MemoryStream target;
        int calls = 0;
        EXPECT_THROW(format.routine(source, target, key, true,
                                    [&](std::int64_t, std::int64_t, bool& cancel) {
                                        ++calls;
                                        cancel = true;
                                    }),
                     EAbort);
        EXPECT_EQ(calls, 1);
        // Output written before the cancel stays in the target: 65536 bytes for ECB, 65552 for
        // CBC, whose chain block goes out first.
        EXPECT_EQ(target.Size(), static_cast<std::int64_t>(16 * (format.overhead - 1) + 65536));
        EXPECT_EQ(source.Position(), 65536);
    }
}

// A stream that claims a size without holding the bytes.
class HugeStream final : public Stream {
  public:
    std::size_t Read(std::span<std::uint8_t>) override { return 0; }
    std::size_t Write(std::span<const std::uint8_t>) override { return 0; }
    // 2147483648, one more than a signed 32-bit integer can hold.
    std::int64_t Size() const override { return std::int64_t{1} << 31; }
    void SetSize(std::int64_t) override {}
    std::int64_t Position() const override { return 0; }
    void SetPosition(std::int64_t) override {}
};

TEST(CryptStream, RefusesTwoGiB) {
    const Bytes key = Random(32);
    for (const Format& format : kFormats) {
        for (const bool encrypt : {true, false}) {
            HugeStream source;
            MemoryStream target;
            EXPECT_THROW(format.routine(source, target, key, encrypt, {}), Exception);
            // The size is refused before any output, so not even a chain block is written.
            EXPECT_EQ(target.Size(), 0);
        }
    }
}

TEST(CryptStream, CompressEncryptRoundTrip) {
    TKey256 key;
    ASSERT_EQ(RAND_bytes(key.data(), 32), 1);
    // Random data does not compress, which makes the stored size below predictable.
    const Bytes plain = Random(70000);
    for (const TEncryptionType type : {etAES_ECB, etAES_CBC}) {
        SCOPED_TRACE(static_cast<int>(type));
        MemoryStream source(plain);
        MemoryStream packed;
        CompressEncryptStream(source, packed, key, type);
        // Stored (level 0) zlib data is a little larger than its input.
        EXPECT_GT(packed.Size(), static_cast<std::int64_t>(plain.size()));
        // Packing leaves the position at the end, and decryption starts from the current position.
        packed.SetPosition(0);
        MemoryStream back;
        DecryptDecompressStream(packed, back, key, type);
        EXPECT_EQ(ToBytes(back.Bytes()), plain);
    }
    MemoryStream source(plain);
    MemoryStream target;
    // A value that is neither of the types used above must be refused, not treated as one of them.
    EXPECT_THROW(CompressEncryptStream(source, target, key, static_cast<TEncryptionType>(2)),
                 Exception);
}

}  // namespace
}  // namespace cv::cipher_stream_test
