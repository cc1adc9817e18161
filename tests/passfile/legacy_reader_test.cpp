/*
 * Builds legacy password files in memory and checks what the reader makes of them. A file is a
 * signature, a 32-bit value and a header object, followed by an enciphered payload of a name and
 * the database object. WritePrefix and WriteInner make the two halves, Assemble enciphers and
 * joins them, and Read hands the result to the reader under test. A value changed in FillDatabase
 * or SampleHeader must be changed in ExpectSampleContent as well. Other tests alter one part, cut
 * the file short or use another key, and look at the exception.
 */
#include "common/passfile/legacy_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/cipher.h"
#include "common/passfile/object_stream.h"
#include "common/passfile/textcipher.h"
#include "platform/exceptions.h"

namespace cv::legacy_reader_test {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// Bytes 0, 1, ..., 31; the fuzz target deciphers with the same key.
TKey256 TestKey() {
    std::array<std::uint8_t, 32> bytes{};
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return TKey256(std::span<const std::uint8_t, 32>(bytes));
}

// Takes the stream's entire content, not just what lies after the position, which stands at the
// end once writing is done.
Bytes ToBytes(const MemoryStream& stream) {
    return {stream.Bytes().begin(), stream.Bytes().end()};
}

// One length byte and then the text, so 255 bytes is the longest text that fits; 256 would be
// recorded as 0.
void WriteShortText(Stream& stream, std::string_view text) {
    const auto length = static_cast<std::uint8_t>(text.size());
    stream.WriteBuffer(std::span(&length, 1));
    stream.WriteText(text);
}

// What a legacy writer put in front of the payload: signature, the unused
// value and the header object.
Bytes WritePrefix(std::string_view signature, std::uint32_t value, const TPassFileHeader& header) {
    MemoryStream out;
    WriteShortText(out, signature);
    out.WriteUInt32(value);
    WriteObjectStream(out, header);
    return ToBytes(out);
}

// The payload before enciphering: the 15-byte name, then the database.
Bytes WriteInner(const TPassFile& database) {
    MemoryStream out;
    WriteShortText(out, "TPassFile v.10");
    WriteObjectStream(out, database);
    return ToBytes(out);
}

// The prefix followed by the inner data enciphered under the built-in key and
// then under the caller's key.
Bytes Assemble(const Bytes& prefix, const Bytes& inner, const TKey256& key) {
    MemoryStream plain{std::span<const std::uint8_t>(inner)};
    MemoryStream middle;
    // The built-in key goes on first, so the reader has to take the caller's key off first.
    CryptStreamECB(plain, middle, BuiltinKey().span(), true);
    // Writing left the position at the end; the second pass would otherwise find nothing to
    // encipher.
    middle.SetPosition(0);
    MemoryStream out{std::span<const std::uint8_t>(prefix)};
    // The stream starts out holding the prefix, so the ciphertext has to go behind it instead of
    // overwriting the signature.
    out.SetPosition(out.Size());
    CryptStreamECB(middle, out, key.span(), true);
    return ToBytes(out);
}

TPassFileHeader SampleHeader() {
    TPassFileHeader header;
    header.Template = "<USER><TAB><PASS><ENTER>";
    header.Hint = "the usual one";
    header.Comment = "Team vault, taken over";
    header.FingerPrint = "0F6A3E2C-1B4D-4E8F-9A7B-2C3D4E5F6A7B";
    return header;
}

// Used both on an entry one level down in the tree and in the search that must find it there.
constexpr std::string_view kEntryPrint = "7D1C2B3A-4E5F-4061-8273-94A5B6C7D8E9";

// A database with something in every collection the reader has to map.
void FillDatabase(TPassFile& db) {
    db.MaxHistory = 4;
    db.PolicyMinLength = 14;
    TInfo2Item& group = db.Passwords().Add();
    group.ID = "Web";
    group.IsGroup = true;
    group.FingerPrint = "11111111-2222-4333-8444-555555555555";
    TInfo2Item& entry = group.SubItems().Add();
    entry.ID = "Mail";
    entry.FingerPrint = std::string(kEntryPrint);
    entry.SetLogin("alice");
    entry.SetPass("s3cret-Ä");
    TCrwField& field = entry.Fields().Add();
    field.name = "PIN";
    field.SetValue("1234");
    TTANItem& tan = entry.TANs().Add();
    tan.sNumber = "1";
    tan.SetValue("777111");
    TAttachment& attachment = entry.Attachments().Add();
    attachment.FileName = "note.txt";
    MemoryStream content("attached text");
    attachment.LoadFromStream(content);
    TInfo2Item& older = entry.HistoryItems().Add();
    older.ID = "Mail";
    older.SetPass("old password");
    TMPHistoryItem& master = db.MPHistoryItems().Add();
    // The history keeps a hash of the former master password, so the check below hashes the same
    // text again and compares.
    master.Hash = TMPHistoryItems::GetHash("former master");
    master.Created = 45000.5;
}

Bytes SampleFile(std::string_view signature = "CRW File v.5.0", std::uint32_t value = 0) {
    TPassFile db;
    FillDatabase(db);
    return Assemble(WritePrefix(signature, value, SampleHeader()), WriteInner(db), TestKey());
}

// The stream lives only for this call, so the returned database must hold its data itself.
std::unique_ptr<TPassFile> Read(const Bytes& file, const TKey256& key = TestKey()) {
    MemoryStream stream{std::span<const std::uint8_t>(file)};
    return ReadLegacyPassFile(stream, key);
}

// Hint, comment and fingerprint are set in SampleHeader and not in FillDatabase, so they show that
// the reader copies header values into the database. An ASSERT on a count guards the index that
// follows it, but it leaves only this helper, not the calling test.
void ExpectSampleContent(const TPassFile& db) {
    EXPECT_TRUE(db.NeedConversion);
    EXPECT_EQ(db.Hint, "the usual one");
    EXPECT_EQ(db.Comments, "Team vault, taken over");
    EXPECT_EQ(db.FingerPrint, "0F6A3E2C-1B4D-4E8F-9A7B-2C3D4E5F6A7B");
    EXPECT_EQ(db.MaxHistory, 4);
    EXPECT_EQ(db.PolicyMinLength, 14);
    ASSERT_EQ(db.Passwords().Count(), 1u);
    const TInfo2Item& group = db.Passwords()[0];
    EXPECT_TRUE(group.IsGroup);
    ASSERT_EQ(group.SubItems().Count(), 1u);
    const TInfo2Item& entry = group.SubItems()[0];
    // Compares addresses: the search must return the entry within the group itself, not an equal
    // copy.
    EXPECT_EQ(db.FindItem(kEntryPrint), &entry);
    EXPECT_EQ(entry.ID, "Mail");
    EXPECT_EQ(entry.GetLogin(), "alice");
    EXPECT_EQ(entry.GetPass(), "s3cret-Ä");
    ASSERT_EQ(entry.Fields().Count(), 1u);
    EXPECT_EQ(entry.Fields()[0].name, "PIN");
    EXPECT_EQ(entry.Fields()[0].GetValue(), "1234");
    ASSERT_EQ(entry.TANs().Count(), 1u);
    EXPECT_EQ(entry.TANs()[0].sNumber, "1");
    EXPECT_EQ(entry.TANs()[0].GetValue(), "777111");
    ASSERT_EQ(entry.Attachments().Count(), 1u);
    TAttachment copy;
    entry.Attachments()[0].AssignTo(copy);
    EXPECT_EQ(copy.FileName, "note.txt");
    MemoryStream content;
    copy.SaveToStream(content);
    EXPECT_EQ(content.Text(), "attached text");
    ASSERT_EQ(entry.HistoryItems().Count(), 1u);
    EXPECT_EQ(entry.HistoryItems()[0].GetPass(), "old password");
    ASSERT_EQ(db.MPHistoryItems().Count(), 1u);
    EXPECT_EQ(db.MPHistoryItems()[0].Hash, TMPHistoryItems::GetHash("former master"));
    EXPECT_DOUBLE_EQ(db.MPHistoryItems()[0].Created, 45000.5);
}

TEST(LegacyReader, SignatureGivesTheGeneration) {
    // The length byte, then the text as far as it goes.
    const struct {
        int length;
        std::string_view text;
        int version;
    } cases[] = {
        {14, "CRW File v.1.0", 1},  {14, "CRW File v.8.0", 8},  {14, "crw file v.5.0", 5},
        {14, "CRW FILE V.4.0", 4},  {14, "CRW File v.9.0", -1}, {14, "CRW File v.0.0", -1},
        {14, "CRW File v.5.1", -1}, {14, "CRX File v.5.0", -1}, {15, "CRW File v.5.0 ", -1},
        {13, "CRW File v5.0", -1},  {14, "CRW File", -1},       {-1, "", -1},
    };
    for (const auto& c : cases) {
        MemoryStream stream;
        if (c.length >= 0) {
            WriteShortText(stream, c.text);
            // WriteShortText recorded the true length; going back and overwriting that one byte
            // lets a case claim another. "CRW File" has 8 characters but claims 14, which must
            // give -1 and not a read error.
            stream.SetPosition(0);
            const auto length = static_cast<std::uint8_t>(c.length);
            stream.Write(std::span(&length, 1));
            stream.SetPosition(0);
        }
        // Letter case does not matter, but length, wording and the ".0" do. Generation 1 is
        // recognised here although loading it is refused below.
        EXPECT_EQ(GetLegacyFileVersion(stream), c.version) << c.text;
    }
}

TEST(LegacyReader, EveryReadableGenerationLoadsItsContent) {
    for (const std::string_view signature :
         {"CRW File v.4.0", "CRW File v.5.0", "CRW File v.6.0", "CRW File v.7.0", "CRW File v.8.0",
          "crw file v.5.0"}) {
        // The checks sit in a shared helper, so the trace tells which signature failed.
        SCOPED_TRACE(signature);
        const auto db = Read(SampleFile(signature));
        ExpectSampleContent(*db);
    }
}

TEST(LegacyReader, OtherGenerationsAndForeignFilesAreRefused) {
    std::vector<Bytes> files;
    for (const std::string_view signature : {"CRW File v.1.0", "CRW File v.2.0", "CRW File v.3.0",
                                             "CRW File v.9.0", "CRW Data v.5.0"}) {
        files.push_back(SampleFile(signature));
    }
    files.push_back({});
    // The bytes that open a bare object stream, without the legacy signature in front.
    files.push_back({'T', 'P', 'F', '0'});
    for (const Bytes& file : files) {
        try {
            Read(file);
            ADD_FAILURE() << "read a file of a generation it does not take";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Unsupported version");
        }
    }
}

TEST(LegacyReader, TheValueBehindTheSignatureIsIgnored) {
    for (const std::uint32_t value : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Read(SampleFile("CRW File v.6.0", value))->Hint, "the usual one");
    }
}

TEST(LegacyReader, HeaderTextsAreStoredProtectedAndEmptyOnesStayEmpty) {
    const TPassFileHeader header = SampleHeader();
    const Bytes prefix = WritePrefix("CRW File v.7.0", 0, header);
    const std::string raw(prefix.begin(), prefix.end());
    // The hint must not appear as plain text. The second search relies on EncryptText giving the
    // same result each time for the same input.
    EXPECT_EQ(raw.find(header.Hint), std::string::npos);
    EXPECT_NE(raw.find(EncryptText(header.Hint)), std::string::npos);

    TPassFileHeader sparse;
    sparse.Comment = "only a comment";
    TPassFile inner;
    inner.FingerPrint = "ABCDEF01-2345-4678-89AB-CDEF01234567";
    const auto db =
        Read(Assemble(WritePrefix("CRW File v.7.0", 0, sparse), WriteInner(inner), TestKey()));
    EXPECT_TRUE(db->Hint.empty());
    EXPECT_EQ(db->Comments, "only a comment");
    // The database object's own fingerprint is read after the header's.
    EXPECT_EQ(db->FingerPrint, "ABCDEF01-2345-4678-89AB-CDEF01234567");
}

TEST(LegacyReader, DeepGroupTreesLoad) {
    TPassFile db;
    TInfo2Items* level = &db.Passwords();
    // More than the 40 nested lists that ReadObjectStream refuses under its default depth limit.
    constexpr int kLevels = 60;
    for (int i = 0; i < kLevels; ++i) {
        TInfo2Item& group = level->Add();
        group.IsGroup = true;
        group.ID = "level " + std::to_string(i);
        // The new group's child list becomes the next place to add, giving a chain with one item
        // per level.
        level = &group.SubItems();
    }
    const auto read =
        Read(Assemble(WritePrefix("CRW File v.8.0", 0, SampleHeader()), WriteInner(db), TestKey()));
    int depth = 0;
    // Stops at the first list that does not hold exactly one item, here the empty one of the
    // innermost group, so depth ends at 60.
    for (const TInfo2Items* items = &read->Passwords(); items->Count() == 1;
         items = &(*items)[0].SubItems()) {
        ++depth;
    }
    EXPECT_EQ(depth, kLevels);
}

TEST(LegacyReader, WrongKeyAndDamagedFilesFailCleanly) {
    const Bytes file = SampleFile();
    TKey256 wrong = TestKey();
    wrong[0] ^= 1;
    // The base class is expected because a wrong key turns the payload into arbitrary bytes, and
    // which check trips over them first is not fixed.
    EXPECT_THROW(Read(file, wrong), Exception);

    Bytes odd = file;
    odd.pop_back();
    try {
        Read(odd);
        ADD_FAILURE() << "read a payload of a length the cipher cannot have";
    } catch (const ECipherException& e) {
        EXPECT_STREQ(e.what(), "Invalid file format.");
    }

    // A payload that deciphers to less than the 15 bytes in front of the database.
    const Bytes tiny =
        Assemble(WritePrefix("CRW File v.5.0", 0, SampleHeader()), Bytes(10, 0x0E), TestKey());
    EXPECT_THROW(Read(tiny), EReadError);

    // Runs from 0 to one byte short of the whole, so the cut falls in turn inside signature,
    // value, header and payload.
    for (std::size_t length = 0; length < file.size(); ++length) {
        EXPECT_THROW(Read(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length))),
                     Exception)
            << length;
    }
}

TEST(LegacyReader, LoadsFromAFile) {
    // The process id keeps parallel test runs from sharing a file.
    const fs::path path =
        fs::temp_directory_path() / ("cv_legacy_" + std::to_string(::getpid()) + ".crw");
    const Bytes file = SampleFile("CRW File v.8.0");
    {
        // The inner scope closes the stream, so the data is written out before loading starts.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    const auto db = LoadLegacyPassFile(path, TestKey());
    // Removed before the checks, since the last line needs the path to be missing.
    fs::remove(path);
    ExpectSampleContent(*db);
    EXPECT_THROW(LoadLegacyPassFile(path, TestKey()), Exception);
}

}  // namespace
}  // namespace cv::legacy_reader_test
