#pragma once
// Custom icons of a database. Each icon holds a small and a large image (the
// bytes of an image file, deflated), a name that entries and groups refer to,
// and a checksum of the small image by which clients and server recognise the
// same picture. Images are decoded only by the console; this code keeps bytes.
//
// Forms: the "iconitems" element of a database body, the standalone icon
// document a client sends to set one icon, and the binary properties of the
// object stream.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/passfile/properties.h"
#include "platform/owned_collection.h"
#include "platform/secure.h"
#include "platform/stream.h"

namespace cv {

class TXmlNode;
class TIconItems;

// The largest image an icon may decompress to.
inline constexpr std::int64_t kMaxIconImageSize = 16 * 1024 * 1024;

// The icon checksum of the stream's bytes from its start to its end: CRC-32
// (IEEE 802.3) without the final inversion, with bits 24 to 30 cleared.
std::uint32_t CRC32UpdateStream(Stream& stream);
std::uint32_t IconChecksum(std::span<const std::uint8_t> bytes) noexcept;

class TIconItem : public TCollectionItem<TIconItems>, public TPersistent {
  public:
    TIconItem() = default;

    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // Copies checksum, hidden flag, both images and the name when dest is an
    // icon; any other destination is left alone.
    void AssignTo(TPersistent& dest) const;

    // Stores the bytes of an image file, deflated, as the small or large
    // image; the small one also sets CRC. Never raises: a failure leaves the
    // image as far as it got.
    void SetImage(std::span<const std::uint8_t> imageFile, bool small) noexcept;
    // The image file's bytes of the small or large image (empty when there is
    // none). Raises on damaged data or an image above kMaxIconImageSize.
    SecureBytes GetImage(bool small) const;
    // CRC from the decompressed small image.
    void UpdateCRC();

    // Appends the image's Base64 text; nothing for an empty image. Never raises.
    void EncodeToStream(Stream& stream, bool small) const noexcept;

    // The standalone icon document.
    void SaveToStream(Stream& stream) const;
    // Reads a standalone icon document. Without a root element nothing
    // changes; an image that is not valid Base64 raises and also leaves the
    // icon unchanged.
    void LoadFromStream(Stream& stream);

    MemoryStream& SmallData() noexcept { return smallData_; }
    const MemoryStream& SmallData() const noexcept { return smallData_; }
    MemoryStream& LargeData() noexcept { return largeData_; }
    const MemoryStream& LargeData() const noexcept { return largeData_; }

    // Of the decompressed small image; 0 when not computed.
    std::uint32_t CRC = 0;
    // A withdrawn icon: kept by name and checksum only; its images are
    // neither written nor read.
    bool Hidden = false;
    std::string Name;

  private:
    friend class TIconItems;
    // The object-stream form of an image: an 8-byte little-endian length, then
    // the stream's bytes.
    static SecureBytes StreamProperty(const MemoryStream& data);
    static void SetStreamProperty(MemoryStream& data, std::span<const std::uint8_t> value);

    MemoryStream smallData_;
    MemoryStream largeData_;
};

class TIconItems : public CollectionFacade<TIconItems, TIconItem> {
  public:
    TIconItems() : CollectionFacade(this) {}

    // Assigns value to the icon at index.
    void SetItems(std::size_t index, const TIconItem& value);

    // Index of the first icon with that checksum, or -1.
    std::ptrdiff_t FindIcon(std::uint32_t crc) const noexcept;
    // The first icon of that name (ASCII letters in any case), or none.
    TIconItem* FindByName(std::string_view name) noexcept;
    const TIconItem* FindByName(std::string_view name) const noexcept;
    // baseName when no icon has it, else the first free "baseName (n)", n >= 2.
    std::string GetUniqueName(std::string_view baseName) const;

    // Writes "iconitems" as UTF-8; nothing at all when there are no icons.
    void SaveToXml(Stream& stream) const;
    // Empties the collection, then reads every child element of node (of any
    // name) as one icon and makes the names unique. A missing node leaves the
    // collection empty.
    void LoadFromXml(const TXmlNode* node);

  private:
    void RepairNames();
};

}  // namespace cv
