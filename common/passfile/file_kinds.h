#pragma once
// What kind of file a database or an icon is, told by its first bytes.

#include <cstdint>
#include <filesystem>

#include "platform/stream.h"

namespace cv {

// Database kinds; the numbers are stored.
enum TFileType : std::int32_t {
    ftCRVF = 0,     // XML database ("<passwordfile" in the first 64 bytes)
    ftCRW = 1,      // legacy binary database (0x0E 'C')
    ftCRVY = 2,     // XML database with its root in upper case
    ftCRVX = 3,     // zip container ("PK")
    ftUnknown = 4,  // anything else, or unreadable
};

// Image kinds of custom icons; the numbers are stored.
enum TImageType : std::int32_t {
    itBMP = 0,
    itPNG = 1,
    itICO = 2,
    itJPEG = 3,
    itGIF = 4,
    itOther = 5,
};

// Reads up to 64 bytes from position 0 and sets the position back to 0. The
// text searches are case-sensitive; a read failure gives ftUnknown.
TFileType GetStreamFileType(Stream& stream) noexcept;
// The same for a file; a file that cannot be opened is ftUnknown.
TFileType GetFileType(const std::filesystem::path& fileName) noexcept;
// Reads up to 8 bytes from position 0 and sets the position back to 0.
TImageType GetImageType(Stream& stream) noexcept;

}  // namespace cv
