/*
 * Carries a database's changes in a journal beside its file until a fold moves the journal on to a
 * newly written file. At a start the journal's records are replayed over the database loaded from
 * the file. Afterwards a change is queued, which gives it a ticket, and then committed, which
 * waits on that ticket. BeginFold holds new records back until EndFold or AbortFold passes them to
 * the journal, so one of the two must follow it. The change numbers, tickets and held records are
 * shared between threads under one mutex.
 */
#include "server/store/database_journal.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "server/store/database_changes.h"

namespace cv {

DatabaseJournal::DatabaseJournal(const std::filesystem::path& databaseFile)
    : journal_(StoreJournal::PathFor(databaseFile)) {}

// The tag is the SHA-256 of the whole file, 32 bytes, so a file differing in one byte no longer
// matches the journal's head.
std::vector<std::uint8_t> DatabaseJournal::TagOf(std::span<const std::uint8_t> fileBytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    if (EVP_Digest(fileBytes.data(), fileBytes.size(), digest.data(), &size, EVP_sha256(),
                   nullptr) != 1) {
        throw Exception("The database file's digest could not be taken.");
    }
    return {digest.begin(), digest.begin() + size};
}

StoreJournal::Opened DatabaseJournal::Open(std::span<const std::uint8_t> fileBytes,
                                           const TKey256& key) {
    return journal_.Open(TagOf(fileBytes), key);
}

// Applies the records in journal order and returns whether there were any. When one fails, those
// before it stay applied, so the database must not be used after the exception.
bool DatabaseJournal::OpenOnto(TPassFile& database, std::span<const std::uint8_t> fileBytes,
                               const TKey256& key) {
    const StoreJournal::Opened opened = Open(fileBytes, key);
    for (const SecureBytes& record : opened.records) {
        try {
            ApplyChangeRecord(database, record);
        } catch (const std::exception& e) {
            throw EJournalDamaged("The journal \"" + File().string() +
                                  "\" does not fit its database: " + e.what());
        }
    }
    return !opened.records.empty();
}

SecureBytes ReadFileBytes(const std::filesystem::path& file) {
    FileStream stream(file, FileStream::Mode::OpenRead);
    SecureBytes bytes(static_cast<std::size_t>(stream.Size()));
    stream.ReadBuffer(bytes);
    return bytes;
}

std::unique_ptr<TPassFile> LoadJournalledDatabase(const std::filesystem::path& databaseFile,
                                                  const TKey256& key) {
    // Parsing and tagging use the same bytes in memory, so the journal is matched to exactly what
    // was loaded even if the file is replaced meanwhile.
    const SecureBytes bytes = ReadFileBytes(databaseFile);
    MemoryStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    auto db = LoadPassFileFromStream(stream, key);
    DatabaseJournal(databaseFile).OpenOnto(*db, bytes, key);
    return db;
}

void DatabaseJournal::Queue(std::uint64_t change, std::span<const std::uint8_t> record) {
    const std::lock_guard lock(mutex_);
    if (folding_) {
        held_.emplace_back(change, SecureBytes(record.begin(), record.end()));
        return;
    }
    tickets_[change] = journal_.Add(record);
}

void DatabaseJournal::Unrecorded(std::uint64_t change) {
    const std::lock_guard lock(mutex_);
    unrecorded_ = std::max(unrecorded_, change);
}

bool DatabaseJournal::Holds(std::uint64_t change) const {
    const std::lock_guard lock(mutex_);
    if (change <= foldedThrough_) {
        return true;
    }
    // One unrecorded change spoils the answer for all later ones until a fold covers it. With
    // unrecorded_ 7 and foldedThrough_ 5, change 8 is refused even with a ticket; after a fold
    // through 7 its ticket counts again.
    return unrecorded_ <= foldedThrough_ &&
           (tickets_.contains(change) ||
            std::any_of(held_.begin(), held_.end(),
                        [change](const auto& held) { return held.first == change; }));
}

void DatabaseJournal::Commit(std::uint64_t change) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Tested before broken_, because a change already in the full file needs nothing from the
        // journal.
        if (change <= foldedThrough_) {
            tickets_.erase(change);
            return;
        }
        if (broken_) {
            std::rethrow_exception(broken_);
        }
        if (const auto it = tickets_.find(change); it != tickets_.end()) {
            // Copied out because other threads may alter tickets_ once the lock is released for
            // the wait.
            const std::uint64_t ticket = it->second;
            lock.unlock();
            // Raises what the write of its batch failed with; the ticket
            // then stays, and so does the refusal.
            journal_.WaitDurable(ticket);
            lock.lock();
            tickets_.erase(change);
            return;
        }
        if (!folding_) {
            throw Exception("The change has no record in the database's journal.");
        }
        // The change may be among the held records; when the fold ends, the loop looks again and
        // finds its ticket or broken_.
        folded_.wait(lock);
    }
}

void DatabaseJournal::BeginFold(std::uint64_t through) {
    const std::lock_guard lock(mutex_);
    folding_ = true;
    foldingThrough_ = through;
}

// The caller must hold mutex_; the lock is passed only to show that.
void DatabaseJournal::AddHeld(std::unique_lock<std::mutex>& lock) {
    (void)lock;
    for (auto& [change, record] : held_) {
        tickets_[change] = journal_.Add(record);
    }
    held_.clear();
    folding_ = false;
    folded_.notify_all();
}

void DatabaseJournal::EndFold(std::span<const std::uint8_t> fileBytes, const TKey256& key) {
    std::unique_lock lock(mutex_);
    try {
        // Every record queued so far is of a change the file holds; the
        // ones queued meanwhile are held back (folding_), so the lock need
        // not be held over the disk's time.
        lock.unlock();
        journal_.Reset(TagOf(fileBytes), key);
        lock.lock();
        // Raised only once the reset has succeeded, since Commit and Holds take this number as
        // proof that the file has the change.
        foldedThrough_ = std::max(foldedThrough_, foldingThrough_);
    } catch (...) {
        if (!lock.owns_lock()) {
            lock.lock();
        }
        // The journal still continues the file before: what follows would be
        // dropped at a start as continuing a file no longer there.
        broken_ = std::current_exception();
        held_.clear();
        folding_ = false;
        folded_.notify_all();
        throw;
    }
    AddHeld(lock);
}

// The journal still continues the old file, so the held records go there and foldedThrough_ stays.
// A failure is kept in broken_ for Commit to raise.
void DatabaseJournal::AbortFold() noexcept {
    std::unique_lock lock(mutex_);
    try {
        AddHeld(lock);
    } catch (...) {
        broken_ = std::current_exception();
        held_.clear();
        folding_ = false;
        folded_.notify_all();
    }
}

std::uint64_t DatabaseJournal::Size() const {
    return journal_.Size();
}

}  // namespace cv
