/*
 * Tests how a password file is recognised by its first bytes, how its header is read without
 * parsing the whole document, and how documents are kept as extra entries in a zip container. The
 * caller sets FileType, and it decides whether GetInfoFromFile reads XML directly, takes it from
 * the zip entry or does nothing. Document calls turn a GUID fingerprint into an entry name before
 * they touch the container. Test containers are built with libzip itself, so TZipArchive is not
 * checked only against its own output.
 */
#include "common/passfile/curfile.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/passfile/entry.h"
#include "common/passfile/file_kinds.h"
#include "common/passfile/zip_container.h"
#include "platform/exceptions.h"
#include "support/temp_folder.h"

namespace cv::curfile_test {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, std::string_view content) {
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed on return.
    std::ofstream(path, std::ios::binary) << content;
}

// Reads raw bytes, so results can be compared exactly. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A container written by the zip library itself, entries deflated.
void WriteZip(const fs::path& path,
              const std::vector<std::pair<std::string, std::string>>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    // A failed ASSERT here ends only this helper, not the test that called it.
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        // libzip reads the buffer when the archive is closed, so entries must live until then. The
        // final 0 leaves the memory with the caller.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, 0), 0);
    }
    // The file is written at this point, not by the add calls.
    ASSERT_EQ(zip_close(archive), 0);
}

std::string Text(const MemoryStream& stream) {
    return std::string(stream.Text());
}

constexpr std::string_view kFinger = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
// kFinger in lower case without its hyphens, which is the entry name a document gets.
constexpr std::string_view kDocName = "0a1b2c3d4e5f6789abcdef0123456789";

TEST(FileKinds, DetectedByFirstBytesInOrder) {
    // Puts the tag at offset 64, where it is not found. Behind the longer XML declaration it
    // starts at offset 38 and is found, so the search covers only the start of the stream.
    const std::string pad(64, ' ');
    struct Case {
        std::string head;
        TFileType expected;
    };
    const Case cases[] = {
        {"PK\x03\x04 anything", ftCRVX},
        {"PK<passwordfile", ftCRVX},  // "PK" is tested first
        {std::string("\x0E") + "Corvane", ftCRW},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><passwordfile xmlns=\"x\">", ftCRVF},
        {"<?xml version=\"1.0\"?><PASSWORDFILE>", ftCRVY},
        {"<passwordfile><PASSWORDFILE>", ftCRVF},
        {"<PasswordFile>", ftUnknown},  // both searches are case-sensitive
        {pad + "<passwordfile>", ftUnknown},
        {"P", ftUnknown},
        {"", ftUnknown},
    };
    for (const Case& c : cases) {
        MemoryStream stream(c.head);
        // Starting at the end proves that detection goes back to the beginning itself; it also
        // leaves the position at 0.
        stream.SetPosition(stream.Size());
        EXPECT_EQ(GetStreamFileType(stream), c.expected) << c.head;
        EXPECT_EQ(stream.Position(), 0);
    }
    // A path that cannot be opened counts as unknown and raises nothing.
    EXPECT_EQ(GetFileType("/nonexistent/cv/file"), ftUnknown);
}

TEST(FileKinds, ImagesByFirstBytes) {
    using namespace std::string_literals;
    // The s suffix keeps embedded zero bytes; a plain C string would end at the first one and the
    // icon cases would be empty. The PNG signature has eight bytes, so the six-byte start is not
    // enough.
    const std::pair<std::string, TImageType> cases[] = {
        {"BM\x36\x03"s, itBMP},        {"\x89PNG\r\n\x1A\n"s, itPNG},
        {"\x89PNG\r\n"s, itOther},     {"GIF89a"s, itGIF},
        {"\xFF\xD8\xFF\xE0"s, itJPEG}, {"\0\0\x01\0\x01\0"s, itICO},
        {"\0\0\x02\0"s, itOther},      {""s, itOther},
    };
    for (const auto& [head, expected] : cases) {
        MemoryStream stream(head);
        EXPECT_EQ(GetImageType(stream), expected);
        EXPECT_EQ(stream.Position(), 0);
    }
}

TEST(CurFile, HeaderPeekReadsKeySettingsAndServer) {
    // The text breaks off after the header, so the peek must not need a well-formed document.
    // HEADER and KdfType here, and their lower-case forms in the next test, show that element
    // names match in any case.
    MemoryStream stream(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><passwordfile xmlns=\"x\"><HEADER>"
        "<authtype>3</authtype><enctype>1</enctype><KdfType>1</KdfType>"
        "<kdfiterations>20000</kdfiterations><offline>1</offline><comments>a &amp; b</comments>"
        "<hint>h</hint><rozazava>srv.example</rozazava><serverport>25018</serverport>"
        "<servertime>45000,5</servertime><serveruser>bob</serveruser>"
        "<fingerprint>ABC</fingerprint></HEADER><data>...");
    TCurFile file;
    file.Size = 77;
    file.GetInfoFromStream(stream);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(file.AuthType, atIntegrated);
    EXPECT_EQ(file.EncType, etAES_CBC);
    EXPECT_EQ(file.KDFType, kdfPBKDF2);
    EXPECT_EQ(file.KDFIterations, 20000);
    // The key derivation salt is the fingerprint text; the header has no element of its own for
    // it.
    EXPECT_EQ(file.KDFSalt, "ABC");
    EXPECT_TRUE(file.Offline);
    EXPECT_EQ(file.Comments, "a & b");
    EXPECT_EQ(file.Hint, "h");
    EXPECT_EQ(file.ROZazava, "srv.example");
    EXPECT_EQ(file.ServerPort, 25018);
    // The file writes fractions with a decimal comma.
    EXPECT_DOUBLE_EQ(file.ServerTime, 45000.5);
    EXPECT_EQ(file.ServerUser, "bob");
    EXPECT_EQ(file.Size, 77);  // not a header value
}

TEST(CurFile, HeaderPeekDefaults) {
    MemoryStream stream(
        "<passwordfile><header><kdftype>x</kdftype><servertime>45000.5</servertime>"
        "<serverport>no</serverport></header></passwordfile>");
    TCurFile file;
    // A stale value, which must give way to the default of 4096 when the header has no count.
    file.KDFIterations = 7;
    file.GetInfoFromStream(stream);
    EXPECT_EQ(file.KDFIterations, 4096);
    // A value that is not a number falls back to the default instead of failing.
    EXPECT_EQ(file.KDFType, kdfLMD);
    EXPECT_EQ(file.ServerTime, 0);  // a decimal point is not the file's form
    EXPECT_EQ(file.ServerPort, 0);
    EXPECT_FALSE(file.Offline);
}

TEST(CurFile, HeaderPeekRefusesDocumentsWithoutHeader) {
    for (const std::string_view text :
         {"", "not xml", "<passwordfile/>", "<passwordfile><data/></passwordfile>"}) {
        MemoryStream stream(text);
        stream.SetPosition(stream.Size());
        TCurFile file;
        EXPECT_THROW(file.GetInfoFromStream(stream), EInvalidFileFormat) << text;
        // The position returns to 0 even when the call throws.
        EXPECT_EQ(stream.Position(), 0);
    }
}

TEST(CurFile, HeaderPeekReadsOnlyTheFirst8192Bytes) {
    // The opening tags take 22 bytes, so the hint starts at byte 8214, past the limit. The header
    // tag itself is in range, so the peek succeeds with an empty hint.
    const std::string text =
        "<passwordfile><header>" + std::string(8192, ' ') + "<hint>late</hint></header>";
    MemoryStream stream(text);
    TCurFile file;
    file.GetInfoFromStream(stream);
    EXPECT_EQ(file.Hint, "");
}

TEST(CurFile, HeaderFromFileByKind) {
    test::TempFolder dir;
    const std::string xml = "<passwordfile><header><hint>in zip</hint></header></passwordfile>";
    // The entry name matters: the header is looked up under _database.crvf.
    WriteZip(dir / "db.crvx", {{"_database.crvf", xml}});
    WriteFile(dir / "db.crvf", "<passwordfile><header><hint>plain</hint></header></passwordfile>");

    TCurFile zipped;
    zipped.FileType = ftCRVX;
    zipped.GetInfoFromFile(dir / "db.crvx");
    EXPECT_EQ(zipped.Hint, "in zip");
    EXPECT_EQ(zipped.KDFIterations, 4096);

    TCurFile plain;
    plain.FileType = ftCRVF;
    plain.GetInfoFromFile(dir / "db.crvf");
    EXPECT_EQ(plain.Hint, "plain");

    for (const TFileType kind : {ftCRW, ftUnknown, ftCRVY}) {
        TCurFile other;
        other.FileType = kind;
        other.Hint = "kept";
        other.GetInfoFromFile(dir / "db.crvf");
        EXPECT_EQ(other.Hint, "kept");
        // Still 0, not the default of 4096, which shows that the header was not read at all for
        // these kinds.
        EXPECT_EQ(other.KDFIterations, 0);
    }
}

TEST(ZipContainer, DocumentNamesOnlyFromGuidFingerprints) {
    EXPECT_EQ(DocumentNameFromFingerPrint(kFinger), kDocName);
    // Both letter cases map to one name, so the same document cannot end up under two entries.
    EXPECT_EQ(DocumentNameFromFingerPrint("0a1b2c3d-4e5f-6789-abcd-ef0123456789"), kDocName);
    // Only the hyphenated form without braces passes. Path separators, a missing hyphen or a
    // non-hex letter such as G are refused, so no path can become an entry name.
    for (const std::string_view bad :
         {"", "../x", "..\\..\\x", "0a1b2c3d4e5f6789abcdef0123456789",
          "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}", "0A1B2C3D-4E5F-6789-ABCD-EF012345678G",
          "0A1B2C3D-4E5F-6789-ABCD/EF0123456789", "0A1B2C3D-4E5F-6789-ABCD-EF012345678/"}) {
        EXPECT_THROW(DocumentNameFromFingerPrint(bad), EInvalidFileFormat) << bad;
    }
}

TEST(ZipContainer, DocumentsAreStoredReplacedAndDeleted) {
    test::TempFolder dir;
    const fs::path container = dir / "db.crvx";
    WriteZip(container, {{"_database.crvf", "<passwordfile/>"}});
    TCurFile file;
    file.LocalFileName = container.string();
    // Documents are encrypted with the Key and EncType of this object, so both are set before
    // saving.
    file.Key[0] = 7;
    file.EncType = etAES_CBC;

    EXPECT_FALSE(file.IsDocumentInDB(kFinger));
    MemoryStream first("first content");
    file.SaveDocumentToDB(kFinger, first);
    MemoryStream second("the second content");
    // Saving under the same fingerprint replaces the entry; the name list below must show it once.
    file.SaveDocumentToDB(kFinger, second);
    EXPECT_TRUE(file.IsDocumentInDB(kFinger));

    {
        // The scope closes this archive before the file is opened again.
        const TZipArchive archive(container, TZipArchive::Mode::Read);
        EXPECT_EQ(archive.EntryNames(),
                  (std::vector<std::string>{"_database.crvf", std::string(kDocName)}));
    }
    int code = 0;
    zip_t* raw = zip_open(container.c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(raw, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat(raw, std::string(kDocName).c_str(), 0, &st), 0);
    // Encrypted data does not shrink, so the entry is stored without deflate.
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    // Closes the handle without writing anything back.
    zip_discard(raw);

    MemoryStream plain;
    file.LoadDocumentFromDB(kFinger, plain);
    EXPECT_EQ(Text(plain), "the second content");

    TCurFile wrongKey = file;
    wrongKey.Key[0] = 8;
    MemoryStream garbage;
    // Decrypting with another key gives noise that may fail at the final block count or in zlib,
    // so only the common base type is expected.
    EXPECT_THROW(wrongKey.LoadDocumentFromDB(kFinger, garbage), Exception);

    file.DeleteDocumentFromDB(kFinger);
    EXPECT_FALSE(file.IsDocumentInDB(kFinger));
    MemoryStream none;
    EXPECT_THROW(file.LoadDocumentFromDB(kFinger, none), EZipError);
    file.DeleteDocumentFromDB(kFinger);  // nothing left to delete
    // The database entry is still there, so the container must outlive its last document.
    EXPECT_TRUE(fs::exists(container));
}

TEST(ZipContainer, NewContainerIsCreated) {
    test::TempFolder dir;
    TCurFile file;
    file.LocalFileName = (dir / "new.crvx").string();
    // Deleting must not create a container as a side effect, while saving does.
    file.DeleteDocumentFromDB(kFinger);  // a missing file is left missing
    EXPECT_FALSE(fs::exists(file.LocalFileName));
    MemoryStream content("doc");
    file.SaveDocumentToDB(kFinger, content);
    EXPECT_EQ(GetFileType(file.LocalFileName), ftCRVX);
    MemoryStream plain;
    file.LoadDocumentFromDB(kFinger, plain);
    EXPECT_EQ(Text(plain), "doc");
}

TEST(ZipContainer, RefusesToTouchWhatItMustNot) {
    test::TempFolder dir;
    const fs::path notZip = dir / "db.crvf";
    const std::string original = "<passwordfile><header/></passwordfile>";
    WriteFile(notZip, original);
    TCurFile file;
    file.LocalFileName = notZip.string();
    MemoryStream content("doc");
    EXPECT_THROW(file.SaveDocumentToDB(kFinger, content), EInvalidFileFormat);
    EXPECT_THROW(file.DeleteDocumentFromDB(kFinger), EInvalidFileFormat);
    // Both calls must refuse before writing, so the file stays byte for byte the same.
    EXPECT_EQ(ReadFile(notZip), original);

    const fs::path container = dir / "db.crvx";
    WriteZip(container, {{"_database.crvf", "x"}});
    const std::string before = ReadFile(container);
    file.LocalFileName = container.string();
    // The database's own entry name is refused as well, so document calls can neither overwrite
    // nor delete the database.
    for (const std::string_view bad : {"../x", "..\\..\\evil", "_database.crvf"}) {
        MemoryStream again("doc");
        EXPECT_THROW(file.SaveDocumentToDB(bad, again), EInvalidFileFormat);
        EXPECT_THROW(file.DeleteDocumentFromDB(bad), EInvalidFileFormat);
        EXPECT_THROW(file.IsDocumentInDB(bad), EInvalidFileFormat);
    }
    EXPECT_EQ(ReadFile(container), before);
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(ZipContainer, DeclaredSizeIsCheckedBeforeReading) {
    test::TempFolder dir;
    const fs::path container = dir / "big.crvx";
    // Equal letters deflate to a small fraction of 3 MiB, so the file's size on disk gives no hint
    // of how much it unpacks to.
    WriteZip(container, {{"_database.crvf", std::string(3 * 1024 * 1024, 'a')}});
    const TZipArchive archive(container, TZipArchive::Mode::Read);
    MemoryStream target;
    EXPECT_THROW(archive.ReadEntry("_database.crvf", target, 1024 * 1024), EOutOfMemory);
    // Nothing was written, so the limit was applied to the declared size before unpacking.
    EXPECT_EQ(target.Size(), 0);
    // The limit is inclusive: an entry of exactly that size is read.
    archive.ReadEntry("_database.crvf", target, 3 * 1024 * 1024);
    EXPECT_EQ(target.Size(), 3 * 1024 * 1024);
}

TEST(ZipContainer, ReadsFromAStreamAndRefusesDamage) {
    test::TempFolder dir;
    const fs::path container = dir / "db.crvx";
    WriteZip(container, {{"_database.crvf", "hello"}, {"other", "x"}});
    MemoryStream bytes(ReadFile(container));
    {
        const TZipArchive archive(bytes);
        MemoryStream target;
        archive.ReadEntry("_database.crvf", target);
        EXPECT_EQ(Text(target), "hello");
        // A missing entry raises an error instead of giving empty content.
        EXPECT_THROW(archive.ReadEntry("missing", target), EZipError);
    }
    // Starts with the bytes that first-byte detection accepts as a container, so the damage must
    // be found when the archive is opened.
    MemoryStream damaged("PK\x03\x04 not really a zip");
    // Braces are needed: with parentheses the statement would declare a variable named damaged.
    EXPECT_THROW(TZipArchive{damaged}, EZipError);
}

}  // namespace
}  // namespace cv::curfile_test
