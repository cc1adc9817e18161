#include "server/store/commit/store_journal.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "platform/safe_write.h"
#include "platform/stream.h"
#include "platform/syserror.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

namespace format = journal_format;

constexpr std::string_view kJournalSuffix = ".journal";

// Zeros ahead of the appends, so that the sync of an append writes its own
// pages only: an append that grew the file would also have to write the
// file's size, a second write to the disk for every change. A journal grows
// by its size again, from a small one up to the most.
constexpr std::uint64_t kLeastAhead = 64u << 10;
constexpr std::uint64_t kMostAhead = 1u << 20;

// A fold frames the records made meanwhile anew in rounds while changes go
// on, until what is left is this little, which it takes holding them off.
constexpr std::uint64_t kCatchUpTail = 64u << 10;
constexpr int kMostCatchUpRounds = 16;

std::uint64_t ReadyUpTo(std::uint64_t needed) noexcept {
    const std::uint64_t ahead = std::clamp(needed, kLeastAhead, kMostAhead);
    return (needed + ahead + kLeastAhead - 1) / kLeastAhead * kLeastAhead;
}

}  // namespace

fs::path StoreJournal::PathFor(const fs::path& storeFile) {
    fs::path journal = storeFile;
    journal += kJournalSuffix;
    return journal;
}

StoreJournal::StoreJournal(fs::path file) : file_(std::move(file)) {}

StoreJournal::~StoreJournal() = default;

StoreJournal::Opened StoreJournal::Open(std::span<const std::uint8_t> tag, const TKey256& key) {
    if (tag.size() > kMaxTag) {
        throw Exception("A journal's tag may have " + std::to_string(kMaxTag) + " bytes at most.");
    }
    std::unique_lock lock(mutex_);
    // A load while the server runs (a mirror taking its principal's file)
    // may find a batch on its way to the disk.
    written_.wait(lock, [this] { return !writing_; });
    Opened opened;
    // Nothing is written here: the first write makes the file what this
    // reading leaves it to be.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file_, ec))) {
        Rewrite(tag, key, {}, When::AtFirstWrite);
    } else {
        std::vector<std::uint8_t> bytes;
        {
            FileStream stream(file_, FileStream::Mode::OpenRead);
            bytes.resize(static_cast<std::size_t>(stream.Size()));
            stream.ReadBuffer(bytes);
        }
        format::Reading reading = format::ReadJournal(bytes, tag, key, file_.string());
        opened.tornTail = reading.tornTail;
        opened.earlierForm = reading.earlierForm;
        if (reading.rewrite) {
            // Torn, of an earlier form or continued from the second slot:
            // the records to keep go into a journal of their own, whole.
            Rewrite(tag, key, reading.ciphers, When::AtFirstWrite);
        } else {
            stream_.reset();
            unwritten_.emplace();
            key_ = key;
            journalKey_ = format::JournalKey(key);
            size_ = reading.end;
            ready_ = bytes.size();
            recordStarts_ = std::move(reading.starts);
            count_ = reading.count;
            chain_ = reading.chain;
        }
        opened.records = std::move(reading.records);
    }
    baseTicket_ = added_;
    baseRecords_ = recordStarts_.size();
    ++generation_;
    // Records queued for the journal read before are not in this one.
    if (!queue_.empty()) {
        failedThrough_ = added_;
        failure_ = std::make_exception_ptr(
            EOSError(0, "The journal \"" + file_.string() + "\" was read again."));
        queue_.clear();
        Notify();
        return opened;
    }
    refusing_ = false;
    failure_ = nullptr;
    return opened;
}

StoreJournal::Fresh StoreJournal::MakeFresh(
    std::span<const std::uint8_t> tag, const TKey256& key,
    std::span<const std::span<const std::uint8_t>> ciphers) {
    Fresh fresh;
    fresh.journalKey = format::JournalKey(key);
    fresh.content = format::HeadBytes(tag, fresh.journalKey, fresh.chain);
    fresh.size = fresh.content.size();
    std::vector<std::uint8_t> frames = fresh.Frame(ciphers);
    fresh.content.insert(fresh.content.end(), frames.begin(), frames.end());
    return fresh;
}

std::vector<std::uint8_t> StoreJournal::Fresh::Frame(
    std::span<const std::span<const std::uint8_t>> ciphers) {
    std::vector<std::uint8_t> frames;
    for (const std::span<const std::uint8_t> cipher : ciphers) {
        starts.push_back(size + frames.size());
        chain = format::AppendFrame(frames, starts.size() - 1, cipher, chain, journalKey);
    }
    size += frames.size();
    return frames;
}

void StoreJournal::Place(Fresh& fresh) const {
    SafeWriteFile(file_, fresh.content, 0600);
    fresh.stream = std::make_unique<FileStream>(file_, FileStream::Mode::OpenReadWrite);
    fresh.content = {};
}

void StoreJournal::Use(Fresh fresh, const TKey256& key) {
    stream_ = std::move(fresh.stream);
    key_ = key;
    journalKey_ = fresh.journalKey;
    size_ = fresh.size;
    ready_ = fresh.size;
    count_ = fresh.starts.size();
    recordStarts_ = std::move(fresh.starts);
    chain_ = fresh.chain;
}

void StoreJournal::Rewrite(std::span<const std::uint8_t> tag, const TKey256& key,
                           std::span<const std::span<const std::uint8_t>> ciphers, When when) {
    stream_.reset();
    unwritten_.reset();
    Fresh fresh = MakeFresh(tag, key, ciphers);
    if (when == When::Now) {
        Place(fresh);
    } else {
        unwritten_ = Unwritten{std::move(fresh.content)};
    }
    Use(std::move(fresh), key);
}

std::unique_ptr<FileStream> StoreJournal::MakeWritable(const Unwritten& unwritten) const {
    if (!unwritten.content.empty()) {
        SafeWriteFile(file_, unwritten.content, 0600);
    }
    return std::make_unique<FileStream>(file_, FileStream::Mode::OpenReadWrite);
}

std::uint64_t StoreJournal::Add(std::span<const std::uint8_t> record) {
    if (record.size() > kMaxRecord) {
        throw Exception("A journal record may have " + std::to_string(kMaxRecord) +
                        " bytes at most.");
    }
    SecureBytes copy(record.begin(), record.end());
    const std::lock_guard lock(mutex_);
    if (!IsOpen() && !refusing_) {
        throw Exception("The journal \"" + file_.string() + "\" is not open.");
    }
    const std::uint64_t ticket = ++added_;
    if (!refusing_) {
        queue_.push_back({ticket, std::move(copy), {}});
    }
    return ticket;
}

void StoreJournal::WaitDurable(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    Waiter me(ticket);
    for (;;) {
        if (durable_ >= ticket) {
            return;
        }
        if (ticket <= failedThrough_ || refusing_) {
            RaiseFailure();
        }
        if (!writing_) {
            WriteBatch(lock);
            continue;
        }
        waiters_.push_back(&me);
        me.woken.wait(lock, [&me] { return me.signalled; });
        me.signalled = false;
    }
}

void StoreJournal::Notify() {
    written_.notify_all();
    // Woken under the mutex: a waiter that finds itself signalled returns,
    // and its condition with it.
    const auto wake = [](Waiter* waiter) {
        waiter->signalled = true;
        waiter->woken.notify_one();
    };
    std::erase_if(waiters_, [&](Waiter* waiter) {
        const bool settled =
            durable_ >= waiter->ticket || refusing_ || waiter->ticket <= failedThrough_;
        if (settled) {
            wake(waiter);
        }
        return settled;
    });
    if (!writing_ && !waiters_.empty()) {
        // The next batch is written by one of the rest, the others sleep on
        // until it is synced.
        const auto first = std::ranges::min_element(
            waiters_, [](const Waiter* a, const Waiter* b) { return a->ticket < b->ticket; });
        wake(*first);
        waiters_.erase(first);
    }
}

void StoreJournal::Append(std::span<const std::uint8_t> record) {
    WaitDurable(Add(record));
}

void StoreJournal::WriteBatch(std::unique_lock<std::mutex>& lock) {
    std::vector<Queued> batch;
    batch.swap(queue_);
    if (batch.empty()) {
        throw Exception("The journal \"" + file_.string() + "\" lost a record.");
    }
    writing_ = true;
    const std::uint64_t last = batch.back().ticket;
    const std::uint64_t start = size_;
    const std::uint64_t ready = ready_;
    const TKey256 key = key_;
    const TKey256 journalKey = journalKey_;
    std::uint64_t count = count_;
    format::Mac chain = chain_;
    // The first write after Open makes the file ready for it; what Open
    // left stays as it is while writing_ is set.
    const Unwritten* const unwritten = unwritten_ ? &*unwritten_ : nullptr;
    std::unique_ptr<FileStream> made;
    lock.unlock();
    std::size_t total = 0;
    std::exception_ptr failure;
    std::uint64_t grown = 0;
    try {
        // Enciphered and chained here, where no lock of the owner is held,
        // and not where the records were queued; only one batch is written
        // at a time, so the chain goes on from the last one written.
        for (Queued& queued : batch) {
            const std::vector<std::uint8_t> cipher = format::Encipher(queued.record, key);
            queued.record = {};
            queued.bytes.reserve(format::kFrameHead + cipher.size() + format::kFrameTail);
            chain = format::AppendFrame(queued.bytes, count++, cipher, chain, journalKey);
            total += queued.bytes.size();
        }
        if (const int err = SafeWriteFaultFor(file_); err != 0) {
            RaiseErrno(err);
        }
        if (unwritten != nullptr) {
            made = MakeWritable(*unwritten);
        }
        FileStream& out = made != nullptr ? *made : *stream_;
        out.SetPosition(static_cast<std::int64_t>(start));
        if (batch.size() == 1) {
            // One changer at a time: its frame as it is, not a copy of it.
            out.WriteBuffer(batch.front().bytes);
        } else {
            std::vector<std::uint8_t> bytes;
            bytes.reserve(total);
            for (const Queued& queued : batch) {
                bytes.insert(bytes.end(), queued.bytes.begin(), queued.bytes.end());
            }
            out.WriteBuffer(bytes);
        }
        if (start + total > ready) {
            // The zeros go with this batch's sync: one write of the size
            // for the appends to come.
            const std::vector<std::uint8_t> zeros(ReadyUpTo(start + total) - (start + total), 0);
            out.WriteBuffer(zeros);
            grown = start + total + zeros.size();
        }
        if (::fdatasync(out.Handle()) != 0) {
            RaiseErrno(errno);
        }
    } catch (const EOSError& e) {
        failure = std::make_exception_ptr(
            EOSError(e.Code(), "Cannot append to \"" + file_.string() + "\": " + e.what()));
    } catch (const std::exception& e) {
        failure = std::make_exception_ptr(
            EOSError(0, "Cannot append to \"" + file_.string() + "\": " + e.what()));
    }
    if (failure) {
        // What the failed write left is cut off, so a kill cannot bring back
        // a refused record; when even that fails, a torn tail is what a kill
        // leaves at worst, and no record follows it before Reset. A file
        // that could not be made ready is as Open found it.
        try {
            if (FileStream* const out = made != nullptr ? made.get() : stream_.get()) {
                out->SetSize(static_cast<std::int64_t>(start));
            }
        } catch (const std::exception&) {
        }
        grown = start;
    }
    lock.lock();
    writing_ = false;
    if (made != nullptr) {
        stream_ = std::move(made);
        unwritten_.reset();
    }
    if (grown != 0) {
        ready_ = grown;
    }
    if (failure) {
        Refuse(failure);
    } else {
        std::uint64_t at = start;
        for (const Queued& queued : batch) {
            recordStarts_.push_back(at);
            at += queued.bytes.size();
        }
        size_ = start + total;
        count_ = count;
        chain_ = chain;
        durable_ = std::max(durable_, last);
    }
    Notify();
}

void StoreJournal::Refuse(std::exception_ptr failure) {
    // The records queued meanwhile may build on the refused ones.
    failedThrough_ = added_;
    queue_.clear();
    refusing_ = true;
    failure_ = std::move(failure);
    Notify();
}

void StoreJournal::RefuseAfter(const std::exception& e) {
    const auto* os = dynamic_cast<const EOSError*>(&e);
    Refuse(std::make_exception_ptr(EOSError(os != nullptr ? os->Code() : 0, e.what())));
}

void StoreJournal::RaiseFailure() const {
    try {
        std::rethrow_exception(failure_);
    } catch (const EOSError& e) {
        // A copy per caller: many threads raise the same failure.
        throw EOSError(e.Code(), e.what());
    } catch (const std::exception& e) {
        throw EOSError(0, e.what());
    }
}

void StoreJournal::Reset(std::span<const std::uint8_t> tag, const TKey256& key) {
    if (tag.size() > kMaxTag) {
        throw Exception("A journal's tag may have " + std::to_string(kMaxTag) + " bytes at most.");
    }
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return !writing_; });
    try {
        Rewrite(tag, key, {});
    } catch (const std::exception& e) {
        // The journal still continues the full file before this one: a
        // record appended to it now would be dropped as stale by a start.
        stream_.reset();
        RefuseAfter(e);
        throw;
    }
    queue_.clear();
    durable_ = added_;
    failedThrough_ = 0;
    refusing_ = false;
    failure_ = nullptr;
    baseTicket_ = added_;
    baseRecords_ = 0;
    ++generation_;
    Notify();
}

StoreJournal::FoldMark StoreJournal::FoldPoint() const {
    const std::lock_guard lock(mutex_);
    return {added_, generation_};
}

void StoreJournal::CheckMark(const FoldMark& mark, std::string_view step) const {
    if (refusing_) {
        RaiseFailure();
    }
    if (!IsOpen() || mark.generation != generation_ || mark.ticket < baseTicket_) {
        throw Exception("The journal \"" + file_.string() + "\" started anew before " +
                        std::string(step) + ".");
    }
}

void StoreJournal::Continue(std::span<const std::uint8_t> tag, const FoldMark& mark) {
    if (tag.size() > kMaxTag) {
        throw Exception("A journal's tag may have " + std::to_string(kMaxTag) + " bytes at most.");
    }
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return !writing_ && !framing_; });
    CheckMark(mark, "the full file was written");
    const std::uint64_t first = baseRecords_ + (mark.ticket - baseTicket_);
    WriteSecondSlot(lock, format::MakeSlot(tag, first, journalKey_));
}

void StoreJournal::Replacing(std::span<const std::uint8_t> tag, const TKey256& key) {
    const format::SlotBytes slot =
        format::MakeSlot(tag, format::kHoldsAll, format::JournalKey(key));
    std::unique_lock lock(mutex_);
    // A fold framing its journal anew would put it in place without the
    // slot written here: the slot waits for the new journal, and goes there.
    written_.wait(lock, [this] { return !writing_ && !framing_; });
    if (IsOpen()) {
        // Also while refusing: the journal on the disk holds what was
        // durable, and the full file holds that too. One Open left to be
        // written anew (of an earlier form, say) is written first, so that
        // a kill leaves a journal that names the new file.
        WriteSecondSlot(lock, slot);
        return;
    }
    // Never opened here (its owner was renamed, say), or its start anew
    // failed: what it holds continues the file about to be replaced, which
    // the new one holds whole. Its own descriptor: no append goes to it.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file_, ec))) {
        return;
    }
    FileStream stream(file_, FileStream::Mode::OpenReadWrite);
    std::array<std::uint8_t, format::kMagicSize> magic{};
    if (stream.Size() < static_cast<std::int64_t>(format::kHeadSize)) {
        return;
    }
    stream.ReadBuffer(magic);
    if (format::IsCurrentMagic(magic)) {
        WriteSecondSlot(lock, slot, &stream);
    }
}

void StoreJournal::WriteSecondSlot(std::unique_lock<std::mutex>& lock,
                                   const format::SlotBytes& slot, FileStream* other) {
    // Appends wait meanwhile: they share the descriptor.
    writing_ = true;
    const Unwritten* const unwritten = other == nullptr && unwritten_ ? &*unwritten_ : nullptr;
    std::unique_ptr<FileStream> made;
    lock.unlock();
    std::exception_ptr failure;
    try {
        if (const int fault = SafeWriteFaultFor(file_); fault != 0) {
            RaiseErrno(fault);
        }
        if (unwritten != nullptr) {
            made = MakeWritable(*unwritten);
        }
        FileStream& stream = other != nullptr ? *other : made != nullptr ? *made : *stream_;
        if (::pwrite(stream.Handle(), slot.bytes.data(), slot.bytes.size(),
                     static_cast<off_t>(format::kSecondSlotAt)) !=
                static_cast<ssize_t>(slot.bytes.size()) ||
            ::fdatasync(stream.Handle()) != 0) {
            RaiseErrno(errno != 0 ? errno : EIO);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    writing_ = false;
    if (made != nullptr) {
        stream_ = std::move(made);
        unwritten_.reset();
    }
    Notify();
    if (failure) {
        // A torn slot fails its checksum and names nothing; the full file
        // must not replace the old one.
        lock.unlock();
        std::rethrow_exception(failure);
    }
}

void StoreJournal::Folded(std::span<const std::uint8_t> tag, const TKey256& key,
                          const FoldMark& mark) {
    // The old journal's descriptors are closed only after the mutex is
    // released, on the way out: the last close frees a file that grew as
    // large as its full file, tens of megabytes of blocks and cached pages,
    // which no change should wait for, and which are freed in parts.
    std::unique_ptr<FileStream> old;
    std::unique_ptr<FileStream> replaced;
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return !writing_; });
    CheckMark(mark, "the full file took its place");
    const std::size_t first = baseRecords_ + static_cast<std::size_t>(mark.ticket - baseTicket_);
    // The records the new full file holds are durable with it; the queued
    // ones after the snapshot stay queued.
    std::erase_if(queue_, [&](const Queued& queued) { return queued.ticket <= mark.ticket; });
    durable_ = std::max(durable_, mark.ticket);
    if (CRYPTO_memcmp(key.data(), key_.data(), key.size()) != 0 &&
        (first < recordStarts_.size() || !queue_.empty())) {
        const Exception refused("The journal \"" + file_.string() +
                                "\" holds records of another key than its new full file's.");
        RefuseAfter(refused);
        throw refused;
    }
    if (stream_ == nullptr) {
        const Exception refused("The journal \"" + file_.string() +
                                "\" did not name its new full file.");
        RefuseAfter(refused);
        throw refused;
    }
    // The records after the snapshot, as many as the changes made while the
    // full file was written, are framed anew after the new head in rounds,
    // each taking what the old journal holds by then, with no write held
    // off: the old journal continues the new full file (its second slot),
    // so changes go on being appended and answered there. Only the last
    // round, with little left, holds the appends off (writing_) while it
    // takes the rest, syncs and puts the new journal in the old one's place.
    std::uint64_t from = first < recordStarts_.size() ? recordStarts_[first] : size_;
    framing_ = true;
    lock.unlock();
    Fresh fresh;
    bool holding = false;
    std::exception_ptr failure;
    try {
        fresh = MakeFresh(tag, key, {});
        old = std::make_unique<FileStream>(file_, FileStream::Mode::OpenRead);
        SafeWriteFileInParts(file_, [&](FileStream& out) {
            out.WriteBuffer(fresh.content);
            fresh.content = {};
            for (int round = 0;; ++round) {
                lock.lock();
                const bool last = size_ - from <= kCatchUpTail || round == kMostCatchUpRounds;
                if (last) {
                    written_.wait(lock, [this] { return !writing_; });
                }
                CheckMark(mark, "the full file took its place");
                const std::uint64_t to = size_;
                if (last) {
                    writing_ = true;
                    holding = true;
                }
                lock.unlock();
                std::vector<std::uint8_t> records(static_cast<std::size_t>(to - from));
                if (!records.empty()) {
                    old->SetPosition(static_cast<std::int64_t>(from));
                    old->ReadBuffer(records);
                }
                from = to;
                out.WriteBuffer(fresh.Frame(format::FrameCiphers(records)));
                if (last) {
                    return;
                }
                out.Sync();
            }
        });
        fresh.stream = std::make_unique<FileStream>(file_, FileStream::Mode::OpenReadWrite);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    lock.lock();
    framing_ = false;
    if (holding) {
        writing_ = false;
    } else {
        written_.wait(lock, [this] { return !writing_; });
    }
    Notify();
    if (failure) {
        // The journal on the disk continues the new full file still (its
        // second slot), whichever of the two files its name holds now: the
        // records that follow have no place until Reset, which writes it
        // by its name.
        replaced = std::move(stream_);
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            RefuseAfter(e);
            throw;
        }
    }
    replaced = std::move(stream_);
    Use(std::move(fresh), key);
    baseTicket_ = mark.ticket;
    baseRecords_ = 0;
    ++generation_;
    lock.unlock();
    old.reset();
    if (replaced != nullptr) {
        FreeUnlinkedInParts(*replaced);
    }
}

std::uint64_t StoreJournal::Size() const {
    const std::lock_guard lock(mutex_);
    return size_;
}

bool StoreJournal::HoldsRecords() const {
    const std::lock_guard lock(mutex_);
    return !recordStarts_.empty() || !queue_.empty();
}

bool StoreJournal::Refuses() const {
    const std::lock_guard lock(mutex_);
    return refusing_;
}

}  // namespace cv
