/*
 * Pins the byte format of the object stream with small classes and hand-written byte sequences.
 * Fill gives a TGolden values of many kinds, Written turns it into bytes, and these are compared
 * with a sequence built by Append and Name, which is then read back into a new object. Hand builds
 * streams our own writer does not produce, both valid ones from other writers and malformed ones.
 * Numbers in the streams are little-endian, and zero bytes end property lists, collections and
 * lists of owned objects. Reordering the properties of a class changes the expected bytes.
 */
#include "common/passfile/object_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/owned_collection.h"

namespace cv::object_stream_test {
namespace {

enum TColor : std::uint8_t { clRed, clGreen, clBlue };
// Indexed by enumerator value, so the order must follow TColor; the names themselves go into the
// stream.
constexpr std::string_view kColorNames[] = {"clRed", "clGreen", "clBlue"};
constexpr TEnumInfo kColorInfo{"TColor", kColorNames};
// The position is the bit number in the set: opA is bit 0, opC is bit 2.
constexpr std::string_view kOptionNames[] = {"opA", "opB", "opC"};
constexpr TEnumInfo kOptionsInfo{"TOptions", kOptionNames};

class TGolden;

class TGoldenItem : public TCollectionItem<TGolden>, public TPersistent {
  public:
    // A function-local static is built on the first call and then shared, so the class description
    // does not depend on the initialisation order of globals.
    static const TClassInfo& StaticClassInfo() {
        static const TClassInfo info =
            TClassBuilder<TGoldenItem>("TGoldenItem").String("Title", &TGoldenItem::FTitle).Build();
        return info;
    }
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
    std::string FTitle;
};

class TGoldenMail : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo() {
        static const TClassInfo info = TClassBuilder<TGoldenMail>("TGoldenMail")
                                           .String("Server", &TGoldenMail::FServer)
                                           .Integer("Port", &TGoldenMail::FPort)
                                           .Default(25)
                                           .Build();
        return info;
    }
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
    std::string FServer;
    // Has to equal the declared default: the writer leaves 25 out, and a reader keeps what the new
    // object already holds.
    std::int32_t FPort = 25;
};

class TGolden : public TPersistent {
  public:
    // The order of these calls is the order in the stream. Default and Stored modify the property
    // just before them: Off is left out while true, On has no default and is written even when
    // false, and Hidden is never written. DefineBinary takes a getter, a setter and a test that
    // decides whether the data is written at all.
    static const TClassInfo& StaticClassInfo() {
        static const TClassInfo info = TClassBuilder<TGolden>("TGolden")
                                           .Integer("Small", &TGolden::FSmall)
                                           .Integer("Medium", &TGolden::FMedium)
                                           .Integer("Large", &TGolden::FLarge)
                                           .Int64("Huge", &TGolden::FHuge)
                                           .Float("Ratio", &TGolden::FRatio)
                                           .String("Name", &TGolden::FName)
                                           .Enum("Color", kColorInfo, &TGolden::FColor)
                                           .Bool("Off", &TGolden::FOff)
                                           .Default(true)
                                           .Bool("On", &TGolden::FOn)
                                           .Set("Options", kOptionsInfo, &TGolden::FOptions)
                                           .Default(0)
                                           .String("Long", &TGolden::FLong)
                                           .Collection("Items", &TGolden::FItems)
                                           .DateTime("When", &TGolden::FWhen)
                                           .Strings("Lines", &TGolden::FLines)
                                           .Object("Mail", &TGolden::FMail)
                                           .Integer("Hidden", &TGolden::FHidden)
                                           .Stored(false)
                                           .DefineBinary(
                                               "Key", [](const TGolden& g) { return g.FKey; },
                                               [](TGolden& g, std::span<const std::uint8_t> d) {
                                                   g.FKey.assign(d.begin(), d.end());
                                               },
                                               [](const TGolden& g) { return !g.FKey.empty(); })
                                           .Build();
        return info;
    }
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    std::int8_t FSmall = 0;
    std::int16_t FMedium = 0;
    std::int32_t FLarge = 0;
    std::int64_t FHuge = 0;
    double FRatio = 0;
    std::string FName;
    TColor FColor = clRed;
    bool FOff = true;
    bool FOn = false;
    std::uint8_t FOptions = 0;
    std::string FLong;
    TOwnedCollection<TGolden, TGoldenItem> FItems{this};
    double FWhen = 0;
    std::vector<std::string> FLines;
    TGoldenMail FMail;
    std::int32_t FHidden = 0;
    SecureBytes FKey;
};

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}
// An empty name becomes a single zero byte, which is also how a list of properties or set members
// ends. One length byte limits names to 255 bytes.
void Name(Bytes& out, std::string_view name) {
    out.push_back(static_cast<std::uint8_t>(name.size()));
    Append(out, name);
}

Bytes Written(const TPersistent& object) {
    MemoryStream stream;
    WriteObjectStream(stream, object);
    return Bytes(stream.Bytes().begin(), stream.Bytes().end());
}

// The four integers need one, two, four and eight bytes, so each picks a different tag; 300
// characters exceed a one-byte length. FHidden is set so that its absence from the output means
// something.
void Fill(TGolden& g) {
    g.FSmall = -5;
    g.FMedium = 1000;
    g.FLarge = 100000;
    g.FHuge = 0x123456789;
    g.FRatio = 1.5;
    g.FName = "abc";
    g.FColor = clBlue;
    g.FOff = false;
    g.FOn = true;
    g.FOptions = 0x5;
    g.FLong.assign(300, 'x');
    g.FItems.Add().FTitle = "t";
    g.FWhen = 45678.5;
    g.FLines = {"", "\xE2\x82\xAC", "a\xC3\xA9"};  // empty, euro sign, "a" e-acute
    g.FMail.FServer = "m";
    g.FHidden = 7;
    g.FKey = {0xDE, 0xAD};
}

TEST(ObjectStream, GoldenBytesOfEveryTag) {
    TGolden g;
    Fill(g);

    Bytes want;
    Append(want, "TPF0");
    Name(want, "TGolden");
    Name(want, "");
    Name(want, "Small");
    // The smallest form that fits is chosen. 0xFB is 251, and 251 - 256 = -5; below, E8 03 reads
    // as 0x03E8 = 1000 and A0 86 01 00 as 0x000186A0 = 100000.
    want.insert(want.end(), {0x02, 0xFB});
    Name(want, "Medium");
    want.insert(want.end(), {0x03, 0xE8, 0x03});
    Name(want, "Large");
    want.insert(want.end(), {0x04, 0xA0, 0x86, 0x01, 0x00});
    Name(want, "Huge");
    want.insert(want.end(), {0x13, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00});
    Name(want, "Ratio");
    // Ten-byte extended: a 64-bit mantissa with an explicit leading bit, then sign and exponent.
    // 0xC0 at the top of the mantissa is binary 1.1, which is 1.5, and 0x3FFF is the exponent
    // bias, so the power is 2^0.
    want.insert(want.end(), {0x05, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F});
    Name(want, "Name");
    want.insert(want.end(), {0x06, 0x03, 'a', 'b', 'c'});
    Name(want, "Color");
    want.push_back(0x07);
    Name(want, "clBlue");
    Name(want, "Off");
    want.push_back(0x08);
    Name(want, "On");
    want.push_back(0x09);
    Name(want, "Options");
    // 0x5 has bits 0 and 2 set, so opA and opC are named; an empty name ends the set.
    want.push_back(0x0B);
    Name(want, "opA");
    Name(want, "opC");
    want.push_back(0x00);
    Name(want, "Long");
    want.insert(want.end(), {0x0C, 0x2C, 0x01, 0x00, 0x00});
    want.insert(want.end(), 300, 'x');
    Name(want, "Items");
    // 0x01 opens an item. Of the two zero bytes after its title, the first ends the item's
    // properties and the second the collection.
    want.insert(want.end(), {0x0E, 0x01});
    Name(want, "Title");
    want.insert(want.end(), {0x06, 0x01, 't', 0x00, 0x00});
    Name(want, "When");  // 45678.5 as an IEEE double
    // The bytes read as 0x40E64DD000000000: the exponent is 0x40E - 1023 = 15, and binary
    // 1.0110010011011101 times 2^15 is 45678.5.
    want.insert(want.end(), {0x11, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x4D, 0xE6, 0x40});
    Name(want, "Lines.Strings");
    want.push_back(0x01);
    // The shorter encoding is used for these lines, with UTF-16 on a tie. The euro sign takes 2
    // bytes in UTF-16 against 3 in UTF-8; "a" with e-acute takes 4 against 3. 0x12 counts 16-bit
    // units, 0x14 counts bytes.
    want.insert(want.end(), {0x12, 0x00, 0x00, 0x00, 0x00});                   // the empty text
    want.insert(want.end(), {0x12, 0x01, 0x00, 0x00, 0x00, 0xAC, 0x20});       // UTF-16
    want.insert(want.end(), {0x14, 0x03, 0x00, 0x00, 0x00, 'a', 0xC3, 0xA9});  // UTF-8
    want.push_back(0x00);
    // A nested object has no tag of its own; its properties are written under dotted names. Port
    // is missing because it holds its default.
    Name(want, "Mail.Server");
    want.insert(want.end(), {0x06, 0x01, 'm'});
    Name(want, "Key");
    want.insert(want.end(), {0x0A, 0x02, 0x00, 0x00, 0x00, 0xDE, 0xAD});
    // The first zero ends the properties, the second the empty list of owned objects.
    want.insert(want.end(), {0x00, 0x00});

    EXPECT_EQ(Written(g), want);

    // Read back into an object that starts elsewhere: every value is taken.
    TGolden back;
    // Must be gone after reading: a stored collection replaces the existing items and does not add
    // to them.
    back.FItems.Add().FTitle = "stale";
    // The braces matter: with parentheses this would declare a function named in, taking a
    // parameter named want.
    MemoryStream in{std::span<const std::uint8_t>(want)};
    const TObjectStreamRoot root = ReadObjectStream(in, back);
    EXPECT_EQ(root.ClassName, "TGolden");
    EXPECT_EQ(root.ObjectName, "");
    EXPECT_EQ(in.Position(), in.Size());
    EXPECT_EQ(back.FSmall, -5);
    EXPECT_EQ(back.FMedium, 1000);
    EXPECT_EQ(back.FLarge, 100000);
    EXPECT_EQ(back.FHuge, 0x123456789);
    EXPECT_EQ(back.FRatio, 1.5);
    EXPECT_EQ(back.FName, "abc");
    EXPECT_EQ(back.FColor, clBlue);
    EXPECT_FALSE(back.FOff);
    EXPECT_TRUE(back.FOn);
    EXPECT_EQ(back.FOptions, 0x5);
    EXPECT_EQ(back.FLong, g.FLong);
    ASSERT_EQ(back.FItems.Count(), 1u);
    EXPECT_EQ(back.FItems[0].FTitle, "t");
    EXPECT_EQ(back.FWhen, 45678.5);
    EXPECT_EQ(back.FLines, g.FLines);
    EXPECT_EQ(back.FMail.FServer, "m");
    EXPECT_EQ(back.FMail.FPort, 25);
    EXPECT_EQ(back.FHidden, 0);
    EXPECT_EQ(back.FKey, g.FKey);
}

TEST(ObjectStream, DefaultsAndEmptiesAreLeftOutButEmptyCollectionsAreWritten) {
    const TGolden g;
    Bytes want;
    Append(want, "TPF0");
    Name(want, "TGolden");
    Name(want, "");
    for (const char* name : {"Small", "Medium", "Large"}) {
        Name(want, name);  // integers without a declared default are always written
        want.insert(want.end(), {0x02, 0x00});
    }
    Name(want, "Color");
    want.push_back(0x07);
    Name(want, "clRed");
    Name(want, "On");
    want.push_back(0x08);
    Name(want, "Items");
    // An empty collection still has its tag and closing zero; the other two zeros end the object.
    want.insert(want.end(), {0x0E, 0x00, 0x00, 0x00});
    EXPECT_EQ(Written(g), want);
}

// Optional values have no declared default and are compared with those of a new object: equal ones
// are left out, and one cleared since construction is written as null.
class TOptional : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo() {
        static const TClassInfo info = TClassBuilder<TOptional>("TOptional")
                                           .Variant("Flag", &TOptional::FFlag)
                                           .Variant("Count", &TOptional::FCount)
                                           .Variant("Text", &TOptional::FText)
                                           .Variant("Force", &TOptional::FForce)
                                           .Variant("Grant", &TOptional::FGrant)
                                           .Build();
        return info;
    }
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
    TVariant FFlag;
    TVariant FCount;
    TVariant FText;
    TVariant FForce{true};  // set in a new object
    TVariant FGrant;        // unset in a new object
};

TEST(ObjectStream, OptionalValues) {
    TOptional o;
    o.FFlag = TVariant(false);
    o.FCount = TVariant(std::int32_t{300});
    o.FText = TVariant("10");
    o.FForce = TVariant();
    Bytes want;
    Append(want, "TPF0");
    Name(want, "TOptional");
    Name(want, "");
    Name(want, "Flag");
    want.push_back(0x08);
    Name(want, "Count");
    want.insert(want.end(), {0x03, 0x2C, 0x01});
    Name(want, "Text");
    want.insert(want.end(), {0x06, 0x02, '1', '0'});
    Name(want, "Force");  // unset, but a new object has it set: null
    want.push_back(0x00);
    want.insert(want.end(), {0x00, 0x00});  // Grant, unset like a new object's, is left out
    EXPECT_EQ(Written(o), want);

    TOptional back;
    back.FGrant = TVariant(true);
    MemoryStream in{std::span<const std::uint8_t>(want)};
    ReadObjectStream(in, back);
    EXPECT_EQ(back.FFlag, TVariant(false));
    EXPECT_EQ(back.FCount, TVariant(std::int32_t{300}));
    EXPECT_EQ(back.FText, TVariant("10"));
    EXPECT_TRUE(back.FForce.IsNull());
    EXPECT_EQ(back.FGrant, TVariant(true));  // not in the stream: kept

    Bytes other;  // nil, and a 64-bit number, from other writers
    Append(other, "TPF0");
    Name(other, "TOptional");
    Name(other, "");
    Name(other, "Grant");
    other.push_back(0x0D);
    Name(other, "Count");
    // 0x0000000100000000 = 4294967296 is too large for 32 bits and comes back as decimal text.
    other.insert(other.end(), {0x13, 0, 0, 0, 0, 1, 0, 0, 0});
    other.insert(other.end(), {0x00, 0x00});
    MemoryStream in2{std::span<const std::uint8_t>(other)};
    ReadObjectStream(in2, back);
    EXPECT_TRUE(back.FGrant.IsNull());
    EXPECT_EQ(back.FCount, TVariant("4294967296"));
}

TEST(ObjectStream, TextFormsRoundTrip) {
    // 255 and 256 characters sit on either side of the one-byte length limit. The explicit length
    // keeps the zero byte inside the last text.
    const std::string texts[] = {
        "plain",
        std::string(255, 'a'),
        std::string(256, 'b'),
        "\xC3\xA9\xC3\xA9",                 // 4 bytes, 2 units: UTF-16
        "caf\xC3\xA9",                      // 5 bytes, 4 units: UTF-8
        "\xF0\x9F\x94\x91 key",             // a surrogate pair
        "\xE6\x97\xA5\xE6\x9C\xAC",         // CJK
        std::string("\xFF\xFE broken", 9),  // not UTF-8: bytes kept
        std::string("nul\0inside", 10),
    };
    for (const std::string& text : texts) {
        TGolden g;
        g.FName = text;
        g.FLines = {text, ""};
        MemoryStream stream;
        WriteObjectStream(stream, g);
        stream.SetPosition(0);
        TGolden back;
        ReadObjectStream(stream, back);
        EXPECT_EQ(back.FName, text);
        EXPECT_EQ(back.FLines, g.FLines);
    }
}

TEST(ObjectStream, ExtendedNumbers) {
    std::uint8_t one[10];
    DoubleToExtended(1.0, one);
    EXPECT_EQ(Bytes(one, one + 10), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}));

    const double values[] = {0.0,
                             -0.0,
                             -2.5,
                             45678.123456789,
                             1e300,
                             -1e-300,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (const double v : values) {
        std::uint8_t b[10];
        DoubleToExtended(v, b);
        const double back = ExtendedToDouble(b);
        EXPECT_EQ(back, v);
        // -0.0 == 0.0, so equality alone would miss a lost sign.
        EXPECT_EQ(std::signbit(back), std::signbit(v));
    }
    std::uint8_t nan[10];
    DoubleToExtended(std::nan(""), nan);
    EXPECT_TRUE(std::isnan(ExtendedToDouble(nan)));
    // Beyond the double range: infinity, and 0 below it.
    const std::uint8_t big[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x7F};
    EXPECT_TRUE(std::isinf(ExtendedToDouble(big)));
    const std::uint8_t tiny[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x00};
    EXPECT_EQ(ExtendedToDouble(tiny), 0.0);
}

// A stream by hand: what other writers put there besides our own forms.
class Hand {
  public:
    // Writes only the opening. Callers end the properties and owned objects themselves, for
    // example with two zero bytes, so that a test can leave the ending out.
    Hand() {
        Append(b, "TPF0");
        Name(b, "TGolden");
        Name(b, "Obj");
    }
    Hand& Prop(std::string_view name, Bytes value) {
        Name(b, name);
        b.insert(b.end(), value.begin(), value.end());
        return *this;
    }
    Hand& Raw(Bytes value) {
        b.insert(b.end(), value.begin(), value.end());
        return *this;
    }
    TObjectStreamRoot Read(TGolden& g, int maxDepth = kObjectStreamMaxDepth) const {
        MemoryStream in{std::span<const std::uint8_t>(b)};
        return ReadObjectStream(in, g, maxDepth);
    }
    Bytes b;
};

TEST(ObjectStream, ReadsOtherFormsAndSkipsWhatTheClassLacks) {
    Hand h;
    // 0x40200000 as a single is 1.25 * 2 = 2.5. Currency counts ten-thousandths: 0x3039 = 12345
    // gives 1.2345. The eight-byte -1 fits Large and one byte is enough for Huge, so the tag's
    // width need not match the field's. Unknown has no total size in front, so skipping it means
    // walking through each nested value. In Items, 0x02 0x03 before the first item is its order
    // number; the second has none. The zero in the first Raw ends the root's properties, and TSub
    // follows as an owned object.
    h.Prop("Ratio", {0x0F, 0x00, 0x00, 0x20, 0x40})                             // single 2.5
        .Prop("When", {0x10, 0x39, 0x30, 0, 0, 0, 0, 0, 0})                     // currency 1.2345
        .Prop("Large", {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})  // int64 -1
        .Prop("Huge", {0x02, 0x07})
        .Prop("On", {0x07, 0x04, 'T', 'R', 'U', 'E'})     // Boolean as ident
        .Prop("Color", {0x02, 0x01})                      // enum as number
        .Prop("Name", {0x0C, 0x02, 0, 0, 0, 0xE9, 0x80})  // 8-bit code page
        // A list of nil, a double, a set and a collection whose item holds binary data.
        .Prop("Unknown", {0x01, 0x0D, 0x15, 0,   0,    0,    0,    0,    0,    0xF0,
                          0x3F, 0x0B, 0x01, 'x', 0x00, 0x0E, 0x02, 0x01, 0x01, 0x01,
                          'z',  0x0A, 0x01, 0,   0,    0,    0xAB, 0x00, 0x00, 0x00})
        .Prop("Mail.Nothing.Deeper", {0x06, 0x01, 'q'})
        .Prop("Mail.Port", {0x03, 0x87, 0x01})
        .Prop("Items", {0x0E, 0x02, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00})  // order numbers
        .Raw({0x00})
        // An owned object with a prefix and child position, then the end.
        .Raw({0xF2, 0x02, 0x01, 0x04, 'T', 'S', 'u', 'b', 0x01, 's', 0x01, 'p', 0x09, 0x00, 0x00,
              0x00});
    TGolden g;
    const TObjectStreamRoot root = h.Read(g);
    EXPECT_EQ(root.ObjectName, "Obj");
    EXPECT_EQ(g.FRatio, 2.5);
    EXPECT_DOUBLE_EQ(g.FWhen, 1.2345);
    EXPECT_EQ(g.FLarge, -1);
    EXPECT_EQ(g.FHuge, 7);
    EXPECT_TRUE(g.FOn);
    EXPECT_EQ(g.FColor, clGreen);
    // 0xE9 and 0x80 are e-acute and the euro sign in Windows-1252, converted to UTF-8 on reading.
    EXPECT_EQ(g.FName, "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(g.FMail.FPort, 391);
    EXPECT_EQ(g.FItems.Count(), 2u);
}

TEST(ObjectStream, RefusesMalformedStreams) {
    // Puts the value into the string property Name and closes the stream correctly, so that the
    // value is the only thing wrong.
    const auto bad = [](Bytes value) {
        Hand h;
        h.Prop("Name", std::move(value)).Raw({0x00, 0x00});
        return h;
    };
    struct Case {
        const char* what;
        Hand hand;
    };
    Hand badSignature;
    badSignature.b[3] = '1';
    Hand unknownTag;
    unknownTag.Prop("Unknown", {0x16}).Raw({0, 0});
    Hand tooLong;  // a length far beyond the stream is refused before reserving it
    tooLong.Prop("Unknown", {0x0C, 0xFF, 0xFF, 0xFF, 0x7F}).Raw({0, 0});
    Hand wideTooLong;
    // 4294967295 units of two bytes make 8589934590 bytes, a size that does not fit in 32 bits.
    wideTooLong.Prop("Name", {0x12, 0xFF, 0xFF, 0xFF, 0xFF}).Raw({0, 0});
    Hand badIdent;
    badIdent.Prop("Color", {0x07, 0x05, 'c', 'l', 'T', 'a', 'n'}).Raw({0, 0});
    Hand badSet;
    badSet.Prop("Options", {0x0B, 0x03, 'o', 'p', 'X', 0x00}).Raw({0, 0});
    Hand outOfRange;
    // 0x0100 = 256, while an int8 field ends at 127.
    outOfRange.Prop("Small", {0x03, 0x00, 0x01}).Raw({0, 0});
    Hand itemWithoutList;
    itemWithoutList.Prop("Items", {0x0E, 0x06, 0x00}).Raw({0, 0});
    Hand binaryAsText;
    binaryAsText.Prop("Key", {0x06, 0x01, 'k'}).Raw({0, 0});
    Hand truncated;
    // Claims five characters and holds one; no closing bytes are added, since they would be taken
    // as text.
    truncated.Prop("Name", {0x06, 0x05, 'a'});

    const Case cases[] = {
        {"signature", badSignature},
        {"unknown tag", unknownTag},
        {"length", tooLong},
        {"UTF-16 length", wideTooLong},
        {"text as number", bad({0x02, 0x01})},
        {"identifier", badIdent},
        {"set member", badSet},
        {"range", outOfRange},
        {"collection item", itemWithoutList},
        {"binary", binaryAsText},
        {"truncated", truncated},
    };
    for (const Case& c : cases) {
        TGolden g;
        EXPECT_THROW(c.hand.Read(g), Exception) << c.what;
    }
}

TEST(ObjectStream, EveryTruncationFailsCleanly) {
    TGolden g;
    Fill(g);
    const Bytes whole = Written(g);
    // Even the last byte counts: without it the list of owned objects is not closed.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        MemoryStream in(std::span<const std::uint8_t>(whole.data(), n));
        TGolden back;
        EXPECT_THROW(ReadObjectStream(in, back), Exception) << n;
    }
}

TEST(ObjectStream, NestingIsLimited) {
    Hand deep;
    // 40 lists opened and 40 closed, so the stream is well formed and only its depth is refused; a
    // limit of 64 lets it through.
    Bytes lists(40, 0x01);
    lists.insert(lists.end(), 40, 0x00);
    deep.Prop("Unknown", lists).Raw({0, 0});
    TGolden g;
    EXPECT_THROW(deep.Read(g), EObjectStreamError);
    EXPECT_NO_THROW(deep.Read(g, 64));

    Hand owned;  // owned objects inside owned objects
    owned.Raw({0x00});
    for (int i = 0; i < 40; ++i) {
        // Class name T, an empty object name and no properties; its own list of owned objects
        // stays open, so the next object becomes its child.
        owned.Raw({0x01, 'T', 0x00, 0x00});
    }
    // One closing zero for each of the 40 objects and one for the root.
    owned.Raw(Bytes(41, 0x00));
    EXPECT_THROW(owned.Read(g), EObjectStreamError);
}

}  // namespace
}  // namespace cv::object_stream_test
