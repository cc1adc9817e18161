#pragma once
// The records a store's journal took since its full file was last written,
// kept in memory as well, so that a fold can build the next full file from
// what is durable already (the file and these records) on a thread of its
// own, without holding the store's lock while it serialises the store.
//
// A record is queued in the journal and kept here under one mutex, so that a
// fold's mark (StoreJournal::FoldPoint) and the records it holds agree: every
// record kept with a ticket up to the mark's is in the journal before the
// mark, in the order of the tickets.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "platform/secure.h"
#include "server/store/commit/store_journal.h"

namespace cv {

class FoldRecords {
  public:
    // Records in runs: a mark closes the open run, and a closed run is
    // never changed again, so a fold reads it without any lock. A run is
    // shared, a record is held once, by its run.
    using Run = std::vector<std::pair<std::uint64_t, SecureBytes>>;
    struct Marked {
        StoreJournal::FoldMark mark;
        // The records the full file lacks up to the mark, in order.
        std::vector<std::shared_ptr<const Run>> runs;

        template <typename Visit>
        void ForEachRecord(Visit&& visit) const {
            for (const auto& run : runs) {
                for (const auto& [ticket, record] : *run) {
                    visit(record);
                }
            }
        }
    };

    // Queues the record in the journal (StoreJournal::Add) and keeps it;
    // returns the journal's ticket.
    std::uint64_t Add(StoreJournal& journal, std::span<const std::uint8_t> record);
    // The journal was opened over its full file: these records, read from it,
    // are what the file lacks, and come before any queued from now on.
    void Opened(const StoreJournal& journal, const std::vector<SecureBytes>& records);
    // The mark of a fold and the records up to it. Holds the mutex, which
    // every change's Add waits for, only as long as it takes to close the
    // open run of records, however many there are.
    Marked Mark(const StoreJournal& journal);
    // The full file now holds the records up to the ticket.
    void DropThrough(std::uint64_t ticket);
    // The full file holds every record: the journal started anew.
    void Clear();

  private:
    // Closed runs that go no further than the ticket; the records of the
    // one that does, kept in a run of their own.
    std::vector<std::shared_ptr<const Run>> TakeThrough(std::uint64_t ticket);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const Run>> closed_;
    Run open_;
};

}  // namespace cv
