#include "common/passfile/reencrypt_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "common/passfile/cipher.h"
#include "common/passfile/zip_container.h"
#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "platform/text.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNewFolder = "new";
constexpr std::string_view kOldFolder = "old";
// Commit renames old/ to this name first, so that a crash while the
// originals are deleted cannot be taken for an unfinished replacement.
constexpr std::string_view kDoneFolder = "done";

[[noreturn]] void RaiseFileError(int err, const std::string& what, const fs::path& path) {
    const std::uint32_t code = OSErrorCode(err);
    const std::string reason = code != 0 ? SysErrorMessage(code) : std::strerror(err);
    throw EOSError(code, what + " \"" + path.string() + "\": " + reason);
}

void MakeFolder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        RaiseFileError(errno, "Cannot create the folder", path);
    }
}

void Rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        RaiseFileError(errno, "Cannot move the file", from);
    }
}

// A document of a database folder: neither the database file nor the
// temporary file of a safe write.
bool IsDocumentFileName(std::string_view fileName) {
    return !SameText(fileName, kDatabaseEntryName) && !IsSafeWriteTempName(fileName) &&
           !IsStoreJournalName(fileName);
}

// The names of the plain files of a folder (none when it does not exist).
std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return names;
    }
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
        std::error_code typeError;
        if (!it->is_directory(typeError)) {
            names.push_back(it->path().filename().string());
        }
    }
    return names;
}

bool HasFileNamed(const std::vector<std::string>& names, std::string_view name) {
    for (const std::string& each : names) {
        if (SameText(each, name)) {
            return true;
        }
    }
    return false;
}

void RemoveWorkFolder(const fs::path& work) {
    std::error_code ec;
    fs::remove_all(work, ec);
    if (ec) {
        RaiseFileError(ec.value(), "Cannot remove the folder", work);
    }
}

// Moves every original in old/ back into the database folder, the database
// file last: as long as it has not gone back, a repeated recovery still sees
// the unfinished state and restores the rest.
void RestoreOriginals(const fs::path& folder, const fs::path& work) {
    const fs::path old = work / kOldFolder;
    std::vector<std::string> names = FileNames(old);
    std::string database;
    for (const std::string& name : names) {
        if (SameText(name, kDatabaseEntryName)) {
            database = name;
            continue;
        }
        // A name linked into old/ but not yet replaced is the same file as the
        // one in the folder; the rename then changes nothing.
        Rename(old / name, folder / name);
    }
    if (!database.empty()) {
        SyncFolder(folder);
        Rename(old / database, folder / database);
    }
    SyncFolder(folder);
    RemoveWorkFolder(work);
}

}  // namespace

TFolderReencryption::TFolderReencryption(const TCurFile& oldFile, const TCurFile& newFile)
    : oldKey_(oldFile.Key),
      oldType_(oldFile.EncType),
      newKey_(newFile.Key),
      newType_(newFile.EncType),
      folder_(fs::path(oldFile.LocalFileName).parent_path()),
      work_(WorkFolderFor(folder_)) {
    if (oldFile.LocalFileName.empty()) {
        throw Exception("The database has no file.");
    }
}

TFolderReencryption::~TFolderReencryption() {
    if (open_) {
        try {
            Rollback();
        } catch (const std::exception&) {
            // The work folder stays; the recovery at the next start finishes it.
        }
    }
}

fs::path TFolderReencryption::WorkFolderFor(const fs::path& databaseFolder) {
    fs::path folder = databaseFolder;
    if (folder.filename().empty()) {
        folder = folder.parent_path();
    }
    return folder.parent_path() /
           (folder.filename().string() + std::string(kReencryptWorkExtension));
}

void TFolderReencryption::PrepareDocuments() {
    std::error_code ec;
    if (fs::exists(work_, ec) || ec) {
        throw Exception("An earlier key change of \"" + folder_.string() +
                        "\" has not been finished.");
    }
    MakeFolder(work_);
    open_ = true;
    MakeFolder(NewFolder());
    for (const std::string& name : FileNames(folder_)) {
        if (!IsDocumentFileName(name)) {
            continue;
        }
        MemoryStream plain;
        {
            FileStream stored(folder_ / name, FileStream::Mode::OpenRead);
            // Documents are deflated at level 0: the plain content is never
            // larger than what is stored.
            DecryptDecompressStream(stored, plain, oldKey_, oldType_, stored.Size());
        }
        plain.SetPosition(0);
        FileStream target(NewFolder() / name, FileStream::Mode::CreateNew);
        CompressEncryptStream(plain, target, newKey_, newType_);
        target.Sync();
        documents_.push_back(name);
    }
    SyncFolder(NewFolder());
    SyncFolder(work_);
}

void TFolderReencryption::PrepareDatabase(std::span<const std::uint8_t> content) {
    if (!open_) {
        throw Exception("The documents have not been prepared.");
    }
    {
        FileStream target(NewFolder() / std::string(kDatabaseEntryName),
                          FileStream::Mode::CreateNew);
        target.WriteBuffer(content);
        target.Sync();
    }
    SyncFolder(NewFolder());
    databasePrepared_ = true;
}

void TFolderReencryption::Apply() {
    if (!open_) {
        throw Exception("The documents have not been prepared.");
    }
    MakeFolder(OldFolder());
    SyncFolder(work_);
    std::vector<std::string> names = documents_;
    if (databasePrepared_) {
        names.emplace_back(kDatabaseEntryName);
    }
    for (const std::string& name : names) {
        // The original gets a second name in old/ before the new file takes
        // its place, so one of the two is always there under this name.
        const fs::path original = folder_ / name;
        if (::link(original.c_str(), (OldFolder() / name).c_str()) != 0) {
            RaiseFileError(errno, "Cannot keep the original of", original);
        }
        Rename(NewFolder() / name, original);
    }
    SyncFolder(folder_);
    SyncFolder(OldFolder());
    SyncFolder(NewFolder());
}

void TFolderReencryption::Commit() {
    if (!open_) {
        return;
    }
    std::error_code ec;
    if (fs::exists(OldFolder(), ec)) {
        Rename(OldFolder(), work_ / kDoneFolder);
        SyncFolder(work_);
    }
    open_ = false;
    RemoveWorkFolder(work_);
}

void TFolderReencryption::Rollback() {
    if (!open_) {
        return;
    }
    RestoreOriginals(folder_, work_);
    open_ = false;
}

TReencryptRecovery RecoverFolderReencryption(
    const fs::path& databaseFolder,
    const std::function<bool(const fs::path& databaseFile)>& opensWithCurrentKey) {
    const fs::path work = TFolderReencryption::WorkFolderFor(databaseFolder);
    std::error_code ec;
    if (!fs::is_directory(databaseFolder, ec) || !fs::is_directory(work / kOldFolder, ec)) {
        // Nothing was replaced yet, or the commit had decided; what is in the
        // database folder is complete. (A database folder that is gone has
        // nothing to restore into.)
        RemoveWorkFolder(work);
        return TReencryptRecovery::Discarded;
    }
    const std::vector<std::string> replaced = FileNames(work / kOldFolder);
    const bool allReplaced = FileNames(work / kNewFolder).empty();
    if (allReplaced && HasFileNamed(replaced, kDatabaseEntryName) &&
        opensWithCurrentKey(databaseFolder / std::string(kDatabaseEntryName))) {
        Rename(work / kOldFolder, work / kDoneFolder);
        SyncFolder(work);
        RemoveWorkFolder(work);
        return TReencryptRecovery::Completed;
    }
    RestoreOriginals(databaseFolder, work);
    return TReencryptRecovery::RolledBack;
}

std::vector<fs::path> FindInterruptedReencryptions(const fs::path& storageFolder) {
    std::vector<fs::path> folders;
    std::error_code ec;
    if (!fs::is_directory(storageFolder, ec)) {
        return folders;
    }
    for (fs::directory_iterator it(storageFolder), end; it != end; ++it) {
        std::error_code typeError;
        const std::string name = it->path().filename().string();
        if (it->is_directory(typeError) && name.size() > kReencryptWorkExtension.size() &&
            name.ends_with(kReencryptWorkExtension)) {
            folders.push_back(storageFolder /
                              name.substr(0, name.size() - kReencryptWorkExtension.size()));
        }
    }
    return folders;
}

bool TCurFile::ReencryptFolder(const TCurFile& newFile, std::string& error) const {
    try {
        TFolderReencryption reencryption(*this, newFile);
        reencryption.PrepareDocuments();
        reencryption.Apply();
        reencryption.Commit();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace cv
