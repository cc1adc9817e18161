/*
 * Checks how a TCSDataPacket becomes a frame and how ReadFrame turns a frame back into a packet or
 * refuses it. A frame is a header of signature, length and mode, followed by a body of request
 * code, result and three blocks, each behind its own size; the mode says how the body is
 * transformed. Well-formed frames come from SaveToStream and are compared with fixed bytes or read
 * back with the same key. Body, DeflateZeros and Frame build the malformed ones by hand, so that
 * size fields and content can disagree. The limits given to ReadFrame decide both how much is
 * accepted and which exception reports a bad length.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <vector>

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/exceptions.h"

namespace cv::packet_test {
namespace {

// The same key results from every call, so a frame written in one statement can be read in
// another. Its bytes run 1, 8, 15 and so on.
TKey256 TestKey() {
    TKey256 key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return key;
}

std::vector<std::uint8_t> Bytes(const MemoryStream& s) {
    return {s.Bytes().begin(), s.Bytes().end()};
}

// Shifting puts the lowest byte first whatever the byte order of the host: 35 becomes 35, 0, 0, 0.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// A raw frame around an already transformed payload.
std::vector<std::uint8_t> Frame(std::uint32_t mode, const std::vector<std::uint8_t>& payload,
                                std::optional<std::uint32_t> length = {}) {
    std::vector<std::uint8_t> out;
    Put32(out, CSPacketSignature);
    // Without a given length the field tells the truth, the 12 header bytes plus the payload. A
    // given one is written as it is, which lets a test claim more or less than the frame holds.
    Put32(out, length.value_or(static_cast<std::uint32_t>(12 + payload.size())));
    Put32(out, mode);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<std::uint8_t> Body(std::uint32_t text, std::uint32_t data, std::uint32_t data2,
                               std::size_t contentBytes) {
    // The three sizes are written as claimed, but contentBytes caps the filler behind each of
    // them. Body(10, 0, 0, 3) announces ten bytes of text and supplies three.
    std::vector<std::uint8_t> body;
    Put32(body, rqServerQuery);
    Put32(body, 0);
    Put32(body, text);
    body.resize(body.size() + std::min<std::size_t>(text, contentBytes), 'a');
    Put32(body, data);
    body.resize(body.size() + std::min<std::size_t>(data, contentBytes), 'b');
    Put32(body, data2);
    body.resize(body.size() + std::min<std::size_t>(data2, contentBytes), 'c');
    return body;
}

// zlib stream of `zeros` zero bytes behind `prefix`, made without holding them.
std::vector<std::uint8_t> DeflateZeros(const std::vector<std::uint8_t>& prefix, std::size_t zeros) {
    z_stream z{};
    // A function that returns a value cannot use ASSERT_EQ, which returns without one, so a failed
    // start is only recorded here.
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    std::vector<std::uint8_t> out(1 << 20);
    std::vector<std::uint8_t> in(prefix);
    std::vector<std::uint8_t> block(1 << 20, 0);
    std::size_t produced = 0;
    // Feeds one piece of input to the compressor. The output doubles when it is full, and next_out
    // is set anew on each pass because resizing may move the buffer.
    auto pump = [&](const std::uint8_t* data, std::size_t n, int flush) {
        // zlib declares next_in without const by default, although deflate only reads through it.
        z.next_in = const_cast<std::uint8_t*>(data);
        z.avail_in = static_cast<uInt>(n);
        do {
            if (produced == out.size()) {
                out.resize(out.size() * 2);
            }
            z.next_out = out.data() + produced;
            z.avail_out = static_cast<uInt>(out.size() - produced);
            deflate(&z, flush);
            produced = out.size() - z.avail_out;
        } while (z.avail_in > 0 || (flush == Z_FINISH && z.avail_out == 0));
    };
    pump(in.data(), in.size(), Z_NO_FLUSH);
    // The same block of 1 MiB is fed again and again, so even 300 MiB of zeros never needs more
    // input memory than that.
    for (std::size_t left = zeros; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        pump(block.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    out.resize(produced);
    return out;
}

TEST(Packet, EmptyModeZeroFrameIs32Bytes) {
    TCSDataPacket packet;
    MemoryStream frame;
    packet.SaveToStream(frame, TestKey(), 0);
    // The 32 bytes are 12 of header, 4 each for request and result, and three sizes of 0 with 4
    // bytes each.
    const std::vector<std::uint8_t> expected = {0x14, 0x00, 0xF2, 0xD4, 32, 0, 0, 0, 0, 0, 0,
                                                0,    0,    0,    0,    0,  0, 0, 0, 0, 0, 0,
                                                0,    0,    0,    0,    0,  0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(frame), expected);
    // Saving leaves the stream at its start, so the frame can be read at once without a seek.
    EXPECT_EQ(frame.Position(), 0);
}

TEST(Packet, ModeZeroGoldenBytes) {
    TCSDataPacket packet;
    packet.dwRequestType = rqLoginServerManager;
    packet.dwResult = rcTwoFactorBadCode;
    packet.SetText("ab");
    packet.SetData2Text("x");
    MemoryStream frame;
    packet.SaveToStream(frame, TestKey(), 0);
    // The length 35 is the 32 bytes of an empty frame plus two of text and one of data2. An empty
    // data block still writes its size, which keeps the fields behind it in place.
    const std::vector<std::uint8_t> expected = {
        0x14, 0x00, 0xF2, 0xD4, 35,  0,   0, 0, 0, 0, 0, 0,  // header
        0x23, 0x80, 0x01, 0x00, 21,  0,   0, 0,              // request, result
        2,    0,    0,    0,    'a', 'b',                    // text
        0,    0,    0,    0,                                 // data
        1,    0,    0,    0,    'x'};                        // data2
    EXPECT_EQ(Bytes(frame), expected);
}

TEST(Packet, RoundTripsInEveryMode) {
    struct Case {
        std::uint32_t mode;
        bool consumesInput;
    };
    const Case cases[] = {{0, false}, {2, true}, {3, true}, {6, true}, {7, true}};
    const TKey256 key = TestKey();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TCSDataPacket sent;
        sent.dwRequestType = rqAddEntry | rqOfflineFlag;
        sent.dwResult = rcError;
        sent.SetText("Grüße, 世界");
        sent.lpData.assign(100000, 0);
        // A pattern that repeats only after 251 bytes makes a lost or moved byte show up in the
        // comparison.
        for (std::size_t i = 0; i < sent.lpData.size(); ++i) {
            sent.lpData[i] = static_cast<std::uint8_t>(i * 31 % 251);
        }
        sent.SetData2Text("<ROZazavaInfo/>");
        MemoryStream frame;
        sent.SaveToStream(frame, key, c.mode);
        // The length field must give the size after compression and encryption, since that is what
        // travels. Its fourth byte can be left out because these frames stay far below 16 MiB.
        EXPECT_EQ(frame.Size(), static_cast<std::int64_t>(frame.Bytes()[4] | frame.Bytes()[5] << 8 |
                                                          frame.Bytes()[6] << 16));

        TCSDataPacket received;
        ReadFrame(frame, key, received, kServerFrameLimits);
        EXPECT_EQ(received.dwRequestType, sent.dwRequestType);
        EXPECT_EQ(received.dwResult, sent.dwResult);
        EXPECT_EQ(received.GetText(), "Grüße, 世界");
        EXPECT_TRUE(received.lpData == sent.lpData);
        EXPECT_EQ(received.GetData2Text(), "<ROZazavaInfo/>");
    }
}

TEST(Packet, LoadConsumesTransformedInputOnly) {
    const TKey256 key = TestKey();
    for (const std::uint32_t mode : {0u, 2u, 4u}) {
        SCOPED_TRACE(mode);
        TCSDataPacket sent;
        sent.SetText("abc");
        MemoryStream frame;
        sent.SaveToStream(frame, key, mode);
        // LoadFromStream expects the stream at the mode word, so the signature and the length, 8
        // bytes, are skipped first.
        frame.SetPosition(8);
        TCSDataPacket received;
        received.LoadFromStream(frame, key);
        // A plain body is read in place and the stream stays whole, 32 + 3 = 35 bytes, with the
        // position at its end. A transformed one is emptied by the load, so a caller cannot read
        // that frame a second time.
        if (mode == 0) {
            EXPECT_EQ(frame.Size(), 35);
            EXPECT_EQ(frame.Position(), 35);
        } else {
            EXPECT_EQ(frame.Size(), 0);
        }
        EXPECT_EQ(received.GetText(), "abc");
    }
}

TEST(Packet, BlockLimitsAreInclusive) {
    struct Case {
        std::uint32_t text, data2;
        bool accepted;
    };
    const Case cases[] = {
        {0x4000, 0, true}, {0x4001, 0, false}, {0, 0x200000, true}, {0, 0x200001, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << "/" << c.data2);
        // The filler cap equals the largest size tried, 0x200001, so each body is complete and its
        // size is the only reason left for a refusal.
        MemoryStream frame(Frame(0, Body(c.text, 0, c.data2, 0x200001)));
        TCSDataPacket packet;
        if (c.accepted) {
            ReadFrame(frame, TestKey(), packet, kServerFrameLimits);
            EXPECT_EQ(packet.dwTextSize(), c.text);
            EXPECT_EQ(packet.dwDataSize2(), c.data2);
        } else {
            EXPECT_THROW(ReadFrame(frame, TestKey(), packet, kServerFrameLimits), EOutOfMemory);
        }
    }
    // Just 16 of the claimed bytes follow, yet the error is EOutOfMemory and not EReadError: the
    // size is checked before the data is read.
    MemoryStream tooMuchData(Frame(0, Body(0, 0x10000001, 0, 16)));
    TCSDataPacket packet;
    EXPECT_THROW(ReadFrame(tooMuchData, TestKey(), packet, kServerFrameLimits), EOutOfMemory);
}

TEST(Packet, RefusesBadFrames) {
    // Each value stands for one exception type; Length24 is an EOSError that must also carry code
    // 24.
    enum class Expect { Length24, Abort, ReadError, OutOfMemory, Cipher };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        TFrameLimits limits;
        Expect expect;
    };
    std::vector<Case> cases;
    // No frame can be shorter than its header of 12 bytes, so lengths 0 to 11 are refused. The
    // limits choose the error: code 24 for the server, an abort for the console.
    for (std::uint32_t length = 0; length < 12; ++length) {
        cases.push_back({"short length (server)", Frame(0, Body(0, 0, 0, 0), length),
                         kServerFrameLimits, Expect::Length24});
        cases.push_back({"short length (console)", Frame(0, Body(0, 0, 0, 0), length),
                         kConsoleFrameLimits, Expect::Abort});
    }
    // The claimed lengths here and in the next two cases are one byte over their limit. No payload
    // follows, so a reader that let the length pass would fail with EReadError instead.
    cases.push_back(
        {"over the server limit", Frame(0, {}, 0x40000001), kServerFrameLimits, Expect::Length24});
    cases.push_back({"over the pre-sign-in limit", Frame(0, {}, 0x100001), kServerPreSignInLimits,
                     Expect::Length24});
    cases.push_back(
        {"over the console limit", Frame(0, {}, 0x10000001), kConsoleFrameLimits, Expect::Abort});
    auto badSignature = Frame(0, Body(0, 0, 0, 0));
    badSignature[3] = 0xD5;
    cases.push_back({"bad signature", badSignature, kServerFrameLimits, Expect::Abort});
    // This length is within the server limit, so it passes the first check and fails only when the
    // bytes run out.
    cases.push_back({"length beyond the bytes sent", Frame(0, Body(0, 0, 0, 0), 0x3FFFFFFF),
                     kServerFrameLimits, Expect::ReadError});
    cases.push_back({"body shorter than its fields", Frame(0, Body(10, 0, 0, 3)),
                     kServerFrameLimits, Expect::ReadError});
    cases.push_back({"no body at all", Frame(0, {}), kServerFrameLimits, Expect::ReadError});
    // 64 MiB of zeros compress to well under the 1 MiB allowed before sign-in, so the length check
    // lets the frame through and only unpacking it can reveal the real size.
    cases.push_back({"compression bomb before sign-in", Frame(2, DeflateZeros({}, 64 << 20)),
                     kServerPreSignInLimits, Expect::OutOfMemory});
    cases.push_back({"compressed body longer than its fields",
                     Frame(2, DeflateZeros(Body(0, 0, 0, 0), 300u << 20)), kServerFrameLimits,
                     Expect::OutOfMemory});
    // Only 1 MiB of zeros follows the fields, so here the claimed data size causes the refusal,
    // not the amount unpacked.
    cases.push_back({"compressed data size over its limit",
                     Frame(2, DeflateZeros(Body(0, 0x10000001, 0, 0), 1 << 20)), kServerFrameLimits,
                     Expect::OutOfMemory});
    cases.push_back({"cipher text shorter than a CBC frame",
                     Frame(4, std::vector<std::uint8_t>(31)), kServerFrameLimits, Expect::Cipher});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream frame(c.bytes);
        TCSDataPacket packet;
        // The type that is caught is compared with the expected one, so a refusal for the wrong
        // reason fails too. An exception of any other type leaves the test body and fails it as
        // well.
        try {
            ReadFrame(frame, TestKey(), packet, c.limits);
            ADD_FAILURE() << "accepted";
        } catch (const EOSError& e) {
            EXPECT_EQ(c.expect, Expect::Length24);
            EXPECT_EQ(e.Code(), 24u);
        } catch (const EAbort&) {
            EXPECT_EQ(c.expect, Expect::Abort);
        } catch (const EReadError&) {
            EXPECT_EQ(c.expect, Expect::ReadError);
        } catch (const EOutOfMemory&) {
            EXPECT_EQ(c.expect, Expect::OutOfMemory);
        } catch (const ECipherException&) {
            EXPECT_EQ(c.expect, Expect::Cipher);
        }
    }
}

TEST(Packet, WrongKeyNeverYieldsTheSentPacket) {
    TCSDataPacket sent;
    sent.dwRequestType = rqGetUsers;
    sent.SetText("secret");
    MemoryStream frame;
    sent.SaveToStream(frame, TestKey(), pmEncryptCBC);
    TKey256 other = TestKey();
    // A single flipped bit is the smallest difference two keys can have.
    other[0] ^= 1;
    TCSDataPacket received;
    try {
        ReadFrame(frame, other, received, kServerFrameLimits);
        EXPECT_NE(received.GetText(), "secret");
    } catch (const Exception&) {
        SUCCEED();  // the usual outcome: the count byte or a size field is refused
    }
}

TEST(Packet, SendModeCompressesOnlyAboveTwoMiB) {
    TCSDataPacket packet;
    packet.lpData.resize(0x100000);
    packet.lpData2.resize(0x100000);
    // The two data blocks count together: twice 0x100000 is exactly 2 MiB and stays plain, one
    // byte more switches to compression.
    EXPECT_EQ(SendMode(packet), 0u);
    packet.lpData2.resize(0x100001);
    EXPECT_EQ(SendMode(packet), pmCompress);
}

TEST(Packet, TextHelpersAndFinalize) {
    TCSDataPacket packet;
    packet.SetText("");
    EXPECT_EQ(packet.dwTextSize(), 0u);
    EXPECT_EQ(packet.GetText(), "");
    packet.SetDataText("ä");
    // Sizes count UTF-8 bytes, not characters, and this letter takes two.
    EXPECT_EQ(packet.dwDataSize(), 2u);
    packet.dwResult = 9;
    packet.Finalize();
    EXPECT_EQ(packet.dwResult, 0u);
    EXPECT_EQ(packet.dwDataSize(), 0u);

    MemoryStream source(std::string_view("file content"));
    // The position is moved off the start to show that SetDataFromStream takes the whole stream
    // and not just the rest behind it.
    source.SetPosition(5);
    packet.SetDataFromStream(source);
    EXPECT_EQ(packet.GetDataText(), "file content");
    MemoryStream target;
    packet.WriteDataToStream(target);
    EXPECT_EQ(target.Text(), "file content");
    EXPECT_EQ(target.Position(), 0);

    packet.ClearData();
    // With no data to write the call throws and also stores rcWriteFailed in the packet, so the
    // result tells of the failure even after the exception was caught.
    EXPECT_THROW(packet.WriteDataToStream(target), EAbort);
    EXPECT_EQ(packet.dwResult, rcWriteFailed);
}

}  // namespace
}  // namespace cv::packet_test
