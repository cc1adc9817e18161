#pragma once
// Files attached to an entry. Their content stays zlib-compressed in memory
// for its whole life; only SaveToStream and SaveToFile inflate it, into the
// caller's stream.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/passfile/properties.h"
#include "platform/datetime.h"
#include "platform/owned_collection.h"
#include "platform/secure.h"
#include "platform/stream.h"

namespace cv {

class TAttachments;

class TAttachment : public TCollectionItem<TAttachments>, public TPersistent {
  public:
    TAttachment();

    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    std::string FileName;      // no folder
    std::string OriginalPath;  // the folder the file came from
    TDateTime LastModified;    // the time of creation until a file is loaded

    // The compressed content (one zlib stream, or nothing before a load).
    MemoryStream& Data() noexcept { return data_; }
    const MemoryStream& Data() const noexcept { return data_; }

    // Compresses the stream's bytes from its position to its end.
    void LoadFromStream(Stream& stream);
    // Inflates the content into the stream at its position; damaged content
    // raises EZlibError.
    void SaveToStream(Stream& stream);
    // Loads the file's content and takes its last-write time; the caller sets
    // FileName and OriginalPath.
    void LoadFromFile(const std::filesystem::path& fileName);
    // Creates or overwrites the file (owner-only permissions) with the content.
    void SaveToFile(const std::filesystem::path& fileName);
    // The compressed bytes as Base64 text (no line breaks); nothing when empty.
    void EncodeToStream(Stream& stream);

    // The binary property "Data" of the legacy object stream: the compressed
    // size as unsigned 64-bit little-endian, then the compressed bytes.
    bool HasDataProperty() const noexcept { return data_.Size() > 0; }
    SecureBytes GetDataProperty() const;
    // Raises EReadError when the count promises more bytes than are given.
    void SetDataProperty(std::span<const std::uint8_t> property);

    // Copies the names, the time and the compressed content exactly.
    void AssignTo(TAttachment& dest) const;

  private:
    MemoryStream data_;
};

class TAttachments : public CollectionFacade<TAttachments, TAttachment> {
  public:
    TAttachments() : CollectionFacade(this) {}

    void SetItems(std::size_t index, const TAttachment& a) { a.AssignTo(items_[index]); }
    void Assign(const TAttachments& source);

    // By file name, in any letter case by the locale's rules.
    TAttachment* Find(std::string_view fileName);
    std::ptrdiff_t IndexOf(std::string_view fileName) const;
    // The sum of the compressed sizes.
    std::int64_t TotalSize() const noexcept;
};

}  // namespace cv
