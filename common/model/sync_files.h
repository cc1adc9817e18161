#pragma once
// The mirror list: the files and folders that mirroring covers, each with the
// time of its last change and whether it was changed or deleted. The database
// storage reports changes, the start-up merges the list with the disk, and the
// mirror link exchanges whole lists as object streams and single entries as
// JSON. On disk it is "Data/sync_srv.cfg" (an object stream, not enciphered).
//
// Names keep the form the peers exchange: relative, with backslashes
// ("Data\crv_srv.cfg", "x.dbp", "x.dbp\_database.crvf"). A name from outside
// must have one of these shapes before it is kept, and it becomes a path only
// through SyncNameToPath.
//
// Each listed file also carries what the disk said of it when its change was
// recorded (size, modification time, file number). A server killed after a
// write but before the list reached the disk finds, at its next start, files
// that differ from what the list recorded, and takes them as changed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/model/crv_items.h"
#include "common/passfile/properties.h"
#include "platform/datetime.h"
#include "platform/owned_collection.h"
#include "platform/stream.h"

namespace cv {

enum TSyncAction : std::uint8_t {
    saChanged = 0,  // added or changed
    saDeleted = 1,
};

enum TSyncFileType : std::uint8_t {
    sftConfigFile = 0,      // a file relative to the program folder ("Data\<file>")
    sftDatabaseFolder = 1,  // a database folder ("<x>.dbp") relative to the storage folder
    sftDatabaseFile = 2,    // a file in a database folder ("<x>.dbp\<file>")
};

inline constexpr std::string_view kSyncSettingsFile = "Data\\crv_srv.cfg";
inline constexpr std::string_view kSyncPolicyFile = "Data\\default.localpolicy";

// How the start-up merges the disk into the list (SynchronizeLocal).
enum class TSyncMerge {
    // Objects that are gone leave the list; nothing else is marked.
    Standalone,
    // Whatever the list does not know yet is marked changed now, and an
    // object that is gone becomes a deletion still to be pushed.
    Principal,
    // A file the list cannot vouch for gets the oldest time, so that the
    // principal sends its version again; gone objects leave the list.
    Mirror,
};

// A plain file name: not empty, not "." or "..", at most 255 bytes, without
// "/", "\" or control characters.
bool IsPlainFileName(std::string_view name) noexcept;
// Whether the name has the shape of its type: "Data\<file>", "<x>.dbp" or
// "<x>.dbp\<file>", each part a plain file name. Other types have no shape.
bool IsValidSyncName(std::string_view name, std::uint8_t type) noexcept;
// Whether the name's file part is that of a safe write's temporary file:
// such files are never listed nor pushed.
bool IsTemporarySyncName(std::string_view name) noexcept;
// The path a name stands for: under the program folder for a configuration
// file, under the storage folder otherwise. Raises EInvalidFileFormat for a
// name without its type's shape.
std::filesystem::path SyncNameToPath(std::string_view name, std::uint8_t type,
                                     const std::filesystem::path& programDir,
                                     const std::filesystem::path& storageDir);

class TSyncFileContainer;

class TSyncFileObject : public TCollectionItem<TSyncFileContainer>, public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // Copies Modified, name, Action and Type_.
    void Assign(const TSyncFileObject& source);

    // {"name", "modified", "action", "type"}, every value a JSON string; the
    // day number in the general format with "," as decimal separator.
    std::string GetAsJSON() const;
    // Sets each of the four members that the object has. Text that is no
    // JSON object changes nothing. A "modified", "action" or "type" that does
    // not convert raises EConvertError, and a name without the shape of the
    // type raises EInvalidFileFormat; the members set before keep their values.
    void SetAsJSON(std::string_view text);

    std::string FName;
    TDateTime FModified = 0;
    std::uint8_t FAction = saChanged;
    std::uint8_t FType = sftConfigFile;

    // The file as the disk showed it when the change was recorded; a write
    // time of 0 means unknown. Kept in the list's file, never in the JSON.
    std::int64_t fileSize_ = 0;
    std::int64_t fileWriteTime_ = 0;  // nanoseconds since 1970
    std::int64_t fileNumber_ = 0;     // the file system's inode number
};

// The list, in insertion order.
class TSyncFileObjects : public CollectionFacade<TSyncFileContainer, TSyncFileObject> {
  public:
    explicit TSyncFileObjects(TSyncFileContainer* owner) : CollectionFacade(owner) {}

    // The first item whose name equals the text as a file name of the
    // system the names come from: without regard to letter case.
    TSyncFileObject* Find(std::string_view name);

  private:
    friend class TSyncFileContainer;
};

class TSyncFileContainer : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    static constexpr std::chrono::milliseconds kLockTimeout{10000};

    // The program folder holds the configuration files ("Data/...").
    explicit TSyncFileContainer(std::filesystem::path programDir = {});
    TSyncFileContainer(const TSyncFileContainer&) = delete;
    TSyncFileContainer& operator=(const TSyncFileContainer&) = delete;
    ~TSyncFileContainer() override = default;

    TSyncFileObjects& SyncFileObjects() noexcept { return FSyncFileObjects; }
    const TSyncFileObjects& SyncFileObjects() const noexcept { return FSyncFileObjects; }

    // The list's monitor, re-entrant for the thread that holds it. Lock
    // raises ELockTimeout after kLockTimeout without entering.
    void Lock();
    void Unlock();
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    // Reads an object stream; the list is replaced by the stream's only when
    // the whole stream has been read and every name has its type's shape,
    // otherwise it raises and the list stays as it was.
    void LoadFromStream(Stream& stream);
    // A missing file changes nothing.
    void LoadFromFile(const std::filesystem::path& fileName);
    // Writes the list. Modified stays: a list sent to the principal is not
    // yet on this server's disk.
    void SaveToStream(Stream& stream);
    // Safe write (mode 0600): a failure leaves the previous file as it was.
    // Modified becomes false.
    void SaveToFile(const std::filesystem::path& fileName);

    // Under the lock: marks the named item changed now, appending it with
    // the type when it is not listed (a listed item keeps its type).
    void UpdateLocal(std::string_view name, std::uint8_t type);
    // Under the lock: marks a listed item deleted now; others change nothing.
    void DeleteLocal(std::string_view name);
    // Under the lock: takes an entry a principal sent, appending it when it
    // is not listed, and records its file as the disk shows it now.
    void TakeReceived(const TSyncFileObject& received);
    // Removes the item at the index (a deletion that reached the mirror);
    // the caller holds the lock.
    void Remove(std::size_t index);
    // Merges the disk into the list; the caller holds the lock. Files of
    // safe writes in progress (or left by a crash) are never listed.
    void SynchronizeLocal(const std::filesystem::path& storageDir,
                          TSyncMerge merge = TSyncMerge::Standalone);

    bool Modified() const noexcept { return FModified; }
    const std::filesystem::path& ProgramDir() const noexcept { return FProgramDir; }
    // The storage folder recorded by SynchronizeLocal.
    const std::filesystem::path& WorkingDir() const noexcept { return FWorkingDir; }

  private:
    // The path of a listed object; empty when it has none (a name without
    // its type's shape, or no storage folder yet for a database object).
    std::filesystem::path PathOf(const TSyncFileObject& item) const;
    void RecordFile(TSyncFileObject& item) const;
    // Whether the file is still the one the item recorded.
    bool SameAsRecorded(const TSyncFileObject& item) const;

    std::recursive_timed_mutex FLock;
    TSyncFileObjects FSyncFileObjects{this};
    std::filesystem::path FProgramDir;
    std::filesystem::path FWorkingDir;
    bool FModified = false;
};

}  // namespace cv
