#pragma once
// Where a hosted database lives on disk, and the small rules the store shares:
// which database names may become paths, how a name maps to its folder and to
// the single file of the old layout, folder sizes and the size-change figure.
//
// A database name comes from outside (console, directory import, a file
// dropped into the storage folder), so it is checked every time it becomes a
// path. Folder look-ups ignore letter case: an administrator who copies
// "Sales.dbp" in for the object "sales.crvx" expects it to be found.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/exceptions.h"

namespace cv {

// The database file inside a database folder.
inline constexpr std::string_view kDatabaseFileName = "_database.crvf";
inline constexpr std::string_view kDatabaseFolderExt = ".dbp";
inline constexpr std::string_view kDatabaseObjectExt = ".crvx";
inline constexpr std::string_view kPlainDatabaseExt = ".crvf";

class EInvalidDatabaseName : public Exception {
  public:
    explicit EInvalidDatabaseName(std::string_view name)
        : Exception("Invalid database name \"" + std::string(name) + "\".") {}
};

// A plain file name of at most 255 bytes: not empty, not "." or "..", no "/"
// or "\", no control characters and no drive prefix such as "C:".
bool IsValidDatabaseName(std::string_view name) noexcept;
// Raises EInvalidDatabaseName unless IsValidDatabaseName.
void CheckDatabaseName(std::string_view name);

// The name with the text after its last "." (the dot included) replaced by
// ext; appended when the name has no ".".
std::string ChangeFileExt(std::string_view name, std::string_view ext);
// Letter case ignored, as file names are compared.
bool SameFileExt(const std::filesystem::path& path, std::string_view ext);

// The database folder of the object name in the storage folder: the name with
// the extension ".dbp", as an existing entry of that name in any letter case
// when there is one. Checks the name first.
std::filesystem::path DatabaseFolder(const std::filesystem::path& storageDir,
                                     std::string_view name);
// The old single file named like the object, found the same way.
std::filesystem::path SingleDatabaseFile(const std::filesystem::path& storageDir,
                                         std::string_view name);
// The entry of folder named name in any letter case, or folder / name when
// there is none.
std::filesystem::path FindEntryNoCase(const std::filesystem::path& folder, std::string_view name);

// Whether the path names a regular file (false on any error).
bool FileExists(const std::filesystem::path& path);

// The sizes of the regular files directly in the folder; 0 when it is missing.
std::int64_t FolderSize(const std::filesystem::path& folder);

// |newSize - oldSize| in percent of oldSize, rounded to the nearest whole
// number with halves to even; 0 when oldSize is 0 or less.
std::int64_t SizeChangePercent(std::int64_t oldSize, std::int64_t newSize) noexcept;

// Relative names as the mirror list keeps them ("x.dbp", "x.dbp\_database.crvf").
std::string SyncFolderName(const std::filesystem::path& folder);
std::string SyncFileName(const std::filesystem::path& folder, std::string_view file);

}  // namespace cv
