#pragma once
// The password database file: one XML document with a readable header (key
// settings, server, backup settings, the fingerprint) and a data block that
// holds the body, either as Base64 of the enciphered (optionally deflated)
// body or as the plain body. TPassFile's SaveToStream, SaveToFile,
// LoadFromStream, LoadFromFile and PasswordsCount are defined here; the body
// itself is passfile_body.h.
//
// The readers also take databases that clients upload, so what they build is
// bounded: the body's size after deciphering and inflating, and the nesting of
// groups.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/secure.h"
#include "platform/stream.h"

namespace cv {

class TPassFile;

// The largest body a data block may inflate to unless the process sets
// another ceiling.
inline constexpr std::int64_t kDefaultMaxBodySize = 0x40000000;
std::int64_t MaxBodySize() noexcept;
// The server sets its ceiling once at start; values below 1 MiB are raised to it.
void SetMaxBodySize(std::int64_t size) noexcept;

// Groups nest at most this deep. It keeps every element of the deepest group
// (entries with their history, fields, TANs and attachments) within the XML
// reader's own depth limit, so whatever is written reads back whole.
inline constexpr int kMaxGroupDepth = 240;

// Each returns a new database that the caller owns: read from position 0 into
// a fresh object and completed with Loaded. A failure frees the half-built
// object and raises again.
std::unique_ptr<TPassFile> LoadPassFileFromStream(Stream& stream, const TKey256& key);
std::unique_ptr<TPassFile> LoadPassFileFromFile(const std::filesystem::path& fileName,
                                                const TKey256& key);
// The same from the whole text of a file, whose storage the reader takes
// over, or from a copy of the bytes given: no further copy of the file is
// made on the way.
std::unique_ptr<TPassFile> LoadPassFileFromText(SecureString&& text, const TKey256& key);
std::unique_ptr<TPassFile> LoadPassFileFromBytes(std::span<const std::uint8_t> bytes,
                                                 const TKey256& key);
// The whole file as text, for LoadPassFileFromText.
SecureString ReadFileText(const std::filesystem::path& fileName);
// The database entry of a zip container; its declared size is checked against
// the body ceiling before it is read.
std::unique_ptr<TPassFile> LoadPassFileFromZipStream(Stream& stream, const TKey256& key);
std::unique_ptr<TPassFile> LoadPassFileFromZip(const std::filesystem::path& fileName,
                                               const TKey256& key);

}  // namespace cv
