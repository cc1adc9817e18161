/*
 * Tests attachments, which hold their content as zlib data, and a bounded history of password
 * hashes. The attachment cases load content from a stream or a file, then check it after
 * inflation, assignment or a pass through the legacy property. Inflated is their shared way to
 * read content back from memory. The history cases depend on order: the oldest item comes first
 * and the newest last.
 */
#include "common/passfile/attachments.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/passfile/encodings.h"
#include "common/passfile/mphistory.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"

namespace cv::attachments_test {
namespace {

std::string Inflated(TAttachment& a) {
    MemoryStream out;
    a.SaveToStream(out);
    // Copies the text, because the stream that owns it ends with this function.
    return std::string(out.Text());
}

TEST(Attachment, KeepsContentCompressedAndGivesItBackExactly) {
    TAttachments list;
    TAttachment& a = list.Add();
    const std::string content(100000, 'z');
    MemoryStream source(content);
    a.LoadFromStream(source);
    // 100000 equal letters shrink below 1000 bytes, so the total counts compressed size.
    EXPECT_LT(list.TotalSize(), 1000);
    EXPECT_EQ(Inflated(a), content);

    // An empty source still gives a zlib stream, which encodes to text but
    // inflates to nothing.
    TAttachment& empty = list.Add();
    MemoryStream nothing;
    empty.LoadFromStream(nothing);
    EXPECT_GT(empty.Data().Size(), 0);
    MemoryStream encoded;
    empty.EncodeToStream(encoded);
    // The encoded form is Base64 of the zlib bytes, not of the original content.
    EXPECT_EQ(encoded.Text(), EncodeBase64(empty.Data().Bytes()));
    EXPECT_EQ(Inflated(empty), "");

    // Never loaded: nothing to encode or inflate.
    TAttachment& unloaded = list.Add();
    MemoryStream none;
    unloaded.EncodeToStream(none);
    EXPECT_EQ(none.Size(), 0);
    EXPECT_EQ(Inflated(unloaded), "");

    // Damaged content fails on inflation.
    a.Data().Bytes()[a.Data().Size() / 2] ^= 0x55;
    // Bytes 0 and 1 are the zlib header, so byte 2 opens the deflate data and holds the first
    // block's type. Inverting it damages the stream at its start.
    a.Data().Bytes()[2] ^= 0xFF;
    MemoryStream out;
    EXPECT_THROW(a.SaveToStream(out), Exception);
}

TEST(Attachment, AssignMakesAnExactCopyAndFindIgnoresCase) {
    TAttachments list;
    TAttachment& big = list.Add();
    // Much longer than the content assigned over it later, so leftover old bytes would show as a
    // wrong size.
    MemoryStream bigSource(std::string(5000, 'q') + "tail-of-a-larger-file");
    big.LoadFromStream(bigSource);
    TAttachment& small = list.Add();
    small.FileName = "Ärger.TXT";
    small.OriginalPath = "/home/u/";
    small.LastModified = 45000.5;
    MemoryStream smallSource(std::string("small"));
    small.LoadFromStream(smallSource);

    // The argument is the target: small is copied over big.
    small.AssignTo(big);
    EXPECT_EQ(big.FileName, "Ärger.TXT");
    EXPECT_EQ(big.OriginalPath, "/home/u/");
    EXPECT_EQ(big.LastModified, 45000.5);
    ASSERT_EQ(big.Data().Size(), small.Data().Size());
    EXPECT_TRUE(std::equal(big.Data().Bytes().begin(), big.Data().Bytes().end(),
                           small.Data().Bytes().begin()));
    EXPECT_EQ(Inflated(big), "small");

    // Both entries now carry the same name, and the lookup returns the first. Case is ignored
    // beyond ASCII as well, as Ä and ä show.
    EXPECT_EQ(list.Find("ärger.txt"), &big);
    EXPECT_EQ(list.IndexOf("ÄRGER.txt"), 0);
    EXPECT_EQ(list.IndexOf("other"), -1);
}

TEST(Attachment, LegacyDataPropertyCarriesCountAndBytes) {
    TAttachment a;
    EXPECT_FALSE(a.HasDataProperty());
    MemoryStream source(std::string("legacy"));
    a.LoadFromStream(source);
    const SecureBytes property = a.GetDataProperty();
    // An 8-byte count comes first, then the compressed bytes.
    ASSERT_EQ(property.size(), 8 + static_cast<std::size_t>(a.Data().Size()));
    // The count is stored low byte first. Byte 0 equals the whole size only because this content
    // compresses to fewer than 256 bytes.
    EXPECT_EQ(property[0], a.Data().Size());
    EXPECT_EQ(property[7], 0);

    TAttachment b;
    b.SetDataProperty(property);
    EXPECT_EQ(Inflated(b), "legacy");
    // One byte short: the count now promises more than follows. The four-byte case below cannot
    // even hold the count.
    SecureBytes truncated(property.begin(), property.end() - 1);
    EXPECT_THROW(b.SetDataProperty(truncated), EReadError);
    EXPECT_THROW(b.SetDataProperty(std::span(property).first(4)), EReadError);
}

TEST(Attachment, FilesRoundTripWithTheirTime) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("cv_attach_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path in = dir / "in.bin";
    {
        // The enclosing scope closes the file before it is loaded.
        FileStream f(in, FileStream::Mode::Create);
        f.WriteText("file content");
    }
    TAttachment a;
    // A stale value that loading must replace with the file's own time.
    a.LastModified = 1;
    a.LoadFromFile(in);
    // Times count days, so 1.0 / 24 allows an hour.
    EXPECT_NEAR(a.LastModified, Now(), 1.0 / 24);
    a.SaveToFile(dir / "out.bin");
    FileStream out(dir / "out.bin", FileStream::Mode::OpenRead);
    std::string text(static_cast<std::size_t>(out.Size()), '\0');
    out.ReadBuffer({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
    EXPECT_EQ(text, "file content");
    EXPECT_THROW(a.LoadFromFile(dir / "missing"), EOSError);
    std::filesystem::remove_all(dir);
}

TEST(MPHistory, HashesAreLowerCaseSha1) {
    EXPECT_EQ(TMPHistoryItems::GetHash(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(TMPHistoryItems::GetHash("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(MPHistory, AddNewKeepsTheNewestAndFindsAnyCase) {
    TMPHistoryItems history;
    EXPECT_EQ(history.GetPassAge(), 0);
    // An empty password is not recorded and yields null.
    EXPECT_EQ(history.AddNew("", 3), nullptr);
    for (const char* p : {"one", "two", "three", "four"}) {
        ASSERT_NE(history.AddNew(p, 3), nullptr);
    }
    // With a limit of three, adding "four" pushes out "one" and leaves two, three, four at indexes
    // 0 to 2.
    ASSERT_EQ(history.Count(), 3u);
    EXPECT_EQ(history[0].Hash, TMPHistoryItems::GetHash("two"));
    EXPECT_EQ(history.GetPassAge(), history[2].Created);
    EXPECT_NEAR(history.GetPassAge(), Now(), 1.0 / 86400);

    std::string upper = TMPHistoryItems::GetHash("three");
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(history.FindByHash(upper), &history[1]);
    EXPECT_EQ(history.FindByHash(TMPHistoryItems::GetHash("one")), nullptr);

    // A limit below one keeps the new item.
    TMPHistoryItem* kept = history.AddNew("five", 0);
    ASSERT_EQ(history.Count(), 1u);
    // The returned pointer must still refer to the item after the older ones are removed.
    EXPECT_EQ(kept, &history[0]);
}

}  // namespace
}  // namespace cv::attachments_test
