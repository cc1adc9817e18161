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
    using Record = std::shared_ptr<const SecureBytes>;
    struct Marked {
        StoreJournal::FoldMark mark;
        // The records the full file lacks up to the mark, in order.
        std::vector<Record> records;
    };

    // Queues the record in the journal (StoreJournal::Add) and keeps it;
    // returns the journal's ticket.
    std::uint64_t Add(StoreJournal& journal, std::span<const std::uint8_t> record);
    // The journal was opened over its full file: these records, read from it,
    // are what the file lacks, and come before any queued from now on.
    void Opened(const StoreJournal& journal, const std::vector<SecureBytes>& records);
    // The mark of a fold and the records up to it.
    Marked Mark(const StoreJournal& journal) const;
    // The full file now holds the records up to the ticket.
    void DropThrough(std::uint64_t ticket);
    // The full file holds every record: the journal started anew.
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, Record>> records_;
};

}  // namespace cv
