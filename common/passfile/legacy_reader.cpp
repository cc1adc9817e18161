/*
 * Loads a binary password database of generation 4 to 8 into a new TPassFile. ReadLegacyPassFile
 * checks the signature, reads the header object, deciphers the rest in two passes and reads the
 * database from the result. The steps follow the file's layout, so their order is fixed. The
 * caller supplies the finished key, as nothing here derives one.
 */
#include "common/passfile/legacy_reader.h"

#include <array>
#include <span>
#include <string_view>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/cipher.h"
#include "common/passfile/encodings.h"
#include "common/passfile/object_stream.h"
#include "common/passfile/textcipher.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {

namespace {

constexpr std::string_view kSignaturePrefix = "CRW File v.";
constexpr std::string_view kSignatureSuffix = ".0";
// Eleven characters of prefix, one digit and two of suffix. With the length byte in front this
// makes the 15 bytes of kLegacyValueOffset.
constexpr std::size_t kSignatureLength = 14;
// Every group level of a database takes one level of the object stream; take
// group trees about as deep as the XML database file does.
constexpr int kDatabaseMaxDepth = 128;

// The defined texts are stored protected; an empty one stays empty and is
// not deciphered.
std::string Protect(const std::string& value) {
    return value.empty() ? std::string() : EncryptText(value);
}
std::string Unprotect(const std::string& stored) {
    return stored.empty() ? std::string() : DecryptText(stored);
}

}  // namespace

const TClassInfo& TPassFileHeader::StaticClassInfo() {
    using T = TPassFileHeader;
    // Built once, on the first call. The defined texts pass through Protect on writing and
    // Unprotect on reading, so the fields themselves hold the deciphered text.
    static const TClassInfo info =
        TClassBuilder<T>("TPassFileHeader")
            .String("Template", &T::Template)
            .DefineText(
                "Hint", [](const T& h) { return Protect(h.Hint); },
                [](T& h, const std::string& v) { h.Hint = Unprotect(v); })
            .DefineText(
                "Comment", [](const T& h) { return Protect(h.Comment); },
                [](T& h, const std::string& v) { h.Comment = Unprotect(v); })
            .DefineText(
                "FingerPrint", [](const T& h) { return Protect(h.FingerPrint); },
                [](T& h, const std::string& v) { h.FingerPrint = Unprotect(v); })
            .Build();
    return info;
}

int GetLegacyFileVersion(Stream& stream) {
    try {
        std::uint8_t length = 0;
        if (stream.ReadFull(std::span(&length, 1)) != 1) {
            return -1;
        }
        // Large enough for the highest value of the length byte, so the read cannot overrun it.
        std::array<std::uint8_t, 255> bytes{};
        const std::span<std::uint8_t> text(bytes.data(), length);
        if (stream.ReadFull(text) != text.size() || length != kSignatureLength) {
            return -1;
        }
        const std::string_view signature(reinterpret_cast<const char*>(bytes.data()), length);
        // Index 11 exists because the length was checked just above.
        const char digit = signature[kSignaturePrefix.size()];
        if (!SameText(signature.substr(0, kSignaturePrefix.size()), kSignaturePrefix) ||
            !SameText(signature.substr(kSignaturePrefix.size() + 1), kSignatureSuffix) ||
            digit < '1' || digit > '8') {
            return -1;
        }
        return digit - '0';
    } catch (const Exception&) {
        // Being below kLegacyMinVersion, -1 makes ReadLegacyPassFile report a failed read as an
        // unsupported version too.
        return -1;
    }
}

std::unique_ptr<TPassFile> ReadLegacyPassFile(Stream& stream, const TKey256& key) {
    auto database = std::make_unique<TPassFile>();
    database->NeedConversion = true;

    stream.SetPosition(0);
    const int version = GetLegacyFileVersion(stream);
    if (version < kLegacyMinVersion || version > kLegacyMaxVersion) {
        throw Exception("Unsupported version");
    }

    stream.SetPosition(kLegacyValueOffset);
    // Read just to move past its four bytes, to the header object at offset 19.
    static_cast<void>(stream.ReadUInt32());
    TPassFileHeader header;
    ReadObjectStream(stream, header);
    database->Hint = header.Hint;
    database->Comments = header.Comment;
    database->FingerPrint = header.FingerPrint;

    // Both streams wipe their storage when released, whatever way this ends.
    MemoryStream outer;
    MemoryStream inner;
    const std::int64_t payload = stream.Remaining();
    if (payload > 0) {
        CopyStreamChunked(outer, stream, payload);
    }
    // The two streams swap roles: outer first supplies the file's ciphertext, then is cleared and
    // takes the final result. Each is rewound before it is read.
    outer.SetPosition(0);
    CryptStreamECB(outer, inner, key.span(), false);
    outer.Clear();
    inner.SetPosition(0);
    CryptStreamECB(inner, outer, BuiltinKey().span(), false);
    inner.Clear();

    // A payload too short for the skipped name, an empty one included, ends here rather than being
    // positioned past its end.
    if (outer.Size() < kLegacyInnerSkip) {
        throw EReadError();
    }
    outer.SetPosition(kLegacyInnerSkip);
    ReadObjectStream(outer, *database, kDatabaseMaxDepth);
    OverwriteStream(outer);
    // Called last, when the header's texts and the database content are both in place.
    database->Loaded();
    return database;
}

std::unique_ptr<TPassFile> LoadLegacyPassFile(const std::filesystem::path& fileName,
                                              const TKey256& key) {
    FileStream file(fileName, FileStream::Mode::OpenRead);
    return ReadLegacyPassFile(file, key);
}

}  // namespace cv
