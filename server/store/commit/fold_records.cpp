#include "server/store/commit/fold_records.h"

#include <algorithm>

namespace cv {

std::uint64_t FoldRecords::Add(StoreJournal& journal, std::span<const std::uint8_t> record) {
    auto kept = std::make_shared<const SecureBytes>(record.begin(), record.end());
    const std::lock_guard lock(mutex_);
    const std::uint64_t ticket = journal.Add(record);
    records_.emplace_back(ticket, std::move(kept));
    return ticket;
}

void FoldRecords::Opened(const StoreJournal& journal, const std::vector<SecureBytes>& records) {
    const std::lock_guard lock(mutex_);
    records_.clear();
    // Every ticket queued from now on is past this one.
    const std::uint64_t before = journal.FoldPoint().ticket;
    for (const SecureBytes& record : records) {
        records_.emplace_back(before, std::make_shared<const SecureBytes>(record));
    }
}

FoldRecords::Marked FoldRecords::Mark(const StoreJournal& journal) const {
    const std::lock_guard lock(mutex_);
    Marked marked;
    marked.mark = journal.FoldPoint();
    for (const auto& [ticket, record] : records_) {
        if (ticket > marked.mark.ticket) {
            break;
        }
        marked.records.push_back(record);
    }
    return marked;
}

void FoldRecords::DropThrough(std::uint64_t ticket) {
    const std::lock_guard lock(mutex_);
    std::erase_if(records_, [ticket](const auto& kept) { return kept.first <= ticket; });
}

void FoldRecords::Clear() {
    const std::lock_guard lock(mutex_);
    records_.clear();
}

}  // namespace cv
