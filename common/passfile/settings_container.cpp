/*
 * Saves an object's properties as XML inside an enciphered envelope and reads them back. Saving
 * builds the complete XML in memory, then writes a plain header followed by the ciphertext.
 * Loading deciphers by that header, checks the root element's name and fills a copy of the object
 * before the object itself changes. FHeader and FKey form a pair, since the key is worked out from
 * the header, so code that replaces one must replace the other.
 */
#include "common/passfile/settings_container.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/cipher.h"
#include "common/passfile/encodings.h"
#include "common/passfile/kdf.h"
#include "common/passfile/utils.h"
#include "common/passfile/xmlparser.h"
#include "platform/exceptions.h"
#include "platform/numformat.h"
#include "platform/safe_write.h"
#include "platform/text.h"

namespace cv {

namespace {

constexpr std::string_view kRootElement = "cvsettings";

// Writes the low byte first whatever the host's byte order, and drops what does not fit: 0x0102 in
// 2 bytes becomes 02 01. The caller provides the room.
void PutLE(std::uint8_t* at, std::uint32_t value, int bytes) noexcept {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Starts at the highest byte and shifts it up, so 02 01 gives 0x0102. More than 4 bytes would
// overflow the result.
std::uint32_t GetLE(const std::uint8_t* at, int bytes) noexcept {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// ---- writing ----

// Appends a text that may be a secret and wipes the temporary it came in.
void AppendWiped(SecureString& out, std::string&& text) {
    out.append(text);
    // The parameter is a reference, so this clears the caller's temporary itself and not a copy of
    // it.
    WipeString(text);
}

// Declared ahead because WriteValue and WriteProperties call each other for nested objects and
// collection items.
void WriteProperties(const TPersistent& object, SecureString& out);

void WriteValue(const TPropInfo& prop, const TPersistent& object, SecureString& out) {
    switch (prop.Category()) {
        case TPropCategory::Ordinal: {
            const std::int64_t value = prop.GetOrd(object);
            if (prop.Kind() == tkEnumeration) {
                const auto ident = EnumToIdent(*prop.EnumInfo(), value);
                if (!ident) {
                    // It would not read back; better to fail the save.
                    throw EPropertyConvertError("Invalid value for property " + prop.Name());
                }
                out += *ident;
            } else if (prop.Kind() == tkSet) {
                // The ordinal carries the set as a bit mask; ReadValue makes the opposite cast.
                out += SetToText(*prop.EnumInfo(), static_cast<std::uint64_t>(value));
            } else {
                out += std::to_string(value);
            }
            break;
        }
        case TPropCategory::Int64:
            out += std::to_string(prop.GetOrd(object));
            break;
        case TPropCategory::Float:
            out += FloatToStr(prop.GetFloat(object));
            break;
        case TPropCategory::Text:
            AppendWiped(out, EscapeXML(prop.GetText(object)));
            break;
        case TPropCategory::Variant:
            // The text of the value, for readers of the file; not read back.
            AppendWiped(out, EscapeXML(prop.GetVariant(object).AsText()));
            break;
        case TPropCategory::Strings:
            // An element per line keeps the line boundaries without a separator that could also
            // occur inside a line.
            for (const std::string& line : prop.Lines(object)) {
                out += "<line>";
                AppendWiped(out, EscapeXML(line));
                out += "</line>";
            }
            break;
        case TPropCategory::Collection:
            for (std::size_t i = 0, n = prop.Count(object); i < n; ++i) {
                const TPersistent& item = prop.Item(object, i);
                out += "<item type=\"";
                // Reading does not consult this type: AddItem alone determines what object is
                // created for the item.
                out += EscapeXML(item.ClassInfo().Name());
                out += "\">";
                WriteProperties(item, out);
                out += "</item>";
            }
            break;
        case TPropCategory::Object:
            WriteProperties(*prop.Object(object), out);
            break;
    }
}

void WriteProperties(const TPersistent& object, SecureString& out) {
    for (const TPropInfo* prop : object.ClassInfo().Properties()) {
        // A property left out here is not reset by a later load; it keeps the value the loading
        // object already has.
        if (!prop->ShouldStore(object)) {
            continue;
        }
        out += "<property name=\"";
        out += EscapeXML(prop->Name());
        out += "\" type=\"";
        out += EscapeXML(prop->TypeName());
        out += "\" kind=\"";
        // ReadProperties compares this number with the declared kind and skips the element when
        // their families differ, so it has to be written for the value to be read back.
        out += std::to_string(static_cast<int>(prop->Kind()));
        out += "\">";
        WriteValue(*prop, object, out);
        out += "</property>";
    }
}

// ---- reading ----

// Kinds that are read alike count as the same kind: the three character and
// integer kinds, and the four text kinds.
int KindFamily(int kind) noexcept {
    if (IsTextKind(kind)) {
        return tkUString;
    }
    if (kind == tkChar || kind == tkWChar) {
        return tkInteger;
    }
    return kind;
}

// The element's kind attribute; 0 when it is missing or not a number.
int ElementKind(const TXmlNode& element) noexcept {
    const std::string_view text = TrimText(element.GetAttribute("kind"));
    int kind = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), kind);
    // The whole text has to be a number. For "7x" from_chars stops at the x, end falls short of
    // the text's end, and the result is 0.
    return ec == std::errc() && end == text.data() + text.size() ? kind : 0;
}

[[noreturn]] void RaiseConvert(const TPropInfo& prop) {
    throw EPropertyConvertError("Invalid value for property " + prop.Name());
}

void ReadProperties(const TXmlNode& parent, TPersistent& object);

// Reads one element as the property's declared type. An enumeration or set text that cannot be
// converted raises, while a malformed Int64 becomes 0. Raising half-way is acceptable because
// LoadFromStream passes in a copy that is then thrown away.
void ReadValue(const TPropInfo& prop, const TXmlNode& element, TPersistent& object) {
    const std::string& text = element.Text();
    switch (prop.Category()) {
        case TPropCategory::Ordinal: {
            // Stays empty when a name is not recognised, which keeps a conversion failure apart
            // from a valid ordinal of 0.
            std::optional<std::int64_t> value;
            if (prop.Kind() == tkEnumeration) {
                value = IdentToEnum(*prop.EnumInfo(), TrimText(text));
            } else if (prop.Kind() == tkSet) {
                if (const auto set = TextToSet(*prop.EnumInfo(), text)) {
                    value = static_cast<std::int64_t>(*set);
                }
            } else {
                value = VarAsInteger(text, 0);
            }
            if (!value) {
                RaiseConvert(prop);
            }
            prop.SetOrd(object, *value);
            break;
        }
        case TPropCategory::Int64: {
            const std::string_view digits = TrimText(text);
            std::int64_t value = 0;
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            prop.SetOrd(object,
                        ec == std::errc() && end == digits.data() + digits.size() ? value : 0);
            break;
        }
        case TPropCategory::Float:
            prop.SetFloat(object, VarAsFloat(text, 0.0));
            break;
        case TPropCategory::Text:
            prop.SetText(object, text);
            break;
        case TPropCategory::Variant:
            // The text does not say which type the value had.
            break;
        case TPropCategory::Strings: {
            if (!prop.HasObject(object)) {
                break;
            }
            std::vector<std::string>& lines = prop.Lines(object);
            // The object being filled already holds the lines copied from the current settings;
            // without this the file's lines would be added after them.
            lines.clear();
            for (const TXmlNode& line : element.ChildNodes()) {
                lines.push_back(line.Text());
            }
            break;
        }
        case TPropCategory::Collection: {
            if (!prop.HasObject(object)) {
                break;
            }
            // Opened before the old items go and closed after the last new one is filled, so the
            // whole replacement lies within one update.
            TUpdateScope scope(prop, object);
            prop.ClearItems(object);
            for (const TXmlNode& item : element.ChildNodes()) {
                // The item is created first and filled in place, so properties the file does not
                // name keep the values a new item starts with.
                ReadProperties(item, prop.AddItem(object));
            }
            break;
        }
        case TPropCategory::Object:
            if (TPersistent* nested = prop.Object(object)) {
                ReadProperties(element, *nested);
            }
            break;
    }
}

// The element names are not looked at; the name attribute picks the property
// and the value is read as the property's declared type. A kind attribute that
// disagrees with it (a damaged or forged file) skips the element.
void ReadProperties(const TXmlNode& parent, TPersistent& object) {
    const TClassInfo& info = object.ClassInfo();
    for (const TXmlNode& element : parent.ChildNodes()) {
        // An unknown name gives null and the element is skipped, so a file with properties this
        // class lacks still loads.
        const TPropInfo* prop = info.FindProperty(element.GetAttribute("name"));
        if (prop != nullptr && KindFamily(ElementKind(element)) == KindFamily(prop->Kind())) {
            ReadValue(*prop, element, object);
        }
    }
}

// Deciphers the source (from its position) into target; header and key are
// those of the file. A file without header leaves key as it is.
void Decipher(Stream& source, Stream& target, TEncryptHeader& header, TKey256& key) {
    if (!ReadEncryptHeader(source, header)) {
        // ReadEncryptHeader has moved the source back to its start, so the bytes it tried as a
        // header are deciphered as content here.
        CryptStreamECB(source, target, BuiltinKey().span(), false);
        return;
    }
    key = EncryptHeaderKey(header);
    CryptByHeader(source, target, header, key, false);
}

}  // namespace

// ---- TEncryptHeader and the envelope ----

std::array<std::uint8_t, TEncryptHeader::kSize> TEncryptHeader::ToBytes() const noexcept {
    std::array<std::uint8_t, kSize> bytes{};
    PutLE(&bytes[0], Signature, 4);
    PutLE(&bytes[4], EncType, 2);
    PutLE(&bytes[6], KDFType, 2);
    std::copy(KDFSalt.begin(), KDFSalt.end(), bytes.begin() + 8);
    PutLE(&bytes[40], Compression, 2);
    PutLE(&bytes[42], DataFormat, 2);
    PutLE(&bytes[44], Iterations, 4);
    return bytes;
}

// Only unpacks the fields and accepts any values; the signature, cipher and key derivation are
// checked by the functions that use them.
TEncryptHeader TEncryptHeader::FromBytes(std::span<const std::uint8_t, kSize> bytes) noexcept {
    TEncryptHeader h;
    h.Signature = GetLE(&bytes[0], 4);
    h.EncType = static_cast<std::uint16_t>(GetLE(&bytes[4], 2));
    h.KDFType = static_cast<std::uint16_t>(GetLE(&bytes[6], 2));
    std::copy(bytes.begin() + 8, bytes.begin() + 40, h.KDFSalt.begin());
    h.Compression = static_cast<std::uint16_t>(GetLE(&bytes[40], 2));
    h.DataFormat = static_cast<std::uint16_t>(GetLE(&bytes[42], 2));
    h.Iterations = GetLE(&bytes[44], 4);
    return h;
}

// Returns true with the source just past the header. Otherwise the source is back where it was and
// the header holds its defaults, so the stream must allow seeking.
bool ReadEncryptHeader(Stream& source, TEncryptHeader& header) {
    const std::int64_t start = source.Position();
    std::array<std::uint8_t, TEncryptHeader::kSize> bytes{};
    std::size_t got = 0;
    // A read may deliver fewer bytes than asked for, so reading goes on until the header is full
    // or the source ends.
    while (got < bytes.size()) {
        const std::size_t n = source.Read(std::span(bytes).subspan(got));
        if (n == 0) {
            break;
        }
        got += n;
    }
    header = TEncryptHeader::FromBytes(bytes);
    // The count matters as well as the signature: a source that ends early could match in its
    // first 4 bytes while the remaining fields are just zero fill.
    if (got == bytes.size() && header.HasSignature()) {
        return true;
    }
    source.SetPosition(start);
    header = TEncryptHeader{};
    return false;
}

// The result depends on nothing but the header and the built-in key, which is how a reader arrives
// at the key the writer used. With kdfLMD the salt and the iteration count play no part.
TKey256 EncryptHeaderKey(const TEncryptHeader& header) {
    switch (header.KDFType) {
        case kdfLMD:
            return BuiltinKey();
        case kdfPBKDF2: {
            // Refused before any work: the count is the sender's word.
            if (header.Iterations > kMaxBuiltinKeyIterations) {
                throw EInvalidFileFormat();
            }
            const int iterations = CheckedKDFIterations(header.Iterations);
            const TKey256 password = BuiltinKey();
            TKey256 key;
            DeriveKeyPBKDF2(key.span(), password.span(), header.KDFSalt, iterations);
            return key;
        }
        default:
            // Deriving nothing would decipher under a stale or zero key.
            throw EInvalidFileFormat();
    }
}

// Sets the signature, cipher, derivation and salt, but leaves Iterations, Compression and
// DataFormat as the caller had them. The key is derived last because it depends on the salt and
// the iteration count.
TKey256 InitEncryptHeader(TEncryptHeader& header) {
    header.Signature = kEncryptHeaderSignature;
    header.EncType = etAES_CBC;
    header.KDFType = kdfPBKDF2;
    const std::string guid = GenerateGUID();
    unsigned int size = 0;
    // The digest of a new GUID becomes the salt; SHA-256 yields 32 bytes, exactly the space the
    // salt has in the header.
    if (EVP_Digest(guid.data(), guid.size(), header.KDFSalt.data(), &size, EVP_sha256(), nullptr) !=
            1 ||
        size != header.KDFSalt.size()) {
        throw Exception("SHA-256 failed");
    }
    return EncryptHeaderKey(header);
}

// Serves both directions, so a cipher added here can be read and written alike. An EncType it does
// not know raises before anything is deciphered or enciphered.
void CryptByHeader(Stream& source, Stream& target, const TEncryptHeader& header, const TKey256& key,
                   bool encrypt) {
    switch (header.EncType) {
        case etAES_ECB:
            CryptStreamECB(source, target, key.span(), encrypt);
            break;
        case etAES_CBC:
            CryptStreamCBC(source, target, key.span(), encrypt);
            break;
        default:
            throw EInvalidFileFormat();
    }
}

// ---- TCustomSettingsContainer ----

const TClassInfo& TCustomSettingsContainer::StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TCustomSettingsContainer>("TCustomSettingsContainer").Build();
    return info;
}

// Works on locals and sets the members after deciphering has succeeded, so an exception leaves the
// previous header and key in place. A source without a header resets FHeader but keeps FKey.
void TCustomSettingsContainer::DecryptFromStream(Stream& source, Stream& target) {
    TEncryptHeader header;
    TKey256 key = FKey;
    Decipher(source, target, header, key);
    FHeader = header;
    FKey = key;
}

void TCustomSettingsContainer::EncryptToStream(Stream& source, Stream& target) {
    // A header that was loaded or made earlier is used again, so repeated saves share its salt and
    // key until InitHeader is called.
    if (!FHeader.HasSignature()) {
        InitHeader();
    }
    // The header goes out unenciphered, because a reader needs its fields before it can derive the
    // key.
    target.WriteBuffer(FHeader.ToBytes());
    source.SetPosition(0);
    CryptByHeader(source, target, FHeader, FKey, true);
}

void TCustomSettingsContainer::InitHeader() {
    // A copy is prepared so that a failed derivation leaves both members unchanged; it also
    // carries over the fields InitEncryptHeader does not set.
    TEncryptHeader header = FHeader;
    FKey = InitEncryptHeader(header);
    FHeader = header;
}

void TCustomSettingsContainer::LoadFromStream(Stream& stream) {
    TEncryptHeader header;
    TKey256 key = FKey;
    TXmlParser parser;
    {
        // The block ends the life of the deciphered stream as soon as the parser has read it.
        MemoryStream plain;
        Decipher(stream, plain, header, key);
        // Deciphering leaves the position behind the written data; the parser has to begin at the
        // front.
        plain.SetPosition(0);
        parser.LoadFromStream(plain);
    }
    // The cipher has no integrity check and the parser takes any text, so the
    // root element's name is what tells a wrong key or a damaged file.
    if (!SameText(parser.Root().NodeName(), kRootElement)) {
        throw EInvalidFileFormat();
    }
    // The file is applied over a copy, so that properties it does not name
    // keep their values and a failure half-way changes nothing.
    const std::unique_ptr<TPersistent> fresh = ClassInfo().CreateInstance();
    AssignProperties(*this, *fresh);
    ReadProperties(parser.Root(), *fresh);
    // The parsed tree still holds the deciphered values, and they are no longer needed once the
    // copy is filled.
    parser.SecureClear();
    AssignProperties(*fresh, *this);
    // Taken over last, so a file refused above leaves the earlier header and key in force for the
    // next save.
    FHeader = header;
    FKey = key;
}

void TCustomSettingsContainer::SaveToStream(Stream& stream) {
    SecureString text(kXmlDeclaration);
    // Must agree with kRootElement, or LoadFromStream would refuse the file written here.
    text += "<cvsettings>";
    WriteProperties(*this, text);
    text += "</cvsettings>";
    MemoryStream source(std::string_view(text.data(), text.size()));
    EncryptToStream(source, stream);
}

// The file name is remembered and the modified flag cleared even when loading fails; a file that
// cannot be opened or parsed leaves the property values as they were.
bool TCustomSettingsContainer::LoadFromFile(const std::filesystem::path& fileName) {
    FModified = false;
    FFileName = fileName;
    try {
        FileStream file(fileName, FileStream::Mode::OpenRead);
        LoadFromStream(file);
    } catch (const std::exception&) {
        // Callers learn only whether the settings were read.
        return false;
    }
    // Copying the settings in went through the setters, which may have set it.
    FModified = false;
    return true;
}

void TCustomSettingsContainer::SaveToFile(const std::filesystem::path& fileName) {
    SafeWriteFile(fileName, [this](Stream& stream) { SaveToStream(stream); });
    // Reached only when the write has succeeded; after an exception the settings still count as
    // modified. FFileName is not changed by saving.
    FModified = false;
}

}  // namespace cv
