/*
 * Keeps the content of attached files compressed in a memory stream and moves it between streams,
 * files, Base64 text and a length-prefixed binary property. Loading a file goes through
 * LoadFromStream, which compresses; saving goes through SaveToStream, which inflates. The Base64
 * and property forms carry the compressed bytes unchanged. The stream position of data_ is shared
 * state, so the methods that read through it rewind it first.
 */
#include "common/passfile/attachments.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/passfile/encodings.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {

namespace {

// The file's last-write time as a local date-time, or nothing when the
// file cannot be listed.
bool LastWriteTime(const std::filesystem::path& fileName, TDateTime& result) {
    // With an error code the call reports failure as a value instead of throwing.
    std::error_code ec;
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(fileName, ec);
    if (ec) {
        return false;
    }
    // The epoch of file_clock depends on the library, so the time is moved to the system clock,
    // which counts from 1970.
    const auto sys = std::chrono::file_clock::to_sys(written);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
    try {
        // A day has 86,400,000 ms, so 43,200,000 ms adds 0.5 to the date.
        result = UTCToLocal(kUnixDateDelta + static_cast<double>(ms) / 86400000.0);
    } catch (const Exception&) {
        return false;
    }
    return true;
}

}  // namespace

TAttachment::TAttachment() : LastModified(Now()) {}

const TClassInfo& TAttachment::StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TAttachment>("TAttachment")
            .String("FileName", &TAttachment::FileName)
            .String("OriginalPath", &TAttachment::OriginalPath)
            .DateTime("LastModified", &TAttachment::LastModified)
            .DefineBinary("Data", &TAttachment::GetDataProperty, &TAttachment::SetDataProperty,
                          &TAttachment::HasDataProperty)
            .Build();
    return info;
}

void TAttachment::LoadFromStream(Stream& stream) {
    // Without this the new stream would be added to the old content.
    data_.Clear();
    CompressStream(stream, data_, {}, clFastest);
}

void TAttachment::SaveToStream(Stream& stream) {
    // Zero bytes are not a zlib stream, so an attachment without content writes nothing.
    if (data_.Size() == 0) {
        return;
    }
    data_.SetPosition(0);
    DecompressStream(data_, stream, {});
}

void TAttachment::LoadFromFile(const std::filesystem::path& fileName) {
    FileStream file(fileName, FileStream::Mode::OpenRead);
    LoadFromStream(file);
    TDateTime written = 0;
    // When the time can't be read, the content stays loaded and LastModified keeps its value.
    if (LastWriteTime(fileName, written)) {
        LastModified = written;
    }
}

void TAttachment::SaveToFile(const std::filesystem::path& fileName) {
    FileStream file(fileName, FileStream::Mode::Create);
    SaveToStream(file);
}

void TAttachment::EncodeToStream(Stream& stream) {
    if (data_.Size() == 0) {
        return;
    }
    data_.SetPosition(0);
    EncodeBase64Stream(data_, stream);
}

SecureBytes TAttachment::GetDataProperty() const {
    const std::span<const std::uint8_t> bytes = data_.Bytes();
    SecureBytes property(8 + bytes.size());
    std::uint64_t count = bytes.size();
    // Low byte first: 300 compressed bytes start with 2C 01 and six zeros, 308 bytes in all.
    for (std::size_t i = 0; i < 8; ++i) {
        property[i] = static_cast<std::uint8_t>(count & 0xFF);
        count >>= 8;
    }
    std::copy(bytes.begin(), bytes.end(), property.begin() + 8);
    return property;
}

void TAttachment::SetDataProperty(std::span<const std::uint8_t> property) {
    if (property.size() < 8) {
        throw EReadError();
    }
    std::uint64_t count = 0;
    for (std::size_t i = 8; i-- > 0;) {
        count = count << 8 | property[i];
    }
    // The size check above keeps this subtraction from wrapping, whereas count + 8 could overflow.
    // Both checks come before Clear, so a rejected property leaves the old content in place. Bytes
    // beyond the count are ignored.
    if (count > property.size() - 8) {
        throw EReadError();
    }
    data_.Clear();
    data_.WriteBuffer(property.subspan(8, static_cast<std::size_t>(count)));
    data_.SetPosition(0);
}

void TAttachment::AssignTo(TAttachment& dest) const {
    // Clearing dest would otherwise destroy the source.
    if (&dest == this) {
        return;
    }
    dest.FileName = FileName;
    dest.OriginalPath = OriginalPath;
    dest.LastModified = LastModified;
    dest.data_.Clear();
    dest.data_.WriteBuffer(data_.Bytes());
    dest.data_.SetPosition(0);
}

void TAttachments::Assign(const TAttachments& source) {
    if (&source == this) {
        return;
    }
    Clear();
    for (const TAttachment& a : source) {
        a.AssignTo(Add());
    }
}

// Searches from the front, so the first of several equal names wins; nullptr means no match.
TAttachment* TAttachments::Find(std::string_view fileName) {
    for (TAttachment& a : items_) {
        if (AnsiSameText(a.FileName, fileName)) {
            return &a;
        }
    }
    return nullptr;
}

std::ptrdiff_t TAttachments::IndexOf(std::string_view fileName) const {
    for (const TAttachment& a : items_) {
        if (AnsiSameText(a.FileName, fileName)) {
            return static_cast<std::ptrdiff_t>(a.Index());
        }
    }
    return -1;
}

std::int64_t TAttachments::TotalSize() const noexcept {
    std::int64_t total = 0;
    for (const TAttachment& a : items_) {
        total += a.Data().Size();
    }
    return total;
}

}  // namespace cv
