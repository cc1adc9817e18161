#pragma once
// Moving a database folder (the database file and one file per document) from
// one key to another without ever leaving it half in each.
//
// The new files are made in a work folder beside the database folder (same
// file system, so every move is a rename), then each document and last the
// database file replace their originals by rename. The originals are kept in
// the work folder until Commit, so Rollback, or the recovery after a crash,
// can put the folder back under the old key as a whole.
//
// Work folder "<name>.dbp.rekey" beside "<name>.dbp":
//   new/  the files under the new key that have not replaced their original yet
//   old/  the originals that have been replaced (or are being replaced)
// A work folder without old/ means nothing in the database folder was touched.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/passfile/curfile.h"

namespace cv {

// Extension of the work folder; chosen so that the storage scan takes it for
// neither a database folder nor a database file.
inline constexpr std::string_view kReencryptWorkExtension = ".rekey";

class TFolderReencryption {
  public:
    // oldFile: LocalFileName (the database file in its folder), Key and
    // EncType of the files now; newFile: the Key and EncType they move to.
    TFolderReencryption(const TCurFile& oldFile, const TCurFile& newFile);
    // Puts the originals back unless committed; never raises (a work folder
    // that cannot be undone stays for the recovery at the next start).
    ~TFolderReencryption();
    TFolderReencryption(const TFolderReencryption&) = delete;
    TFolderReencryption& operator=(const TFolderReencryption&) = delete;

    static std::filesystem::path WorkFolderFor(const std::filesystem::path& databaseFolder);

    const std::filesystem::path& DatabaseFolder() const noexcept { return folder_; }
    // The document files PrepareDocuments wrote under the new key (names in
    // the database folder).
    const std::vector<std::string>& Documents() const noexcept { return documents_; }

    // Deciphers every document of the folder with the old key and writes it
    // enciphered with the new one into the work folder. The database folder
    // is not changed. A work folder left from an earlier run is refused.
    void PrepareDocuments();
    // Writes the new database file, `content` (under the new key), into
    // the work folder.
    void PrepareDatabase(std::span<const std::uint8_t> content);
    // Replaces the documents, then the database file (when prepared), each by
    // one rename, keeping every original.
    void Apply();
    // Forgets the originals: the folder stays under the new key.
    void Commit();
    // Puts every original back, the database file last; raises when a file
    // cannot be moved back (the work folder then stays for the recovery).
    void Rollback();

  private:
    std::filesystem::path NewFolder() const { return work_ / "new"; }
    std::filesystem::path OldFolder() const { return work_ / "old"; }

    TKey256 oldKey_;
    TEncryptionType oldType_;
    TKey256 newKey_;
    TEncryptionType newType_;
    std::filesystem::path folder_;
    std::filesystem::path work_;
    std::vector<std::string> documents_;
    bool databasePrepared_ = false;
    bool open_ = false;  // a work folder of ours exists
};

enum class TReencryptRecovery {
    Discarded,   // the database folder had not been touched
    RolledBack,  // the originals are back
    Completed,   // the new files stay
};

// Finishes a re-encryption that a crash interrupted. The new files stay only
// when every one of them, the database file included, had replaced its
// original and the database file opens with the key the server now holds for
// it (opensWithCurrentKey); otherwise the originals go back. Raises when a
// file cannot be moved; running it again after that is safe.
TReencryptRecovery RecoverFolderReencryption(
    const std::filesystem::path& databaseFolder,
    const std::function<bool(const std::filesystem::path& databaseFile)>& opensWithCurrentKey);

// The database folders of the storage folder that have a work folder.
std::vector<std::filesystem::path> FindInterruptedReencryptions(
    const std::filesystem::path& storageFolder);

}  // namespace cv
