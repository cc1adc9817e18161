/*
 * Checks the CBOR decoder and encoder with fixed tables, hand-made edge cases and a differential
 * run against a Python peer. A table row goes from hex to bytes to an item, then to its text or
 * error message, and the RFC rows are encoded once more. The differential test trades lines of
 * hex, a tab and a JSON description. The peer's items are decoded and described here, then written
 * back together with random items for the peer to check. Describe and the peer script must
 * therefore build the same JSON for the same value.
 */
#include "common/identity/cbor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "support/required_tool.h"
#include "support/temp_folder.h"

namespace cv::cbor_test {

// Takes two digits at a time, so "1903e8" gives 19 03 e8. An odd last digit is dropped, and
// std::stoi throws if a pair does not start with a hex digit. Writing the bound as i + 1 < size
// also keeps an empty string from wrapping below zero.
std::vector<std::uint8_t> FromHex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

std::string ToHex(std::span<const std::uint8_t> bytes) {
    std::string hex;
    // Two digits and the closing zero that snprintf writes.
    char digits[3];
    for (const std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    return hex;
}

// The text form of the item, or "!" and the message of what the decoder raised.
std::string DecodeText(const std::vector<std::uint8_t>& bytes, std::size_t* consumed = nullptr) {
    try {
        std::size_t count = 0;
        const TCborItemPtr item = TCborDecoding::DecodeData(bytes, count);
        // Written only after a successful decode: when the decoder raises, the caller's variable
        // keeps what it held before.
        if (consumed != nullptr) {
            *consumed = count;
        }
        return item->ToString();
    } catch (const Exception& e) {
        // The mark keeps an error apart from a value: the text forms expected in these tests start
        // with a quote, bracket, digit, sign or letter, not with "!".
        return std::string("!") + e.what();
    }
}

// The hex is both the input and, for a canonical row, the expected output, so it must be in lower
// case as ToHex writes it. A text starting with "!" is an expected error, and canonical is then
// not looked at.
struct RfcExample {
    const char* hex;
    const char* text;
    bool canonical;  // our encoder writes these bytes again
};

// RFC 8949 Appendix A, every example in the order of its table.
const RfcExample kRfcExamples[] = {
    {"00", "0", true},
    {"01", "1", true},
    {"0a", "10", true},
    {"17", "23", true},
    {"1818", "24", true},
    {"1819", "25", true},
    {"1864", "100", true},
    {"1903e8", "1000", true},
    {"1a000f4240", "1000000", true},
    {"1b000000e8d4a51000", "1000000000000", true},
    {"1bffffffffffffffff", "18446744073709551615", true},
    {"c249010000000000000000", "2(\"AQAAAAAAAAAA\")", true},
    {"3bffffffffffffffff", "!Only negative values allowed", false},
    {"c349010000000000000000", "3(\"AQAAAAAAAAAA\")", true},
    {"20", "-1", true},
    {"29", "-10", true},
    {"3863", "-100", true},
    {"3903e7", "-1000", true},
    {"f90000", "0.0", true},
    {"f98000", "-0.0", true},
    {"f93c00", "1.0", true},
    {"fb3ff199999999999a", "1.1", true},
    {"f93e00", "1.5", true},
    {"f97bff", "65504.0", true},
    {"fa47c35000", "1e+05", true},
    {"fa7f7fffff", "3.4028234663852886e+38", true},
    {"fb7e37e43c8800759c", "1e+300", true},
    {"f90001", "5.9604644775390625e-08", true},
    {"f90400", "6.103515625e-05", true},
    {"f9c400", "-4.0", true},
    {"fbc010666666666666", "-4.1", true},
    {"f97c00", "Infinity", true},
    {"f97e00", "NaN", false},
    {"f9fc00", "-Infinity", true},
    {"fa7f800000", "Infinity", false},
    {"fa7fc00000", "NaN", false},
    {"faff800000", "-Infinity", false},
    {"fb7ff0000000000000", "Infinity", false},
    {"fb7ff8000000000000", "NaN", true},
    {"fbfff0000000000000", "-Infinity", false},
    {"f4", "false", true},
    {"f5", "true", true},
    {"f6", "null", true},
    {"f7", "undefined", true},
    {"f0", "16", true},
    {"f8ff", "255", true},
    {"c074323031332d30332d32315432303a30343a30305a", "0(\"2013-03-21T20:04:00Z\")", true},
    {"c11a514b67b0", "1(1363896240)", true},
    {"c1fb41d452d9ec200000", "1(1363896240.5)", true},
    {"d74401020304", "23(\"AQIDBA\")", true},
    {"d818456449455446", "24(\"ZElFVEY\")", true},
    {"d82076687474703a2f2f7777772e6578616d706c652e636f6d", "32(\"http:\\/\\/www.example.com\")",
     true},
    {"40", "\"\"", true},
    {"4401020304", "\"AQIDBA\"", true},
    {"60", "\"\"", true},
    {"6161", "\"a\"", true},
    {"6449455446", "\"IETF\"", true},
    {"62225c", "\"\\\"\\\\\"", true},
    {"62c3bc", "\"\\u00FC\"", true},
    {"63e6b0b4", "\"\\u6C34\"", true},
    {"64f0908591", "\"\\uD800\\uDD51\"", true},
    {"80", "[]", true},
    {"83010203", "[1, 2, 3]", true},
    {"8301820203820405", "[1, [2, 3], [4, 5]]", true},
    {"98190102030405060708090a0b0c0d0e0f101112131415161718181819",
     "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25]",
     true},
    {"a0", "{}", true},
    {"a201020304", "{\"1\":2,\"3\":4}", true},
    {"a26161016162820203", "{\"a\":1,\"b\":[2, 3]}", true},
    {"826161a161626163", "[\"a\", {\"b\":\"c\"}]", true},
    {"a56161614161626142616361436164614461656145",
     "{\"a\":\"A\",\"b\":\"B\",\"c\":\"C\",\"d\":\"D\",\"e\":\"E\"}", true},
    {"5f42010243030405ff", "\"AQIDBAU\"", false},
    {"7f657374726561646d696e67ff", "\"streaming\"", false},
    {"9fff", "[]", false},
    {"9f018202039f0405ffff", "[1, [2, 3], [4, 5]]", false},
    {"9f01820203820405ff", "[1, [2, 3], [4, 5]]", false},
    {"83018202039f0405ff", "[1, [2, 3], [4, 5]]", false},
    {"83019f0203ff820405", "[1, [2, 3], [4, 5]]", false},
    {"9f0102030405060708090a0b0c0d0e0f101112131415161718181819ff",
     "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25]",
     false},
    {"bf61610161629f0203ffff", "{\"a\":1,\"b\":[2, 3]}", false},
    {"826161bf61626163ff", "[\"a\", {\"b\":\"c\"}]", false},
    {"bf6346756ef563416d7421ff", "{\"Fun\":true,\"Amt\":-2}", false},
};

// Example: "1903e8" must read as "1000", use up three bytes and be written as "1903e8" again.
TEST(Cbor, DecodesAndEncodesTheRfcExamples) {
    for (const RfcExample& example : kRfcExamples) {
        SCOPED_TRACE(example.hex);
        const std::vector<std::uint8_t> bytes = FromHex(example.hex);
        std::size_t consumed = 0;
        EXPECT_EQ(DecodeText(bytes, &consumed), example.text);
        // An error row yields no item to encode, and its byte count was not set.
        if (example.text[0] == '!') {
            continue;
        }
        EXPECT_EQ(consumed, bytes.size());
        const std::string again = ToHex(CborEncodeBytes(*TCborDecoding::DecodeData(bytes)));
        // A false flag only loosens the check; the bytes are not required to differ. For example
        // 9fff and 80 both read as "[]", so the texts are compared instead of the bytes.
        if (example.canonical) {
            EXPECT_EQ(again, example.hex);
        } else {
            // Another form of the same value: it must read back to the same text.
            EXPECT_EQ(DecodeText(FromHex(again)), example.text);
        }
    }
}

// Rows give the bare message and the loop adds the "!" that DecodeText puts in front. The length
// rows declare far more than follows: 5a7fffffff00 promises 2^31 - 1 bytes and holds one. The last
// row is a value, not an error: in 383f the 3f is an argument, so -1 - 63 gives -64, while 3f as
// the first byte is refused.
TEST(Cbor, RefusesWhatItCannotReadWithFixedTexts) {
    const struct {
        const char* hex;
        const char* error;
    } cases[] = {
        // Bytes with no meaning, and a stray break; the message names the byte.
        {"1c", "Error code $1C + not implemented"},
        {"3f", "Error code $3F + not implemented"},
        {"5c", "Error code $5C + not implemented"},
        {"7e", "Error code $7E + not implemented"},
        {"9c", "Error code $9C + not implemented"},
        {"be", "Error code $BE + not implemented"},
        {"dc00", "Error code $DC + not implemented"},
        {"fc", "Error code $FC + not implemented"},
        {"ff", "Error code $FF + not implemented"},
        {"bf01ff", "Error code $FF + not implemented"},  // break in a value's place
        // Input that ends early or declares more than is left: nothing is allocated for it.
        {"", "Stream read error"},
        {"18", "Stream read error"},
        {"1b0000", "Stream read error"},
        {"6261", "Stream read error"},
        {"5bffffffffffffffff", "Stream read error"},
        {"5a7fffffff00", "Stream read error"},
        {"7a80000000", "Stream read error"},
        {"9b00000000ffffffff00", "Stream read error"},
        {"bb7fffffffffffffff00", "Stream read error"},
        {"bbffffffffffffffff", "Stream read error"},
        {"9f01", "Stream read error"},
        {"5f41aa", "Stream read error"},
        // Chunks of an indefinite string must be definite strings of its own type.
        {"5f6161ff", "Invalid class typecast"},
        {"7f4161ff", "Invalid class typecast"},
        {"5f5f4100ffff", "Invalid class typecast"},
        {"383f", "-64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        // A message starting with "-" is the text of a decoded negative number and is compared
        // without the mark.
        const std::string expected = c.error[0] == '-' ? c.error : std::string("!") + c.error;
        EXPECT_EQ(DecodeText(FromHex(c.hex)), expected);
    }
    // DecodeText catches the base class and so hides the type; these two lines pin down the
    // exception types. The second input stands for -2^64, which a signed 64-bit value cannot hold.
    EXPECT_THROW(TCborDecoding::DecodeData(FromHex("1c")), ECBorNotImplmented);
    EXPECT_THROW(TCborDecoding::DecodeData(FromHex("3bffffffffffffffff")), ECborDecodeError);
}

// The three first bytes open an array of one item, a map of one pair and tag 1, so the limit is
// shown to hold for each kind of container.
TEST(Cbor, NestingIsBounded) {
    for (const std::uint8_t container :
         {std::uint8_t{0x81}, std::uint8_t{0xA1}, std::uint8_t{0xC1}}) {
        SCOPED_TRACE(static_cast<int>(container));
        // Wraps the integer 0 in the given number of containers. nested(2) gives 81 81 00 for the
        // array, which is [[0]], and a1 00 a1 00 00 for the map, which is {0:{0:0}}.
        auto nested = [container](int levels) {
            std::vector<std::uint8_t> bytes;
            for (int i = 0; i < levels; ++i) {
                if (container == 0xA1) {
                    bytes.push_back(0xA1);
                    bytes.push_back(0x00);  // key of the map that holds the next level
                } else {
                    bytes.push_back(container);
                }
            }
            // The innermost item makes the input complete, so depth is the only reason left for
            // refusing it.
            bytes.push_back(0x00);
            return bytes;
        };
        // The limit is inclusive and counts containers only: the integer inside the deepest one
        // adds no level.
        EXPECT_NO_THROW(TCborDecoding::DecodeData(nested(kCborMaxDepth)));
        EXPECT_EQ(DecodeText(nested(kCborMaxDepth + 1)), "!CBOR items nested too deeply");
        // Far deeper input fails the same way instead of exhausting the stack.
        EXPECT_EQ(DecodeText(nested(100000)), "!CBOR items nested too deeply");
    }
    // Arrays that are opened but hold no item and no break. The depth error must come before the
    // read error that the end of the input would give.
    std::vector<std::uint8_t> indefinite(100000, 0x9F);
    EXPECT_EQ(DecodeText(indefinite), "!CBOR items nested too deeply");
}

TEST(Cbor, EdgeCases) {
    // The bytes are {1: 2, -1: 3}, since 0x20 encodes -1.
    const TCborItemPtr map = TCborDecoding::DecodeData(FromHex("a201022003"));
    const auto& typed = CborAs<TCborMap>(*map);
    // Integer keys are found by their decimal text. The result -1 means "not found" and has
    // nothing to do with the name "-1", which sits at index 1.
    EXPECT_EQ(typed.IndexOfName("1"), 0);
    EXPECT_EQ(typed.IndexOfName("-1"), 1);
    EXPECT_EQ(typed.IndexOfName("2"), -1);
    EXPECT_EQ(CborAs<TCborUINTItem>(*typed.GetValueByName("-1")).Value(), 3u);
    // A name that is absent gives a null pointer, so a caller has to test it before using CborAs
    // on the result.
    EXPECT_EQ(typed.GetValueByName("x"), nullptr);
    // A cast to the wrong item class raises instead of giving a null reference or pointer.
    EXPECT_THROW(CborAs<TCborArr>(*map), CborTypeError);

    // Duplicate keys stay; the first wins a look-up. Text keys match exactly.
    const TCborItemPtr dup = TCborDecoding::DecodeData(FromHex("a3010201036141f5"));
    // The bytes are {1: 2, 1: 3, "A": true}; the count includes both pairs with key 1.
    EXPECT_EQ(CborAs<TCborMap>(*dup).Count(), 3u);
    EXPECT_EQ(dup->ToString(), "{\"1\":2,\"1\":3,\"A\":true}");
    EXPECT_EQ(CborAs<TCborMap>(*dup).IndexOfName("a"), -1);
    EXPECT_EQ(CborAs<TCborMap>(*dup).IndexOfName("A"), 2);

    // An indefinite array keeps items of every type and its nesting.
    EXPECT_EQ(DecodeText(FromHex("9f01820203ff")), "[1, [2, 3]]");
    EXPECT_EQ(DecodeText(FromHex("9f6161ff")), "[\"a\"]");
    std::size_t consumed = 0;
    // The chunks aa and bb join to the two bytes aa bb, whose unpadded base64url text is "qrs".
    EXPECT_EQ(DecodeText(FromHex("5f41aa41bbff00"), &consumed), "\"qrs\"");
    // 5f, 41 aa, 41 bb and ff make six bytes. The 00 after the break belongs to the next item and
    // is not counted.
    EXPECT_EQ(consumed, 6u);

    // 500 is 0x01f4 and needs a two-byte argument after 0x19.
    EXPECT_EQ(ToHex(CborEncodeBytes(TCborUINTItem(500))), "1901f4");
    // A negative number n is written as -1 - n, here 499, which is 0x01f3.
    EXPECT_EQ(ToHex(CborEncodeBytes(TCborNegIntItem(-500))), "3901f3");
    // The encoder picks the shortest float that keeps the value: 1.5 fits in two bytes, while 0.1
    // needs all eight.
    EXPECT_EQ(ToHex(CborEncodeBytes(TCborFloat(1.5))), "f93e00");
    EXPECT_EQ(ToHex(CborEncodeBytes(TCborFloat(0.1))), "fb3fb999999999999a");
    // 2^-20 is 16 times 2^-24, the smallest half-precision step, so it becomes the subnormal
    // 0x0010.
    EXPECT_EQ(ToHex(CborEncodeBytes(TCborFloat(std::ldexp(1.0, -20)))), "f90010");
    // Simple values below 20 sit in the first byte, 0xe0 + 19 = 0xf3; from 32 on they need a
    // second byte after f8.
    EXPECT_EQ(ToHex(CborEncodeBytes(TCborSimpleValue(19))), "f3");
    EXPECT_EQ(ToHex(CborEncodeBytes(TCborSimpleValue(32))), "f820");
    try {
        // Written in one byte, 20 would be 0xf4, which is the encoding of false, so the encoder
        // must raise.
        CborEncodeBytes(TCborSimpleValue(20));
        ADD_FAILURE() << "simple value 20 was written";
    } catch (const ECBorNotImplmented& e) {
        EXPECT_STREQ(e.what(),
                     "Simple val type within the defined range of floats and other types");
    }
    try {
        // The negative type stores -1 - n with n from 0 up, so zero has no encoding in it and the
        // constructor refuses it.
        TCborNegIntItem zero(0);
        ADD_FAILURE() << "0 was taken as negative";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Only negative values allowed");
    }

    std::vector<std::uint8_t> rest;
    // "AQID" is 01 02 03: the first byte is a whole item and the other two are handed back in
    // rest.
    const TCborItemPtr first = TCborDecoding::DecodeBase64UrlEx("AQID", rest);
    EXPECT_EQ(first->ToString(), "1");
    EXPECT_EQ(ToHex(rest), "0203");
    // The URL form is read without padding and the plain base64 form with it; the inputs are a2 01
    // 02 03 04 and 83 01 02 03.
    EXPECT_EQ(TCborDecoding::DecodeBase64Url("ogECAwQ")->ToString(), "{\"1\":2,\"3\":4}");
    EXPECT_EQ(TCborDecoding::DecodeBase64("gwECAw==")->ToString(), "[1, 2, 3]");
    EXPECT_EQ(TCborDecoding::DecodeBase64Url(""), nullptr);
    // A null source gives a null item, not an exception.
    EXPECT_EQ(TCborDecoding::Decode(nullptr), nullptr);

    TCborMap text;
    // Add takes ownership of both halves of the pair.
    text.Add(std::make_unique<TCborUINTItem>(1), std::make_unique<TCborNegIntItem>(-7));
    text.Add(std::make_unique<TCborUtf8String>("a"),
             std::make_unique<TCborByteString>(std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(text.ToString(), "{\"1\":-7,\"a\":\"AQI\"}");
    EXPECT_EQ(TCborUtf8String("\b\t\n\f\r\x01/\xC3\xA9").ToString(),
              "\"\\b\\t\\n\\f\\r\\u0001\\/\\u00E9\"");

    const std::uint8_t memory[] = {0x01};
    // The stream sits over constant memory, so a write has to raise rather than change or extend
    // it.
    TWrapMemoryStream wrapped(memory, sizeof memory);
    try {
        wrapped.WriteText("x");
        ADD_FAILURE() << "wrote to wrapped memory";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Not allowed");
    }
}

// ---- differential test against an independent implementation ----

std::string PeerScript() {
    // The script lies beside the test data folder, hence the step up through "..".
    return (std::filesystem::path(CV_TEST_DATA) / ".." / "identity" / "cbor_peer.py").string();
}

// Runs the peer; its standard output, and its exit status in status.
std::string RunPeer(const std::string& arguments, int& status) {
    // The line goes through a shell. The script path is quoted here so that blanks survive;
    // arguments are passed as they are, so a caller quotes its own paths.
    const std::string command = "/usr/bin/python3 '" + PeerScript() + "' " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[65536];
    std::size_t got = 0;
    // Reads until the peer closes its output. Closing the pipe earlier could stop a peer that is
    // still writing.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    // pclose waits for the peer and gives a wait status, not the plain exit code; zero still means
    // a normal exit with 0.
    status = ::pclose(pipe);
    return output;
}

// Compares floats by bit pattern, so 0.0 and -0.0 differ and no rounding hides an error: 1.5 gives
// 3ff8000000000000. NaN has many bit patterns for one meaning and becomes one word.
std::string FloatBits(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // Sixteen hex digits and the closing zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    return hex;
}

// The value description the peer script builds the same way.
nlohmann::json Describe(const TCborItem& item) {
    using nlohmann::json;
    // Integers travel as decimal strings, so that the full 64-bit range survives whatever number
    // type a JSON reader uses.
    if (const auto* u = dynamic_cast<const TCborUINTItem*>(&item)) {
        return json::array({"u", std::to_string(u->Value())});
    }
    if (const auto* n = dynamic_cast<const TCborNegIntItem*>(&item)) {
        return json::array({"n", std::to_string(n->Value())});
    }
    if (const auto* b = dynamic_cast<const TCborByteString*>(&item)) {
        return json::array({"b", ToHex(b->Value())});
    }
    if (const auto* s = dynamic_cast<const TCborUtf8String*>(&item)) {
        return json::array({"s", std::string(s->Value())});
    }
    if (const auto* a = dynamic_cast<const TCborArr*>(&item)) {
        json items = json::array();
        for (std::size_t i = 0; i < a->Count(); ++i) {
            items.push_back(Describe(a->GetItem(i)));
        }
        return json::array({"a", items});
    }
    if (const auto* m = dynamic_cast<const TCborMap*>(&item)) {
        // A list of pairs rather than a JSON object: CBOR keys need not be text, and this keeps
        // order and duplicates.
        json pairs = json::array();
        for (std::size_t i = 0; i < m->Count(); ++i) {
            pairs.push_back(json::array({Describe(m->GetName(i)), Describe(m->GetValue(i))}));
        }
        return json::array({"m", pairs});
    }
    if (const auto* f = dynamic_cast<const TCborFloat*>(&item)) {
        return json::array({"f", FloatBits(f->Value())});
    }
    if (const auto* t = dynamic_cast<const CborTag*>(&item)) {
        return json::array({"g", std::to_string(t->Tag()), Describe(t->Item())});
    }
    if (const auto* v = dynamic_cast<const TCborSimpleValue*>(&item)) {
        return json::array({"v", v->Value()});
    }
    if (const auto* flag = dynamic_cast<const TCborBoolean*>(&item)) {
        return json::array({flag->Value() ? "T" : "F"});
    }
    if (dynamic_cast<const TCborNULL*>(&item) != nullptr) {
        return json::array({"N"});
    }
    // Reached by whatever matched no cast above, which is meant for undefined. A new item class
    // needs its own branch, or it would be described as undefined here.
    return json::array({"U"});
}

// Random items made here, for the peer to read.
class RandomItems {
  public:
    // The fixed seed makes a failing item come up again on the next run. One generator feeds all
    // the methods, so an added draw shifts the items that follow.
    explicit RandomItems(std::uint64_t seed) : random_(seed) {}

    TCborItemPtr Item(int depth) {
        // Containers are cases 5 to 7 and can be drawn only below depth 4. From there on just the
        // leaf cases 0 to 4 remain, which ends the recursion.
        switch (Below(depth < 4 ? 8 : 5)) {
            case 0:
                return Integer();
            case 1:
                return std::make_unique<TCborFloat>(Float());
            case 2: {
                std::vector<std::uint8_t> bytes(Length());
                for (auto& b : bytes) {
                    b = static_cast<std::uint8_t>(random_());
                }
                return std::make_unique<TCborByteString>(std::move(bytes));
            }
            case 3:
                return std::make_unique<TCborUtf8String>(Text(Length()));
            case 4:
                return Simple();
            case 5: {
                auto array = std::make_unique<TCborArr>();
                const int count = static_cast<int>(Below(7));
                for (int i = 0; i < count; ++i) {
                    array->Add(Item(depth + 1));
                }
                return array;
            }
            case 6: {
                auto map = std::make_unique<TCborMap>();
                const int count = static_cast<int>(Below(5));
                // Integer keys of pair i lie between 1000 * i and 1000 * i + 998, and text keys
                // start with the digit i, so no two pairs can share a key.
                for (int i = 0; i < count; ++i) {
                    // Distinct keys: the peer reads maps into a dictionary.
                    TCborItemPtr key =
                        Below(2) == 0
                            ? TCborItemPtr(std::make_unique<TCborUINTItem>(i * 1000 + Below(999)))
                            : TCborItemPtr(std::make_unique<TCborUtf8String>(std::to_string(i) +
                                                                             Text(Below(4))));
                    map->Add(std::move(key), Item(depth + 1));
                }
                return map;
            }
            default:
                // Tags 40000 to 40999 need a two-byte argument, those from 2^33 an eight-byte one.
                return std::make_unique<CborTag>(
                    Below(2) == 0 ? 40000 + Below(1000) : (1ULL << 33) + Below(9), Item(depth + 1));
        }
    }

  private:
    // Gives 0 to n - 1; n must not be zero. The slight bias of the remainder does not matter for
    // test data.
    std::uint64_t Below(std::uint64_t n) { return random_() % n; }

    TCborItemPtr Integer() {
        // Drawing the width first makes short and long encodings both common; plain 64-bit draws
        // would almost all need eight bytes.
        const int widths[] = {5, 8, 16, 32, 63, 64};
        const int width = widths[Below(6)];
        // A shift by 64 is undefined in C++, so the full width skips the mask.
        const std::uint64_t value = width == 64 ? random_() : random_() & ((1ULL << width) - 1);
        if (Below(3) == 0) {
            // Halving keeps the value within a signed 64-bit integer: 999 gives 499 and then -500,
            // and the largest draw gives exactly -2^63.
            return std::make_unique<TCborNegIntItem>(-1 - static_cast<std::int64_t>(value >> 1));
        }
        return std::make_unique<TCborUINTItem>(value);
    }

    double Float() {
        switch (Below(4)) {
            case 0: {
                // Includes both zeros, 65504, the largest finite half-precision number, and 1e-7,
                // which half precision cannot hold exactly.
                const double specials[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, 65504.0, 1e-7};
                return specials[Below(7)];
            }
            case 1:
                // At most 11 significant bits, scaled by 2^-24 to 2^4, so the number fits half
                // precision exactly.
                return std::ldexp(static_cast<double>(static_cast<int>(Below(4096)) - 2048),
                                  static_cast<int>(Below(29)) - 24);
            case 2:
                // Rounded to float, so four bytes are enough. The scale keeps the result below
                // 2^72, well inside the float range.
                return static_cast<float>(std::ldexp(static_cast<double>(random_() >> 11),
                                                     static_cast<int>(Below(120)) - 100));
            default: {
                double value = 0;
                // Raw bits reach the values that arithmetic seldom gives, such as subnormals and
                // NaNs with odd payloads.
                const std::uint64_t bits = random_();
                std::memcpy(&value, &bits, sizeof value);
                return value;
            }
        }
    }

    // One draw in twenty gives 256 to 555, which needs a two-byte length. The rest give 0 to 29,
    // on both sides of 23, the last length that fits in the first byte.
    std::size_t Length() { return Below(20) == 0 ? 256 + Below(300) : Below(30); }

    // The length counts code points; the UTF-8 text can be up to four times as long in bytes.
    std::string Text(std::size_t length) {
        // The ranges cover UTF-8 sequences of one to four bytes and leave out the surrogates,
        // which are not valid in UTF-8.
        const char32_t ranges[][2] = {
            {0x20, 0x7E}, {0x00, 0x1F}, {0xA0, 0x7FF}, {0x4E00, 0x9FFF}, {0x1F300, 0x1F6FF}};
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            const auto& range = ranges[Below(5)];
            // The + 1 makes the upper bound inclusive: 0x20 to 0x7E draws from 95 values.
            AppendUTF8(text, static_cast<char32_t>(range[0] + Below(range[1] - range[0] + 1)));
        }
        return text;
    }

    TCborItemPtr Simple() {
        switch (Below(6)) {
            case 0:
                return std::make_unique<TCborBoolean>(true);
            case 1:
                return std::make_unique<TCborBoolean>(false);
            case 2:
                return std::make_unique<TCborNULL>();
            case 3:
                return std::make_unique<CborUndefined>();
            case 4:
                // Together with the default case this leaves out 20 to 31, since the encoder
                // refuses values in the range used by false, true and the like.
                return std::make_unique<TCborSimpleValue>(static_cast<std::uint8_t>(Below(20)));
            default:
                return std::make_unique<TCborSimpleValue>(
                    static_cast<std::uint8_t>(32 + Below(224)));
        }
    }

    std::mt19937_64 random_;
};

TEST(Cbor, AgreesWithAnIndependentImplementation) {
    if (!std::filesystem::exists("/usr/bin/python3")) {
        CV_TOOL_MISSING("python3 is not installed");
    }
    int status = 0;
    // The 400 asked for here has to match the count checked after the loop.
    const std::string generated = RunPeer("gen 20261214 400", status);
    // Looked at before the status, so that a peer without its library is reported as a missing
    // tool and not as a failed run.
    if (generated.rfind("NO-CBOR2", 0) == 0) {
        CV_TOOL_MISSING("python3-cbor2 is not installed");
    }
    ASSERT_EQ(status, 0) << generated;

    // Items encoded there decode here to the same values; our encodings of
    // them, and of items made here, decode there to the same values.
    test::TempFolder folder;
    const std::filesystem::path ours = folder.Path() / "ours.txt";
    std::ofstream out(ours);
    std::istringstream lines(generated);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // The first tab ends the hex; the rest of the line is the JSON description.
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::vector<std::uint8_t> bytes = FromHex(line.substr(0, tab));
        const nlohmann::json expected = nlohmann::json::parse(line.substr(tab + 1));
        std::size_t consumed = 0;
        TCborItemPtr item;
        // The item is declared outside because the macro runs its statement in a block of its own.
        ASSERT_NO_THROW(item = TCborDecoding::DecodeData(bytes, consumed)) << line.substr(0, tab);
        EXPECT_EQ(consumed, bytes.size());
        ASSERT_EQ(Describe(*item), expected) << line.substr(0, tab);
        // Our bytes go out beside the peer's own description, so the peer judges the encoder
        // without relying on Describe.
        out << ToHex(CborEncodeBytes(*item)) << '\t' << expected.dump() << '\n';
        ++count;
    }
    // Without this, empty or cut-off output from the peer would pass with little or nothing
    // compared.
    EXPECT_EQ(count, 400);
    RandomItems random(7);
    for (int i = 0; i < 400; ++i) {
        const TCborItemPtr item = random.Item(0);
        // dump throws on invalid UTF-8, so the random texts have to be well formed.
        out << ToHex(CborEncodeBytes(*item)) << '\t' << Describe(*item).dump() << '\n';
    }
    // Closing flushes the file; the peer opens it by name in the next step and would otherwise
    // miss the end.
    out.close();
    const std::string checked = RunPeer("check '" + ours.string() + "'", status);
    EXPECT_EQ(status, 0);
    // 400 items from the peer and 400 made here.
    EXPECT_EQ(checked, "OK 800\n");
}

}  // namespace cv::cbor_test
