/*
 * Stores custom icons as deflated image bytes and moves them between memory, XML and the binary
 * properties of the object stream. The XML forms carry the deflated bytes as Base64, so images are
 * inflated only to hand them out or to compute the checksum. The checksum always covers the
 * original bytes of the small image, not the deflated ones. Loading a collection ends with a pass
 * that gives every icon a name of its own, since names serve as references.
 */
#include "common/passfile/icons.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "common/passfile/encodings.h"
#include "common/passfile/utils.h"
#include "common/passfile/xmlparser.h"
#include "platform/numformat.h"
#include "platform/text.h"

namespace cv {

namespace {

constexpr std::uint32_t kChecksumMask = 0x80FFFFFF;

// zlib gives the register inverted at the end; the icon checksum keeps it as it is.
std::uint32_t ChecksumOf(uLong zlibCrc) noexcept {
    return ~static_cast<std::uint32_t>(zlibCrc) & kChecksumMask;
}

// zlib takes its length as uInt, which can be narrower than size_t, so long input goes in by
// pieces. The running value is carried along, and the result does not depend on where the pieces
// are cut.
uLong UpdateZlibCrc(uLong crc, std::span<const std::uint8_t> bytes) noexcept {
    while (!bytes.empty()) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
        crc = crc32(crc, bytes.data(), static_cast<uInt>(n));
        bytes = bytes.subspan(n);
    }
    return crc;
}

// Checksums are written signed; any 64-bit number is read and its low 32 bits
// kept, so the unsigned form of other writers reads back too. Not a number: 0.
std::uint32_t ReadChecksum(const TXmlNode& node) {
    std::int64_t value = 0;
    // For example, "-2130706433" and "2164260863" both give 0x80FFFFFF.
    return TryStrToInt64(node.GetAttribute("crc"), value) ? static_cast<std::uint32_t>(value) : 0;
}

// A missing or unreadable attribute counts as visible, so the callers then go on to read the
// images.
bool ReadHidden(const TXmlNode& node) {
    if (!node.HasAttribute("hidden")) {
        return false;
    }
    try {
        return VarAsBoolean(node.GetAttribute("hidden"), false);
    } catch (const EConvertError&) {
        return false;
    }
}

// The image of a child element's Base64 text; none without the child.
SecureBytes ReadImage(const TXmlNode& node, std::string_view tag) {
    const TXmlNode* child = node.GetChildNode(tag);
    return child != nullptr ? DecodeBase64(child->Text()) : SecureBytes();
}

// The stream is cleared before the write, so bytes must not be a view of the same stream. The
// rewind lets the next reader start at the first byte.
void Fill(MemoryStream& stream, std::span<const std::uint8_t> bytes) {
    stream.Clear();
    stream.WriteBuffer(bytes);
    stream.SetPosition(0);
}

std::string SignedText(std::uint32_t value) {
    return std::to_string(static_cast<std::int32_t>(value));
}

void WriteImageElement(Stream& stream, const TIconItem& icon, bool small) {
    stream.WriteText(small ? "<small>" : "<large>");
    icon.EncodeToStream(stream, small);
    stream.WriteText(small ? "</small>" : "</large>");
}

// The names of all icons during name repair, folded to upper case, with the
// lowest number still worth trying per base name. A name once given stays in
// use (only later icons are renamed, and only away from a duplicate or from
// no name at all), so the number never has to go back.
class NameIndex {
  public:
    // A multiset, because icons may still share a name at this point and each use has to be
    // counted.
    explicit NameIndex(const auto& icons) {
        for (const TIconItem& icon : icons) {
            names_.insert(UpperCaseAscii(icon.Name));
        }
    }
    // The same result as TIconItems::GetUniqueName, without a scan per try.
    std::string Unique(const std::string& base) {
        const std::string folded = UpperCaseAscii(base);
        if (!names_.contains(folded)) {
            return base;
        }
        // The number is kept per folded name, so "Key" and "KEY" share it. With "Key" in use the
        // first result is "Key (2)"; once Rename has recorded that, the next call moves on to "Key
        // (3)". Without the Rename the same name would be given out again.
        int& n = next_.try_emplace(folded, 2).first->second;
        while (names_.contains(folded + " (" + std::to_string(n) + ")")) {
            ++n;
        }
        return base + " (" + std::to_string(n) + ")";
    }
    void Rename(const std::string& from, const std::string& to) {
        if (const auto found = names_.find(UpperCaseAscii(from)); found != names_.end()) {
            // Erasing by iterator removes a single use. Erasing by key would drop the name for all
            // icons that share it, and it would look free while another icon still has it.
            names_.erase(found);
        }
        names_.insert(UpperCaseAscii(to));
    }

  private:
    std::unordered_multiset<std::string> names_;
    std::unordered_map<std::string, int> next_;
};

}  // namespace

std::uint32_t IconChecksum(std::span<const std::uint8_t> bytes) noexcept {
    return ChecksumOf(UpdateZlibCrc(crc32(0, Z_NULL, 0), bytes));
}

// Gives the same value as IconChecksum over the same bytes, but reads in blocks of 64 KiB. The
// stream is left where reading stopped, not rewound.
std::uint32_t CRC32UpdateStream(Stream& stream) {
    stream.SetPosition(0);
    uLong crc = crc32(0, Z_NULL, 0);
    SecureBytes buffer(0x10000);
    for (std::size_t n = stream.Read(buffer); n > 0; n = stream.Read(buffer)) {
        crc = UpdateZlibCrc(crc, std::span(buffer).first(n));
    }
    return ChecksumOf(crc);
}

const TClassInfo& TIconItem::StaticClassInfo() {
    using T = TIconItem;
    static const TClassInfo info =
        TClassBuilder<T>("TIconItem")
            .Integer("CRC", &T::CRC)
            .Bool("Hidden", &T::Hidden)
            .String("name", &T::Name)
            .DefineBinary(
                "SmallData", [](const T& icon) { return StreamProperty(icon.smallData_); },
                [](T& icon, std::span<const std::uint8_t> v) {
                    SetStreamProperty(icon.smallData_, v);
                })
            .DefineBinary(
                "LargeData", [](const T& icon) { return StreamProperty(icon.largeData_); },
                [](T& icon, std::span<const std::uint8_t> v) {
                    SetStreamProperty(icon.largeData_, v);
                })
            .Build();
    return info;
}

SecureBytes TIconItem::StreamProperty(const MemoryStream& data) {
    const auto bytes = data.Bytes();
    SecureBytes out(8 + bytes.size());
    std::uint64_t size = bytes.size();
    // Lowest byte first, whatever the machine's byte order: an image of 300 bytes (0x12C) starts
    // with 2C 01 and six zeros, and the result is 308 bytes long.
    for (int i = 0; i < 8; ++i, size >>= 8) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size);
    }
    std::copy(bytes.begin(), bytes.end(), out.begin() + 8);
    return out;
}

void TIconItem::SetStreamProperty(MemoryStream& data, std::span<const std::uint8_t> value) {
    if (value.size() < 8) {
        throw EReadError();
    }
    std::uint64_t size = 0;
    // Goes from the highest byte down, the reverse of StreamProperty: the bytes 2C 01 and six
    // zeros give 300 again.
    for (int i = 7; i >= 0; --i) {
        size = (size << 8) | value[static_cast<std::size_t>(i)];
    }
    // Subtracting on this side cannot wrap, as at least 8 bytes are present; adding 8 to a huge
    // stored length could. Both checks come before Fill, so a refused value leaves the image as it
    // was. Bytes beyond the stated length are ignored.
    if (size > value.size() - 8) {
        throw EReadError();
    }
    Fill(data, value.subspan(8, static_cast<std::size_t>(size)));
}

void TIconItem::AssignTo(TPersistent& dest) const {
    auto* target = dynamic_cast<TIconItem*>(&dest);
    // The self test is needed, not just a shortcut: Fill clears the target first and would wipe
    // the images it is about to copy.
    if (target == nullptr || target == this) {
        return;
    }
    target->CRC = CRC;
    target->Hidden = Hidden;
    Fill(target->smallData_, smallData_.Bytes());
    Fill(target->largeData_, largeData_.Bytes());
    target->Name = Name;
}

// Empty input removes the image. The rewind after compressing comes before the checksum, which is
// then computed by inflating the stored data again.
void TIconItem::SetImage(std::span<const std::uint8_t> imageFile, bool small) noexcept {
    try {
        MemoryStream& target = small ? smallData_ : largeData_;
        target.Clear();
        if (!imageFile.empty()) {
            MemoryStream source(imageFile);
            CompressStream(source, target, {}, clFastest);
            target.SetPosition(0);
        }
        if (small) {
            UpdateCRC();
        }
    } catch (const std::exception&) {
        // Setting an image is best effort: the console shows what it has.
    }
}

SecureBytes TIconItem::GetImage(bool small) const {
    const MemoryStream& data = small ? smallData_ : largeData_;
    if (data.Size() == 0) {
        return {};
    }
    // Inflates from a separate stream, so the read position of the icon's own stream does not
    // move.
    MemoryStream source(data.Bytes());
    MemoryStream image;
    DecompressStream(source, image, {}, kMaxIconImageSize);
    const auto bytes = image.Bytes();
    return SecureBytes(bytes.begin(), bytes.end());
}

void TIconItem::UpdateCRC() {
    // Without a small image the checksum is that of zero bytes, 0x80FFFFFF, and not 0.
    CRC = IconChecksum(GetImage(true));
}

void TIconItem::EncodeToStream(Stream& stream, bool small) const noexcept {
    try {
        const MemoryStream& data = small ? smallData_ : largeData_;
        if (data.Size() > 0) {
            stream.WriteText(EncodeBase64(data.Bytes()));
        }
    } catch (const std::exception&) {
        // The text stays as far as it got, as with any failed image.
    }
}

// Unlike the collection's element, this one carries all three attributes even when they are empty
// or zero. A hidden icon gets no image elements.
void TIconItem::SaveToStream(Stream& stream) const {
    std::string head = R"(<?xml version="1.0" encoding="utf-8"?><icon name=")";
    head += EscapeXML(Name);
    head += "\" crc=\"" + SignedText(CRC) + "\" hidden=\"" + (Hidden ? "1" : "0") + "\">";
    stream.WriteText(head);
    if (!Hidden) {
        WriteImageElement(stream, *this, true);
        WriteImageElement(stream, *this, false);
    }
    stream.WriteText("</icon>");
}

void TIconItem::LoadFromStream(Stream& stream) {
    TXmlParser parser;
    parser.LoadFromStream(stream);
    const TXmlNode& root = parser.Root();
    if (root.NodeName().empty()) {
        return;
    }
    // Everything is read before anything changes, so a refused document
    // leaves the icon as it was.
    const bool hidden = ReadHidden(root);
    SecureBytes small;
    SecureBytes large;
    if (!hidden) {
        small = ReadImage(root, "small");
        large = ReadImage(root, "large");
    }
    Name = root.GetAttribute("name");
    CRC = ReadChecksum(root);
    Hidden = hidden;
    // For a hidden icon both buffers are still empty, so these calls discard any images it had
    // before.
    Fill(smallData_, small);
    Fill(largeData_, large);
}

void TIconItems::SetItems(std::size_t index, const TIconItem& value) {
    value.AssignTo(items_[index]);
}

std::ptrdiff_t TIconItems::FindIcon(std::uint32_t crc) const noexcept {
    for (const TIconItem& icon : items_) {
        if (icon.CRC == crc) {
            return static_cast<std::ptrdiff_t>(icon.Index());
        }
    }
    return -1;
}

TIconItem* TIconItems::FindByName(std::string_view name) noexcept {
    for (TIconItem& icon : items_) {
        if (SameText(icon.Name, name)) {
            return &icon;
        }
    }
    return nullptr;
}

const TIconItem* TIconItems::FindByName(std::string_view name) const noexcept {
    // Shares the search loop; the other overload only reads, so casting const away changes
    // nothing.
    return const_cast<TIconItems*>(this)->FindByName(name);
}

std::string TIconItems::GetUniqueName(std::string_view baseName) const {
    if (FindByName(baseName) == nullptr) {
        return std::string(baseName);
    }
    // With "Key" and "Key (2)" present the result is "Key (3)". The loop ends because the
    // collection is finite. NameIndex follows the same rule during loading, so a change to the
    // pattern or to the case folding belongs in both places.
    for (std::size_t n = 2;; ++n) {
        std::string name = std::string(baseName) + " (" + std::to_string(n) + ")";
        if (FindByName(name) == nullptr) {
            return name;
        }
    }
}

void TIconItems::SaveToXml(Stream& stream) const {
    if (Empty()) {
        return;
    }
    stream.WriteText("<iconitems>");
    for (const TIconItem& icon : items_) {
        // Attributes are left out where the reader arrives at the same value without them: no
        // name, checksum 0, not hidden.
        std::string head = "<icon";
        if (!icon.Name.empty()) {
            head += " name=\"" + EscapeXML(icon.Name) + "\"";
        }
        if (icon.CRC != 0) {
            head += " crc=\"" + SignedText(icon.CRC) + "\"";
        }
        if (icon.Hidden) {
            head += " hidden=\"1\"";
        }
        head += '>';
        stream.WriteText(head);
        if (!icon.Hidden) {
            WriteImageElement(stream, icon, true);
            WriteImageElement(stream, icon, false);
        }
        stream.WriteText("</icon>");
    }
    stream.WriteText("</iconitems>");
}

void TIconItems::LoadFromXml(const TXmlNode* node) {
    Clear();
    if (node == nullptr) {
        return;
    }
    for (const TXmlNode& child : node->ChildNodes()) {
        TIconItem& icon = Add();
        icon.Name = child.GetAttribute("name");
        icon.CRC = ReadChecksum(child);
        icon.Hidden = ReadHidden(child);
        if (!icon.Hidden) {
            Fill(icon.smallData_, ReadImage(child, "small"));
            Fill(icon.largeData_, ReadImage(child, "large"));
        }
    }
    // Has to wait until all icons are read, because a generated name must also avoid the names of
    // icons further on.
    RepairNames();
}

// Entries refer to icons by name, so after loading every icon has one of its
// own: an icon without a name gets "ico_<position>", a name used by an earlier
// icon gets a number; both go through the same uniqueness rule.
void TIconItems::RepairNames() {
    // The index covers all icons, while "earlier" holds just those already passed, so the first
    // holder of a name keeps it. The names "", "A", "a", "ico_1" become "ico_1 (2)", "A", "a (2)",
    // "ico_1": the first icon gives way to the last, which already has the wanted name.
    NameIndex all(items_);
    std::unordered_set<std::string> earlier;
    for (TIconItem& icon : items_) {
        std::string name = icon.Name;
        if (TrimText(name).empty()) {
            name = all.Unique("ico_" + std::to_string(icon.Index() + 1));
        } else if (earlier.contains(UpperCaseAscii(name))) {
            name = all.Unique(name);
        }
        if (name != icon.Name) {
            all.Rename(icon.Name, name);
            icon.Name = std::move(name);
        }
        earlier.insert(UpperCaseAscii(icon.Name));
    }
}

}  // namespace cv
