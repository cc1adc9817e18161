#pragma once
// Hosted databases: the record of each database the server keeps, with its
// permissions and key, and on the server the loaded database itself.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/model/crv_items.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/passfile_fwd.h"
#include "platform/secure.h"

namespace cv {

// The header record of an open database file; made by the file layer.
struct TCurFile;

class TCRVFileObject : public TCRVItem {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // No permissions, no prepared users, the administrator key type and a
    // zero key.
    TCRVFileObject();
    explicit TCRVFileObject(TIdFromXml tag);
    ~TCRVFileObject() override;

    // The base copy, then Size, copies of the permissions, RWUsers,
    // LogAccess, ReasonDelete, EntriesCount, KeyType and Key; never the
    // loaded database or its file state.
    void AssignTo(TCRVItem& dest) const override;
    // The base form, "Size" and "EntriesCount" when above 0, "LogAccess" and
    // "ReasonDelete" as "1" when set, a child "RWUsers" ("User" with "Value"
    // per line) when there are lines, "KeyType" when not 0. The permissions
    // are written by the collection (and the views), not here.
    void SaveToXML(pugi::xml_node node) const override;
    // The base reading, then the own attributes; a child "AccessRights"
    // replaces the permissions (without it they stay). An error in the own
    // part ends the reading silently; what was read stays.
    void LoadFromXML(const pugi::xml_node& node) override;
    // Not for an object whose database is loaded or held open.
    void ResetForReload() override;

    // The monitor (Lock) also keeps out readers; readers of the loaded
    // database (searches, say) share it among themselves with ReadLock.
    void Lock() override;
    bool TryLockFor(std::chrono::milliseconds timeout) override;
    void Unlock() override;

    // Shared hold of the loaded database for reading: raises ELockTimeout
    // after kLockTimeout. In a thread that holds the monitor it holds
    // nothing more. Lock must not be taken while a ReadLock is held.
    class ReadLock {
      public:
        explicit ReadLock(TCRVFileObject& object);
        ~ReadLock();
        ReadLock(const ReadLock&) = delete;
        ReadLock& operator=(const ReadLock&) = delete;

      private:
        TCRVFileObject& object_;
        bool shared_ = false;
    };

    // The key as 64 upper-case hexadecimal digits, in byte order.
    static std::string KeyToHex(const TKey256& key);

    std::int64_t Size() const noexcept { return FSize; }
    void SetSize(std::int64_t value) noexcept { FSize = value; }
    // Who holds a lock on the database; set by the server.
    const std::string& LockedBy() const noexcept { return FLockedBy; }
    void SetLockedBy(std::string_view value) { FLockedBy = value; }
    TCRVAccessUsers& AccessUsers() noexcept { return FAccessUsers; }
    const TCRVAccessUsers& AccessUsers() const noexcept { return FAccessUsers; }
    // One line per user the database was prepared for: identifier=day number.
    std::vector<std::string>& RWUsers() noexcept { return FRWUsers; }
    const std::vector<std::string>& RWUsers() const noexcept { return FRWUsers; }
    bool BasicAccess() const noexcept { return FBasicAccess; }
    void SetBasicAccess(bool value) noexcept { FBasicAccess = value; }
    // Every access to entries goes to the audit log.
    bool LogAccess() const noexcept { return FLogAccess; }
    void SetLogAccess(bool value) noexcept { FLogAccess = value; }
    std::int32_t EntriesCount() const noexcept { return FEntriesCount; }
    void SetEntriesCount(std::int32_t value) noexcept { FEntriesCount = value; }
    // A reason must be given when entries are deleted.
    bool ReasonDelete() const noexcept { return FReasonDelete; }
    void SetReasonDelete(bool value) noexcept { FReasonDelete = value; }
    // The key of the database file.
    const TKey256& Key() const noexcept { return FKey; }
    void SetKey(const TKey256& value) noexcept { FKey = value; }
    // 0: Key is the administrator key; any other value: a key of its own.
    std::int32_t KeyType() const noexcept { return FKeyType; }
    void SetKeyType(std::int32_t value) noexcept { FKeyType = value; }

    // ---- The loaded database and its file state (server only; guarded by
    // the object's Lock).
    TPassFile* FileData() const noexcept { return FFileData.get(); }
    void SetFileData(std::unique_ptr<TPassFile> data) noexcept;
    std::unique_ptr<TPassFile> ReleaseFileData() noexcept;
    // The loaded database has unsaved changes (not the object's change flag).
    bool FileModified() const noexcept { return FFileModified; }
    void SetFileModified(bool value) noexcept { FFileModified = value; }
    // Changes are numbered, so that a request can tell whether a save holds
    // its own: NoteChange marks the database changed and numbers the change;
    // a save records the number it wrote (SavedChange), and a database
    // dropped after a failed save the last number it lost (LostChange).
    std::uint64_t NoteChange() noexcept {
        FFileModified = true;
        return ++FChangeNumber;
    }
    std::uint64_t ChangeNumber() const noexcept { return FChangeNumber; }
    std::uint64_t SavedChange() const noexcept { return FSavedChange; }
    void SetSavedChange(std::uint64_t value) noexcept { FSavedChange = value; }
    std::uint64_t LostChange() const noexcept { return FLostChange; }
    void SetLostChange(std::uint64_t value) noexcept { FLostChange = value; }
    // Held by a request while it makes the database's changes durable, so
    // that requests changing it at once share one write (not guarded by the
    // object's Lock, and never taken under it).
    std::mutex& CommitGate() noexcept { return FCommitGate; }
    // The header of the database file; null until the file layer sets it.
    const std::shared_ptr<TCurFile>& FileInfo() const noexcept { return FFileInfo; }
    void SetFileInfo(std::shared_ptr<TCurFile> value) noexcept { FFileInfo = std::move(value); }
    // Consecutive failed saves.
    std::int32_t FailCounter() const noexcept { return FFailCounter; }
    void SetFailCounter(std::int32_t value) noexcept { FFailCounter = value; }

  private:
    // The binary "Key" of the object stream: exactly 32 bytes, else the data
    // is refused as damaged.
    void SetKeyBytes(std::span<const std::uint8_t> bytes);

    // Held exclusively by the monitor's outermost hold, shared by readers.
    // A writer takes the gate while it waits for the readers to leave, so
    // that a stream of searches cannot keep it out.
    std::timed_mutex FGate;
    std::shared_timed_mutex FReaders;
    std::atomic<std::thread::id> FOwner;
    int FDepth = 0;  // the monitor's holds; guarded by the monitor
    std::int64_t FSize = 0;
    std::string FLockedBy;
    TCRVAccessUsers FAccessUsers;
    std::unique_ptr<TPassFile> FFileData;
    std::vector<std::string> FRWUsers;
    bool FFileModified = false;
    bool FBasicAccess = false;
    bool FLogAccess = false;
    std::int32_t FEntriesCount = 0;
    bool FReasonDelete = false;
    TKey256 FKey;
    std::int32_t FKeyType = 0;
    std::shared_ptr<TCurFile> FFileInfo;
    std::int32_t FFailCounter = 0;
    std::uint64_t FChangeNumber = 0;
    std::uint64_t FSavedChange = 0;
    std::uint64_t FLostChange = 0;
    std::mutex FCommitGate;
};

class TCRVFileObjects : public TCRVItemsOf<TCRVFileObject> {
  public:
    // The name of the database object with the identifier; empty when the
    // identifier is empty or unknown.
    std::string GetDbName(std::string_view id) const;

    // Adds the child "PasswordFiles" with one "FileObject" per object, each
    // holding an "AccessRights" child (even when empty) with one "Client"
    // per permission.
    void SaveToXML(pugi::xml_node node) const;
    // Empties the collection and reads one object per element below
    // "PasswordFiles".
    void LoadFromXML(const pugi::xml_node& node);
};

}  // namespace cv
