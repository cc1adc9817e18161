#pragma once
// Zip archives as the database formats use them: a container holding the
// database file "_database.crvf" and one stored entry per document. Entries
// are replaced and deleted in place; changes reach the disk on Commit, which
// writes a new archive beside the old one and renames it over it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream.h"

struct zip;

namespace cv {

// The database file's entry in a container.
inline constexpr std::string_view kDatabaseEntryName = "_database.crvf";

// The most an entry may declare (and give) when it is read into memory.
inline constexpr std::int64_t kMaxZipEntrySize = 0x40000000;

// A failure of the zip library; the message is the library's text.
class EZipError : public Exception {
  public:
    explicit EZipError(const std::string& message) : Exception(message) {}
};

// The stored name of an entry's document: the fingerprint in lower case
// without "-". Only a fingerprint of GUID shape (8-4-4-4-12 hexadecimal
// digits) makes a name, since the name also becomes a file name on the
// server; anything else raises EInvalidFileFormat.
std::string DocumentNameFromFingerPrint(std::string_view fingerPrint);

class TZipArchive {
  public:
    enum class Mode {
        Read,    // an existing archive, read only
        Modify,  // an existing archive, or a new one when the file is missing
    };

    TZipArchive(const std::filesystem::path& fileName, Mode mode);
    // Reads the whole stream as an archive; the stream must outlive the object.
    explicit TZipArchive(Stream& stream);
    // Drops uncommitted changes.
    ~TZipArchive();
    TZipArchive(const TZipArchive&) = delete;
    TZipArchive& operator=(const TZipArchive&) = delete;

    bool HasEntry(std::string_view name) const;
    std::vector<std::string> EntryNames() const;
    // The entry's bytes, appended to target. The declared size is checked
    // against maxSize before anything is read (EOutOfMemory when above), and
    // so is what the entry really gives. A missing entry raises EZipError.
    void ReadEntry(std::string_view name, Stream& target,
                   std::int64_t maxSize = kMaxZipEntrySize) const;
    // At most count bytes from the entry's start.
    void ReadEntryHead(std::string_view name, Stream& target, std::int64_t count) const;

    // Adds the entry stored (no compression), replacing one of the same name.
    // The bytes are copied; they reach the disk on Commit.
    void ReplaceEntry(std::string_view name, std::span<const std::uint8_t> content);
    // False when there is no such entry.
    bool DeleteEntry(std::string_view name);
    // Writes the changes; the object is closed afterwards.
    void Commit();

  private:
    struct StreamSource;
    zip* Handle() const;
    long long Locate(std::string_view name) const;

    zip* archive_ = nullptr;
    std::unique_ptr<StreamSource> source_;
    // Contents of replaced entries, kept until Commit has written them.
    std::vector<std::unique_ptr<MemoryStream>> pending_;
};

}  // namespace cv
