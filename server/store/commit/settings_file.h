#pragma once
// The settings file on disk and what guards it. Beside "crv_srv.cfg" lies
// "crv_srv.cfg.sha256": the SHA-256 digests (lower-case hexadecimal, one a
// line, in the form sha256sum prints) of the file as the last save wrote it
// and, while that save may still be under way, of the file before it. A start
// takes the file only when its digest is listed, so damage the parser cannot
// see (a flipped byte inside a text, a truncation at a record's end) is
// caught; the file's own format is unchanged.
//
// The digests go to the disk before the file they describe: a kill or a
// power loss at any moment of a save leaves a file whose digest is listed.
// A file without a digest file (written before digests were kept, or restored
// from a backup) is taken when it parses; the next save writes its digest.
// A digest file without its settings file means the file was lost, and a
// start must not take that for a first start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace cv {

class TextStore;

// The file name of the settings file's digests beside it.
std::filesystem::path DigestFileOf(const std::filesystem::path& file);
// Lower-case hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// A settings file whose content cannot be used; the message says why, in the
// active language, and names no other file.
class EDamagedSettings : public Exception {
  public:
    explicit EDamagedSettings(const std::string& message) : Exception(message) {}
};

struct SettingsFileContent {
    std::vector<std::uint8_t> bytes;  // enciphered: no secret in the clear
    std::string digest;               // of the bytes
    bool digestListed = false;        // false: there was no digest file
};

// The file's bytes once its digest is checked; none when neither the file
// nor its digest file exists. Raises EDamagedSettings for a file whose
// digest is not listed, a digest file that is not one, or a digest file
// without the settings file; other read failures pass as they are.
std::optional<SettingsFileContent> ReadCheckedSettingsFile(const std::filesystem::path& file,
                                                           const TextStore& texts);

// Writes the digest list {digest of bytes, onDiskDigest} and then the file,
// each safely; returns the new digest. onDiskDigest is the digest of the
// file as it is on disk now (empty: none known).
std::string WriteSettingsFileWithDigest(const std::filesystem::path& file,
                                        std::span<const std::uint8_t> bytes,
                                        std::string_view onDiskDigest);

// Keeps a byte-for-byte copy of a data file that could not be used beside it
// ("<name>.unreadable") and returns the copy's path. A copy of the same bytes
// that is already there is used as it is; one of other bytes (an earlier
// damage) is left alone and this copy gets a numbered name. Raises when no
// copy can be written.
std::filesystem::path KeepDamagedCopy(const std::filesystem::path& file);

// The newest of the server's backups in the folder (by the time of last
// write); empty when there is none or the folder cannot be read.
std::filesystem::path NewestBackup(const std::filesystem::path& folder) noexcept;

// The text to refuse a change with when its save failed: the cause of the
// failure, without the file names and folders the message of the failure may
// carry.
std::string SaveFailureCause(const std::exception& failure);

}  // namespace cv
