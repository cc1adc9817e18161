#pragma once
// The framework's binary object stream ("TPF0"): an object written as its
// published properties, by name, each followed by one tagged value, then the
// properties a class defines itself (binary data or text). The server's
// settings file, the mirror list and the legacy database reader use it; what
// a class stores is declared once in the property registry (properties.h).
//
// Layout of a stream: "TPF0", an optional prefix byte (0xF0 | flags, then the
// child position when flag 2 is set), the class name and the object name as
// short texts (one length byte, then 8-bit characters), the properties, the
// byte 0, the owned objects (each laid out like the root without "TPF0"), and
// the byte 0. A property inside a nested object is written with the dotted
// path of its name ("SMTPSettings.SMTPServer"), a text list as "Name.Strings".
//
// Reading is lenient in what it accepts: names that the class does not have
// are skipped with their values, owned objects are skipped, and each value is
// taken in any of the forms the framework writes for its type. Every length
// is checked against what the stream still holds before anything is reserved,
// and nesting is limited.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/passfile/properties.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace cv {

// Value tags.
enum class TValueType : std::uint8_t {
    vaNull = 0,  // end of a list; a null variant where a value is expected
    vaList = 1,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaExtended = 5,  // 80-bit floating point
    vaString = 6,    // one length byte, 8-bit characters
    vaIdent = 7,     // one length byte, an identifier
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,   // 4-byte length, the bytes
    vaSet = 11,      // identifiers, then an empty one
    vaLString = 12,  // 4-byte length, 8-bit characters
    vaNil = 13,
    vaCollection = 14,
    vaSingle = 15,
    vaCurrency = 16,  // 64-bit integer of ten-thousandths
    vaDate = 17,      // a day number as an IEEE double
    vaWString = 18,   // 4-byte count of UTF-16 units, UTF-16LE
    vaInt64 = 19,
    vaUTF8String = 20,  // 4-byte byte count, UTF-8
    vaDouble = 21,
};

// A stream that is not an object stream, a value of the wrong form for its
// property, or nesting beyond the limit. Truncation raises EReadError.
class EObjectStreamError : public Exception {
  public:
    explicit EObjectStreamError(const std::string& message) : Exception(message) {}
};

// Deepest nesting of lists, collections, dotted paths and owned objects.
inline constexpr int kObjectStreamMaxDepth = 32;

// What the stream says about its root object.
struct TObjectStreamRoot {
    std::string ClassName;
    std::string ObjectName;
};

// Writes the object as a root: signature, the class name of its class info,
// the object name, the properties to store, and the two end bytes.
void WriteObjectStream(Stream& target, const TPersistent& object, std::string_view objectName = {});

// What a text value read must be, besides text of its form.
enum class TTextCheck {
    Any,
    // Characters XML 1.0 allows: for objects whose texts end up in XML
    // documents, where a damaged byte would otherwise reach a peer.
    Xml10,
};

// Reads a root object from the source's position into the object, property by
// property (the class name in the stream is not checked against it); the
// source ends up behind the root's last byte. Properties read before a
// failure keep their new values. A text that fails the check raises
// EObjectStreamError.
TObjectStreamRoot ReadObjectStream(Stream& source, TPersistent& object,
                                   int maxDepth = kObjectStreamMaxDepth,
                                   TTextCheck check = TTextCheck::Any);

// The value forms, for callers that lay out their own records.
class TObjectWriter {
  public:
    explicit TObjectWriter(Stream& target) : target_(target) {}

    void WriteSignature();
    void WriteValueType(TValueType type);
    // A short text: one length byte; longer than 255 bytes raises.
    void WriteShortString(std::string_view text);
    // The smallest of vaInt8, vaInt16, vaInt32 and vaInt64 that holds it.
    void WriteInteger(std::int64_t value);
    void WriteBoolean(bool value);
    void WriteIdent(std::string_view ident);
    // vaString or vaLString for 7-bit text, vaUTF8String when the UTF-8 form
    // is shorter than the UTF-16 one, else vaWString (the empty text too).
    void WriteString(std::string_view text);
    void WriteBinary(std::span<const std::uint8_t> data);
    void WriteDate(double value);
    void WriteFloat(double value);  // vaExtended
    void WriteListBegin() { WriteValueType(TValueType::vaList); }
    void WriteListEnd() { WriteValueType(TValueType::vaNull); }
    // The published and defined properties to store, names prefixed.
    void WriteProperties(const TPersistent& object, const std::string& prefix = {});

  private:
    // fresh: a new object of the class, made on first need.
    void WriteProperty(const TPropInfo& prop, const TPersistent& object, const std::string& prefix,
                       std::unique_ptr<TPersistent>& fresh);
    void WriteVariant(const TPropInfo& prop, const TPersistent& object, const std::string& name,
                      std::unique_ptr<TPersistent>& fresh);
    void WriteByte(std::uint8_t value);
    void WriteLE(std::uint64_t value, int bytes);

    Stream& target_;
};

// 80-bit extended numbers as the framework writes them.
void DoubleToExtended(double value, std::span<std::uint8_t, 10> out) noexcept;
double ExtendedToDouble(std::span<const std::uint8_t, 10> bytes) noexcept;

}  // namespace cv
