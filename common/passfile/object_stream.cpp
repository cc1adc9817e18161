/*
 * Writes objects described by their TClassInfo as a tagged binary stream and reads them back.
 * WriteObjectStream puts out a signature, two names, the properties and two end marks;
 * ReadObjectStream follows the same order through ObjectReader, which looks up each property name
 * and reads the value by the property's category. A value starts with a type byte that fixes its
 * form, so the reader can step over properties a class does not have. Writer, reader and skipping
 * code must agree on the size of each form, or everything behind a mismatch is misread. The source
 * has to be seekable, since the reader looks one byte ahead.
 */
#include "common/passfile/object_stream.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/passfile/encodings.h"
#include "common/passfile/utils.h"
#include "platform/numformat.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace cv {

namespace {

// Four bytes without a terminating zero; both sides use the array's full size.
constexpr std::uint8_t kSignature[4] = {'T', 'P', 'F', '0'};

// Characters 0x80 to 0x9F of the Western Windows code page, the 8-bit form
// that old writers used; the rest of the upper half equals Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::string AnsiToUTF8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Bytes below 0x80 stay as they are, 0x80 to 0x9F go through the table and the rest equal
    // their code point. So 0x85 takes entry 5, U+2026, and 0xE9 becomes U+00E9, which is two bytes
    // in UTF-8.
    for (const std::uint8_t b : bytes) {
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else if (b < 0xA0) {
            AppendUTF8(out, kCp1252High[b - 0x80]);
        } else {
            AppendUTF8(out, b);
        }
    }
    return out;
}

// Unpaired surrogates become U+FFFD.
std::string UTF16ToUTF8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        // Units are little-endian whatever the host is.
        char32_t u = static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t low = static_cast<char32_t>(bytes[2 * i + 2] | (bytes[2 * i + 3] << 8));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Joins a pair into one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
                // = 0x1F600. The extra step of i uses up the low half; without it that half would
                // come out again as U+FFFD.
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUTF8(out, u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : u);
    }
    return out;
}

// The UTF-16 units of a valid UTF-8 text, or nothing when it is not valid.
std::optional<std::size_t> UTF16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        if (!NextUTF8Char(text, pos, cp)) {
            return std::nullopt;
        }
        // Characters from U+10000 on take a surrogate pair. WriteString uses this count both to
        // choose a form and as the stored length.
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

bool IsAscii(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void RaiseInvalidValue(std::string_view name) {
    throw EObjectStreamError("Invalid property value: " + std::string(name));
}

// A text handed to a property; wiped afterwards since it may be a secret.
class WipedText {
  public:
    // Takes the text by value and moves it in, so a temporary handed over is not copied.
    explicit WipedText(std::string text) : text_(std::move(text)) {}
    // Runs as well when a property setter throws, so the text is wiped on that way out too.
    ~WipedText() { WipeString(text_); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    const std::string& get() const noexcept { return text_; }

  private:
    std::string text_;
};

// A single forward pass over the source. The stream position is the only state that changes; the
// nesting depth travels as a parameter, so it falls back by itself when a call returns.
class ObjectReader {
  public:
    ObjectReader(Stream& source, int maxDepth, TTextCheck check)
        : source_(source), maxDepth_(maxDepth), check_(check) {}

    // Fills the object while reading, so an error halfway leaves it partly filled; just a bad
    // signature, prefix or name is noticed before the first property is set. The class name is not
    // compared with the object's class but returned for the caller to judge.
    TObjectStreamRoot ReadRoot(TPersistent& object) {
        std::uint8_t signature[4];
        source_.ReadBuffer(signature);
        if (std::memcmp(signature, kSignature, sizeof signature) != 0) {
            throw EObjectStreamError("Invalid stream format");
        }
        ReadPrefix();
        TObjectStreamRoot root;
        root.ClassName = ReadShortString();
        root.ObjectName = ReadShortString();
        ReadProperties(object, 0);
        // Reads the second end mark too, which leaves the source right behind the object stream.
        SkipOwnedObjects(0);
        return root;
    }

  private:
    // ---- primitives ----

    std::uint8_t ReadByte() {
        std::uint8_t b = 0;
        source_.ReadBuffer({&b, 1});
        return b;
    }

    // Accepts any byte. A value that is no known type is refused later, where the type is acted
    // on.
    TValueType ReadValueType() { return static_cast<TValueType>(ReadByte()); }

    // Looks at the next byte without consuming it, by reading it and stepping back one.
    TValueType NextValueType() {
        const TValueType t = ReadValueType();
        source_.SetPosition(source_.Position() - 1);
        return t;
    }

    // Consumes the end mark when it is there and nothing otherwise. The byte tested is either that
    // mark or the first byte of the next entry, such as the length of a property name or the type
    // of a list value.
    bool EndOfList() {
        if (NextValueType() == TValueType::vaNull) {
            ReadByte();
            return true;
        }
        return false;
    }

    // Takes 1 to 8 bytes, the size of the local array. Folding from the last byte down makes 34 12
    // into 0x1234. The result is not sign-extended; ReadInteger does that with its casts.
    std::uint64_t ReadLE(int bytes) {
        std::uint8_t b[8] = {};
        source_.ReadBuffer({b, static_cast<std::size_t>(bytes)});
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            value = (value << 8) | b[i];
        }
        return value;
    }

    // Lengths are checked against what is left before anything is reserved.
    void Need(std::uint64_t count) {
        const std::int64_t remaining = source_.Remaining();
        // The negative case is tested first because the cast would turn it into a huge count that
        // lets any length pass.
        if (remaining < 0 || count > static_cast<std::uint64_t>(remaining)) {
            throw EReadError();
        }
    }

    SecureBytes ReadBytes(std::uint64_t count) {
        Need(count);
        SecureBytes bytes(static_cast<std::size_t>(count));
        source_.ReadBuffer(bytes);
        return bytes;
    }

    // The check comes before the move, so a damaged length cannot put the position past the end.
    // It also bounds the count by a signed 64-bit value, which keeps the cast lossless.
    void Skip(std::uint64_t count) {
        Need(count);
        source_.SetPosition(source_.Position() + static_cast<std::int64_t>(count));
    }

    // The length is one byte, so names and identifiers have at most 255 bytes. They are taken as
    // they stand, without conversion.
    std::string ReadShortString() {
        const SecureBytes bytes = ReadBytes(ReadByte());
        return std::string(bytes.begin(), bytes.end());
    }

    // The prefix is optional and known by a high half of 0xF. A first byte of 0x0F, the length of
    // a 15-character class name, is left for ReadShortString. It follows that a class name must
    // stay below 240 characters, or its length would be taken for a prefix. The child position is
    // read and dropped.
    void ReadPrefix() {
        const auto next = static_cast<std::uint8_t>(NextValueType());
        if ((next & 0xF0) == 0xF0) {
            ReadByte();
            if (next & 0x02) {  // the child position follows
                ReadInteger(ReadValueType(), "child position");
            }
        }
    }

    // Depth maxDepth_ itself is still allowed. Lists, collections and owned objects are read by
    // recursion, so this limit is what bounds the call stack on deeply nested input.
    void Enter(int depth) const {
        if (depth > maxDepth_) {
            throw EObjectStreamError("Object stream nested too deeply");
        }
    }

    // ---- values ----

    std::int64_t ReadInteger(TValueType t, std::string_view name) {
        // The cast to the narrow signed type comes before the widening and carries the sign: a
        // stored byte FF gives -1, not 255.
        switch (t) {
            case TValueType::vaInt8:
                return static_cast<std::int8_t>(ReadLE(1));
            case TValueType::vaInt16:
                return static_cast<std::int16_t>(ReadLE(2));
            case TValueType::vaInt32:
                return static_cast<std::int32_t>(ReadLE(4));
            case TValueType::vaInt64:
                return static_cast<std::int64_t>(ReadLE(8));
            default:
                RaiseInvalidValue(name);
        }
    }

    double ReadDouble() {
        const std::uint64_t bits = ReadLE(8);
        double value = 0;
        // Copies the bit pattern. ReadLE has already put the bytes in order, so this works the
        // same on any host.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    double ReadFloat(TValueType t, std::string_view name) {
        // A number property also accepts an integer form: the default case hands the type to
        // ReadInteger, which raises for anything that is not a number.
        switch (t) {
            case TValueType::vaExtended: {
                std::uint8_t b[10];
                source_.ReadBuffer(b);
                return ExtendedToDouble(b);
            }
            case TValueType::vaSingle: {
                const auto bits = static_cast<std::uint32_t>(ReadLE(4));
                float value = 0;
                std::memcpy(&value, &bits, sizeof value);
                return value;
            }
            case TValueType::vaCurrency:
                // Currency is an integer count of ten-thousandths: 12345 stands for 1.2345.
                return static_cast<double>(static_cast<std::int64_t>(ReadLE(8))) / 10000.0;
            case TValueType::vaDate:
            case TValueType::vaDouble:
                return ReadDouble();
            default:
                return static_cast<double>(ReadInteger(t, name));
        }
    }

    // The XML check runs on the converted UTF-8 text, so it covers all the stored forms alike.
    std::string ReadText(TValueType t, std::string_view name) {
        std::string text = ReadTextOfForm(t, name);
        if (check_ == TTextCheck::Xml10 && !IsXml10Text(text)) {
            // The text may be a secret: it is wiped before the error leaves.
            WipeString(text);
            throw EObjectStreamError("The value of " + std::string(name) +
                                     " holds a character that XML 1.0 does not allow.");
        }
        return text;
    }

    std::string ReadTextOfForm(TValueType t, std::string_view name) {
        // The forms differ in length field and encoding. The 8-bit forms are converted from the
        // Windows code page, while the UTF-8 form is taken byte for byte, which matches
        // WriteString putting texts of invalid UTF-8 there.
        switch (t) {
            case TValueType::vaString:
                return AnsiToUTF8(ReadBytes(ReadByte()));
            case TValueType::vaLString:
                return AnsiToUTF8(ReadBytes(ReadLE(4)));
            case TValueType::vaUTF8String: {
                const SecureBytes bytes = ReadBytes(ReadLE(4));
                return std::string(bytes.begin(), bytes.end());
            }
            case TValueType::vaWString:
                // The length counts 16-bit units, hence the doubling. It is done in 64 bits, so
                // even the largest 32-bit count cannot wrap before Need compares it with what is
                // left.
                return UTF16ToUTF8(ReadBytes(ReadLE(4) * 2));
            default:
                RaiseInvalidValue(name);
        }
    }

    // Booleans are enumerations here: their two value types are turned into the names "True" and
    // "False" and looked up like any identifier. A stored integer is taken as the ordinal itself.
    std::int64_t ReadEnum(const TPropInfo& prop, TValueType t) {
        std::string ident;
        if (t == TValueType::vaFalse || t == TValueType::vaTrue) {
            ident = t == TValueType::vaTrue ? "True" : "False";
        } else if (t == TValueType::vaIdent) {
            ident = ReadShortString();
        } else {
            return ReadInteger(t, prop.Name());
        }
        const auto value = IdentToEnum(*prop.EnumInfo(), ident);
        if (!value) {
            throw EPropertyConvertError("Invalid value for property " + prop.Name());
        }
        return *value;
    }

    // A set is a run of member names ended by an empty one. Each name sets the bit of its ordinal,
    // so members 0 and 3 give 9. An unknown name raises, since dropping it would change the set
    // unnoticed.
    std::int64_t ReadSet(const TPropInfo& prop, TValueType t) {
        if (t != TValueType::vaSet) {
            RaiseInvalidValue(prop.Name());
        }
        std::uint64_t bits = 0;
        for (std::string ident = ReadShortString(); !ident.empty(); ident = ReadShortString()) {
            const auto member = IdentToEnum(*prop.EnumInfo(), ident);
            // Ordinals from 64 on are refused before the shift, which would be undefined for them.
            if (!member || *member >= 64) {
                throw EPropertyConvertError("Invalid value for property " + prop.Name());
            }
            bits |= std::uint64_t{1} << *member;
        }
        return static_cast<std::int64_t>(bits);
    }

    void ReadOrdinal(const TPropInfo& prop, TPersistent& object) {
        const TValueType t = ReadValueType();
        std::int64_t value = 0;
        if (prop.Kind() == tkSet) {
            value = ReadSet(prop, t);
        } else if (prop.Kind() == tkEnumeration) {
            value = ReadEnum(prop, t);
        } else {
            value = ReadInteger(t, prop.Name());
        }
        // Reached after the value was read in full, so a bad one leaves the property as it was.
        prop.SetOrd(object, value);
    }

    void ReadLines(const TPropInfo& prop, TPersistent& object, int depth) {
        Enter(depth + 1);
        if (ReadValueType() != TValueType::vaList) {
            RaiseInvalidValue(prop.Name());
        }
        // The lines are gathered first and assigned in one step, so an error among them leaves the
        // old list untouched. Without a list object they are still read, to keep the stream in
        // step, and then dropped.
        std::vector<std::string> lines;
        while (!EndOfList()) {
            lines.push_back(ReadText(ReadValueType(), prop.Name()));
        }
        if (prop.HasObject(object)) {
            prop.Lines(object) = std::move(lines);
        }
    }

    void ReadCollection(const TPropInfo& prop, TPersistent& object, int depth) {
        Enter(depth + 1);
        if (ReadValueType() != TValueType::vaCollection) {
            RaiseInvalidValue(prop.Name());
        }
        // Without a collection to fill, the items still have to be passed over. The type byte is
        // already consumed, so this calls SkipCollection and not SkipValue.
        if (!prop.HasObject(object)) {
            SkipCollection(depth + 1);
            return;
        }
        // Stays open until the last item is read or an error leaves the method.
        TUpdateScope scope(prop, object);
        // The stream replaces the present items and does not add to them. The type was checked
        // before, so a value of another form does not clear the collection.
        prop.ClearItems(object);
        while (!EndOfList()) {
            ReadItemHead(prop.Name());
            // The item joins the collection first and is filled in place; its own collections go
            // one level deeper.
            ReadProperties(prop.AddItem(object), depth + 1);
        }
    }

    // An item may carry its order number before its list of properties.
    void ReadItemHead(std::string_view name) {
        TValueType t = ReadValueType();
        if (t == TValueType::vaInt8 || t == TValueType::vaInt16 || t == TValueType::vaInt32) {
            // The number is dropped: items take the order in which they appear in the stream.
            ReadInteger(t, name);
            t = ReadValueType();
        }
        if (t != TValueType::vaList) {
            RaiseInvalidValue(name);
        }
    }

    void ReadValue(const TPropInfo& prop, TPersistent& object, int depth) {
        // No type byte has been read at this point. Each branch reads its own, exactly once; a
        // branch that did not would leave the stream out of step.
        switch (prop.Category()) {
            case TPropCategory::Ordinal:
                ReadOrdinal(prop, object);
                break;
            case TPropCategory::Int64:
                prop.SetOrd(object, ReadInteger(ReadValueType(), prop.Name()));
                break;
            case TPropCategory::Float:
                prop.SetFloat(object, ReadFloat(ReadValueType(), prop.Name()));
                break;
            case TPropCategory::Text: {
                const WipedText text(ReadText(ReadValueType(), prop.Name()));
                prop.SetText(object, text.get());
                break;
            }
            case TPropCategory::Variant:
                prop.SetVariant(object, ReadVariant(ReadValueType(), prop.Name()));
                break;
            case TPropCategory::Strings:
                ReadLines(prop, object, depth);
                break;
            case TPropCategory::Collection:
                ReadCollection(prop, object, depth);
                break;
            case TPropCategory::Object:
                // A reference to another object: nothing these classes hold.
                SkipValue(ReadValueType(), depth);
                break;
        }
    }

    // The framework's null and nil stand for unset; a number outside 32 bits
    // and a floating-point value are kept as their text.
    TVariant ReadVariant(TValueType t, std::string_view name) {
        switch (t) {
            case TValueType::vaNull:
            case TValueType::vaNil:
                return TVariant();
            case TValueType::vaFalse:
            case TValueType::vaTrue:
                return TVariant(t == TValueType::vaTrue);
            case TValueType::vaInt8:
            case TValueType::vaInt16:
            case TValueType::vaInt32:
            case TValueType::vaInt64: {
                const std::int64_t value = ReadInteger(t, name);
                // 70000 stays an integer, while 3000000000 does not fit 32 bits and becomes the
                // text "3000000000".
                if (value >= std::numeric_limits<std::int32_t>::min() &&
                    value <= std::numeric_limits<std::int32_t>::max()) {
                    return TVariant(static_cast<std::int32_t>(value));
                }
                return TVariant(std::to_string(value));
            }
            case TValueType::vaExtended:
            case TValueType::vaSingle:
            case TValueType::vaCurrency:
            case TValueType::vaDate:
            case TValueType::vaDouble:
                return TVariant(FloatToStr(ReadFloat(t, name)));
            // Whatever is no string form either, such as a list or a set, raises in
            // ReadTextOfForm.
            default: {
                const WipedText text(ReadText(t, name));
                return TVariant(text.get());
            }
        }
    }

    void ReadDefined(const TDefinedProp& def, TPersistent& object) {
        const TValueType t = ReadValueType();
        if (def.DataKind() == TDefinedProp::Kind::Binary) {
            if (t != TValueType::vaBinary) {
                RaiseInvalidValue(def.Name());
            }
            // Binary data carries a four-byte length, the same as WriteBinary writes.
            const SecureBytes data = ReadBytes(ReadLE(4));
            def.SetBinary(object, data);
        } else {
            const WipedText text(ReadText(t, def.Name()));
            def.SetText(object, text.get());
        }
    }

    // A name is a dotted path through nested objects, or a text list's
    // "Name.Strings"; what the class does not have is skipped.
    void ReadProperty(TPersistent& root, int depth) {
        const std::string path = ReadShortString();
        TPersistent* object = &root;
        // A view into path, so path must live unchanged until the method returns.
        std::string_view rest = path;
        // Each round takes off the part before the first dot. "A.B.C" steps into object A, then
        // into its object B, and leaves "C" to be looked up there. One value follows the whole
        // path, so each way out of this loop must read or skip exactly one.
        for (std::size_t dot = rest.find('.'); dot != std::string_view::npos;
             dot = rest.find('.')) {
            const std::string_view part = rest.substr(0, dot);
            rest.remove_prefix(dot + 1);
            const TPropInfo* prop = object->ClassInfo().FindProperty(part);
            // The nested object must already exist, as none is created here; otherwise the value
            // is skipped.
            if (prop != nullptr && prop->Category() == TPropCategory::Object &&
                prop->Object(*object) != nullptr) {
                object = prop->Object(*object);
                continue;
            }
            // For "Notes.Strings" the part is "Notes" and the rest "Strings", and the value is the
            // list of lines.
            if (prop != nullptr && prop->Category() == TPropCategory::Strings &&
                SameText(rest, "Strings")) {
                ReadLines(*prop, *object, depth);
                return;
            }
            SkipValue(ReadValueType(), depth);
            return;
        }
        const TClassInfo& info = object->ClassInfo();
        // Ordinary properties come first, so a defined property of the same name would not be
        // reached.
        if (const TPropInfo* prop = info.FindProperty(rest)) {
            ReadValue(*prop, *object, depth);
        } else if (const TDefinedProp* def = info.FindDefinedProperty(rest)) {
            ReadDefined(*def, *object);
        } else {
            SkipValue(ReadValueType(), depth);
        }
    }

    // Expects the stream at the first property name and consumes the closing mark. Whatever opens
    // the list is the caller's to read: an item has a list byte, read by ReadItemHead, while the
    // root has none.
    void ReadProperties(TPersistent& object, int depth) {
        Enter(depth);
        while (!EndOfList()) {
            ReadProperty(object, depth);
        }
    }

    // ---- skipping ----

    void SkipValue(TValueType t, int depth) {
        // The sizes must match those of the reading methods above. There is no default case: an
        // unknown type byte drops out of the switch to the error below, because a value of unknown
        // length cannot be stepped over.
        switch (t) {
            case TValueType::vaNull:
            case TValueType::vaFalse:
            case TValueType::vaTrue:
            case TValueType::vaNil:
                return;
            case TValueType::vaList:
                Enter(depth + 1);
                while (!EndOfList()) {
                    SkipValue(ReadValueType(), depth + 1);
                }
                return;
            case TValueType::vaInt8:
                return Skip(1);
            case TValueType::vaInt16:
                return Skip(2);
            case TValueType::vaInt32:
            case TValueType::vaSingle:
                return Skip(4);
            case TValueType::vaInt64:
            case TValueType::vaCurrency:
            case TValueType::vaDate:
            case TValueType::vaDouble:
                return Skip(8);
            case TValueType::vaExtended:
                return Skip(10);
            case TValueType::vaString:
            case TValueType::vaIdent:
                return Skip(ReadByte());
            case TValueType::vaBinary:
            case TValueType::vaLString:
            case TValueType::vaUTF8String:
                return Skip(ReadLE(4));
            case TValueType::vaWString:
                return Skip(ReadLE(4) * 2);
            case TValueType::vaSet:
                // Names until one of length zero, the form ReadSet reads.
                for (std::uint8_t n = ReadByte(); n != 0; n = ReadByte()) {
                    Skip(n);
                }
                return;
            case TValueType::vaCollection:
                Enter(depth + 1);
                return SkipCollection(depth + 1);
        }
        throw EObjectStreamError("Invalid stream format");
    }

    // The counterpart of ReadCollection for items nobody keeps. The type byte has been read, and
    // depth is already that of the items.
    void SkipCollection(int depth) {
        while (!EndOfList()) {
            ReadItemHead("collection item");
            SkipProperties(depth);
        }
    }

    void SkipProperties(int depth) {
        Enter(depth);
        while (!EndOfList()) {
            // Passes over the name; the value behind it tells its own length by its type.
            Skip(ReadByte());
            SkipValue(ReadValueType(), depth);
        }
    }

    // Owned objects (none of this system's classes has any) are read past.
    void SkipOwnedObjects(int depth) {
        // An owned object has the layout of the root without the signature, and may own others,
        // hence the recursion. The closing mark is consumed even when the list is empty.
        while (!EndOfList()) {
            Enter(depth + 1);
            ReadPrefix();
            Skip(ReadByte());  // class name
            Skip(ReadByte());  // object name
            SkipProperties(depth + 1);
            SkipOwnedObjects(depth + 1);
        }
    }

    Stream& source_;
    const int maxDepth_;
    const TTextCheck check_;
};

}  // namespace

// ---- extended numbers ----

void DoubleToExtended(double value, std::span<std::uint8_t, 10> out) noexcept {
    // The target format has a 64-bit mantissa whose top bit is the integer bit, then 15 bits of
    // exponent with bias 16383 and the sign on top, all little-endian. For 1.0, frexp gives 0.5
    // and e = 1, so the mantissa is 0x8000000000000000 and the exponent 0x3FFF.
    std::uint64_t mantissa = 0;
    std::uint16_t exponent = 0;
    // Taken from the sign bit rather than by comparing with zero, so that -0.0 keeps its sign.
    const bool negative = std::signbit(value);
    if (std::isnan(value)) {
        exponent = 0x7FFF;
        mantissa = 0xC000000000000000ULL;
    } else if (std::isinf(value)) {
        exponent = 0x7FFF;
        mantissa = 0x8000000000000000ULL;
    } else if (value != 0) {
        int e = 0;
        const double fraction = std::frexp(std::fabs(value), &e);  // [0.5, 1)
        // 53 significant bits always fit the 64-bit mantissa exactly.
        mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
        // The fraction lies in [0.5, 1) but the format counts from [1, 2), hence e - 1. Even the
        // smallest double, with e = -1073, gives a positive 15309, so subnormal doubles need no
        // case of their own.
        exponent = static_cast<std::uint16_t>(e - 1 + 16383);
    }
    if (negative) {
        exponent |= 0x8000;
    }
    for (int i = 0; i < 8; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(mantissa >> (8 * i));
    }
    out[8] = static_cast<std::uint8_t>(exponent);
    out[9] = static_cast<std::uint8_t>(exponent >> 8);
}

double ExtendedToDouble(std::span<const std::uint8_t, 10> bytes) noexcept {
    std::uint64_t mantissa = 0;
    for (int i = 7; i >= 0; --i) {
        mantissa = (mantissa << 8) | bytes[static_cast<std::size_t>(i)];
    }
    const int word = bytes[8] | (bytes[9] << 8);
    const bool negative = (word & 0x8000) != 0;
    const int exponent = word & 0x7FFF;
    double value = 0;
    if (exponent == 0x7FFF) {
        // The top bit is masked off because it is the integer bit, which infinity carries as well.
        // Any other bit set means NaN.
        value = (mantissa & 0x7FFFFFFFFFFFFFFFULL) == 0 ? std::numeric_limits<double>::infinity()
                                                        : std::numeric_limits<double>::quiet_NaN();
    } else if (mantissa != 0) {
        // Rounds to 53 bits; ldexp gives infinity or a subnormal out of range.
        value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    }
    return negative ? -value : value;
}

// ---- writing ----

void TObjectWriter::WriteByte(std::uint8_t value) {
    target_.WriteBuffer({&value, 1});
}

// Writes the low bytes of the value, at most eight. Negative numbers arrive in two's complement
// and survive the cut if they fit: -2 in one byte is FE, which ReadInteger turns back into -2.
void TObjectWriter::WriteLE(std::uint64_t value, int bytes) {
    std::uint8_t b[8];
    for (int i = 0; i < bytes; ++i) {
        b[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    target_.WriteBuffer({b, static_cast<std::size_t>(bytes)});
}

void TObjectWriter::WriteSignature() {
    target_.WriteBuffer(kSignature);
}

void TObjectWriter::WriteValueType(TValueType type) {
    WriteByte(static_cast<std::uint8_t>(type));
}

void TObjectWriter::WriteShortString(std::string_view text) {
    // The length has to fit one byte. For a nested property the whole dotted path counts. Cutting
    // the name would make the reader look up a different one, so this raises before a byte is
    // written.
    if (text.size() > 255) {
        throw EObjectStreamError("Name too long for an object stream: " + std::string(text));
    }
    WriteByte(static_cast<std::uint8_t>(text.size()));
    target_.WriteText(text);
}

// Picks the narrowest signed form that holds the value: 127 takes one byte, 200 already needs two.
// The reader accepts all widths for an integer property.
void TObjectWriter::WriteInteger(std::int64_t value) {
    if (value >= std::numeric_limits<std::int8_t>::min() &&
        value <= std::numeric_limits<std::int8_t>::max()) {
        WriteValueType(TValueType::vaInt8);
        WriteLE(static_cast<std::uint64_t>(value), 1);
    } else if (value >= std::numeric_limits<std::int16_t>::min() &&
               value <= std::numeric_limits<std::int16_t>::max()) {
        WriteValueType(TValueType::vaInt16);
        WriteLE(static_cast<std::uint64_t>(value), 2);
    } else if (value >= std::numeric_limits<std::int32_t>::min() &&
               value <= std::numeric_limits<std::int32_t>::max()) {
        WriteValueType(TValueType::vaInt32);
        WriteLE(static_cast<std::uint64_t>(value), 4);
    } else {
        WriteValueType(TValueType::vaInt64);
        WriteLE(static_cast<std::uint64_t>(value), 8);
    }
}

void TObjectWriter::WriteBoolean(bool value) {
    WriteValueType(value ? TValueType::vaTrue : TValueType::vaFalse);
}

void TObjectWriter::WriteIdent(std::string_view ident) {
    WriteValueType(TValueType::vaIdent);
    WriteShortString(ident);
}

// Chooses the form by content: ASCII goes in a string with a one-byte or four-byte length, other
// text in UTF-8 or UTF-16, whichever is shorter. Just ASCII may use the first two, because the
// reader converts those from the Windows code page and would change other UTF-8 bytes.
void TObjectWriter::WriteString(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw EObjectStreamError("Text too long for an object stream");
    }
    if (!text.empty() && IsAscii(text)) {
        if (text.size() <= 255) {
            WriteValueType(TValueType::vaString);
            WriteByte(static_cast<std::uint8_t>(text.size()));
        } else {
            WriteValueType(TValueType::vaLString);
            WriteLE(text.size(), 4);
        }
        target_.WriteText(text);
        return;
    }
    // A text that is not valid UTF-8 keeps its bytes in the UTF-8 form.
    const auto units = UTF16Length(text);
    // UTF-8 must be strictly shorter. An accented Latin letter has 2 bytes against one unit, also
    // 2 bytes, and goes wide; with an ASCII letter before it, 3 is less than 4 and UTF-8 wins. The
    // empty text compares 0 with 0 and is written as a wide string of length 0.
    if (!units || text.size() < 2 * *units) {
        WriteValueType(TValueType::vaUTF8String);
        WriteLE(text.size(), 4);
        target_.WriteText(text);
        return;
    }
    WriteValueType(TValueType::vaWString);
    WriteLE(*units, 4);
    SecureBytes wide;
    // The exact final size, so the buffer is not moved while it is filled.
    wide.reserve(*units * 2);
    const auto put = [&wide](char32_t u) {
        wide.push_back(static_cast<std::uint8_t>(u));
        wide.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        // The result needs no check: UTF16Length has already decoded the whole text without an
        // error.
        NextUTF8Char(text, pos, cp);
        if (cp >= 0x10000) {
            // Splits the character into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D
            // and DE00.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    target_.WriteBuffer(wide);
}

void TObjectWriter::WriteBinary(std::span<const std::uint8_t> data) {
    // Keeps the stored length within a signed 32-bit number, the same limit as in WriteString.
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw EObjectStreamError("Data too long for an object stream");
    }
    WriteValueType(TValueType::vaBinary);
    WriteLE(data.size(), 4);
    target_.WriteBuffer(data);
}

void TObjectWriter::WriteDate(double value) {
    WriteValueType(TValueType::vaDate);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    WriteLE(bits, 8);
}

// The extended form holds a double exactly, so ExtendedToDouble gives the same number back.
void TObjectWriter::WriteFloat(double value) {
    WriteValueType(TValueType::vaExtended);
    std::uint8_t b[10];
    DoubleToExtended(value, b);
    target_.WriteBuffer(b);
}

void TObjectWriter::WriteProperty(const TPropInfo& prop, const TPersistent& object,
                                  const std::string& prefix, std::unique_ptr<TPersistent>& fresh) {
    // A property left out keeps the value the target object has when it is read. The tests for
    // defaults below therefore count on the reader being given an object with those defaults.
    if (!prop.IsStored(object)) {
        return;
    }
    const std::string name = prefix + prop.Name();
    switch (prop.Category()) {
        case TPropCategory::Ordinal: {
            if (prop.IsDefault(object)) {
                return;
            }
            const std::int64_t value = prop.GetOrd(object);
            WriteShortString(name);
            // Must come before the enumeration case: a boolean is written by its value type, which
            // ReadEnum turns back into a name.
            if (prop.IsBoolean()) {
                WriteBoolean(value != 0);
            } else if (prop.Kind() == tkEnumeration) {
                const auto ident = EnumToIdent(*prop.EnumInfo(), value);
                if (!ident) {
                    // It would not read back; better to fail the save.
                    throw EPropertyConvertError("Invalid value for property " + prop.Name());
                }
                WriteIdent(*ident);
            } else if (prop.Kind() == tkSet) {
                WriteValueType(TValueType::vaSet);
                const auto& names = prop.EnumInfo()->names;
                // Bit i stands for names[i], so 9 writes the first and the fourth name. The bound
                // of 64 is the width of the value and the same limit as in ReadSet.
                for (std::size_t i = 0; i < names.size() && i < 64; ++i) {
                    if (static_cast<std::uint64_t>(value) & (std::uint64_t{1} << i)) {
                        WriteShortString(names[i]);
                    }
                }
                // A name of length zero ends the set.
                WriteByte(0);
            } else {
                WriteInteger(value);
            }
            return;
        }
        case TPropCategory::Int64:
            if (!prop.IsDefault(object)) {
                WriteShortString(name);
                WriteInteger(prop.GetOrd(object));
            }
            return;
        case TPropCategory::Float:
            if (!prop.IsDefault(object)) {
                WriteShortString(name);
                if (prop.IsDateTime()) {
                    WriteDate(prop.GetFloat(object));
                } else {
                    WriteFloat(prop.GetFloat(object));
                }
            }
            return;
        case TPropCategory::Text: {
            const WipedText text(prop.GetText(object));
            // Empty text is treated as the default and leaves no entry.
            if (!text.get().empty()) {
                WriteShortString(name);
                WriteString(text.get());
            }
            return;
        }
        case TPropCategory::Variant:
            WriteVariant(prop, object, name, fresh);
            return;
        case TPropCategory::Strings:
            if (prop.HasObject(object) && !prop.Lines(object).empty()) {
                // The suffix is what ReadProperty looks for to recognise a list of lines.
                WriteShortString(name + ".Strings");
                WriteListBegin();
                for (const std::string& line : prop.Lines(object)) {
                    WriteString(line);
                }
                WriteListEnd();
            }
            return;
        case TPropCategory::Collection:
            // Written even with no items, unlike an empty list of lines: reading it clears the
            // target's collection.
            if (prop.HasObject(object)) {
                WriteShortString(name);
                WriteValueType(TValueType::vaCollection);
                for (std::size_t i = 0, n = prop.Count(object); i < n; ++i) {
                    WriteListBegin();
                    WriteProperties(prop.Item(object, i));
                    WriteListEnd();
                }
                // Closes the collection; the mark inside the loop closes one item.
                WriteListEnd();
            }
            return;
        case TPropCategory::Object:
            if (const TPersistent* nested = prop.Object(object)) {
                // A nested object gets no entry of its own. Its properties are written into the
                // same list under dotted names, so there is no end mark to add here.
                WriteProperties(*nested, name + ".");
            }
            return;
    }
}

// A set value goes in its natural form. An unset one is left out when a new
// object of the class holds it unset too (the reader then keeps that), and is
// written as null otherwise, so that it does not come back set.
void TObjectWriter::WriteVariant(const TPropInfo& prop, const TPersistent& object,
                                 const std::string& name, std::unique_ptr<TPersistent>& fresh) {
    const TVariant value = prop.GetVariant(object);
    switch (value.GetType()) {
        case TVariant::Type::Null: {
            const TClassInfo& info = object.ClassInfo();
            // Without a new object to compare with, the unset value is left out.
            if (!info.CanCreate()) {
                return;
            }
            // Created at most once for each object written: the caller's pointer is shared by all
            // its variant properties.
            if (fresh == nullptr) {
                fresh = info.CreateInstance();
            }
            if (prop.GetVariant(*fresh).IsNull()) {
                return;
            }
            WriteShortString(name);
            WriteValueType(TValueType::vaNull);
            return;
        }
        case TVariant::Type::Boolean:
            WriteShortString(name);
            WriteBoolean(value.AsBoolean());
            return;
        case TVariant::Type::Integer:
            WriteShortString(name);
            WriteInteger(value.AsInteger());
            return;
        // Written even when empty, unlike a text property, because an empty text is a set value
        // and differs from null.
        case TVariant::Type::Text: {
            const WipedText text(value.AsText());
            WriteShortString(name);
            WriteString(text.get());
            return;
        }
    }
}

// Writes no end mark. WriteObjectStream and the collection case add it, while nested objects must
// not have one in the middle of their owner's list.
void TObjectWriter::WriteProperties(const TPersistent& object, const std::string& prefix) {
    const TClassInfo& info = object.ClassInfo();
    std::unique_ptr<TPersistent> fresh;  // made when an unset value needs it
    for (const TPropInfo* prop : info.Properties()) {
        WriteProperty(*prop, object, prefix, fresh);
    }
    for (const TDefinedProp* def : info.DefinedProperties()) {
        // Asked before the name is written, since a name without a value would put the reader out
        // of step.
        if (!def->HasData(object)) {
            continue;
        }
        WriteShortString(prefix + def->Name());
        if (def->DataKind() == TDefinedProp::Kind::Binary) {
            WriteBinary(def->GetBinary(object));
        } else {
            const WipedText text(def->GetText(object));
            WriteString(text.get());
        }
    }
}

// No prefix byte is written; ReadPrefix then finds the length of the class name and leaves it
// alone.
void WriteObjectStream(Stream& target, const TPersistent& object, std::string_view objectName) {
    TObjectWriter writer(target);
    writer.WriteSignature();
    writer.WriteShortString(object.ClassInfo().Name());
    writer.WriteShortString(objectName);
    writer.WriteProperties(object);
    writer.WriteListEnd();  // end of the properties
    writer.WriteListEnd();  // end of the owned objects
}

TObjectStreamRoot ReadObjectStream(Stream& source, TPersistent& object, int maxDepth,
                                   TTextCheck check) {
    ObjectReader reader(source, maxDepth, check);
    return reader.ReadRoot(object);
}

}  // namespace cv
