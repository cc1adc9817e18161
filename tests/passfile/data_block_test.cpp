#include "common/passfile/data_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/passfile/cipher.h"
#include "common/passfile/encodings.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace cv::data_block_test {
namespace {

TKey256 TestKey() {
    TKey256 key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(11 + i * 5);
    }
    return key;
}

// Text that deflates somewhat, as a body does, of the size asked.
std::string Body(std::size_t size) {
    std::string text;
    std::uint32_t seed = 7;
    while (text.size() < size) {
        seed = seed * 1103515245u + 12345u;
        text += "<item><description>Entry " + std::to_string(seed >> 20) + "</description></item>";
    }
    text.resize(size);
    return text;
}

// The body written through the writer in pieces of the size given.
std::string Write(const std::string& body, bool compressed, TEncryptionType type,
                  std::size_t piece) {
    MemoryStream out;
    DataBlockWriter writer(out, compressed, type, TestKey());
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string_view part = std::string_view(body).substr(at, piece);
        writer.WriteText(part);
    }
    writer.Finish();
    EXPECT_EQ(writer.Size(), static_cast<std::int64_t>(body.size()));
    return std::string(out.Text());
}

// What the whole-buffer path reads back from a data block.
std::string ReadBack(const std::string& text, bool compressed, TEncryptionType type) {
    MemoryStream cipher(DecodeBase64(text));
    MemoryStream plain;
    if (type == etAES_ECB) {
        CryptStreamECB(cipher, plain, TestKey().span(), false);
    } else {
        CryptStreamCBC(cipher, plain, TestKey().span(), false);
    }
    if (!compressed) {
        return std::string(plain.Text());
    }
    plain.SetPosition(0);
    MemoryStream inflated;
    DecompressStream(plain, inflated, {});
    return std::string(inflated.Text());
}

TEST(DataBlockWriter, ReadsBackAsTheWholeBufferPathReads) {
    // Sizes around the cipher's block and piece, and the Base64 group; pieces
    // of one byte, of an odd size and whole.
    const std::vector<std::size_t> sizes{0, 1, 2, 15, 16, 17, 47, 48, 65535, 65536 + 7, 300001};
    for (const TEncryptionType type : {etAES_ECB, etAES_CBC}) {
        for (const bool compressed : {false, true}) {
            for (const std::size_t size : sizes) {
                const std::string body = Body(size);
                for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}, size + 1}) {
                    if (piece == 1 && size > 70000) {
                        continue;
                    }
                    SCOPED_TRACE(std::to_string(type) + (compressed ? " deflated " : " plain ") +
                                 std::to_string(size) + " bytes in pieces of " +
                                 std::to_string(piece));
                    const std::string text = Write(body, compressed, type, piece);
                    EXPECT_EQ(text.size() % 4, 0u);
                    EXPECT_EQ(ReadBack(text, compressed, type), body);
                }
            }
        }
    }
}

TEST(DataBlockWriter, WritesWhatTheWholeBufferCipherWrites) {
    // Without a chaining seed or a deflater the output is fixed: the Base64
    // of the cipher text of the whole body, whatever the pieces.
    for (const std::size_t size : {0, 5, 16, 100003}) {
        const std::string body = Body(size);
        MemoryStream source(body);
        MemoryStream cipher;
        CryptStreamECB(source, cipher, TestKey().span(), true);
        const std::string expected = EncodeBase64(cipher.Bytes());
        EXPECT_EQ(Write(body, false, etAES_ECB, 777), expected) << size;
        EXPECT_EQ(Write(body, false, etAES_ECB, size + 1), expected) << size;
    }
}

TEST(DataBlockWriter, RefusesWhatItCannotBe) {
    MemoryStream out;
    EXPECT_THROW(DataBlockWriter(out, false, static_cast<TEncryptionType>(7), TestKey()),
                 Exception);
    DataBlockWriter writer(out, true, etAES_CBC, TestKey());
    std::vector<std::uint8_t> buffer(4);
    EXPECT_THROW(writer.Read(buffer), EReadError);
    EXPECT_THROW(writer.SetPosition(0), EWriteError);
    writer.Finish();
    EXPECT_THROW(writer.WriteText("late"), EWriteError);
}

}  // namespace
}  // namespace cv::data_block_test
