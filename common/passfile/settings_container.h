#pragma once
// The encrypted settings files: a 48-byte header that names the cipher and the
// key derivation, then an XML document of the object's published properties
// enciphered under the built-in 32-byte key (or a key derived from it). A
// descendant declares its settings in the property registry; nothing here
// needs to change for a new one.
//
//   class TMySettings : public TCustomSettingsContainer {
//     public:
//       static const TClassInfo& StaticClassInfo();
//       const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }
//       ...
//   };
//   ... TClassBuilder<TMySettings>("TMySettings", TCustomSettingsContainer::StaticClassInfo())
//
// Loading goes through a fresh object of the descendant's class (made by the
// registry, so the class needs a default constructor) and is copied over only
// when the whole file has been read; a failed load leaves the object as it was.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "common/passfile/properties.h"
#include "platform/secure.h"
#include "platform/stream.h"

namespace cv {

inline constexpr std::uint32_t kEncryptHeaderSignature = 0xD4F22019;

// The header in front of an enciphered settings file, 48 bytes little-endian:
// Signature @0 (4), EncType @4 (2), KDFType @6 (2), KDFSalt @8 (32),
// Compression @40 (2), DataFormat @42 (2), Iterations @44 (4).
struct TEncryptHeader {
    static constexpr std::size_t kSize = 48;

    std::uint32_t Signature = 0;
    std::uint16_t EncType = 0;  // TEncryptionType
    std::uint16_t KDFType = 0;  // TKDFType
    std::array<std::uint8_t, 32> KDFSalt{};
    std::uint16_t Compression = 0;  // kept as read; no meaning here
    std::uint16_t DataFormat = 0;   // kept as read; no meaning here
    std::uint32_t Iterations = 0;   // 0 means the default 4096

    bool HasSignature() const noexcept { return Signature == kEncryptHeaderSignature; }
    std::array<std::uint8_t, kSize> ToBytes() const noexcept;
    static TEncryptHeader FromBytes(std::span<const std::uint8_t, kSize> bytes) noexcept;
    bool operator==(const TEncryptHeader&) const = default;
};

// The most PBKDF2 iterations a header may ask for. The key comes from the
// built-in key whatever the count, so a higher one protects nothing and only
// lets a file or a request hold its reader; the system writes 0 (4096).
inline constexpr std::uint32_t kMaxBuiltinKeyIterations = 16'384;

// The envelope, shared with other files that use the same header.

// Reads the header at the source's position. Without the signature (a file
// of the older form, or fewer than 48 bytes) the position is restored, the
// header zeroed and false returned.
bool ReadEncryptHeader(Stream& source, TEncryptHeader& header);
// KDFType 0: the built-in key itself; 1: PBKDF2 over the built-in key with the
// header's salt and iterations. Any other type, and an iteration count above
// kMaxBuiltinKeyIterations, raise EInvalidFileFormat. Every reader of these
// headers derives its key here.
TKey256 EncryptHeaderKey(const TEncryptHeader& header);
// A fresh header for writing: signature, AES-CBC, PBKDF2 and a new salt (the
// SHA-256 of a new GUID text); Compression, DataFormat and Iterations are kept.
// Returns the key of the new header.
TKey256 InitEncryptHeader(TEncryptHeader& header);
// Enciphers or deciphers from the source's position to its end by EncType; an
// unknown EncType raises EInvalidFileFormat.
void CryptByHeader(Stream& source, Stream& target, const TEncryptHeader& header, const TKey256& key,
                   bool encrypt);

class TCustomSettingsContainer : public TPersistent {
  public:
    // No properties of its own; the class descendants name as their parent.
    static const TClassInfo& StaticClassInfo();

    // Key and header all zero.
    TCustomSettingsContainer() = default;
    TCustomSettingsContainer(const TCustomSettingsContainer&) = delete;
    TCustomSettingsContainer& operator=(const TCustomSettingsContainer&) = delete;
    ~TCustomSettingsContainer() override = default;

    // Deciphers from the stream's position and applies the document to the
    // properties. A document without a root element raises EInvalidFileFormat;
    // cipher failures and values that do not convert raise too. On any failure
    // the properties, the header and the key are left as they were.
    virtual void LoadFromStream(Stream& stream);
    // Writes the header (a fresh one unless a header has been read or written
    // before) and the enciphered document at the stream's position.
    virtual void SaveToStream(Stream& stream);
    // Clears Modified and remembers the name; false when the file is missing
    // or cannot be read (nothing is raised, the object is left as it was).
    virtual bool LoadFromFile(const std::filesystem::path& fileName);
    // Writes the file through a temporary file renamed over it, so a failure
    // leaves the previous file as it was; failures are raised. Clears Modified.
    virtual void SaveToFile(const std::filesystem::path& fileName);

    bool Modified() const noexcept { return FModified; }
    void SetModified(bool value) noexcept { FModified = value; }
    const std::filesystem::path& FileName() const noexcept { return FFileName; }
    const TEncryptHeader& Header() const noexcept { return FHeader; }

  protected:
    // Source (from its position) deciphered into target; the header read and
    // its key become the container's.
    void DecryptFromStream(Stream& source, Stream& target);
    // The header (made first when none is set) and the enciphered source.
    void EncryptToStream(Stream& source, Stream& target);
    // A fresh header and its key.
    void InitHeader();

  private:
    std::filesystem::path FFileName;
    TKey256 FKey;
    TEncryptHeader FHeader;
    bool FModified = false;
};

}  // namespace cv
