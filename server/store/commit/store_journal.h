#pragma once
// The journal beside a store's full file ("<file>.journal"): what was
// answered since the full file was last written, so that a change costs the
// write of that change and not of the whole store. What a record means is its
// owner's business; the journal keeps records whole, in order and durable.
//
// The file (store_journal_format.h): a head naming the full file it
// continues (the owner's tag of that file, e.g. its digest), then records,
// each numbered, enciphered with the full file's key (no secret lies on the
// disk in the clear) and chained by an HMAC under a key derived from it to
// the record before, the first to the head: a record repeated, left out,
// moved or taken from another journal breaks the chain. Then zeros, written
// ahead of the appends so that an append's sync does not also have to write
// the file's new size.
// The head has room for a second full file: one being written from a
// snapshot while changes go on, which holds the records before a given one,
// or one written whole under the owner's lock, which holds them all. That
// slot is written in place and synced before the new full file takes the
// old one's place, so that a kill at any moment leaves a journal that
// continues whichever full file it finds: the old one with every record, the
// new one with the records after its snapshot.
//
// A start applies records only while the chain holds. A kill in the middle
// of an append leaves a torn last record, one cut short with nothing but
// zeros after it: it was never answered, and Open drops it; the first write
// after that Open cuts it off.
// A record written whole (its end mark is there) that fails its check was
// answered: damage, wherever it stands. So is a journal of no bytes or
// without its head, and one whose head names neither full file the owner
// gives (EJournalOfOtherFile): a journal of another store, or one whose file
// was replaced by an older one, whose records that file may lack. Open
// raises EJournalDamaged for damage and leaves the file as it is for the
// owner to keep aside. A journal of an earlier form is read with the rules of
// its time and written anew in this one.
//
// Open writes nothing, so that a store is read from a disk that takes no
// writes (full, or read-only): a journal that is missing, ends torn, is of
// an earlier form or continues the full file its second slot names is
// written anew, and any other is opened for writing, by the first write that
// needs the file (an append, or naming a new full file), which fails with
// the disk's cause and leaves the file as Open found it.
//
// Appending is group commit: records are queued in the order their changes
// were made (Add, cheap, under the owner's lock), and whoever waits first
// writes everything queued with one write and one fdatasync while the others
// wait for that sync; the callers that arrive meanwhile share the next one.
// After a failed write the journal refuses every record until Reset, so that
// no record is kept whose earlier companion was refused.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"
#include "platform/secure.h"
#include "server/store/commit/store_journal_format.h"

namespace cv {

class FileStream;

class StoreJournal {
  public:
    // The most a record may hold, and the most a tag may have.
    static constexpr std::size_t kMaxRecord = journal_format::kMaxRecord;
    static constexpr std::size_t kMaxTag = journal_format::kMaxTag;

    // The journal of a full file: "<file>.journal" beside it.
    static std::filesystem::path PathFor(const std::filesystem::path& storeFile);

    // Nothing is read or written before Open.
    explicit StoreJournal(std::filesystem::path file);
    ~StoreJournal();
    StoreJournal(const StoreJournal&) = delete;
    StoreJournal& operator=(const StoreJournal&) = delete;

    struct Opened {
        // The records written against the full file of the tag, in order,
        // deciphered: to apply over that file.
        std::vector<SecureBytes> records;
        // A torn last record was dropped; the first write cuts it off.
        bool tornTail = false;
        // The journal is of an earlier form; the first write writes it anew
        // in this one.
        bool earlierForm = false;
    };
    // Reads the journal of the full file tagged `tag` with the full file's
    // key, writing nothing; the first write makes the file ready for
    // appending (a missing one made empty, one to write anew written).
    // Raises EJournalDamaged for damage (EJournalOfOtherFile for a journal
    // of another full file), and the file layer's errors.
    Opened Open(std::span<const std::uint8_t> tag, const TKey256& key);

    // Queues the record and returns its ticket; no I/O, and no enciphering,
    // which the write does. Called where the order of the changes is
    // settled (under the owner's lock), it keeps the records in the order of
    // their changes while holding that lock no longer than a copy takes.
    // Raises when the journal is not open.
    std::uint64_t Add(std::span<const std::uint8_t> record);
    // Returns once the ticket's record and every one queued before it are
    // synced to the disk. Raises the failure of the write that held it (an
    // EOSError whose text gives the cause), or, while the journal refuses
    // after such a failure, the same failure again.
    void WaitDurable(std::uint64_t ticket);
    // Add and WaitDurable.
    void Append(std::span<const std::uint8_t> record);

    // The full file now holds everything queued so far (the owner wrote it
    // from a snapshot taken after those Adds): the journal starts anew
    // against the file tagged `tag` and its key, the queued records count as
    // durable and a refusal after a failed write ends. The new empty journal
    // replaces the old one whole, so a kill leaves one or the other.
    void Reset(std::span<const std::uint8_t> tag, const TKey256& key);

    // A full file written from a snapshot while changes go on, in three
    // steps. FoldPoint, where the snapshot is taken (under the owner's
    // lock): the point it holds the records up to. Continue, before the new
    // full file takes the old one's place: the journal names that file (by
    // its tag) as one it continues from the record after the point, synced.
    // Folded, once it is in place: the journal starts anew on it with the
    // records after the point, written or queued (a kill leaves the old form
    // or the new). Each raises for a journal that refuses or that Reset or
    // another fold restarted since the point, and then the full file must not
    // take the old one's place (Continue) or the journal refuses until Reset
    // (Folded); the owner writes its full file under its lock instead.
    struct FoldMark {
        std::uint64_t ticket = 0;
        std::uint64_t generation = 0;
    };
    FoldMark FoldPoint() const;
    // A full file written whole under the owner's lock, holding every record
    // added so far, is about to take the old one's place: the journal names
    // it (by its tag, with its key, which may be new), synced, so that a
    // kill before Reset leaves a journal that continues it. A journal on the
    // disk that was never opened here is named too. Raises the file layer's
    // errors; the file must then not take the old one's place.
    void Replacing(std::span<const std::uint8_t> tag, const TKey256& key);
    void Continue(std::span<const std::uint8_t> tag, const FoldMark& mark);
    void Folded(std::span<const std::uint8_t> tag, const TKey256& key, const FoldMark& mark);

    // The journal's bytes on the disk, records and head.
    std::uint64_t Size() const;
    // Records the full file lacks are on the disk or queued.
    bool HoldsRecords() const;
    // A write failed since the last Reset: every record is refused.
    bool Refuses() const;
    const std::filesystem::path& File() const noexcept { return file_; }

  private:
    struct Queued {
        std::uint64_t ticket;
        SecureBytes record;
        std::vector<std::uint8_t> bytes;  // framed and enciphered, by the writer
    };
    // What Open left for the first write to settle: the file replaced by
    // `content` (a head and the records kept), or, with no content, opened
    // for appending as it is.
    struct Unwritten {
        std::vector<std::uint8_t> content;
    };
    enum class When { Now, AtFirstWrite };
    // Open, and not refusing for a failed start anew.
    bool IsOpen() const noexcept { return stream_ != nullptr || unwritten_.has_value(); }
    // The file ready for appending as Open left it to be; I/O only, with
    // writing_ set.
    std::unique_ptr<FileStream> MakeWritable(const Unwritten& unwritten) const;
    // Writes the queued records with one write and one sync; under lock_'s
    // mutex released for the I/O.
    void WriteBatch(std::unique_lock<std::mutex>& lock);
    // A journal made anew and not yet in use: its bytes until placed, then
    // its file open for appending.
    struct Fresh {
        std::vector<std::uint8_t> content;  // until placed
        std::unique_ptr<FileStream> stream;
        TKey256 journalKey;
        std::uint64_t size = 0;
        std::vector<std::uint64_t> starts;
        journal_format::Mac chain{};

        // The cipher texts framed, numbered and chained after the `size`
        // bytes the journal holds, which grows by what is returned.
        std::vector<std::uint8_t> Frame(std::span<const std::span<const std::uint8_t>> ciphers);
    };
    // A head naming `tag` and the records (cipher texts) given, built in
    // memory, touching no member, so that a fold makes it with mutex_
    // released.
    static Fresh MakeFresh(std::span<const std::uint8_t> tag, const TKey256& key,
                           std::span<const std::span<const std::uint8_t>> ciphers);
    // Puts the fresh journal in the file's place and opens it for appending;
    // touches no member.
    void Place(Fresh& fresh) const;
    // Appends go to the fresh journal (or its content at the first write)
    // from now on; under mutex_.
    void Use(Fresh fresh, const TKey256& key);
    // MakeFresh, placed now or at the first write, and Use; under mutex_
    // with no write under way.
    void Rewrite(std::span<const std::uint8_t> tag, const TKey256& key,
                 std::span<const std::span<const std::uint8_t>> ciphers, When when = When::Now);
    // Writes the second slot in place and syncs it, in `other` or else in
    // the journal's own file, made ready first; under mutex_ with no write
    // under way, which it holds off meanwhile.
    void WriteSecondSlot(std::unique_lock<std::mutex>& lock, const journal_format::SlotBytes& slot,
                         FileStream* other = nullptr);
    // Raises unless the mark is of the journal as it is now.
    void CheckMark(const FoldMark& mark, std::string_view step) const;
    // Refuses every record from now until Reset, with the failure to raise
    // (as an EOSError); under mutex_.
    void Refuse(std::exception_ptr failure);
    void RefuseAfter(const std::exception& e);
    // Raises the stored failure.
    [[noreturn]] void RaiseFailure() const;
    // After a batch, a refusal or any step that held the writes off, under
    // mutex_: wakes the waits for that (written_) and, of the callers waiting
    // for their records, those whose record is durable or refused, and, when
    // no write is under way, one more to write the next batch. A wake for
    // each caller whose wait is over and no more: the callers whose records
    // came after the batch sleep on while the next one is written.
    void Notify();

    // A caller of WaitDurable while another writes: its own condition, so
    // that it is woken when its wait is over, not for every batch.
    struct Waiter {
        explicit Waiter(std::uint64_t forTicket) noexcept : ticket(forTicket) {}
        const std::uint64_t ticket;
        std::condition_variable woken;
        bool signalled = false;
    };

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    // A write under way ended or the writes were held off no longer.
    std::condition_variable written_;
    std::vector<Waiter*> waiters_;
    std::unique_ptr<FileStream> stream_;
    // Set from Open until the first write settles it; stream_ is null then.
    std::optional<Unwritten> unwritten_;
    TKey256 key_;
    TKey256 journalKey_;
    // The number of the next record and the MAC it chains to.
    std::uint64_t count_ = 0;
    journal_format::Mac chain_{};
    std::uint64_t size_ = 0;   // what is on disk and whole
    std::uint64_t ready_ = 0;  // the file's size: size_ and the zeros after it
    std::vector<Queued> queue_;
    std::uint64_t added_ = 0;
    std::uint64_t durable_ = 0;
    std::uint64_t failedThrough_ = 0;
    bool writing_ = false;
    // A fold frames its journal anew: the head's slots wait for it.
    bool framing_ = false;
    bool refusing_ = false;
    std::exception_ptr failure_;
    // Where each record on the disk begins, in order; the records queued
    // follow them. Tickets after baseTicket_ are the records from the
    // baseRecords_-th on.
    std::vector<std::uint64_t> recordStarts_;
    std::uint64_t baseTicket_ = 0;
    std::size_t baseRecords_ = 0;
    // Counts the starts anew (Open, Reset, Folded): a fold's mark is of one.
    std::uint64_t generation_ = 0;
};

}  // namespace cv
