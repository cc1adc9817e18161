/*
 * Runs the Base64, deflate, copy and overwrite routines of common/passfile/encodings.h on fixed
 * inputs and compares the bytes they leave behind. Small stream doubles sit between the tests and
 * the routines: they shorten reads, make up input, count output or record content just before
 * truncation, so that chunking, limits and wiping become visible. Data usually goes one way into a
 * MemoryStream and then back through the opposite routine. The zlib stream routines start at the
 * current position, so a stream that was just written must be rewound before it is inflated.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/passfile/encodings.h"
#include "platform/exceptions.h"

namespace cv::encodings_test {
namespace {

// The span points into the caller's text and owns nothing, so the text must outlive it.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Content of a stream from 0, leaving the position as it was.
std::string Content(const MemoryStream& s) {
    return std::string(s.Text());
}

// A linear congruential generator with a fixed seed, so every run sees the same bytes. Bits 16 to
// 23 are taken because the lowest bits of such a generator repeat after very short periods, which
// would let deflate shrink data that is meant to be incompressible.
std::vector<std::uint8_t> Pseudorandom(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// Delivers at most `step` bytes per read, as pipes and sockets may do.
class TrickleStream final : public Stream {
  public:
    TrickleStream(std::span<const std::uint8_t> content, std::size_t step)
        : inner_(content), step_(step) {}
    std::size_t Read(std::span<std::uint8_t> buffer) override {
        // Only the view of the buffer is shortened. The caller gets a count below what it asked
        // for while data still remains, so a routine that took a short read for the end of the
        // stream would lose the rest.
        return inner_.Read(buffer.first(std::min(buffer.size(), step_)));
    }
    std::size_t Write(std::span<const std::uint8_t> buffer) override {
        return inner_.Write(buffer);
    }
    std::int64_t Size() const override { return inner_.Size(); }
    void SetSize(std::int64_t size) override { inner_.SetSize(size); }
    std::int64_t Position() const override { return inner_.Position(); }
    void SetPosition(std::int64_t position) override { inner_.SetPosition(position); }

  private:
    MemoryStream inner_;
    std::size_t step_;
};

// A source of `size` zero bytes that holds no memory for them.
class ZeroStream final : public Stream {
  public:
    explicit ZeroStream(std::int64_t size) : size_(size) {}
    std::size_t Read(std::span<std::uint8_t> buffer) override {
        // The minimum is taken in 64 bits, before the cast, and drops to 0 once the position
        // reaches the size, which is how the reader learns of the end.
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), size_ - pos_));
        std::fill_n(buffer.begin(), n, 0);
        pos_ += static_cast<std::int64_t>(n);
        return n;
    }
    std::size_t Write(std::span<const std::uint8_t>) override { throw EWriteError(); }
    std::int64_t Size() const override { return size_; }
    void SetSize(std::int64_t) override { throw EWriteError(); }
    std::int64_t Position() const override { return pos_; }
    void SetPosition(std::int64_t position) override { pos_ = position; }

  private:
    std::int64_t size_;
    std::int64_t pos_ = 0;
};

// Counts what is written and keeps no content.
class CountingSink final : public Stream {
  public:
    std::size_t Read(std::span<std::uint8_t>) override { return 0; }
    // Accepts the whole buffer, as a real sink would, and adds its length. The total remains
    // readable after the writer has thrown, which the limit tests rely on.
    std::size_t Write(std::span<const std::uint8_t> buffer) override {
        written += static_cast<std::int64_t>(buffer.size());
        return buffer.size();
    }
    std::int64_t Size() const override { return written; }
    void SetSize(std::int64_t) override {}
    std::int64_t Position() const override { return written; }
    void SetPosition(std::int64_t) override {}
    std::int64_t written = 0;
};

// ---- Base64 ----

TEST(Base64, EncodesAndDecodesBackWithoutLineBreaks) {
    // 45 is a multiple of 3, so its encoding needs no padding. One more byte, as in the last case,
    // adds a group of its own with two "=".
    const std::string b45(45, 'x');  // "eHh4" repeated
    struct Case {
        std::string plain;
        std::string encoded;
    } const cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {"\xfb\xff", "+/8="},
        {b45, std::string(b45.size() / 3, '#')},  // 60 characters, no "="
        {b45 + "x", std::string(b45.size() / 3, '#') + "eA=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain.size());
        std::string expected = c.encoded;
        // Each "#" stands for one group of "eHh4". Replacing it makes the string three characters
        // longer, so i skips those three and the loop's own step lands on the next "#". For 45
        // bytes, 15 marks become 60 characters; the loop ends at the first character that is not a
        // mark.
        for (std::size_t i = 0; i < expected.size() && expected[i] == '#'; ++i) {
            expected.replace(i, 1, "eHh4");
            i += 3;
        }
        MemoryStream source(c.plain);
        MemoryStream target;
        EncodeBase64Stream(source, target);
        EXPECT_EQ(Content(target), expected);
        EXPECT_EQ(EncodeBase64(AsBytes(c.plain)), expected);

        MemoryStream encoded(expected);
        MemoryStream decoded;
        DecodeBase64Stream(encoded, decoded);
        EXPECT_EQ(Content(decoded), c.plain);
    }
}

// 70001 is 3 * 23333 + 2, so the text also ends in a padded group. Neither step fits its group
// size: 7 is no multiple of 3 and 5 is no multiple of 4, so both directions must carry leftover
// bytes from one read to the next.
TEST(Base64, LargeDataSurvivesShortReads) {
    // Large enough for several internal chunks, read back a few bytes at a time
    // so that groups are split across reads.
    const auto data = Pseudorandom(70001);
    TrickleStream source(data, 7);
    MemoryStream encoded;
    EncodeBase64Stream(source, encoded);
    EXPECT_EQ(Content(encoded), EncodeBase64(data));

    TrickleStream text(encoded.Bytes(), 5);
    MemoryStream decoded;
    DecodeBase64Stream(text, decoded);
    ASSERT_EQ(decoded.Size(), static_cast<std::int64_t>(data.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), decoded.Bytes().begin()));
    const SecureBytes direct = DecodeBase64(Content(encoded));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), direct.begin(), direct.end()));
}

// Each text goes through the stream decoder and the string decoder, as both have to refuse it. The
// stream decoder must also give the same message for wrong characters, wrong lengths and misplaced
// padding.
TEST(Base64, RejectsWhatIsNotCanonicalText) {
    const char* const bad[] = {
        "TWFu\nTWFu",  // line feed
        "TWFu TWFu",   // blank
        "TWF{",        // above the range
        "TW:u",        // inside the range but not in the alphabet
        "TW_u",        //
        "TW-u",        //
        "TWF",         // length not a multiple of 4
        "TWFuT",       //
        "=WFu",        // padding in the first two places
        "T=Fu",        //
        "TW=u",        // "=" followed by data
        "TQ==TWFu",    // data after the padded group
        "TQ==\n",      //
        "TW:uTWFu",    // a bad group before the last
        "TW=uTWFu",    // "=" in a group before the last
        "TWF=TWFu",    //
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        MemoryStream source(text);
        MemoryStream target;
        try {
            DecodeBase64Stream(source, target);
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Invalid Base64 Character");
        }
        EXPECT_THROW(DecodeBase64(text), Exception);
    }
}

// ---- zlib ----

struct ProgressLog {
    // Pairs of done and total in the order of the calls. The callback holds a pointer to this
    // object, so the log must outlive the routine it is passed to. It leaves the cancel flag alone
    // and thus never stops the work.
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    TCryptProgressEvent Callback() {
        return [this](std::int64_t done, std::int64_t total, bool&) {
            calls.emplace_back(done, total);
        };
    }
};

// Returns the complete zlib stream for the data, without progress, for tests that only need valid
// compressed input.
std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data, int level) {
    MemoryStream source(data);
    MemoryStream target;
    CompressStream(source, target, {}, level);
    return {target.Bytes().begin(), target.Bytes().end()};
}

TEST(Zlib, EmptySourceGivesValidStreamAndOneCallback) {
    MemoryStream source;
    MemoryStream compressed;
    ProgressLog log;
    CompressStream(source, compressed, log.Callback(), clFastest);
    EXPECT_EQ(log.calls, (decltype(log.calls){{0, 0}}));
    ASSERT_GE(compressed.Size(), 2);
    EXPECT_EQ(compressed.Bytes()[0], 0x78);  // zlib header, 32 KiB window

    // Compressing left the position behind the last byte written. Without the rewind the inflater
    // would find no input at all.
    compressed.SetPosition(0);
    MemoryStream inflated;
    ProgressLog inflateLog;
    DecompressStream(compressed, inflated, inflateLog.Callback());
    EXPECT_EQ(inflated.Size(), 0);
    EXPECT_EQ(inflateLog.calls, (decltype(inflateLog.calls){{0, 0}}));
}

// The source starts at 1000, so 599000 bytes are read: 262144, 262144 and 74712, then an empty
// read that ends the loop. That makes four callbacks, the last two alike at 599000 of 600000.
TEST(Zlib, RoundTripsAtEveryLevelWithProgress) {
    // Over two 256 KiB buffers, half compressible so that levels differ.
    auto data = Pseudorandom(600000);
    std::fill(data.begin(), data.begin() + 300000, 'a');
    const auto size = static_cast<std::int64_t>(data.size());
    for (const int level : {clNone, clFastest, clDefault, clMax}) {
        SCOPED_TRACE(level);
        // Compression starts at the position, yet Total is the whole size.
        MemoryStream source(data);
        source.SetPosition(1000);
        MemoryStream compressed;
        ProgressLog log;
        CompressStream(source, compressed, log.Callback(), level);
        ASSERT_EQ(log.calls.size(), 4u);  // three reads with data, one empty
        EXPECT_EQ(log.calls.back(), std::make_pair(size - 1000, size));
        EXPECT_EQ(log.calls[2], log.calls[3]);
        EXPECT_EQ(compressed.Bytes()[0], 0x78);
        // Stored data gains headers and so outgrows its input. At the other levels the 299000
        // equal bytes nearly vanish while the 300000 pseudorandom ones stay about as long, which
        // keeps the result below 350000.
        if (level == clNone) {
            EXPECT_GT(compressed.Size(), size - 1000);
        } else {
            EXPECT_LT(compressed.Size(), size - 250000);
        }

        // Foreign bytes behind the zlib stream. The inflater reads its input in buffers and may
        // fetch them too, so it has to put the position back to the end of the compressed data;
        // the 8 bytes remaining at the end prove it.
        compressed.WriteText("trailing");
        compressed.SetPosition(0);
        MemoryStream inflated;
        ProgressLog inflateLog;
        DecompressStream(compressed, inflated, inflateLog.Callback());
        ASSERT_EQ(inflated.Size(), size - 1000);
        EXPECT_TRUE(std::equal(data.begin() + 1000, data.end(), inflated.Bytes().begin()));
        EXPECT_EQ(inflateLog.calls.back(), std::make_pair(size - 1000, size - 1000));
        // The source is left right behind the compressed data.
        EXPECT_EQ(compressed.Remaining(), 8);
    }
}

// Setting the flag in the first callback must surface as EAbort, not as a shortened but seemingly
// complete result. The last call has no callback, so its exception can only come from the level 4,
// which the compressor refuses.
TEST(Zlib, CancelAbortsBothWays) {
    const auto data = Pseudorandom(1000);
    const TCryptProgressEvent cancel = [](std::int64_t, std::int64_t, bool& c) { c = true; };
    MemoryStream source(data);
    MemoryStream target;
    EXPECT_THROW(CompressStream(source, target, cancel, clFastest), EAbort);
    MemoryStream compressed(Compress(data, clFastest));
    EXPECT_THROW(DecompressStream(compressed, target, cancel), EAbort);
    EXPECT_THROW(CompressStream(source, target, {}, 4), Exception);
}

TEST(Zlib, DamagedOrTruncatedDataRaisesZlibError) {
    const auto data = Pseudorandom(5000);
    const auto bytes = Compress(data, clDefault);
    auto flipped = bytes;
    // The checksum takes up the last four bytes, so the compressed data in front of it still
    // inflates and only the final comparison can fail.
    flipped[bytes.size() - 2] ^= 0x55;  // Adler-32 trailer
    auto badHeader = bytes;
    // The two header bytes, read as a big-endian number, must be a multiple of 31. Changing the
    // lowest bit breaks that, so the data is refused before anything is inflated.
    badHeader[1] ^= 0x01;
    const std::vector<std::uint8_t> cases[] = {
        {bytes.begin(), bytes.end() - 4},      // trailer missing
        {bytes.begin(), bytes.begin() + 100},  // cut in the data
        {bytes.begin(), bytes.begin() + 1},    // header only in part
        {},                                    // nothing at all
        flipped,
        badHeader,
        {0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0, 0},  // gzip, not zlib
    };
    for (const auto& input : cases) {
        SCOPED_TRACE(input.size());
        MemoryStream source(input);
        MemoryStream target;
        // Only EZlibError is caught. An exception of another type leaves the test body and fails
        // it, so a truncated source must not show up as a plain read error.
        try {
            DecompressStream(source, target, {});
            ADD_FAILURE() << "accepted";
        } catch (const EZlibError& e) {
            EXPECT_GT(std::strlen(e.what()), 0u);
        }
    }
}

// A limit equal to the inflated size of 1048576 bytes is accepted, while one byte less raises
// EOutOfMemory. The second part runs with and without a callback, because the limit must not
// depend on progress being reported.
TEST(Zlib, OutputLimitIsExact) {
    const std::vector<std::uint8_t> data(1 << 20, 7);
    MemoryStream compressed(Compress(data, clFastest));
    MemoryStream target;
    DecompressStream(compressed, target, {}, 1 << 20);
    EXPECT_EQ(target.Size(), 1 << 20);
    for (const bool withProgress : {false, true}) {
        compressed.SetPosition(0);
        CountingSink sink;
        ProgressLog log;
        EXPECT_THROW(DecompressStream(compressed, sink, withProgress ? log.Callback() : nullptr,
                                      (1 << 20) - 1),
                     EOutOfMemory);
        // The sink may have received data before the exception, but never more than the limit of
        // 1048575 bytes.
        EXPECT_LT(sink.written, 1 << 20);
    }
}

// 100 MiB of zeros deflate to roughly 100 KB, as the format shrinks data by about 1032 to 1 at
// best. ZeroStream and CountingSink keep the large side out of memory.
TEST(Zlib, BombStopsAtTheLimit) {
    ZeroStream zeros(100 << 20);
    MemoryStream compressed;
    CompressStream(zeros, compressed, {}, clMax);
    ASSERT_LT(compressed.Size(), 200000);

    // Small reads show how much of the compressed data was consumed.
    TrickleStream source(compressed.Bytes(), 4096);
    CountingSink sink;
    EXPECT_THROW(DecompressStream(source, sink, {}, 1 << 20), EOutOfMemory);
    EXPECT_LE(sink.written, 1 << 20);
    // 1 MiB of zeros takes about 1 KB of compressed data, so a single read of 4096 bytes covers
    // it. A tenth of the input, some 10 KB, leaves room for one read more, yet fails if the
    // inflater goes on after reaching the limit.
    EXPECT_LT(source.Position(), compressed.Size() / 10);
}

// The whole-buffer deflater appends at the position, and zlib itself reads
// what it writes at every level, from nothing to more than one block.
TEST(Zlib, WholeBufferDeflateIsReadByZlib) {
    auto data = Pseudorandom(600000);
    std::fill(data.begin(), data.begin() + 300000, 'a');
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, data.size()}) {
        for (const int level : {clNone, clFastest, clDefault, clMax}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, level " + std::to_string(level));
            const std::span<const std::uint8_t> source(data.data(), size);
            MemoryStream compressed;
            compressed.WriteText("head");
            CompressBytes(source, compressed, level);
            EXPECT_EQ(compressed.Position(), compressed.Size());
            // Skips the 4 bytes of "head". If the deflater wrote from position 0 instead of
            // appending, the stream would not start here and uncompress would fail.
            const auto stream = compressed.Bytes().subspan(4);
            if (level != clNone && size == data.size()) {
                EXPECT_LT(stream.size(), size - 250000);
            }
            std::vector<std::uint8_t> inflated(size + 1);
            // Passed in as the capacity and returned as the real length. The spare byte lets one
            // byte too many show up as a wrong size, and keeps the buffer from being empty when
            // size is 0.
            uLongf inflatedSize = inflated.size();
            ASSERT_EQ(uncompress(inflated.data(), &inflatedSize, stream.data(), stream.size()),
                      Z_OK);
            ASSERT_EQ(inflatedSize, size);
            EXPECT_TRUE(std::equal(source.begin(), source.end(), inflated.begin()));
        }
    }
    MemoryStream target;
    EXPECT_THROW(CompressBytes(data, target, 4), Exception);
}

// ---- copy and wipe ----

TEST(CopyStreamChunked, CopiesCountOrWholeSource) {
    // 1060921 bytes, a little over 1 MiB. A count of zero or less rewinds the source and copies
    // all of it, whatever the position; a positive count copies from the position on.
    const auto big = Pseudorandom((1 << 20) + 12345);
    struct Case {
        std::int64_t startPosition;
        std::int64_t count;
        std::int64_t expectFrom;
        std::int64_t expectCount;
    } const cases[] = {
        {5, 0, 0, static_cast<std::int64_t>(big.size())},   // 0: whole source from 0
        {5, -1, 0, static_cast<std::int64_t>(big.size())},  // negative likewise
        {2, 3, 2, 3},
        {100, (1 << 20) + 10, 100, (1 << 20) + 10},  // more than one chunk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        MemoryStream source(big);
        source.SetPosition(c.startPosition);
        MemoryStream target;
        // Moves the target to position 1. The copy has to go on from there and keep this byte,
        // hence the sizes and offsets larger by one below.
        target.WriteText("x");
        EXPECT_EQ(CopyStreamChunked(target, source, c.count), c.expectCount);
        ASSERT_EQ(target.Size(), c.expectCount + 1);
        EXPECT_TRUE(std::equal(big.begin() + c.expectFrom,
                               big.begin() + c.expectFrom + c.expectCount,
                               target.Bytes().begin() + 1));
    }
    MemoryStream empty;
    MemoryStream target;
    EXPECT_EQ(CopyStreamChunked(target, empty, 0), 0);
    MemoryStream shortSource("abc");
    // A positive count is a demand: 4 bytes from a source of 3 raise EReadError instead of
    // returning a smaller count.
    EXPECT_THROW(CopyStreamChunked(target, shortSource, 4), EReadError);
}

// Records the content at the moment it is truncated.
class SpyStream final : public Stream {
  public:
    explicit SpyStream(std::string_view content) : inner_(content) {}
    std::size_t Read(std::span<std::uint8_t> buffer) override { return inner_.Read(buffer); }
    std::size_t Write(std::span<const std::uint8_t> buffer) override {
        if (failWrites) {
            throw EWriteError();
        }
        return inner_.Write(buffer);
    }
    std::int64_t Size() const override { return inner_.Size(); }
    void SetSize(std::int64_t size) override {
        // Wiping ends with a truncation that would hide what was written, so the content is saved
        // before the size changes.
        beforeTruncate = std::string(inner_.Text());
        inner_.SetSize(size);
    }
    std::int64_t Position() const override { return inner_.Position(); }
    void SetPosition(std::int64_t position) override { inner_.SetPosition(position); }

    std::string beforeTruncate;
    bool failWrites = false;

  private:
    MemoryStream inner_;
};

TEST(Wipe, StreamsAreOverwrittenWithThePattern) {
    const auto p = static_cast<char>(WipePatternValue());
    SpyStream wiped(std::string(5000, 's'));
    WipeStream(wiped);
    EXPECT_EQ(wiped.Size(), 0);
    // The overwriting covers exactly the 5000 old bytes and happens before the truncation. A wipe
    // that only set the size to 0 would leave the letters here.
    EXPECT_EQ(wiped.beforeTruncate, std::string(5000, p));

    MemoryStream overwritten(std::string(5000, 's'));
    overwritten.SetPosition(123);
    OverwriteStream(overwritten);
    // The overwriting starts at 0 although the position was 123, and it writes the last block in
    // full. The stream therefore grows from 5000 to 8192 bytes, and unlike WipeStream this routine
    // leaves it at that size.
    EXPECT_EQ(Content(overwritten), std::string(8192, p));

    MemoryStream empty;
    OverwriteStream(empty);
    EXPECT_EQ(empty.Size(), 0);

    SpyStream failing("secret");
    failing.failWrites = true;
    // There is nothing to compare here: the test passes as long as the EWriteError does not escape
    // from the call.
    OverwriteStream(failing);  // swallowed
}

// Byte buffers are filled with the pattern, whereas strings are filled with zeros. The string
// keeps its length of 8, so callers must not expect it to be empty afterwards.
TEST(Wipe, BytesAndStrings) {
    std::vector<std::uint8_t> bytes(10000, 1);
    WipeBytes(bytes);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(),
                            [](std::uint8_t b) { return b == WipePatternValue(); }));

    std::string text = "password";
    WipeString(text);
    EXPECT_EQ(text, std::string(8, '\0'));
}

}  // namespace
}  // namespace cv::encodings_test
