#include "server/store/commit/fold_records.h"

#include <algorithm>
#include <iterator>

namespace cv {

std::uint64_t FoldRecords::Add(StoreJournal& journal, std::span<const std::uint8_t> record) {
    SecureBytes kept(record.begin(), record.end());
    const std::lock_guard lock(mutex_);
    const std::uint64_t ticket = journal.Add(record);
    open_.emplace_back(ticket, std::move(kept));
    return ticket;
}

void FoldRecords::Opened(const StoreJournal& journal, const std::vector<SecureBytes>& records) {
    auto run = std::make_shared<Run>();
    std::vector<std::shared_ptr<const Run>> dropped;
    Run droppedOpen;
    const std::lock_guard lock(mutex_);
    dropped.swap(closed_);
    droppedOpen.swap(open_);
    // Every ticket queued from now on is past this one.
    const std::uint64_t before = journal.FoldPoint().ticket;
    run->reserve(records.size());
    for (const SecureBytes& record : records) {
        run->emplace_back(before, record);
    }
    if (!run->empty()) {
        closed_.push_back(std::move(run));
    }
}

FoldRecords::Marked FoldRecords::Mark(const StoreJournal& journal) {
    Marked marked;
    const std::lock_guard lock(mutex_);
    marked.mark = journal.FoldPoint();
    if (!open_.empty()) {
        closed_.push_back(std::make_shared<const Run>(std::move(open_)));
        open_ = {};
    }
    // Every record of a closed run was kept before the mark.
    marked.runs = closed_;
    return marked;
}

std::vector<std::shared_ptr<const FoldRecords::Run>> FoldRecords::TakeThrough(
    std::uint64_t ticket) {
    auto kept = closed_.begin();
    while (kept != closed_.end() && ((*kept)->empty() || (*kept)->back().first <= ticket)) {
        ++kept;
    }
    std::vector<std::shared_ptr<const Run>> taken(std::make_move_iterator(closed_.begin()),
                                                  std::make_move_iterator(kept));
    closed_.erase(closed_.begin(), kept);
    // A fold from a snapshot marks where no run was closed: the first run
    // left may begin at or before its ticket.
    if (!closed_.empty() && closed_.front()->front().first <= ticket) {
        auto after = std::make_shared<Run>();
        for (const auto& record : *closed_.front()) {
            if (record.first > ticket) {
                after->push_back(record);
            }
        }
        taken.push_back(std::move(closed_.front()));
        closed_.front() = std::move(after);
    }
    if (closed_.empty()) {
        std::erase_if(open_, [ticket](const auto& record) { return record.first <= ticket; });
    }
    return taken;
}

void FoldRecords::DropThrough(std::uint64_t ticket) {
    // The records go (and are wiped) after the mutex is released.
    std::vector<std::shared_ptr<const Run>> dropped;
    const std::lock_guard lock(mutex_);
    dropped = TakeThrough(ticket);
}

void FoldRecords::Clear() {
    std::vector<std::shared_ptr<const Run>> dropped;
    Run droppedOpen;
    const std::lock_guard lock(mutex_);
    dropped.swap(closed_);
    droppedOpen.swap(open_);
}

}  // namespace cv
