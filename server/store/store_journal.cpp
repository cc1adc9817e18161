#include "server/store/store_journal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/passfile/cipher.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "platform/syserror.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalSuffix = ".journal";
// The first form had one full file's head; the second has two slots.
constexpr std::array<std::uint8_t, 8> kMagic = {'C', 'V', 'J', 'R', 'N', 'L', 0, 2};
constexpr std::array<std::uint8_t, 8> kMagicFirst = {'C', 'V', 'J', 'R', 'N', 'L', 0, 1};
constexpr std::size_t kDigestSize = 32;
// Length, its complement and the checksum.
constexpr std::size_t kFrameHead = 8 + kDigestSize;
// A slot of the head: the tag's length (4 bytes), the tag (padded to its
// most), the number of records the file of the tag holds already (8 bytes),
// the key check and the SHA-256 of all that.
constexpr std::size_t kSlotSize = 4 + StoreJournal::kMaxTag + 8 + 2 * kDigestSize;
constexpr std::size_t kHeadSize = kMagic.size() + 2 * kSlotSize;

using Digest = std::array<std::uint8_t, kDigestSize>;

// The journal's numbers are little-endian, whatever the machine.
template <class UInt>
void PutLittleEndian(std::uint8_t* to, UInt value) noexcept {
    for (std::size_t i = 0; i < sizeof(UInt); ++i) {
        to[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

template <class UInt>
UInt GetLittleEndian(const std::uint8_t* from) noexcept {
    UInt value = 0;
    for (std::size_t i = 0; i < sizeof(UInt); ++i) {
        value |= static_cast<UInt>(from[i]) << (8 * i);
    }
    return value;
}

Digest Sha256Of(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    Digest digest{};
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    unsigned int size = 0;
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), first.data(), first.size()) != 1 ||
        EVP_DigestUpdate(context.get(), second.data(), second.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != kDigestSize) {
        throw Exception("SHA-256 is not available.");
    }
    return digest;
}

// Proves that records are read with the key they were written with, which
// their checksum (of the cipher text) cannot.
Digest KeyCheck(const TKey256& key, std::span<const std::uint8_t> tag) {
    Digest check{};
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), tag.data(), tag.size(),
             check.data(), &size) == nullptr ||
        size != kDigestSize) {
        throw Exception("HMAC-SHA-256 is not available.");
    }
    return check;
}

std::array<std::uint8_t, kSlotSize> SlotBytes(std::span<const std::uint8_t> tag,
                                              std::uint64_t first, const TKey256& key) {
    std::array<std::uint8_t, kSlotSize> slot{};
    PutLittleEndian<std::uint32_t>(slot.data(), static_cast<std::uint32_t>(tag.size()));
    std::copy(tag.begin(), tag.end(), slot.begin() + 4);
    std::uint8_t* at = slot.data() + 4 + StoreJournal::kMaxTag;
    PutLittleEndian<std::uint64_t>(at, first);
    const Digest check = KeyCheck(key, tag);
    std::copy(check.begin(), check.end(), at + 8);
    const Digest digest = Sha256Of(std::span(slot).first(kSlotSize - kDigestSize), {});
    std::copy(digest.begin(), digest.end(), slot.end() - kDigestSize);
    return slot;
}

struct Slot {
    std::vector<std::uint8_t> tag;
    std::uint64_t first = 0;
    Digest check{};
};

// None for a slot that fails its checksum: never written, or torn.
std::optional<Slot> ParseSlot(std::span<const std::uint8_t> bytes) {
    const Digest digest = Sha256Of(bytes.first(kSlotSize - kDigestSize), {});
    if (!std::equal(digest.begin(), digest.end(), bytes.end() - kDigestSize)) {
        return std::nullopt;
    }
    const std::uint32_t size = GetLittleEndian<std::uint32_t>(bytes.data());
    if (size > StoreJournal::kMaxTag) {
        return std::nullopt;
    }
    Slot slot;
    slot.tag.assign(bytes.begin() + 4, bytes.begin() + 4 + size);
    const std::uint8_t* at = bytes.data() + 4 + StoreJournal::kMaxTag;
    slot.first = GetLittleEndian<std::uint64_t>(at);
    std::copy(at + 8, at + 8 + kDigestSize, slot.check.begin());
    return slot;
}

// The head: the magic, the slot of the full file of the tag, and an empty
// slot.
std::vector<std::uint8_t> HeadBytes(std::span<const std::uint8_t> tag, const TKey256& key) {
    std::vector<std::uint8_t> head(kHeadSize, 0);
    std::copy(kMagic.begin(), kMagic.end(), head.begin());
    const auto slot = SlotBytes(tag, 0, key);
    std::copy(slot.begin(), slot.end(), head.begin() + kMagic.size());
    return head;
}

// Replaces the file by a head naming `tag` and the records given.
void WriteAnew(const fs::path& file, std::span<const std::uint8_t> tag, const TKey256& key,
               std::span<const std::uint8_t> records) {
    std::vector<std::uint8_t> content = HeadBytes(tag, key);
    content.insert(content.end(), records.begin(), records.end());
    SafeWriteFile(file, content, 0600);
}

// Where each whole frame of the records begins.
std::vector<std::uint64_t> FrameStarts(std::span<const std::uint8_t> records,
                                       std::uint64_t offset) {
    std::vector<std::uint64_t> starts;
    for (std::size_t at = 0; at + kFrameHead <= records.size();) {
        starts.push_back(offset + at);
        at += kFrameHead + GetLittleEndian<std::uint32_t>(records.data() + at);
    }
    return starts;
}

// Past the last byte that is not zero.
std::size_t WrittenEnd(std::span<const std::uint8_t> bytes) noexcept {
    const auto last =
        std::find_if(bytes.rbegin(), bytes.rend(), [](std::uint8_t b) { return b != 0; });
    return static_cast<std::size_t>(bytes.rend() - last);
}

// Zeros ahead of the appends, so that the sync of an append writes its own
// pages only: an append that grew the file would also have to write the
// file's size, a second write to the disk for every change. A journal grows
// by its size again, from a small one up to the most.
constexpr std::uint64_t kLeastAhead = 64u << 10;
constexpr std::uint64_t kMostAhead = 1u << 20;

std::uint64_t ReadyUpTo(std::uint64_t needed) noexcept {
    const std::uint64_t ahead = std::clamp(needed, kLeastAhead, kMostAhead);
    return (needed + ahead + kLeastAhead - 1) / kLeastAhead * kLeastAhead;
}

SecureBytes Decipher(std::span<const std::uint8_t> cipher, const TKey256& key) {
    MemoryStream source(cipher);
    MemoryStream plain;
    CryptStreamCBC(source, plain, key.span(), false);
    return plain.Take();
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
    const auto damaged = [this](std::uint64_t offset, std::string_view what) {
        return EJournalDamaged("The journal \"" + file_.string() + "\" is damaged at byte " +
                               std::to_string(offset) + ": " + std::string(what));
    };
    Opened opened;
    std::error_code ec;
    std::vector<std::uint8_t> bytes;
    if (fs::exists(fs::symlink_status(file_, ec))) {
        FileStream stream(file_, FileStream::Mode::OpenRead);
        bytes.resize(static_cast<std::size_t>(stream.Size()));
        stream.ReadBuffer(bytes);
    }
    std::size_t end = 0;  // of the head, then of the last whole record
    // The slot of the full file read: the records it holds already.
    std::optional<Slot> continued;
    bool firstForm = false;
    if (!bytes.empty()) {
        // The head is written whole or not at all (Reset replaces the file);
        // only the second slot is written in place, and one that fails its
        // checksum was never relied on.
        const std::size_t fixed = kMagic.size() + 4;
        firstForm = bytes.size() >= kMagicFirst.size() &&
                    std::equal(kMagicFirst.begin(), kMagicFirst.end(), bytes.begin());
        if (firstForm) {
            if (bytes.size() < fixed + 2 * kDigestSize) {
                throw damaged(0, "it is not a journal");
            }
            const std::size_t tagSize =
                GetLittleEndian<std::uint32_t>(bytes.data() + kMagic.size());
            if (tagSize > kMaxTag || bytes.size() < fixed + tagSize + 2 * kDigestSize) {
                throw damaged(0, "its head is not one");
            }
            const std::span<const std::uint8_t> head(bytes.data(), fixed + tagSize + kDigestSize);
            const Digest digest = Sha256Of(head, {});
            if (!std::equal(digest.begin(), digest.end(), bytes.begin() + head.size())) {
                throw damaged(0, "its head fails its checksum");
            }
            end = head.size() + kDigestSize;
            Slot slot;
            slot.tag.assign(head.begin() + fixed, head.begin() + fixed + tagSize);
            std::copy(head.end() - kDigestSize, head.end(), slot.check.begin());
            if (std::equal(slot.tag.begin(), slot.tag.end(), tag.begin(), tag.end())) {
                continued = std::move(slot);
            }
        } else {
            if (bytes.size() < kHeadSize ||
                !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
                throw damaged(0, "it is not a journal");
            }
            const auto own = ParseSlot(std::span(bytes).subspan(kMagic.size(), kSlotSize));
            if (!own) {
                throw damaged(0, "its head fails its checksum");
            }
            const auto next =
                ParseSlot(std::span(bytes).subspan(kMagic.size() + kSlotSize, kSlotSize));
            if (std::equal(own->tag.begin(), own->tag.end(), tag.begin(), tag.end())) {
                continued = own;
            } else if (next &&
                       std::equal(next->tag.begin(), next->tag.end(), tag.begin(), tag.end())) {
                continued = next;
            }
            end = kHeadSize;
        }
        opened.stale = !continued.has_value();
        if (continued && continued->check != KeyCheck(key, tag)) {
            throw damaged(0, "it was written with another key than its full file's");
        }
    }
    std::vector<std::uint64_t> starts;
    std::size_t from = end;  // where the records to keep begin
    if (!bytes.empty() && !opened.stale) {
        // Appends go into zeros made ready ahead of them, so the records end
        // where the zeros begin, not where the file does. A failing record
        // with nothing written after it is an append a kill interrupted.
        const std::size_t written = WrittenEnd(bytes);
        std::size_t at = end;
        std::uint64_t index = 0;
        while (at < written) {
            const std::span<const std::uint8_t> rest = std::span(bytes).subspan(at);
            if (rest.size() < 8) {
                opened.tornTail = true;
                break;
            }
            const std::uint32_t length = GetLittleEndian<std::uint32_t>(rest.data());
            if ((length ^ GetLittleEndian<std::uint32_t>(rest.data() + 4)) != 0xFFFFFFFFu) {
                if (written <= at + kFrameHead) {
                    opened.tornTail = true;
                    break;
                }
                throw damaged(at, "a record's length is not one");
            }
            if (length > kMaxRecord + 2 * kDigestSize) {
                throw damaged(at, "a record is longer than any");
            }
            if (rest.size() < kFrameHead + length) {
                opened.tornTail = true;
                break;
            }
            const std::span<const std::uint8_t> cipher = rest.subspan(kFrameHead, length);
            const Digest digest = Sha256Of(rest.first(8), cipher);
            if (!std::equal(digest.begin(), digest.end(), rest.begin() + 8)) {
                if (written <= at + kFrameHead + length) {
                    opened.tornTail = true;
                    break;
                }
                throw damaged(at, "a record fails its checksum");
            }
            // The records the full file holds already are checked, not applied.
            if (index >= continued->first) {
                if (index == continued->first) {
                    from = at;
                }
                try {
                    opened.records.push_back(Decipher(cipher, key));
                } catch (const std::exception& e) {
                    throw damaged(at, e.what());
                }
                starts.push_back(at);
            }
            ++index;
            at += kFrameHead + length;
            end = at;
        }
        if (opened.records.empty()) {
            from = end;
        }
    }
    key_ = key;
    // Nothing is written here: the first write makes the file what this
    // describes.
    stream_.reset();
    Unwritten unwritten;
    if (bytes.empty() || opened.stale) {
        unwritten.anew = true;
    } else if (firstForm || continued->first != 0 || opened.tornTail) {
        // Continued from a fold's snapshot, of the first form or torn: the
        // records to keep go into a journal of their own, whole.
        unwritten.anew = true;
        unwritten.records.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    if (unwritten.anew) {
        unwritten.tag.assign(tag.begin(), tag.end());
        size_ = kHeadSize + unwritten.records.size();
        ready_ = size_;
        recordStarts_ = FrameStarts(unwritten.records, kHeadSize);
    } else {
        size_ = end;
        ready_ = bytes.size();
        recordStarts_ = std::move(starts);
    }
    unwritten_ = std::move(unwritten);
    baseTicket_ = added_;
    baseRecords_ = recordStarts_.size();
    ++generation_;
    // Records queued for the journal read before are not in this one.
    if (!queue_.empty()) {
        failedThrough_ = added_;
        failure_ = std::make_exception_ptr(
            EOSError(0, "The journal \"" + file_.string() + "\" was read again."));
        queue_.clear();
        written_.notify_all();
        return opened;
    }
    refusing_ = false;
    failure_ = nullptr;
    return opened;
}

std::unique_ptr<FileStream> StoreJournal::MakeWritable(const Unwritten& unwritten,
                                                       const TKey256& key) const {
    if (unwritten.anew) {
        WriteAnew(file_, unwritten.tag, key, unwritten.records);
    }
    return std::make_unique<FileStream>(file_, FileStream::Mode::OpenReadWrite);
}

void StoreJournal::Rewrite(std::span<const std::uint8_t> tag, const TKey256& key,
                           std::span<const std::uint8_t> records) {
    stream_.reset();
    WriteAnew(file_, tag, key, records);
    stream_ = std::make_unique<FileStream>(file_, FileStream::Mode::OpenReadWrite);
    unwritten_.reset();
    key_ = key;
    size_ = kHeadSize + records.size();
    ready_ = size_;
    recordStarts_ = FrameStarts(records, kHeadSize);
}

std::vector<std::uint8_t> StoreJournal::Frame(std::span<const std::uint8_t> record,
                                              const TKey256& key) {
    MemoryStream plain(record);
    MemoryStream cipher;
    CryptStreamCBC(plain, cipher, key.span(), true);
    const std::span<const std::uint8_t> text = cipher.Bytes();
    std::vector<std::uint8_t> frame(kFrameHead + text.size());
    const auto length = static_cast<std::uint32_t>(text.size());
    PutLittleEndian<std::uint32_t>(frame.data(), length);
    PutLittleEndian<std::uint32_t>(frame.data() + 4, ~length);
    const Digest digest = Sha256Of(std::span(frame).first(8), text);
    std::copy(digest.begin(), digest.end(), frame.begin() + 8);
    std::copy(text.begin(), text.end(), frame.begin() + kFrameHead);
    return frame;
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
        written_.wait(lock);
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
    // The first write after Open makes the file ready for it; what Open left
    // stays as it is while writing_ is set.
    const Unwritten* const unwritten = unwritten_ ? &*unwritten_ : nullptr;
    std::unique_ptr<FileStream> made;
    lock.unlock();
    std::size_t total = 0;
    std::exception_ptr failure;
    std::uint64_t grown = 0;
    try {
        // Enciphered here, where no lock of the owner is held, and not where
        // the records were queued.
        for (Queued& queued : batch) {
            queued.bytes = Frame(queued.record, key);
            queued.record = {};
            total += queued.bytes.size();
        }
        if (const int err = SafeWriteFaultFor(file_); err != 0) {
            RaiseErrno(err);
        }
        if (unwritten) {
            made = MakeWritable(*unwritten, key);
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
            if (FileStream* out = made != nullptr ? made.get() : stream_.get()) {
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
        durable_ = std::max(durable_, last);
    }
    written_.notify_all();
}

void StoreJournal::Refuse(std::exception_ptr failure) {
    // The records queued meanwhile may build on the refused ones.
    failedThrough_ = added_;
    queue_.clear();
    refusing_ = true;
    failure_ = std::move(failure);
    written_.notify_all();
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
    written_.notify_all();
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
    written_.wait(lock, [this] { return !writing_; });
    CheckMark(mark, "the full file was written");
    const std::uint64_t first = baseRecords_ + (mark.ticket - baseTicket_);
    const auto slot = SlotBytes(tag, first, key_);
    // Appends wait meanwhile: they share the descriptor.
    writing_ = true;
    const TKey256 key = key_;
    const Unwritten* const unwritten = unwritten_ ? &*unwritten_ : nullptr;
    std::unique_ptr<FileStream> made;
    lock.unlock();
    std::exception_ptr failure;
    try {
        if (const int fault = SafeWriteFaultFor(file_); fault != 0) {
            RaiseErrno(fault);
        }
        if (unwritten) {
            made = MakeWritable(*unwritten, key);
        }
        const int handle = made != nullptr ? made->Handle() : stream_->Handle();
        if (::pwrite(handle, slot.data(), slot.size(),
                     static_cast<off_t>(kMagic.size() + kSlotSize)) !=
                static_cast<ssize_t>(slot.size()) ||
            ::fdatasync(handle) != 0) {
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
    written_.notify_all();
    if (failure) {
        // A torn slot fails its checksum and names nothing; the full file
        // must not replace the old one.
        lock.unlock();
        std::rethrow_exception(failure);
    }
}

void StoreJournal::Folded(std::span<const std::uint8_t> tag, const TKey256& key,
                          const FoldMark& mark) {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return !writing_; });
    CheckMark(mark, "the full file took its place");
    const std::size_t first = baseRecords_ + static_cast<std::size_t>(mark.ticket - baseTicket_);
    // The records the new full file holds are durable with it; the queued
    // ones after the snapshot stay queued.
    std::erase_if(queue_, [&](const Queued& queued) { return queued.ticket <= mark.ticket; });
    durable_ = std::max(durable_, mark.ticket);
    try {
        if (CRYPTO_memcmp(key.data(), key_.data(), key.size()) != 0 &&
            (first < recordStarts_.size() || !queue_.empty())) {
            throw Exception("The journal \"" + file_.string() +
                            "\" holds records of another key than its new full file's.");
        }
        if (stream_ == nullptr) {
            throw Exception("The journal \"" + file_.string() +
                            "\" did not name its new full file.");
        }
        std::vector<std::uint8_t> records;
        if (first < recordStarts_.size()) {
            records.resize(static_cast<std::size_t>(size_ - recordStarts_[first]));
            stream_->SetPosition(static_cast<std::int64_t>(recordStarts_[first]));
            stream_->ReadBuffer(records);
        }
        Rewrite(tag, key, records);
    } catch (const std::exception& e) {
        // The journal on the disk continues the new full file still (its
        // second slot); the records that follow have no place until Reset.
        RefuseAfter(e);
        throw;
    }
    baseTicket_ = mark.ticket;
    baseRecords_ = 0;
    ++generation_;
    written_.notify_all();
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
