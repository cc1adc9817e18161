#include <gtest/gtest.h>

#include <filesystem>

#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/syserror.h"

namespace cv::stream_test {
namespace {

TEST(MemoryStream, ReadWriteSizeAndPosition) {
    MemoryStream s;
    s.WriteUInt32(0xD4F20014);
    s.WriteText("abc");
    EXPECT_EQ(s.Size(), 7);
    EXPECT_EQ(s.Position(), 7);
    s.SetPosition(0);
    EXPECT_EQ(s.ReadUInt32(), 0xD4F20014u);
    std::uint8_t rest[8];
    EXPECT_EQ(s.Read(rest), 3u);
    EXPECT_THROW(s.ReadBuffer(std::span(rest, 1)), EReadError);
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.Bytes()[0], 0x14);
    s.SetPosition(10);  // writing behind the end fills the gap with zero bytes
    s.WriteText("z");
    EXPECT_EQ(s.Size(), 11);
    EXPECT_EQ(s.Bytes()[5], 0);
}

// A write over the content, across its end or past it leaves every byte
// where the writes put it.
TEST(MemoryStream, WritesInsideAcrossAndBeyondTheEnd) {
    const struct {
        std::int64_t at;
        const char* text;
        std::string expected;
    } cases[] = {
        {0, "XY", "XYcdef"},
        {2, "XY", "abXYef"},
        {4, "XYZ", "abcdXYZ"},
        {6, "XY", "abcdefXY"},
        {8, "XY", std::string("abcdef\0\0XY", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        MemoryStream s;
        s.WriteText("abcdef");
        s.SetPosition(c.at);
        s.WriteText(c.text);
        EXPECT_EQ(s.Text(), c.expected);
        EXPECT_EQ(s.Position(), c.at + static_cast<std::int64_t>(std::string_view(c.text).size()));
    }
}

// Taking the content hands over what was written and leaves an empty
// stream that writes anew from its start.
TEST(MemoryStream, TakeHandsTheContentOverAndStartsAnew) {
    MemoryStream s;
    s.WriteText("abcdef");
    s.SetPosition(2);
    const SecureBytes taken = s.Take();
    EXPECT_EQ(std::string(taken.begin(), taken.end()), "abcdef");
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
    s.WriteText("xy");
    EXPECT_EQ(s.Text(), "xy");
}

TEST(FileStream, CreateReopenTruncate) {
    const auto path =
        std::filesystem::temp_directory_path() / ("cv_stream_test_" + std::to_string(::getpid()));
    {
        FileStream f(path, FileStream::Mode::Create);
        f.WriteText("hello world");
        f.Sync();
        EXPECT_EQ(f.Size(), 11);
    }
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        FileStream f(path, FileStream::Mode::OpenReadWrite);
        f.SetSize(5);
        MemoryStream copy;
        std::uint8_t buf[16];
        copy.WriteBuffer(std::span(buf, f.Read(buf)));
        EXPECT_EQ(copy.Text(), "hello");
    }
    std::filesystem::remove(path);
    try {
        FileStream f(path, FileStream::Mode::OpenRead);
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), 2u);
        EXPECT_STREQ(e.what(), "The system cannot find the file specified.");
    }
}

// A file synced in parts as it is written holds what was written, whatever
// the writes' sizes against the part's: within one, across several, over
// an earlier part, and after a sync asked for in between.
TEST(FileStream, SyncedInPartsHoldsEveryWrite) {
    const auto path =
        std::filesystem::temp_directory_path() / ("cv_stream_parts_" + std::to_string(::getpid()));
    std::string expected;
    {
        FileStream f(path, FileStream::Mode::Create);
        f.SyncEvery(7);
        for (const std::string text : {"abc", "0123456789abcdefghij", "x", "klmnopq"}) {
            f.WriteText(text);
            expected += text;
        }
        f.Sync();
        f.SetPosition(2);
        f.WriteText("ZZZZZZZZZ");
        expected.replace(2, 9, "ZZZZZZZZZ");
        f.SetPosition(f.Size());
        const std::string tail(1000, 't');
        f.WriteText(tail);
        expected += tail;
    }
    {
        FileStream f(path, FileStream::Mode::OpenRead);
        std::string held(static_cast<std::size_t>(f.Size()), '\0');
        f.ReadBuffer(std::span(reinterpret_cast<std::uint8_t*>(held.data()), held.size()));
        EXPECT_EQ(held, expected);
    }
    std::filesystem::remove(path);
}

TEST(SysErrorMessage, KnownAndUnknownNumbers) {
    EXPECT_EQ(SysErrorMessage(5), "Access is denied.");
    EXPECT_EQ(SysErrorMessage(24),
              "The program issued a command but the command length is incorrect.");
    EXPECT_EQ(SysErrorMessage(0x800288C5), "Size may not exceed 64K.");
    EXPECT_EQ(SysErrorMessage(4242), "System error 4242.");
}

}  // namespace
}  // namespace cv::stream_test
