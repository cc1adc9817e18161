/*
 * Ties the journal beside a database file to that exact file through a SHA-256 tag of its bytes.
 * Opening takes the tag, replays the stored records over the parsed database and keeps them for a
 * later fold. Afterwards a change is queued for a ticket and committed by waiting on that ticket.
 * A fold runs as begin, continue, file replacement, end; its end moves foldedThrough_, the number
 * up to which the file itself holds the changes. mutex_ guards the counters, tickets and file tag,
 * and is released before waits for durability and before a fold's journal writes.
 */
#include "server/store/commit/database_journal.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "server/store/commit/database_changes.h"

namespace cv {

DatabaseJournal::DatabaseJournal(const std::filesystem::path& databaseFile)
    : journal_(StoreJournal::PathFor(databaseFile)) {}

std::vector<std::uint8_t> DatabaseJournal::TagOf(std::span<const std::uint8_t> fileBytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    if (EVP_Digest(fileBytes.data(), fileBytes.size(), digest.data(), &size, EVP_sha256(),
                   nullptr) != 1) {
        throw Exception("The database file's digest could not be taken.");
    }
    // EVP_Digest sets size, 32 for SHA-256, so the array is filled exactly.
    return {digest.begin(), digest.begin() + size};
}

struct TaggingStream::Digest {
    Digest() {
        // The context member is initialized before this body runs. A throwing constructor gets no
        // destructor call, so the context is freed here; EVP_MD_CTX_free accepts null.
        if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(context);
            throw Exception("The database file's digest could not be taken.");
        }
    }
    ~Digest() { EVP_MD_CTX_free(context); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    EVP_MD_CTX* context = EVP_MD_CTX_new();
};

TaggingStream::TaggingStream(Stream& target)
    : target_(target), digest_(std::make_unique<Digest>()) {}

// Defined here because the header only declares Digest, and unique_ptr needs the complete type to
// delete it.
TaggingStream::~TaggingStream() = default;

std::size_t TaggingStream::Write(std::span<const std::uint8_t> buffer) {
    // A null digest_ marks a finished stream.
    if (digest_ == nullptr) {
        throw EWriteError();
    }
    // The target goes first: if it raises, the bytes enter neither digest nor size. Writes of 100
    // and 50 bytes give size 150 and the same tag as TagOf over those 150 bytes.
    target_.WriteBuffer(buffer);
    if (EVP_DigestUpdate(digest_->context, buffer.data(), buffer.size()) != 1) {
        throw Exception("The database file's digest could not be taken.");
    }
    size_ += buffer.size();
    return buffer.size();
}

FileTag TaggingStream::Finish() {
    if (digest_ == nullptr) {
        throw EWriteError();
    }
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(digest_->context, digest.data(), &size) != 1) {
        throw Exception("The database file's digest could not be taken.");
    }
    // Dropping the digest makes a later Write or second Finish raise EWriteError, while Size()
    // still answers.
    digest_.reset();
    return FileTag{{digest.begin(), digest.begin() + size}, size_};
}

std::size_t TaggingStream::Read(std::span<std::uint8_t> /*buffer*/) {
    throw EReadError();
}

void TaggingStream::SetSize(std::int64_t /*size*/) {
    throw EWriteError();
}

void TaggingStream::SetPosition(std::int64_t /*position*/) {
    throw EWriteError();
}

StoreJournal::Opened DatabaseJournal::Open(std::span<const std::uint8_t> fileBytes,
                                           const TKey256& key) {
    std::vector<std::uint8_t> tag = TagOf(fileBytes);
    StoreJournal::Opened opened = journal_.Open(tag, key);
    // Reached only when the journal opened, so a damaged one leaves the fold records, tag and size
    // as they were.
    records_.Opened(journal_, opened.records);
    const std::lock_guard lock(mutex_);
    fileSize_ = fileBytes.size();
    fileTag_ = std::move(tag);
    return opened;
}

DatabaseJournal::Applied DatabaseJournal::OpenOnto(TPassFile& database,
                                                   std::span<const std::uint8_t> fileBytes,
                                                   const TKey256& key) {
    const StoreJournal::Opened opened = Open(fileBytes, key);
    // Records go on in journal order. One that fails leaves the earlier ones applied, so the
    // caller must discard the database after a raise.
    for (const SecureBytes& record : opened.records) {
        try {
            ApplyChangeRecord(database, record);
        } catch (const std::exception& e) {
            throw EJournalDamaged("The journal \"" + File().string() +
                                  "\" does not fit its database: " + e.what());
        }
    }
    return {.records = !opened.records.empty(), .tornTail = opened.tornTail};
}

SecureBytes ReadFileBytes(const std::filesystem::path& file) {
    FileStream stream(file, FileStream::Mode::OpenRead);
    SecureBytes bytes(static_cast<std::size_t>(stream.Size()));
    stream.ReadBuffer(bytes);
    return bytes;
}

std::unique_ptr<TPassFile> LoadJournalledDatabase(const std::filesystem::path& databaseFile,
                                                  const TKey256& key) {
    // The same buffer is parsed and tagged, so the tag belongs to exactly the bytes the database
    // was read from.
    const SecureBytes bytes = ReadFileBytes(databaseFile);
    MemoryStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    auto db = LoadPassFileFromStream(stream, key);
    DatabaseJournal(databaseFile).OpenOnto(*db, bytes, key);
    return db;
}

void DatabaseJournal::AppliedAtOpen(std::uint64_t change) {
    const std::lock_guard lock(mutex_);
    // Counting the change as folded makes Holds true and lets Commit return without a ticket.
    foldedThrough_ = std::max(foldedThrough_, change);
    noted_ = std::max(noted_, change);
}

void DatabaseJournal::Queue(std::uint64_t change, std::span<const std::uint8_t> record) {
    const std::lock_guard lock(mutex_);
    // The right side is evaluated first, so if Add raises, no ticket entry appears and noted_
    // stays; the caller can then report the same number to Unrecorded.
    tickets_[change] = records_.Add(journal_, record);
    noted_ = std::max(noted_, change);
}

void DatabaseJournal::Unrecorded(std::uint64_t change) {
    const std::lock_guard lock(mutex_);
    unrecorded_ = std::max(unrecorded_, change);
    noted_ = std::max(noted_, change);
}

bool DatabaseJournal::Holds(std::uint64_t change) const {
    const std::lock_guard lock(mutex_);
    if (change <= foldedThrough_) {
        return true;
    }
    // With unrecorded_ 5 and foldedThrough_ 3, change 6 is not held even though it has a ticket.
    // Once a fold reaches 6, the check above answers true.
    return unrecorded_ <= foldedThrough_ && tickets_.contains(change);
}

void DatabaseJournal::Commit(std::uint64_t change) {
    std::unique_lock lock(mutex_);
    // Comes before the broken_ check: a change the file already holds is durable even when the
    // journal refuses.
    if (change <= foldedThrough_) {
        tickets_.erase(change);
        return;
    }
    if (broken_) {
        std::rethrow_exception(broken_);
    }
    const auto it = tickets_.find(change);
    if (it == tickets_.end()) {
        throw Exception("The change has no record in the database's journal.");
    }
    // Copied out because another thread may change the map once the lock is released, which lets
    // changes be queued during the wait.
    const std::uint64_t ticket = it->second;
    lock.unlock();
    // Raises what the write of its batch failed with; the ticket then
    // stays, and so does the refusal. A fold that took the change into the
    // file makes it durable too.
    journal_.WaitDurable(ticket);
    lock.lock();
    tickets_.erase(change);
}

void DatabaseJournal::BeginFold(std::uint64_t through) {
    const std::lock_guard lock(mutex_);
    // Only a candidate: foldedThrough_ follows when EndFold succeeds, so an abandoned fold makes
    // no change count as held.
    foldingThrough_ = through;
    mark_ = journal_.FoldPoint();
}

void DatabaseJournal::Continue(std::span<const std::uint8_t> fileBytes) {
    Continue(FileTag{TagOf(fileBytes), fileBytes.size()});
}

void DatabaseJournal::Continue(const FileTag& file) {
    StoreJournal::FoldMark mark;
    {
        const std::lock_guard lock(mutex_);
        if (broken_) {
            std::rethrow_exception(broken_);
        }
        mark = mark_;
    }
    journal_.Continue(file.tag, mark);
}

void DatabaseJournal::EndFold(std::span<const std::uint8_t> fileBytes, const TKey256& key) {
    EndFold(FileTag{TagOf(fileBytes), fileBytes.size()}, key);
}

void DatabaseJournal::EndFold(const FileTag& file, const TKey256& key) {
    StoreJournal::FoldMark mark;
    {
        const std::lock_guard lock(mutex_);
        mark = mark_;
    }
    std::vector<std::uint8_t> tag = file.tag;
    try {
        journal_.Folded(tag, key, mark);
    } catch (...) {
        // The journal on the disk continues the new file still; what follows
        // has no place in it until the database is loaded again.
        const std::lock_guard lock(mutex_);
        // From here Commit raises this cause for changes past foldedThrough_, Continue and
        // WaitFoldRecords raise it too, and HoldsAll answers false.
        broken_ = std::current_exception();
        throw;
    }
    records_.DropThrough(mark.ticket);
    const std::lock_guard lock(mutex_);
    // If the fold began at 40 and changes 41 and 42 came meanwhile, this becomes 40: Commit(40)
    // returns at once, 41 still needs its ticket.
    foldedThrough_ = std::max(foldedThrough_, foldingThrough_);
    noted_ = std::max(noted_, foldedThrough_);
    fileSize_ = file.size;
    fileTag_ = std::move(tag);
}

// Leaves the counters, tag and size alone, since the file is not in place yet; Restart sets them.
void DatabaseJournal::Replacing(std::span<const std::uint8_t> fileBytes, const TKey256& key) {
    journal_.Replacing(TagOf(fileBytes), key);
}

// No field needs undoing: the next fold overwrites foldingThrough_ and mark_.
void DatabaseJournal::AbortFold() noexcept {}

FoldRecords::Marked DatabaseJournal::BeginFoldFromRecords(std::uint64_t through) {
    const std::lock_guard lock(mutex_);
    foldingThrough_ = through;
    // Mark and number are taken under one hold of mutex_, which Queue also needs, so no record
    // slips in between.
    FoldRecords::Marked marked = records_.Mark(journal_);
    mark_ = marked.mark;
    return marked;
}

void DatabaseJournal::WaitFoldRecords() {
    StoreJournal::FoldMark mark;
    {
        const std::lock_guard lock(mutex_);
        if (broken_) {
            std::rethrow_exception(broken_);
        }
        mark = mark_;
    }
    journal_.WaitDurable(mark.ticket);
}

bool DatabaseJournal::Continues(std::span<const std::uint8_t> fileBytes) const {
    const std::vector<std::uint8_t> tag = TagOf(fileBytes);
    const std::lock_guard lock(mutex_);
    return tag == fileTag_;
}

bool DatabaseJournal::HoldsAll(std::uint64_t changeNumber) const {
    {
        const std::lock_guard lock(mutex_);
        // A change numbered without telling the journal shows as a number above noted_: 12 against
        // 11 gives false, and the file must be written from memory.
        if (broken_ || unrecorded_ > foldedThrough_ || changeNumber > noted_) {
            return false;
        }
    }
    return !journal_.Refuses();
}

void DatabaseJournal::Restart(std::span<const std::uint8_t> fileBytes, const TKey256& key,
                              std::uint64_t through) {
    std::vector<std::uint8_t> tag = TagOf(fileBytes);
    try {
        journal_.Reset(tag, key);
    } catch (...) {
        const std::lock_guard lock(mutex_);
        broken_ = std::current_exception();
        throw;
    }
    // Unlike EndFold, which keeps records after its mark, this drops them all, and only once the
    // reset succeeded.
    records_.Clear();
    const std::lock_guard lock(mutex_);
    foldedThrough_ = std::max(foldedThrough_, through);
    noted_ = std::max(noted_, foldedThrough_);
    fileSize_ = fileBytes.size();
    fileTag_ = std::move(tag);
}

std::uint64_t DatabaseJournal::FoldAt(std::uint64_t least) const {
    const std::lock_guard lock(mutex_);
    // With least 1000, a file of 5000 bytes gives 5000 and one of 200 gives 1000; callers fold
    // when Size() is greater.
    return std::max(least, fileSize_);
}

std::uint64_t DatabaseJournal::Size() const {
    return journal_.Size();
}

}  // namespace cv
