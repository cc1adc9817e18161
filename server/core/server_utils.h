#pragma once
// Small routines several server units share: the program version, file sizes,
// address comparison, zip routines for database folders, the folder access
// check and the list of files that keeps only the newest ones.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace cv {

class TextStore;

// Major, minor and release number of the program joined by dots.
std::string GetExeVersion();

// Replaces each "%s" or "%d" of the text, in order, by the next argument
// (further ones stay as they are) and "%%" by "%".
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);

// Size of the file in bytes; 0 when there is no such file.
std::uint64_t GetFileSizeByName(const std::filesystem::path& name);

// Address texts. IPv4: four decimal numbers 0 to 255 (one to three digits,
// leading zeros allowed) separated by three dots. IPv6: at most 39
// characters before an optional "%" scope suffix, up to eight hexadecimal
// groups of one to four digits with at most one "::"; the bytes are in network
// order.
std::optional<std::array<std::uint8_t, 4>> ParseIPv4(std::string_view text) noexcept;
std::optional<std::array<std::uint8_t, 16>> ParseIPv6(std::string_view text) noexcept;

// The form of a decides: both IPv4 and equal, or both IPv6 and equal. A text
// that does not parse gives false.
bool SameIPAddress(std::string_view a, std::string_view b) noexcept;
// The form of low decides; all three must parse. The test runs part by part,
// not on the address as a number: every byte of an IPv4 address, and every
// group of an IPv6 address (its two network-order bytes read low byte first),
// must lie between the same parts of low and high. Peers and stored rules
// rely on exactly this order, so 10.0.0.250 is outside 10.0.0.200..10.0.1.10.
bool IPAddressInRange(std::string_view address, std::string_view low,
                      std::string_view high) noexcept;

// A packed DOS date and time (date in the high 16 bits, two-second
// resolution) as a date-time; false when the date or the time is invalid.
bool DosDateTimeToDateTime(std::uint32_t value, TDateTime& result) noexcept;

// Unpacks every entry into the folder (sub-folders created). An entry whose
// target exists with the entry's time stamp is skipped; every file written
// gets the entry's time stamp and is left writable by its owner. A zip holding
// an entry whose name is absolute or has a ".." part is refused as a whole
// before anything is written, and no file is written outside the folder.
// Raises on errors.
void ExtractZipFile(const std::filesystem::path& zipFile, const std::filesystem::path& folder);

// Packs the files directly in the folder (not its sub-folders) into a zip of
// the same path with the extension ".crvx", stored without compression and
// with their time stamps; an existing zip is replaced. Works on a copy
// (extension ".tmp") that is removed afterwards, also on failure; the folder
// itself is never changed. Returns the zip's path; raises on errors.
std::filesystem::path PackDatabaseFolder(const std::filesystem::path& folder);

// Creates the folder with all missing parents and proves that it accepts a
// file. Raises Exception with the text "IDS_255" formatted with the folder and
// the reason; an empty name raises the system's text for error 3.
void CheckDirectoryAccess(const std::filesystem::path& folder, const TextStore& texts);

// One file of a TFileListBuilder.
struct TFileRecord {
    std::string FName;  // without folder
    TDateTime FTime;    // last write, local time
};

// Orders newest first.
struct TFileRecordComparer {
    bool operator()(const TFileRecord& left, const TFileRecord& right) const noexcept {
        return right.FTime < left.FTime;
    }
};

// The files of one folder matching a mask; not shared between threads.
class TFileListBuilder {
  public:
    using Filter = std::function<bool(std::string_view name)>;

    // The mask uses "*" and "?" and is "*" when empty. A filter, when given,
    // must also accept a name for the file to be listed.
    TFileListBuilder(std::filesystem::path folder, std::string mask, Filter filter = {});

    // Lists the regular files (no folders), each with its time stamp.
    const std::vector<TFileRecord>& List();
    // Deletes all but the n newest of the listed files. A failed delete raises
    // the system's text for the error and stops.
    void KeepLastFiles(std::size_t n);

  private:
    std::filesystem::path FDirectory;
    std::string FExtension;
    Filter filter_;
    std::vector<TFileRecord> FList;
};

}  // namespace cv
