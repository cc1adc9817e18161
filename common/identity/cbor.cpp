/*
 * Reads and writes CBOR as a tree of owned items and renders that tree as text. Decoding peeks at
 * the next byte and picks a routine for it from a 256-entry table; the routine reads the item and
 * calls the same dispatch for nested ones. A CborReader carries the stream and the nesting depth
 * through that recursion. Encoding goes the other way: items write themselves to a Stream, and
 * containers write a head with their count and then their children in order. Declared sizes are
 * compared with the remaining input before memory is reserved for them.
 */
#include "common/identity/cbor.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/passfile/encodings.h"
#include "platform/utf8.h"

namespace cv {

namespace {

// The limit holds for a single string and for the joined chunks of an indefinite one.
constexpr std::uint64_t kCborMaxStringLength = 0x7FFFFFFF;
// Ends an indefinite string, array or map. Where an item is expected it has no routine and raises.
constexpr std::uint8_t kCborBreak = 0xFF;

// ---- encoding ----

void WriteCborHead(Stream& target, std::uint8_t major, std::uint64_t value) {
    // The major type fills the top three bits. The low five hold a value up to 23 itself, or a
    // code for the width of the number that follows.
    const std::uint8_t base = static_cast<std::uint8_t>(major << 5);
    std::array<std::uint8_t, 9> head{};
    std::size_t length = 0;
    if (value <= 23) {
        head[0] = static_cast<std::uint8_t>(base | value);
        length = 1;
    } else {
        // Picks the narrowest of 1, 2, 4 or 8 big-endian bytes. For 500 with major type 0 that is
        // two bytes, so the output is 19 01 F4.
        std::size_t width = 8;
        std::uint8_t low = 27;
        if (value <= 0xFF) {
            width = 1;
            low = 24;
        } else if (value <= 0xFFFF) {
            width = 2;
            low = 25;
        } else if (value <= 0xFFFFFFFF) {
            width = 4;
            low = 26;
        }
        head[0] = static_cast<std::uint8_t>(base | low);
        for (std::size_t i = 0; i < width; ++i) {
            head[1 + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
        }
        length = 1 + width;
    }
    target.WriteBuffer(std::span(head.data(), length));
}

void WriteCborByte(Stream& target, std::uint8_t byte) {
    target.WriteBuffer(std::span(&byte, 1));
}

// Exact half-precision bits of a value, when it has them.
bool HalfBitsOf(double value, std::uint16_t& bits) {
    // Read from the sign bit, not by comparing with zero, so that -0.0 keeps its sign and becomes
    // 8000.
    const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    const double magnitude = std::fabs(value);
    if (std::isnan(value)) {
        return false;
    }
    if (std::isinf(value)) {
        bits = sign | 0x7C00;
        return true;
    }
    if (magnitude == 0.0) {
        bits = sign;
        return true;
    }
    int exponent = 0;
    // frexp gives a fraction from 0.5 up to but not including 1, so its exponent is one higher
    // than that of the 1.f form.
    std::frexp(magnitude, &exponent);
    const int unbiased = exponent - 1;  // magnitude = 1.f * 2^unbiased
    // 15 is the highest exponent of a finite half, so 65536 already needs a wider format.
    if (unbiased > 15) {
        return false;
    }
    if (unbiased >= -14) {
        // Turns the ten fraction bits into an integer; anything left after the point would be lost
        // precision. For 1.5 the fraction is 512 and the exponent field 15, which gives 3E00.
        const double fraction = (std::ldexp(magnitude, -unbiased) - 1.0) * 1024.0;
        if (fraction != std::floor(fraction)) {
            return false;
        }
        bits = static_cast<std::uint16_t>(sign | ((unbiased + 15) << 10) |
                                          static_cast<std::uint16_t>(fraction));
        return true;
    }
    // Below 2^-14 a half has no implied leading one, so the bits are a plain count of the smallest
    // steps: 2^-24 itself gives 0001.
    const double units = std::ldexp(magnitude, 24);  // subnormal steps of 2^-24
    if (units != std::floor(units) || units >= 1024.0) {
        return false;
    }
    bits = static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(units));
    return true;
}

// Reverses HalfBitsOf: 3E00 has exponent 15 and mantissa 512, so the value is 1536 * 2^-10 = 1.5.
// Exponent 0 means zero or a subnormal, and 31 means infinity or NaN. The payload of a NaN is not
// kept.
double HalfToDouble(std::uint16_t bits) {
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    double value = 0.0;
    if (exponent == 0) {
        value = std::ldexp(mantissa, -24);
    } else if (exponent == 31) {
        value = mantissa == 0 ? std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::quiet_NaN();
    } else {
        value = std::ldexp(mantissa + 1024, exponent - 25);
    }
    return (bits & 0x8000) != 0 ? -value : value;
}

// ---- text form ----

std::string QuotedEscaped(std::string_view utf8) {
    std::string out = "\"";
    auto appendUnit = [&out](std::uint32_t unit) {
        switch (unit) {
            case '\b':
                out += "\\b";
                return;
            case '\t':
                out += "\\t";
                return;
            case '\n':
                out += "\\n";
                return;
            case '\f':
                out += "\\f";
                return;
            case '\r':
                out += "\\r";
                return;
            case '"':
                out += "\\\"";
                return;
            case '/':
                out += "\\/";
                return;
            case '\\':
                out += "\\\\";
                return;
            default:
                break;
        }
        if (unit < 0x20 || unit >= 0x80) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            out += escaped;
        } else {
            out += static_cast<char>(unit);
        }
    };
    for (const char32_t cp : DecodeUTF8Lossless(utf8)) {
        // Code points above FFFF take two escapes, a surrogate pair: 1F600 leaves v = F600, which
        // gives D83D and DE00.
        if (cp >= 0x10000) {
            const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
            appendUnit(0xD800 + (v >> 10));
            appendUnit(0xDC00 + (v & 0x3FF));
        } else {
            appendUnit(static_cast<std::uint32_t>(cp));
        }
    }
    out += '"';
    return out;
}

std::string FloatText(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Infinity" : "Infinity";
    }
    // The shortest rendering that reads back as the same value.
    char text[40];
    // 17 significant digits are enough for every finite double, so the loop ends with text that
    // reads back exactly. For 0.1 it stops at the first pass.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) {
            break;
        }
    }
    std::string result(text);
    // Keeps a whole number recognisable as a float: 5 becomes 5.0. 100 is already 1e+02 after the
    // first pass and stays so.
    if (result.find_first_of(".e") == std::string::npos) {
        result += ".0";
    }
    return result;
}

// ---- decoding ----

struct CborReader {
    // Borrowed; it must outlive the reader.
    Stream& stream;
    // The number of arrays, maps and tags open at this moment, maintained by CborLevel.
    int depth = 0;
};

using CborRoutine = TCborItemPtr (*)(CborReader&);

std::uint8_t ReadCborByte(Stream& stream) {
    std::uint8_t byte = 0;
    stream.ReadBuffer(std::span(&byte, 1));
    return byte;
}

// Restores the position, so the stream must be able to seek. Decoding routines read their initial
// byte themselves and rely on finding it still there.
std::uint8_t PeekCborByte(Stream& stream) {
    const std::int64_t position = stream.Position();
    const std::uint8_t byte = ReadCborByte(stream);
    stream.SetPosition(position);
    return byte;
}

// The argument of an initial byte whose low five bits are 0-27.
std::uint64_t ReadCborArgument(Stream& stream, std::uint8_t initial) {
    const std::uint8_t low = initial & 0x1F;
    if (low < 24) {
        return low;
    }
    // Codes 24 to 27 mean 1, 2, 4 and 8 bytes. Code 28 would ask for 16, more than the buffer
    // holds, so callers must keep higher codes out; the routine table and the check on string
    // chunks do that.
    const std::size_t width = std::size_t{1} << (low - 24);
    std::array<std::uint8_t, 8> bytes{};
    stream.ReadBuffer(std::span(bytes.data(), width));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Big-endian: 01 F4 gives 500.
        value = value << 8 | bytes[i];
    }
    return value;
}

// A declared size the rest of the input cannot hold is a short read; nothing
// is allocated for it.
void CheckCborAvailable(const Stream& stream, std::uint64_t needed) {
    const std::int64_t remaining = stream.Remaining();
    // A negative remainder is tested before the cast, which would turn it into a huge number that
    // any size fits in.
    if (remaining < 0 || needed > static_cast<std::uint64_t>(remaining)) {
        throw EReadError();
    }
}

// One more container level, refused beyond the limit.
class CborLevel {
  public:
    explicit CborLevel(CborReader& reader) : reader_(reader) {
        // A constructor that throws gets no destructor call, so the increment is undone here by
        // hand.
        if (++reader_.depth > kCborMaxDepth) {
            --reader_.depth;
            throw ECborDecodeError("CBOR items nested too deeply");
        }
    }
    ~CborLevel() { --reader_.depth; }
    CborLevel(const CborLevel&) = delete;
    CborLevel& operator=(const CborLevel&) = delete;

  private:
    CborReader& reader_;
};

TCborItemPtr DecodeCborItem(CborReader& reader);

// The routine for initial bytes without a meaning here, such as reserved widths or a stray break.
// It peeks, so the stream stays at the byte named in the message.
TCborItemPtr DecodeNotImplemented(CborReader& reader) {
    const std::uint8_t initial = PeekCborByte(reader.stream);
    char message[48];
    std::snprintf(message, sizeof message, "Error code $%02X + not implemented", initial);
    throw ECBorNotImplmented(message);
}

TCborItemPtr DecodeUInt(CborReader& reader) {
    const std::uint8_t initial = ReadCborByte(reader.stream);
    return std::make_unique<TCborUINTItem>(ReadCborArgument(reader.stream, initial));
}

TCborItemPtr DecodeNegInt(CborReader& reader) {
    const std::uint8_t initial = ReadCborByte(reader.stream);
    const std::uint64_t n = ReadCborArgument(reader.stream, initial);
    // The input holds n for the value -1 - n: 38 63 has n = 99 and gives -100. The largest n
    // accepted, 2^63 - 1, gives the lowest 64-bit integer; a larger one would not fit the signed
    // type.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw ECborDecodeError("Only negative values allowed");
    }
    return std::make_unique<TCborNegIntItem>(-1 - static_cast<std::int64_t>(n));
}

// The content of a definite string; the length is checked before the buffer exists.
template <class Container>
Container ReadCborString(Stream& stream, std::uint8_t initial) {
    const std::uint64_t length = ReadCborArgument(stream, initial);
    // Tested before the remaining size, so a string over the limit is refused even when the input
    // does hold it.
    if (length > kCborMaxStringLength) {
        throw EReadError();
    }
    CheckCborAvailable(stream, length);
    // The parentheses select the count-and-fill constructor for both container types; braces would
    // mean a list of two elements.
    Container content(static_cast<std::size_t>(length), 0);
    stream.ReadBuffer(std::span(reinterpret_cast<std::uint8_t*>(content.data()), content.size()));
    return content;
}

// Chunks of an indefinite string: definite strings of the same major type up
// to the break byte, which is consumed.
template <class Container>
Container ReadCborChunks(Stream& stream, std::uint8_t major) {
    Container content;
    for (;;) {
        const std::uint8_t initial = ReadCborByte(stream);
        if (initial == kCborBreak) {
            return content;
        }
        // Codes above 27 cover the reserved widths and a further indefinite string, so chunks
        // cannot nest. This check also keeps them away from ReadCborArgument.
        if ((initial >> 5) != major || (initial & 0x1F) > 27) {
            throw CborTypeError();
        }
        const Container chunk = ReadCborString<Container>(stream, initial);
        // A chunk can pass the limit alone while the sum does not.
        if (content.size() + chunk.size() > kCborMaxStringLength) {
            throw EReadError();
        }
        content.insert(content.end(), chunk.begin(), chunk.end());
    }
}

TCborItemPtr DecodeByteString(CborReader& reader) {
    const std::uint8_t initial = ReadCborByte(reader.stream);
    // 5F 41 01 42 02 03 FF is two chunks and yields the bytes 01 02 03.
    if (initial == 0x5F) {
        return std::make_unique<TCborByteString>(
            ReadCborChunks<std::vector<std::uint8_t>>(reader.stream, 2));
    }
    return std::make_unique<TCborByteString>(
        ReadCborString<std::vector<std::uint8_t>>(reader.stream, initial));
}

TCborItemPtr DecodeTextString(CborReader& reader) {
    const std::uint8_t initial = ReadCborByte(reader.stream);
    if (initial == 0x7F) {
        return std::make_unique<TCborUtf8String>(ReadCborChunks<std::string>(reader.stream, 3));
    }
    return std::make_unique<TCborUtf8String>(ReadCborString<std::string>(reader.stream, initial));
}

// Indefinite arrays hold items of any type, like definite ones.
TCborItemPtr DecodeArray(CborReader& reader) {
    const std::uint8_t initial = ReadCborByte(reader.stream);
    // Lives until the routine returns or throws, so the depth is right again on either path.
    const CborLevel level(reader);
    auto array = std::make_unique<TCborArr>();
    if (initial == 0x9F) {
        // The break is peeked, not read, because any other byte is the initial byte of the next
        // element, which DecodeCborItem needs to see.
        while (PeekCborByte(reader.stream) != kCborBreak) {
            array->Add(DecodeCborItem(reader));
        }
        ReadCborByte(reader.stream);
        return array;
    }
    const std::uint64_t count = ReadCborArgument(reader.stream, initial);
    CheckCborAvailable(reader.stream, count);  // every item takes a byte at least
    for (std::uint64_t i = 0; i < count; ++i) {
        array->Add(DecodeCborItem(reader));
    }
    return array;
}

TCborItemPtr DecodeMap(CborReader& reader) {
    const std::uint8_t initial = ReadCborByte(reader.stream);
    const CborLevel level(reader);
    auto map = std::make_unique<TCborMap>();
    if (initial == 0xBF) {
        // The break is looked for before a name, not before a value. An FF right after a name
        // therefore reaches the table's fallback and raises, so a name cannot be left without its
        // value.
        while (PeekCborByte(reader.stream) != kCborBreak) {
            TCborItemPtr name = DecodeCborItem(reader);
            TCborItemPtr value = DecodeCborItem(reader);
            map->Add(std::move(name), std::move(value));
        }
        ReadCborByte(reader.stream);
        return map;
    }
    const std::uint64_t count = ReadCborArgument(reader.stream, initial);
    // Keeps count * 2 from wrapping: 2^63 pairs would double to 0 and pass the size check.
    if (count > std::numeric_limits<std::uint64_t>::max() / 2) {
        throw EReadError();
    }
    CheckCborAvailable(reader.stream, count * 2);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Separate statements fix the order. As two arguments of one call, the value could be
        // decoded before the name.
        TCborItemPtr name = DecodeCborItem(reader);
        TCborItemPtr value = DecodeCborItem(reader);
        map->Add(std::move(name), std::move(value));
    }
    return map;
}

TCborItemPtr DecodeTag(CborReader& reader) {
    const std::uint8_t initial = ReadCborByte(reader.stream);
    const std::uint64_t tag = ReadCborArgument(reader.stream, initial);
    // A tag holds another item, which may be a tag again. Without counting these levels, a long
    // run of tag bytes would recurse as deep as the input is long.
    const CborLevel level(reader);
    return std::make_unique<CborTag>(tag, DecodeCborItem(reader));
}

TCborItemPtr DecodeSimple(CborReader& reader) {
    const std::uint8_t initial = ReadCborByte(reader.stream);
    // F4 to F7 have item classes of their own. E0 to F3 carry the values 0 to 19 in their low
    // bits, and F8 has its value in the next byte.
    switch (initial) {
        case 0xF4:
            return std::make_unique<TCborBoolean>(false);
        case 0xF5:
            return std::make_unique<TCborBoolean>(true);
        case 0xF6:
            return std::make_unique<TCborNULL>();
        case 0xF7:
            return std::make_unique<CborUndefined>();
        case 0xF8:
            return std::make_unique<TCborSimpleValue>(ReadCborByte(reader.stream));
        default:
            return std::make_unique<TCborSimpleValue>(initial & 0x1F);
    }
}

TCborItemPtr DecodeFloat(CborReader& reader) {
    const std::uint8_t initial = ReadCborByte(reader.stream);
    // Here the argument is the raw bit pattern of the float, 2, 4 or 8 bytes wide by the low part
    // of the initial byte.
    const std::uint64_t bits = ReadCborArgument(reader.stream, initial);
    if (initial == 0xF9) {
        return std::make_unique<TCborFloat>(HalfToDouble(static_cast<std::uint16_t>(bits)));
    }
    if (initial == 0xFA) {
        float single = 0;
        const auto narrow = static_cast<std::uint32_t>(bits);
        // Copies the bits as they are; a numeric cast would convert their integer value instead.
        // The widening to double afterwards is exact.
        std::memcpy(&single, &narrow, sizeof single);
        return std::make_unique<TCborFloat>(single);
    }
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return std::make_unique<TCborFloat>(value);
}

// Entries first get the fallback, and the ranges then overwrite it. Bytes in the gaps, such as 1C
// to 1F or FC to FF, so raise an error and never call a null pointer.
constexpr std::array<CborRoutine, 256> MakeCborDecoders() {
    std::array<CborRoutine, 256> table{};
    for (CborRoutine& routine : table) {
        routine = DecodeNotImplemented;
    }
    auto fill = [&table](int first, int last, CborRoutine routine) {
        for (int i = first; i <= last; ++i) {
            table[static_cast<std::size_t>(i)] = routine;
        }
    };
    // A range like 00 to 1B covers the 24 direct values and the four width codes. The indefinite
    // forms 5F, 7F, 9F and BF lie outside these ranges and are entered one by one.
    fill(0x00, 0x1B, DecodeUInt);
    fill(0x20, 0x3B, DecodeNegInt);
    fill(0x40, 0x5B, DecodeByteString);
    fill(0x5F, 0x5F, DecodeByteString);
    fill(0x60, 0x7B, DecodeTextString);
    fill(0x7F, 0x7F, DecodeTextString);
    fill(0x80, 0x9B, DecodeArray);
    fill(0x9F, 0x9F, DecodeArray);
    fill(0xA0, 0xBB, DecodeMap);
    fill(0xBF, 0xBF, DecodeMap);
    fill(0xC0, 0xDB, DecodeTag);
    fill(0xE0, 0xF8, DecodeSimple);
    fill(0xF9, 0xFB, DecodeFloat);
    return table;
}

// Built at compile time, so every thread sees it complete.
constexpr std::array<CborRoutine, 256> kCborDecoders = MakeCborDecoders();

TCborItemPtr DecodeCborItem(CborReader& reader) {
    // A byte cannot index past the 256 entries, so no range check is needed. The routine starts
    // with its initial byte still unread.
    return kCborDecoders[PeekCborByte(reader.stream)](reader);
}

std::vector<std::uint8_t> Base64Bytes(std::string_view text) {
    // Called from outside TCborDecoding, where the free DecodeBase64 is not hidden by the member
    // of that name.
    const SecureBytes decoded = DecodeBase64(text);
    return {decoded.begin(), decoded.end()};
}

std::string PaddedBase64FromUrl(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') {
            c = '+';
        } else if (c == '_') {
            c = '/';
        }
    }
    // Restores the padding that the URL form leaves out: -_8 becomes +/8= with its alphabet mapped
    // back.
    while (standard.size() % 4 != 0) {
        standard += '=';
    }
    return standard;
}

}  // namespace

// ---- items ----

std::string TCborItem::ToString() const {
    // The fallback text for an item class that does not override this.
    return "Type: " + std::to_string(static_cast<int>(cborType_));
}

void TCborItemList::Add(TCborItemPtr item) {
    // Refusing null here lets GetCBORItem and Encode dereference entries without a test.
    if (item == nullptr) {
        throw Exception("No CBOR item");
    }
    items_.push_back(std::move(item));
}

const TCborItem& TCborItemList::GetCBORItem(std::size_t index) const {
    if (index >= items_.size()) {
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    }
    return *items_[index];
}

void TCborItemList::Encode(Stream& target) const {
    // Writes the elements alone; the owning container must have written the head with the count
    // before.
    for (const TCborItemPtr& item : items_) {
        item->CBOREncode(target);
    }
}

void TCborUINTItem::CBOREncode(Stream& target) const {
    WriteCborHead(target, 0, uIntVal_);
}

std::string TCborUINTItem::ToString() const {
    return std::to_string(uIntVal_);
}

TCborNegIntItem::TCborNegIntItem(std::int64_t value)
    : TCborItem(TCBORType::majNegInt), negIntVal_(value) {
    // CBOREncode depends on this: for a negative value, -1 - value is never below zero and cannot
    // overflow.
    if (value >= 0) {
        throw ECborDecodeError("Only negative values allowed");
    }
}

void TCborNegIntItem::CBOREncode(Stream& target) const {
    // -7 gives 6 and is written as 26.
    WriteCborHead(target, 1, static_cast<std::uint64_t>(-1 - negIntVal_));
}

std::string TCborNegIntItem::ToString() const {
    return std::to_string(negIntVal_);
}

void TCborByteString::CBOREncode(Stream& target) const {
    if (byteStr_.size() > 0xFFFFFFFF) {
        throw Exception("To long string!");
    }
    // The length is written as definite even when the string was decoded from chunks.
    WriteCborHead(target, 2, byteStr_.size());
    target.WriteBuffer(byteStr_);
}

std::string TCborByteString::ToString() const {
    // The base64url alphabet needs no escaping, so quotes around it are enough: FB FF shows as
    // "-_8".
    return '"' + Base64UrlEncode(byteStr_) + '"';
}

void TCborUtf8String::CBOREncode(Stream& target) const {
    if (utfStr_.size() > 0xFFFFFFFF) {
        throw Exception("To long string!");
    }
    // The head counts bytes, not characters: a two-byte letter counts as 2.
    WriteCborHead(target, 3, utfStr_.size());
    target.WriteText(utfStr_);
}

std::string TCborUtf8String::ToString() const {
    return QuotedEscaped(utfStr_);
}

void TCborArr::CBOREncode(Stream& target) const {
    if (arr_.Count() > 0xFFFFFFFF) {
        throw Exception("To long array!");
    }
    // The count must match what Encode writes next, or a decoder would take the wrong number of
    // elements.
    WriteCborHead(target, 4, arr_.Count());
    arr_.Encode(target);
}

std::string TCborArr::ToString() const {
    std::string text = "[";
    for (std::size_t i = 0; i < arr_.Count(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += arr_.GetCBORItem(i).ToString();
    }
    return text + "]";
}

void TCborMap::Add(TCborItemPtr name, TCborItemPtr value) {
    // Both are tested before either list grows, so a null value cannot leave a name without its
    // partner. The lists are paired by index.
    if (name == nullptr || value == nullptr) {
        throw Exception("No CBOR item");
    }
    names_.Add(std::move(name));
    value_.Add(std::move(value));
}

// Matches text keys by content and integer keys by their decimal text, so "-1" finds the integer
// -1 and "1" finds either the integer 1 or the text "1". Keys of other types never match. With
// duplicates the first one wins, and -1 means not found.
int TCborMap::IndexOfName(std::string_view name) const {
    for (std::size_t i = 0; i < names_.Count(); ++i) {
        const TCborItem& key = names_.GetCBORItem(i);
        bool match = false;
        if (const auto* text = dynamic_cast<const TCborUtf8String*>(&key)) {
            match = text->Value() == name;
        } else if (key.CBorType() == TCBORType::majUnsignedInt ||
                   key.CBorType() == TCBORType::majNegInt) {
            match = key.ToString() == name;
        }
        if (match) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The map keeps ownership, so the pointer must not be used after the map is gone. It is nullptr
// when the name is absent.
const TCborItem* TCborMap::GetValueByName(std::string_view name) const {
    const int index = IndexOfName(name);
    return index < 0 ? nullptr : &value_.GetCBORItem(static_cast<std::size_t>(index));
}

void TCborMap::CBOREncode(Stream& target) const {
    if (names_.Count() > 0xFFFFFFFF) {
        throw Exception("To long list...!");
    }
    WriteCborHead(target, 5, names_.Count());
    // Pairs go out in the order they were added, without sorting, so a decoded map keeps its
    // order.
    for (std::size_t i = 0; i < names_.Count(); ++i) {
        names_.GetCBORItem(i).CBOREncode(target);
        value_.GetCBORItem(i).CBOREncode(target);
    }
}

std::string TCborMap::ToString() const {
    std::string text = "{";
    for (std::size_t i = 0; i < names_.Count(); ++i) {
        if (i > 0) {
            text += ',';
        }
        const TCborItem& key = names_.GetCBORItem(i);
        // A text key brings its own quotes, while an integer key gets them here: the pair 1 and 2
        // shows as {"1":2}.
        if (key.CBorType() == TCBORType::majUTFEncStr) {
            text += key.ToString();
        } else {
            text += '"' + key.ToString() + '"';
        }
        text += ':';
        text += value_.GetCBORItem(i).ToString();
    }
    return text + "}";
}

void TCborFloat::CBOREncode(Stream& target) const {
    const auto single = static_cast<float>(floatVal_);
    // Eight bytes are used when a float would change the value, as with 0.1. NaN is named
    // explicitly and keeps its bits in this form.
    if (std::isnan(floatVal_) || static_cast<double>(single) != floatVal_) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &floatVal_, sizeof bits);
        WriteCborByte(target, 0xFB);
        std::array<std::uint8_t, 8> bytes{};
        for (std::size_t i = 0; i < 8; ++i) {
            bytes[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        }
        target.WriteBuffer(bytes);
        return;
    }
    std::uint16_t half = 0;
    // Two bytes if they are exact: 1.5 becomes F9 3E 00. 100000.0 is beyond a half but exact as a
    // float, so it falls through and becomes FA 47 C3 50 00.
    if (HalfBitsOf(floatVal_, half)) {
        const std::array<std::uint8_t, 3> bytes = {0xF9, static_cast<std::uint8_t>(half >> 8),
                                                   static_cast<std::uint8_t>(half)};
        target.WriteBuffer(bytes);
        return;
    }
    std::uint32_t bits = 0;
    std::memcpy(&bits, &single, sizeof bits);
    const std::array<std::uint8_t, 5> bytes = {
        0xFA, static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
        static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    target.WriteBuffer(bytes);
}

std::string TCborFloat::ToString() const {
    return FloatText(floatVal_);
}

void TCborBoolean::CBOREncode(Stream& target) const {
    WriteCborByte(target, boolVal_ ? 0xF5 : 0xF4);
}

std::string TCborBoolean::ToString() const {
    return boolVal_ ? "true" : "false";
}

void TCborNULL::CBOREncode(Stream& target) const {
    WriteCborByte(target, 0xF6);
}

std::string TCborNULL::ToString() const {
    return "null";
}

void CborUndefined::CBOREncode(Stream& target) const {
    WriteCborByte(target, 0xF7);
}

std::string CborUndefined::ToString() const {
    return "undefined";
}

void TCborSimpleValue::CBOREncode(Stream& target) const {
    // Up to 19 the value fits the initial byte. 20 to 31 are refused because the bytes F4 to FF
    // have other uses, among them the booleans, null, floats and the break. From 32 on, F8 and a
    // second byte are written.
    if (simpleVal_ <= 19) {
        WriteCborByte(target, static_cast<std::uint8_t>(0xE0 + simpleVal_));
    } else if (simpleVal_ <= 31) {
        throw ECBorNotImplmented(
            "Simple val type within the defined range of floats and other types");
    } else {
        const std::array<std::uint8_t, 2> bytes = {0xF8, simpleVal_};
        target.WriteBuffer(bytes);
    }
}

std::string TCborSimpleValue::ToString() const {
    return std::to_string(simpleVal_);
}

void CborTag::CBOREncode(Stream& target) const {
    // The tag number comes first and the tagged item follows directly; the head gives no count, as
    // there is exactly one.
    WriteCborHead(target, 6, tag_);
    item_->CBOREncode(target);
}

std::string CborTag::ToString() const {
    return std::to_string(tag_) + "(" + item_->ToString() + ")";
}

std::vector<std::uint8_t> CborEncodeBytes(const TCborItem& item) {
    MemoryStream stream;
    item.CBOREncode(stream);
    const auto bytes = stream.Bytes();
    // Copied out because the stream ends with this function.
    return {bytes.begin(), bytes.end()};
}

// ---- wrapped memory ----

std::size_t TWrapMemoryStream::Read(std::span<std::uint8_t> buffer) {
    // The position may lie beyond the end after SetPosition, and the subtraction below would then
    // wrap. Returning 0 marks the end of the data.
    if (position_ >= memory_.size()) {
        return 0;
    }
    const std::size_t count = std::min(buffer.size(), memory_.size() - position_);
    std::memcpy(buffer.data(), memory_.data() + position_, count);
    position_ += count;
    return count;
}

std::size_t TWrapMemoryStream::Write(std::span<const std::uint8_t> /*buffer*/) {
    // The stream exists for reading; changing the content or the size raises.
    throw Exception("Not allowed");
}

void TWrapMemoryStream::SetSize(std::int64_t /*size*/) {
    throw Exception("Not allowed");
}

void TWrapMemoryStream::SetPosition(std::int64_t position) {
    // A position past the end is accepted and shows up as a read of 0 bytes.
    if (position < 0) {
        throw Exception("Invalid stream position");
    }
    position_ = static_cast<std::size_t>(position);
}

// ---- decoding entry points ----

TCborItemPtr TCborDecoding::Decode(Stream* stream) {
    if (stream == nullptr) {
        return nullptr;
    }
    // Each call starts at depth 0 and decodes a single item, leaving the stream just behind it.
    CborReader reader{*stream};
    return DecodeCborItem(reader);
}

TCborItemPtr TCborDecoding::DecodeData(std::span<const std::uint8_t> data) {
    std::size_t bytesDecoded = 0;
    return DecodeData(data, bytesDecoded);
}

TCborItemPtr TCborDecoding::DecodeData(std::span<const std::uint8_t> data,
                                       std::size_t& bytesDecoded) {
    TWrapMemoryStream stream(data);
    TCborItemPtr item = Decode(&stream);
    // Reached when decoding succeeded; if it throws, the caller's count keeps its old value. The
    // count lets a caller find what follows the item, as the authenticator-data parser does after
    // the public key.
    bytesDecoded = static_cast<std::size_t>(stream.Position());
    return item;
}

TCborItemPtr TCborDecoding::DecodeBase64(std::string_view text) {
    if (text.empty()) {
        return nullptr;
    }
    // The temporary bytes last until the call returns, and decoded strings hold their own copies.
    // Bytes after the first item are ignored.
    return DecodeData(Base64Bytes(text));
}

TCborItemPtr TCborDecoding::DecodeBase64Url(std::string_view text) {
    if (text.empty()) {
        return nullptr;
    }
    return DecodeData(Base64UrlDecode(text));
}

TCborItemPtr TCborDecoding::DecodeBase64UrlEx(std::string_view text,
                                              std::vector<std::uint8_t>& restBuffer) {
    // Cleared first, so the caller sees no old bytes when the text is empty or decoding throws.
    restBuffer.clear();
    if (text.empty()) {
        return nullptr;
    }
    const std::vector<std::uint8_t> bytes = Base64UrlDecode(text);
    std::size_t consumed = 0;
    TCborItemPtr item = DecodeData(bytes, consumed);
    // Whatever follows the first item: the bytes 01 02 03 decode as the integer 1 and leave 02 03.
    restBuffer.assign(bytes.begin() + static_cast<std::ptrdiff_t>(consumed), bytes.end());
    return item;
}

std::string Base64UrlEncode(std::span<const std::uint8_t> bytes) {
    std::string text = EncodeBase64(bytes);
    // Drops the padding, which PaddedBase64FromUrl can work out again from the length.
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '+') {
            c = '-';
        } else if (c == '/') {
            c = '_';
        }
    }
    return text;
}

std::vector<std::uint8_t> Base64UrlDecode(std::string_view text) {
    // Accepts text with or without padding, since a length that is already a multiple of four gets
    // none added.
    return Base64Bytes(PaddedBase64FromUrl(text));
}

}  // namespace cv
