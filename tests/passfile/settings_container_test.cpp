/*
 * Tests how an object with published properties is saved as an enciphered XML document and read
 * back. Saving turns the stored properties into XML, enciphers it under a key derived from the
 * built-in key and the salt in a header, and writes header and body; loading goes the other way
 * and also accepts the older form without a header. The container keeps the header it saved or
 * loaded, so later saves reuse its salt. A failed load changes no property: LoadFromStream()
 * throws, LoadFromFile() returns false. Helpers decipher and build files outside the container, so
 * that its output and input are checked independently.
 */
#include "common/passfile/settings_container.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/cipher.h"
#include "common/passfile/kdf.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/owned_collection.h"

namespace cv::settings_container_test {
namespace {

namespace fs = std::filesystem;

// The names are looked up by ordinal, so both lists must keep the same order; files hold the names
// and not the numbers.
enum TMode : std::uint8_t { mdOff, mdOn, mdAuto };
constexpr std::string_view kModeNames[] = {"mdOff", "mdOn", "mdAuto"};
constexpr TEnumInfo kModeInfo{"TMode", kModeNames};
// A flag's place in this list is its bit, so 0b101 is written as "fA,fC".
constexpr std::string_view kFlagNames[] = {"fA", "fB", "fC"};
constexpr TEnumInfo kFlagsInfo{"TFlags", kFlagNames};

class TTestSettings;

// Element type of the Items collection. Rank has no declared default, so even an untouched item
// writes one property.
class TTestItem : public TCollectionItem<TTestSettings>, public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo() {
        static const TClassInfo info = TClassBuilder<TTestItem>("TTestItem")
                                           .String("Title", &TTestItem::FTitle)
                                           .Integer("Rank", &TTestItem::FRank)
                                           .Build();
        return info;
    }
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    std::string FTitle;
    std::int32_t FRank = 0;
};

// Nested object whose port is left out of the file while it is 25, the declared default.
class TTestMail : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo() {
        static const TClassInfo info = TClassBuilder<TTestMail>("TTestMail")
                                           .String("Server", &TTestMail::FServer)
                                           .Integer("Port", &TTestMail::FPort)
                                           .Default(25)
                                           .Build();
        return info;
    }
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    std::string FServer;
    std::uint16_t FPort = 25;
};

// A few properties of every kind the container writes.
class TTestSettings : public TCustomSettingsContainer {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // The switch makes the getter throw, which breaks a save while the properties are still being
    // collected.
    const std::string& Name() const {
        if (failSave) {
            throw Exception("getter failed");
        }
        return FName;
    }
    // Marks the object as modified even when a load calls it, so a load has to clear the flag
    // after applying the values.
    void SetName(std::string_view value) {
        FName = value;
        SetModified(true);
    }

    // Writes half of the file, then fails as a crash or full disk would.
    void SaveToStream(Stream& stream) override {
        if (!failHalfWay) {
            TCustomSettingsContainer::SaveToStream(stream);
            return;
        }
        // The complete output is built in memory first, so that the part written is truly the
        // first half of a valid file.
        MemoryStream whole;
        TCustomSettingsContainer::SaveToStream(whole);
        stream.WriteBuffer(whole.Bytes().first(whole.Bytes().size() / 2));
        // Thrown after bytes have gone out, to show that an incomplete file never replaces the
        // previous one.
        throw EWriteError();
    }

    std::int32_t FCount = 3;
    bool FEnabled = true;
    bool FVerbose = false;
    TMode FMode = mdOff;
    std::uint8_t FFlags = 0;
    std::uint32_t FRights = 0;
    std::int64_t FBig = 0;
    double FRatio = 0;
    TDateTime FWhen = 0;
    std::string FName;
    std::string FHidden;
    std::vector<std::string> FLines;
    TOwnedCollection<TTestSettings, TTestItem> FItems{this};
    TTestMail FMail;
    // Neither switch is published as a property, so they do not reach the file.
    bool failSave = false;
    bool failHalfWay = false;
};

// The calls set the order of the elements in the file, which the golden document below depends on.
// Each declared default repeats the member's initialiser, because a value left out of the file is
// expected to be there in a new object already.
const TClassInfo& TTestSettings::StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TTestSettings>("TTestSettings", TCustomSettingsContainer::StaticClassInfo())
            .Integer("Count", &TTestSettings::FCount)
            .Default(3)
            .Bool("Enabled", &TTestSettings::FEnabled)
            .Default(true)
            .Bool("Verbose", &TTestSettings::FVerbose)
            .Default(false)
            .Enum("Mode", kModeInfo, &TTestSettings::FMode)
            .Default(mdOff)
            .Set("Flags", kFlagsInfo, &TTestSettings::FFlags)
            .Default(0)
            .Integer("Rights", &TTestSettings::FRights)
            .Int64("Big", &TTestSettings::FBig)
            .Float("Ratio", &TTestSettings::FRatio)
            .DateTime("When", &TTestSettings::FWhen)
            .String("Name", &TTestSettings::Name, &TTestSettings::SetName)
            .String("Hidden", &TTestSettings::FHidden)
            .Stored(false)
            .Strings("Lines", &TTestSettings::FLines)
            .Collection("Items", &TTestSettings::FItems)
            .TypeName("TTestItems")
            .Object("Mail", &TTestSettings::FMail)
            .Build();
    return info;
}

// A container whose only property keeps its default.
class TEmptySettings : public TCustomSettingsContainer {
  public:
    static const TClassInfo& StaticClassInfo() {
        static const TClassInfo info =
            TClassBuilder<TEmptySettings>("TEmptySettings",
                                          TCustomSettingsContainer::StaticClassInfo())
                .Bool("Flag", &TEmptySettings::FFlag)
                .Default(false)
                .Build();
        return info;
    }
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
    // Equal to its declared default, so nothing is written and the settings element stays empty.
    bool FFlag = false;
};

// Every value in one line, to compare whole objects.
std::string Describe(const TTestSettings& s) {
    // Hidden is included although it is not stored, so a comparison also shows whether a load
    // touched it. The mode appears as its number, and floating-point values with six decimals.
    std::string out = "Count=" + std::to_string(s.FCount) +
                      " Enabled=" + std::to_string(s.FEnabled) +
                      " Verbose=" + std::to_string(s.FVerbose) +
                      " Mode=" + std::to_string(s.FMode) + " Flags=" + std::to_string(s.FFlags) +
                      " Rights=" + std::to_string(s.FRights) + " Big=" + std::to_string(s.FBig) +
                      " Ratio=" + std::to_string(s.FRatio) + " When=" + std::to_string(s.FWhen) +
                      " Name=" + s.FName + " Hidden=" + s.FHidden + " Lines=";
    for (const std::string& line : s.FLines) {
        out += line + "|";
    }
    out += " Items=";
    for (const TTestItem& item : s.FItems) {
        out += item.FTitle + "/" + std::to_string(item.FRank) + "|";
    }
    return out + " Mail=" + s.FMail.FServer + ":" + std::to_string(s.FMail.FPort);
}

// Gives the published values a test of their own: a count other than the default, a number beyond
// 32 bits, text with outer spaces and a character that XML must escape. The port stays at its
// default on purpose of the golden document, where it must be absent. Items are appended, so the
// object should have none before the call.
void Fill(TTestSettings& s) {
    s.FCount = 7;
    s.FEnabled = false;
    s.FVerbose = true;
    s.FMode = mdAuto;
    s.FFlags = 0b101;
    s.FRights = 0xFFFFFFFEu;
    s.FBig = -5000000000;
    s.FRatio = 1.5;
    s.FWhen = 45000.25;
    s.FName = "  a<b  ";
    s.FHidden = "not stored";
    s.FLines = {" l1 ", "x&y"};
    s.FItems.Add().FTitle = "t";
    s.FItems[0].FRank = 2;
    s.FItems.Add();
    s.FMail.FServer = "mx";
}

// A file that cannot be opened gives an empty vector and no error.
std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncating matters when a shorter file replaces a longer one, as between the damaged variants
// written to one path.
void WriteAll(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The document of a file, deciphered by hand from its header.
std::string DecipherFile(const std::vector<std::uint8_t>& file) {
    // Taking the fixed-size front requires at least TEncryptHeader::kSize bytes, so this helper is
    // for complete files.
    const auto header = TEncryptHeader::FromBytes(
        std::span<const std::uint8_t>(file).first<TEncryptHeader::kSize>());
    EXPECT_TRUE(header.HasSignature());
    EXPECT_EQ(header.EncType, etAES_CBC);
    EXPECT_EQ(header.KDFType, kdfPBKDF2);
    const TKey256 builtin = BuiltinKey();
    TKey256 key;
    // The count is given here as a number, because the header of an ordinary save carries 0 in its
    // Iterations field. A different count would yield a different key and unreadable text.
    DeriveKeyPBKDF2(key.span(), builtin.span(), header.KDFSalt, 4096);
    MemoryStream body{std::span<const std::uint8_t>(file).subspan(TEncryptHeader::kSize)};
    MemoryStream plain;
    // The last argument selects the direction: false deciphers, true enciphers as in the helper
    // below.
    CryptStreamCBC(body, plain, key.span(), false);
    return std::string(plain.Text());
}

// A document in the older form: no header, ECB under the built-in key.
std::vector<std::uint8_t> Headerless(std::string_view xml) {
    MemoryStream source(xml);
    MemoryStream cipher;
    CryptStreamECB(source, cipher, BuiltinKey().span(), true);
    return {cipher.Bytes().begin(), cipher.Bytes().end()};
}

// Gives each test a folder of its own and removes it with its contents afterwards, so
// FilesInFolder() counts just what that test left.
class SettingsContainer : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("cv_settings_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path Path(const char* name) const { return dir_ / name; }
    std::size_t FilesInFolder() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

TEST_F(SettingsContainer, EmptyFileIsHeaderAndOneDeclarationAndKeepsItsSalt) {
    TEmptySettings s;
    s.SaveToFile(Path("empty.cfg"));
    // The parts add up to 48 + 16 + 48 + 16 = 128 bytes; of the 63 bytes of text, 48 fill the
    // whole blocks and 15 are left for the final one.
    const auto first = ReadAll(Path("empty.cfg"));
    // 48 header bytes; CBC of the 63-byte document: chaining block, three
    // whole blocks and the final block.
    ASSERT_EQ(first.size(), 128u);
    // The first four bytes are the signature. After it come the cipher and the key derivation,
    // stored as two bytes each with the low byte first.
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.begin() + 8),
              (std::vector<std::uint8_t>{0x19, 0x20, 0xF2, 0xD4, 1, 0, 1, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin() + 40, first.begin() + 48),
              std::vector<std::uint8_t>(8, 0));  // Compression, DataFormat, Iterations
    EXPECT_EQ(DecipherFile(first),
              R"(<?xml version="1.0" encoding="utf-8"?><cvsettings></cvsettings>)");

    // The same object is saved again and keeps its header, so the 48 bytes, salt included, must
    // not change.
    s.SaveToFile(Path("empty.cfg"));
    const auto second = ReadAll(Path("empty.cfg"));
    EXPECT_EQ(std::vector<std::uint8_t>(second.begin(), second.begin() + 48),
              std::vector<std::uint8_t>(first.begin(), first.begin() + 48));
    EXPECT_NE(second, first);  // a new chaining block each time

    TEmptySettings other;
    EXPECT_TRUE(other.LoadFromFile(Path("empty.cfg")));
    // Loading takes over the header of the file, so a different object ends up with the same salt.
    EXPECT_EQ(other.Header(), s.Header());
}

TEST_F(SettingsContainer, GoldenBodyAndRoundTrip) {
    TTestSettings s;
    Fill(s);
    s.SaveToFile(Path("golden.cfg"));
    // The text fixes the format in detail. Hidden is absent as not stored, the port as a default
    // and the second item's title as empty. Numbers use a decimal comma, and Rights, 0xFFFFFFFE,
    // appears as the signed -2.
    EXPECT_EQ(DecipherFile(ReadAll(Path("golden.cfg"))),
              R"(<?xml version="1.0" encoding="utf-8"?><cvsettings>)"
              R"(<property name="Count" type="Integer" kind="1">7</property>)"
              R"(<property name="Enabled" type="Boolean" kind="3">False</property>)"
              R"(<property name="Verbose" type="Boolean" kind="3">True</property>)"
              R"(<property name="Mode" type="TMode" kind="3">mdAuto</property>)"
              R"(<property name="Flags" type="TFlags" kind="6">fA,fC</property>)"
              R"(<property name="Rights" type="Cardinal" kind="1">-2</property>)"
              R"(<property name="Big" type="Int64" kind="16">-5000000000</property>)"
              R"(<property name="Ratio" type="Double" kind="4">1,5</property>)"
              R"(<property name="When" type="TDateTime" kind="4">45000,25</property>)"
              R"(<property name="Name" type="string" kind="18">a&lt;b</property>)"
              R"(<property name="Lines" type="TStrings" kind="7"><line>l1</line>)"
              R"(<line>x&amp;y</line></property>)"
              R"(<property name="Items" type="TTestItems" kind="7"><item type="TTestItem">)"
              R"(<property name="Title" type="string" kind="18">t</property>)"
              R"(<property name="Rank" type="Integer" kind="1">2</property></item>)"
              R"(<item type="TTestItem"><property name="Rank" type="Integer" kind="1">0</property>)"
              R"(</item></property>)"
              R"(<property name="Mail" type="TTestMail" kind="7">)"
              R"(<property name="Server" type="string" kind="18">mx</property></property>)"
              R"(</cvsettings>)");

    TTestSettings back;
    back.FHidden = "kept";
    // Set beforehand so that the cleared flag after loading proves something; applying Name would
    // set it as well.
    back.SetModified(true);
    ASSERT_TRUE(back.LoadFromFile(Path("golden.cfg")));
    EXPECT_FALSE(back.Modified());
    EXPECT_EQ(back.FileName(), Path("golden.cfg"));
    EXPECT_EQ(back.Header(), s.Header());
    // The expectation starts from the same values and then differs just where writing and reading
    // are meant to change something.
    TTestSettings expected;
    Fill(expected);
    expected.FName = "a<b";  // texts are trimmed when written
    expected.FLines = {"l1", "x&y"};
    expected.FHidden = "kept";  // not stored: the loaded object keeps its own
    EXPECT_EQ(Describe(back), Describe(expected));
}

TEST_F(SettingsContainer, HeaderlessFileIsReadAndSavedWithAHeader) {
    // The element has no type attribute, so this also shows that reading needs just the name and
    // the kind.
    const auto old = Headerless(
        R"(<?xml version="1.0"?><cvsettings><property name="Count" kind="1">9</property>)"
        R"(</cvsettings>)");
    WriteAll(Path("old.cfg"), old);
    TTestSettings s;
    ASSERT_TRUE(s.LoadFromFile(Path("old.cfg")));
    EXPECT_EQ(s.FCount, 9);
    // The object remembers that the file had no header; the save below is what creates one.
    EXPECT_FALSE(s.Header().HasSignature());

    // Saving does not keep the older form: the file gets a signature and a derived key, and the
    // object's header is updated to match.
    s.SaveToFile(Path("old.cfg"));
    EXPECT_TRUE(s.Header().HasSignature());
    EXPECT_EQ(s.Header().KDFType, kdfPBKDF2);
    TTestSettings again;
    ASSERT_TRUE(again.LoadFromFile(Path("old.cfg")));
    EXPECT_EQ(again.FCount, 9);
    EXPECT_EQ(again.Header(), s.Header());
}

// The expected text is searched for inside the whole description, so a case names just the value
// it is about.
struct ReadCase {
    const char* body;      // inside <cvsettings>
    const char* expected;  // Describe() afterwards; nullptr: unchanged
};

// The reader: names without regard to case, element names ignored, the value
// read as the property's declared type, and elements that cannot be applied
// safely skipped.
TEST(SettingsContainerReader, AppliesElementsByDeclaredKind) {
    // An element is skipped when its name is unknown, its kind is missing or not a number, or its
    // kind belongs to another family, such as text for an integer. Within a family the number is
    // not decisive: Count accepts 1 and 2, Name accepts 5, 10 and 18. Fractions need a comma, so
    // "1.5" is read as 0, as is "abc" for Big. Any child of a collection makes an item, which is
    // why <x/> adds an empty one.
    const ReadCase cases[] = {
        {R"(<property name="count" kind="1">9</property>)", "Count=9"},
        {R"(<p name="Count" kind="1">4</p>)", "Count=4"},
        {R"(<property name="Count" kind="2">65</property>)", "Count=65"},
        {R"(<property name="Nope" kind="1">9</property>)", nullptr},
        {R"(<property name="Count">9</property>)", nullptr},
        {R"(<property name="Count" kind="x">9</property>)", nullptr},
        {R"(<property name="Count" kind="18">9</property>)", nullptr},
        {R"(<property name="Lines" kind="1">5</property>)", nullptr},
        {R"(<property name="Name" kind="7"><line>x</line></property>)", nullptr},
        {R"(<property name="Mail" kind="18">x</property>)", nullptr},
        {R"(<property name="Ratio" kind="16">7</property>)", nullptr},
        {R"(<property name="Name" kind="10">v</property>)", "Name=v "},
        {R"(<property name="Name" kind="5">a&lt;b</property>)", "Name=a<b"},
        {R"(<property name="Verbose" kind="3">true</property>)", "Verbose=1"},
        {R"(<property name="Flags" kind="6">[fB, fC]</property>)", "Flags=6"},
        {R"(<property name="Rights" kind="1">-1</property>)", "Rights=4294967295"},
        {R"(<property name="Ratio" kind="4">1,5</property>)", "Ratio=1.500000"},
        {R"(<property name="Ratio" kind="4">1.5</property>)", "Ratio=0.000000"},
        {R"(<property name="Big" kind="16">-5000000000</property>)", "Big=-5000000000"},
        {R"(<property name="Big" kind="16">abc</property>)", "Big=0"},
        {R"(<property name="Lines" kind="7"><a>x</a><line>y</line></property>)", "Lines=x|y|"},
        {R"(<property name="Items" kind="7"><item><property name="Title" kind="18">t</property>)"
         R"(</item><x/></property>)",
         "Items=t/0|/0|"},
        {R"(<property name="Mail" kind="7"><property name="Port" kind="1">587</property>)"
         R"(</property>)",
         "Mail=:587"},
    };
    for (const ReadCase& c : cases) {
        TTestSettings s;
        // The starting values differ from 0 and from empty, so a result of 0 is seen to come from
        // the load, and the old line and item show that lists are replaced and not extended.
        s.FRatio = 2;
        s.FBig = 7;
        s.FLines = {"old"};
        s.FItems.Add().FTitle = "old";
        const std::string before = Describe(s);
        MemoryStream file(Headerless(std::string("<cvsettings>") + c.body + "</cvsettings>"));
        s.LoadFromStream(file);
        const std::string after = Describe(s);
        // No expected text means the element must have been skipped, leaving the object exactly as
        // described before the load.
        if (c.expected == nullptr) {
            EXPECT_EQ(after, before) << c.body;
        } else {
            EXPECT_NE(after.find(c.expected), std::string::npos) << c.body << "\n" << after;
        }
    }
}

// Values that do not convert, and documents without the settings element, fail
// the whole load; nothing read before the failure is kept.
TEST(SettingsContainerReader, RefusesBadValuesWithoutChangingTheObject) {
    // Unknown names, a Boolean of 2, text in an integer and numbers too large all end the load;
    // 70000 exceeds the 65535 of the 16-bit port. That case puts a valid Count first, which must
    // not survive. Note the contrast to Big and Ratio above, where unreadable text becomes 0 and
    // the load goes on.
    const char* const documents[] = {
        R"(<cvsettings><property name="Mode" kind="3">mdNope</property></cvsettings>)",
        R"(<cvsettings><property name="Verbose" kind="3">2</property></cvsettings>)",
        R"(<cvsettings><property name="Flags" kind="6">fA,fZ</property></cvsettings>)",
        R"(<cvsettings><property name="Count" kind="1">x</property></cvsettings>)",
        R"(<cvsettings><property name="Count" kind="1">99999999999</property></cvsettings>)",
        R"(<cvsettings><property name="Count" kind="1">9</property><property name="Mail")"
        R"( kind="7"><property name="Port" kind="1">70000</property></property></cvsettings>)",
        R"(<?xml version="1.0"?>)",
        R"(<other><property name="Count" kind="1">9</property></other>)",
        "",
    };
    for (const char* doc : documents) {
        TTestSettings s;
        // With values other than the defaults, a reset of the object would be noticed as well as a
        // partial load.
        Fill(s);
        const std::string before = Describe(s);
        MemoryStream file(Headerless(doc));
        EXPECT_THROW(s.LoadFromStream(file), Exception) << doc;
        EXPECT_EQ(Describe(s), before) << doc;
    }
    TTestSettings s;
    MemoryStream file(Headerless("<x/>"));
    // Caught by hand because the message is checked too. Without an exception, ADD_FAILURE() keeps
    // the test from passing unnoticed.
    try {
        s.LoadFromStream(file);
        ADD_FAILURE();
    } catch (const EInvalidFileFormat& e) {
        EXPECT_STREQ(e.what(), "Invalid file format.");
    }
}

TEST_F(SettingsContainer, DamagedFilesAndWrongKeysFailCleanly) {
    TTestSettings good;
    Fill(good);
    good.SaveToFile(Path("good.cfg"));
    const auto bytes = ReadAll(Path("good.cfg"));

    // Each entry spoils a fresh copy of a good file in one place. Header bytes 4 and 6 select the
    // cipher and the key derivation, byte 20 lies in the salt and so changes the key, and bytes 44
    // to 47 are the iteration count. Removing 16 bytes keeps the body at whole blocks, while
    // removing one byte does not.
    const struct {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    } cases[] = {
        {"empty file", [](auto& b) { b.clear(); }},
        {"shorter than a header", [](auto& b) { b.resize(30); }},
        {"body cut short", [](auto& b) { b.resize(b.size() - 16); }},
        {"last byte missing", [](auto& b) { b.pop_back(); }},
        {"wrong key (salt)", [](auto& b) { b[20] ^= 1; }},
        {"signature damaged", [](auto& b) { b[0] ^= 1; }},
        {"unknown cipher", [](auto& b) { b[4] = 2; }},
        {"unknown key derivation", [](auto& b) { b[6] = 2; }},
        {"iterations out of bounds",
         [](auto& b) { std::fill(b.begin() + 44, b.begin() + 48, 0xFF); }},
    };
    TTestSettings s;
    // A successful load comes first, so the object has values and a header that a later failure
    // could destroy.
    ASSERT_TRUE(s.LoadFromFile(Path("good.cfg")));
    // Differs from anything in the file, so replacing the object as a whole would show up in the
    // description.
    s.FHidden = "mine";
    const std::string before = Describe(s);
    const TEncryptHeader header = s.Header();
    for (const auto& c : cases) {
        auto damaged = bytes;
        c.damage(damaged);
        WriteAll(Path("bad.cfg"), damaged);
        // Errors that LoadFromStream() throws come out of LoadFromFile() as false.
        EXPECT_FALSE(s.LoadFromFile(Path("bad.cfg"))) << c.what;
        EXPECT_EQ(Describe(s), before) << c.what;
        EXPECT_EQ(s.Header(), header) << c.what;
    }
    EXPECT_FALSE(s.LoadFromFile(Path("missing.cfg")));
    // The file name is taken over even though the load failed, while the values stay as they were.
    EXPECT_EQ(s.FileName(), Path("missing.cfg"));
    EXPECT_EQ(Describe(s), before);
}

// A container enciphered under a header that asks for the given count.
std::vector<std::uint8_t> WithIterations(std::uint32_t iterations) {
    // The count has to be in the header before InitEncryptHeader() runs, because the key is
    // derived from what the header says.
    TEncryptHeader header;
    header.Iterations = iterations;
    // Up to the limit the header is completed in the regular way and the real key comes back.
    // Above it the header is filled in by hand with a placeholder key, so that building the test
    // data does not itself run the costly derivation.
    const TKey256 key = iterations <= kMaxBuiltinKeyIterations ? InitEncryptHeader(header) : [&] {
        // Deriving this key is what a reader must not do; any key serves.
        header.Signature = kEncryptHeaderSignature;
        header.EncType = etAES_CBC;
        header.KDFType = kdfPBKDF2;
        return TKey256();
    }();
    const std::string_view xml =
        R"(<?xml version="1.0" encoding="utf-8"?><cvsettings></cvsettings>)";
    MemoryStream plain(xml);
    MemoryStream file;
    // The header goes out first and unenciphered, since a reader needs it to derive the key for
    // the rest.
    file.WriteBuffer(header.ToBytes());
    CryptByHeader(plain, file, header, key, true);
    return {file.Bytes().begin(), file.Bytes().end()};
}

TEST(SettingsContainerReader, ACostlyKeyIsRefusedBeforeItIsDerived) {
    // The key comes from the built-in key whatever the count, so a count
    // beyond what is ever written only costs the reader time.
    TEmptySettings settings;
    // The limit itself is still accepted, and 0 is what ordinary saves write. One more than the
    // limit is refused in the loop below.
    for (const std::uint32_t iterations :
         {0u, static_cast<std::uint32_t>(kDefaultKDFIterations), kMaxBuiltinKeyIterations}) {
        MemoryStream stream(WithIterations(iterations));
        EXPECT_NO_THROW(settings.LoadFromStream(stream)) << iterations;
    }
    for (const std::uint32_t iterations :
         {kMaxBuiltinKeyIterations + 1, 10'000'000u, 0xFFFFFFFFu}) {
        MemoryStream stream(WithIterations(iterations));
        // The exception alone would not show when the count was checked, so the time is measured
        // too. A steady clock is used because it does not jump when the system time is set.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(settings.LoadFromStream(stream), EInvalidFileFormat) << iterations;
        // Far below what the count would take (seconds), with room for a
        // loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
            << iterations;
    }
}

TEST_F(SettingsContainer, FailedSaveLeavesThePreviousFile) {
    TTestSettings s;
    Fill(s);
    s.SaveToFile(Path("s.cfg"));
    const auto saved = ReadAll(Path("s.cfg"));
    // Differs from the saved 7, so the final load shows which version the file holds.
    s.FCount = 8;
    s.SetModified(true);

    // The two failures hit different stages: the first before the document is complete, the second
    // after part of the output has been written.
    s.failSave = true;  // fails while the document is built
    EXPECT_THROW(s.SaveToFile(Path("s.cfg")), Exception);
    s.failSave = false;
    s.failHalfWay = true;  // fails after half the file is written
    EXPECT_THROW(s.SaveToFile(Path("s.cfg")), EWriteError);

    // The change has not reached the disk, so the object must go on reporting it as unsaved.
    EXPECT_TRUE(s.Modified());
    EXPECT_EQ(ReadAll(Path("s.cfg")), saved);
    EXPECT_EQ(FilesInFolder(), 1u);  // no temporary file left behind
    TTestSettings back;
    ASSERT_TRUE(back.LoadFromFile(Path("s.cfg")));
    EXPECT_EQ(back.FCount, 7);
}

class TVariantSettings : public TCustomSettingsContainer {
  public:
    static const TClassInfo& StaticClassInfo() {
        static const TClassInfo info =
            TClassBuilder<TVariantSettings>("TVariantSettings",
                                            TCustomSettingsContainer::StaticClassInfo())
                .Variant("Choice", &TVariantSettings::FChoice)
                .String("Note", &TVariantSettings::FNote)
                .Build();
        return info;
    }
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // Starts with a value other than the one saved below, so the test can tell whether reading
    // touched it.
    TVariant FChoice{std::int32_t{7}};
    std::string FNote;
};

// A variant is written for its text but skipped when reading. The Note declared after it is still
// applied, so skipping one element does not end the load, and Choice keeps the 7 it started with.
TEST(SettingsContainerVariant, WrittenAsTextAndNotReadBack) {
    TVariantSettings saved;
    saved.FChoice = TVariant(true);
    saved.FNote = "n";
    MemoryStream file;
    saved.SaveToStream(file);
    const std::vector<std::uint8_t> bytes(file.Bytes().begin(), file.Bytes().end());
    EXPECT_NE(DecipherFile(bytes).find(R"(<property name="Choice" type="Variant" kind="12">true)"
                                       R"(</property>)"),
              std::string::npos);

    TVariantSettings read;
    // Writing leaves the position at the end of the stream, so it has to go back to the start
    // before loading.
    file.SetPosition(0);
    read.LoadFromStream(file);
    EXPECT_EQ(read.FNote, "n");
    EXPECT_EQ(read.FChoice, TVariant(std::int32_t{7}));
}

}  // namespace
}  // namespace cv::settings_container_test
