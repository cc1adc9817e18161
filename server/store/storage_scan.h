#pragma once
// The scan of the storage folder once after every start: every known database
// is brought into its folder ("<name>.dbp/_database.crvf"), old single
// database files are migrated into such folders, and folders or files that no
// database object describes yet become new database objects under the
// administrator key. Administrators drop databases in this way, and older
// installations move to the folder layout. Before that, folders set aside by
// an addition or deletion that a stop interrupted are settled, so that none
// of them comes back as a database without its permissions.
//
// An old single file is removed only after the database migrated from it has
// been read back, and a single file never overwrites the database of another
// object: "X.crvf" beside an existing "X" database becomes a database of its
// own name.

#include <filesystem>

namespace cv {

class TServerData;
class TCRVFileObject;

// Brings one database into its folder (copying a plain single file, unpacking
// a zip container) and refreshes the object's file information and name.
// Never raises; failures go to the event log.
void MigrateDatabaseFolder(TServerData& data, TCRVFileObject& fileObj,
                           const std::filesystem::path& folder,
                           const std::filesystem::path& oldFile) noexcept;

// The scan of the folder; marks the server data changed when the folder has
// entries. Takes the settings storage's lock itself.
void SynchronizeOnDisk(TServerData& data, const std::filesystem::path& directory) noexcept;

}  // namespace cv
