#pragma once
// The journal of one loaded database ("_database.crvf.journal" beside its
// file): the records of the changes answered since the file was last
// written whole (database_changes.h), in the order the changes were made.
//
// A change's record is queued under the database's lock, right where the
// change is made, and made durable once the request holds no lock; changes
// of one database share one sync (StoreJournal's group commit). A fold writes
// the file whole from a snapshot taken under the lock, while changes go on
// into the journal: it names the new file before the file takes the old
// one's place, and starts anew on it with the records after the snapshot,
// so that no record is ever applied to a state it was not made on.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/secure.h"
#include "platform/stream.h"
#include "server/store/commit/fold_records.h"
#include "server/store/commit/store_journal.h"

namespace cv {

class TPassFile;

// What the journal knows of a database file: its tag (DatabaseJournal::TagOf)
// and its size.
struct FileTag {
    std::vector<std::uint8_t> tag;
    std::uint64_t size = 0;
};

// Passes what is written on to the target and takes the file's tag on the
// way, for a file written straight to the disk.
class TaggingStream final : public Stream {
  public:
    explicit TaggingStream(Stream& target);
    ~TaggingStream() override;
    TaggingStream(const TaggingStream&) = delete;
    TaggingStream& operator=(const TaggingStream&) = delete;

    std::size_t Write(std::span<const std::uint8_t> buffer) override;
    // The tag of everything written; nothing may be written after it.
    FileTag Finish();

    // Write-only: reading and moving raise.
    std::size_t Read(std::span<std::uint8_t> buffer) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(size_); }
    void SetSize(std::int64_t size) override;
    std::int64_t Position() const override { return static_cast<std::int64_t>(size_); }
    void SetPosition(std::int64_t position) override;

  private:
    Stream& target_;
    struct Digest;
    std::unique_ptr<Digest> digest_;
    std::uint64_t size_ = 0;
};

class DatabaseJournal {
  public:
    // Nothing is read or written before Open.
    explicit DatabaseJournal(const std::filesystem::path& databaseFile);

    // The records to apply over the file whose bytes are given, read with
    // its key. Raises EJournalDamaged for damage.
    StoreJournal::Opened Open(std::span<const std::uint8_t> fileBytes, const TKey256& key);
    // Opens and applies the records to the database read from those bytes.
    // Raises EJournalDamaged for damage, also for a record that does not fit
    // the database.
    struct Applied {
        bool records = false;   // there were any
        bool tornTail = false;  // a torn last record was dropped
    };
    Applied OpenOnto(TPassFile& database, std::span<const std::uint8_t> fileBytes,
                     const TKey256& key);

    // The change numbered `change` is what OpenOnto applied: the file and the
    // journal hold it already, so neither a commit nor the auto-save writes
    // it, and a fold builds it from the records. The caller holds the
    // database's lock.
    void AppliedAtOpen(std::uint64_t change);
    // Queues the record of the change numbered `change`. The caller holds
    // the database's lock and numbers changes in the order it makes them.
    void Queue(std::uint64_t change, std::span<const std::uint8_t> record);
    // The change numbered `change` has no record (it is beyond items, or its
    // record could not be made): until a fold holds it, no change is made
    // durable by its record, since later records may build on it. The
    // caller holds the database's lock.
    void Unrecorded(std::uint64_t change);
    // Whether the change is made durable by its record (else only a full
    // write holds it).
    bool Holds(std::uint64_t change) const;
    // Returns once the change is durable, by its record or by a fold; raises
    // the cause when the write failed. The caller holds no lock.
    void Commit(std::uint64_t change);

    // The file is being written whole from a snapshot that holds every
    // change up to `through`; the caller holds the database's lock (shared
    // at least), so that no change comes between the snapshot and this.
    void BeginFold(std::uint64_t through);
    // The file whose bytes are given is about to take the old one's place:
    // the journal names it, synced. Raises; the file must then not be
    // written (AbortFold).
    void Continue(std::span<const std::uint8_t> fileBytes);
    // The file whose bytes are given is in place: the journal starts anew on
    // it with the records of the changes after the snapshot. Raises when the
    // journal could not start anew; it then refuses every change until the
    // database is loaded again.
    void EndFold(std::span<const std::uint8_t> fileBytes, const TKey256& key);
    // The same for a file written without a copy in memory, by its tag.
    void Continue(const FileTag& file);
    void EndFold(const FileTag& file, const TKey256& key);
    // The file whose bytes are given, written under the lock with every
    // change (and its key, which may be new), is about to take the old
    // one's place: the journal names it, synced, also one on the disk that
    // was never opened here. Raises; the file must then not be written.
    void Replacing(std::span<const std::uint8_t> fileBytes, const TKey256& key);
    // The file could not be written: the journal goes on as before.
    void AbortFold() noexcept;
    // A fold built from what is durable: the file the journal continues and
    // the records up to the mark taken here, which hold every change up to
    // `through`. The caller holds the database's lock (shared at least),
    // only for this call. Then Continue and EndFold as above.
    FoldRecords::Marked BeginFoldFromRecords(std::uint64_t through);
    // Returns once the records up to the mark are durable; raises the
    // failure of their write (the fold must then not go on).
    void WaitFoldRecords();
    // Whether the bytes are of the file the journal continues.
    bool Continues(std::span<const std::uint8_t> fileBytes) const;
    // Every change up to the number given is held by the file and the
    // records (none was numbered past the journal, as a change of the
    // database's own state is), and the journal takes records: a fold may
    // be built from them, and the auto-save need not write the file.
    bool HoldsAll(std::uint64_t changeNumber) const;
    // The file whose bytes are given was written under the lock, holding
    // every change up to `through` (a new key, say): the journal starts
    // anew and empty on it.
    void Restart(std::span<const std::uint8_t> fileBytes, const TKey256& key,
                 std::uint64_t through);

    // The journal's size past which a fold is due: as large as the file at
    // least, so that a fold's cost, which grows with the file, is shared by as
    // many more changes.
    std::uint64_t FoldAt(std::uint64_t least) const;

    // The journal's bytes on the disk.
    std::uint64_t Size() const;
    const std::filesystem::path& File() const noexcept { return journal_.File(); }

    // The tag of a database file: its digest.
    static std::vector<std::uint8_t> TagOf(std::span<const std::uint8_t> fileBytes);

  private:
    StoreJournal journal_;
    // The records since the file, for a fold from them.
    FoldRecords records_;
    mutable std::mutex mutex_;
    // The tag of the file the journal continues.
    std::vector<std::uint8_t> fileTag_;
    // Ticket of each change whose record is in the journal and not yet
    // known to be durable.
    std::map<std::uint64_t, std::uint64_t> tickets_;
    StoreJournal::FoldMark mark_;
    std::uint64_t unrecorded_ = 0;
    // The last change numbered through Queue, Unrecorded or a full write.
    std::uint64_t noted_ = 0;
    std::uint64_t foldingThrough_ = 0;
    std::uint64_t foldedThrough_ = 0;
    std::uint64_t fileSize_ = 0;
    std::exception_ptr broken_;
};

// The database as a start reads it: its file, then its journal. Raises as
// LoadPassFileFromFile does, and EJournalDamaged.
std::unique_ptr<TPassFile> LoadJournalledDatabase(const std::filesystem::path& databaseFile,
                                                  const TKey256& key);

// The bytes of a file.
SecureBytes ReadFileBytes(const std::filesystem::path& file);

}  // namespace cv
