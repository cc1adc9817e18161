#include "server/store/store_journal.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "common/passfile/cipher.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "platform/syserror.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalSuffix = ".journal";
constexpr std::array<std::uint8_t, 8> kMagic = {'C', 'V', 'J', 'R', 'N', 'L', 0, 1};
constexpr std::size_t kDigestSize = 32;
// Length, its complement and the checksum.
constexpr std::size_t kFrameHead = 8 + kDigestSize;

using Digest = std::array<std::uint8_t, kDigestSize>;

void PutUInt32(std::uint8_t* to, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) {
        to[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t GetUInt32(const std::uint8_t* from) noexcept {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(from[i]) << (8 * i);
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

// The head: the magic, the tag's length (4 bytes), the tag, the key check,
// and the SHA-256 of all that.
std::vector<std::uint8_t> HeadBytes(std::span<const std::uint8_t> tag, const TKey256& key) {
    std::vector<std::uint8_t> head(kMagic.begin(), kMagic.end());
    head.resize(kMagic.size() + 4);
    PutUInt32(head.data() + kMagic.size(), static_cast<std::uint32_t>(tag.size()));
    head.insert(head.end(), tag.begin(), tag.end());
    const Digest check = KeyCheck(key, tag);
    head.insert(head.end(), check.begin(), check.end());
    const Digest digest = Sha256Of(head, {});
    head.insert(head.end(), digest.begin(), digest.end());
    return head;
}

bool AllZero(std::span<const std::uint8_t> bytes) noexcept {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

SecureBytes Decipher(std::span<const std::uint8_t> cipher, const TKey256& key) {
    MemoryStream source(cipher);
    MemoryStream plain;
    CryptStreamCBC(source, plain, key.span(), false);
    return SecureBytes(plain.Bytes().begin(), plain.Bytes().end());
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
    const std::vector<std::uint8_t> wanted = HeadBytes(tag, key);
    std::size_t end = 0;  // of the last whole record
    if (!bytes.empty()) {
        // The head is written whole or not at all (Reset replaces the file).
        const std::size_t fixed = kMagic.size() + 4;
        if (bytes.size() < fixed + 2 * kDigestSize ||
            !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
            throw damaged(0, "it is not a journal");
        }
        const std::size_t tagSize = GetUInt32(bytes.data() + kMagic.size());
        if (tagSize > kMaxTag || bytes.size() < fixed + tagSize + 2 * kDigestSize) {
            throw damaged(0, "its head is not one");
        }
        const std::span<const std::uint8_t> head(bytes.data(), fixed + tagSize + kDigestSize);
        const Digest digest = Sha256Of(head, {});
        if (!std::equal(digest.begin(), digest.end(), bytes.begin() + head.size())) {
            throw damaged(0, "its head fails its checksum");
        }
        end = head.size() + kDigestSize;
        const std::span<const std::uint8_t> written = head.subspan(fixed, tagSize);
        opened.stale = !std::equal(written.begin(), written.end(), tag.begin(), tag.end());
        if (!opened.stale && !std::equal(bytes.begin(), bytes.begin() + end, wanted.begin())) {
            throw damaged(0, "it was written with another key than its full file's");
        }
    }
    if (!bytes.empty() && !opened.stale) {
        std::size_t at = end;
        while (at < bytes.size()) {
            const std::span<const std::uint8_t> rest = std::span(bytes).subspan(at);
            if (rest.size() < 8) {
                opened.tornTail = true;
                break;
            }
            const std::uint32_t length = GetUInt32(rest.data());
            if ((length ^ GetUInt32(rest.data() + 4)) != 0xFFFFFFFFu) {
                // A file system may leave the end of an interrupted append
                // as zeros.
                if (AllZero(rest)) {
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
                if (rest.size() == kFrameHead + length) {
                    opened.tornTail = true;
                    break;
                }
                throw damaged(at, "a record fails its checksum");
            }
            try {
                opened.records.push_back(Decipher(cipher, key));
            } catch (const std::exception& e) {
                throw damaged(at, e.what());
            }
            at += kFrameHead + length;
            end = at;
        }
    }
    key_ = key;
    if (bytes.empty() || opened.stale) {
        SafeWriteFile(file_, wanted, 0600);
        end = wanted.size();
    }
    stream_ = std::make_unique<FileStream>(file_, FileStream::Mode::OpenReadWrite);
    if (opened.tornTail) {
        stream_->SetSize(static_cast<std::int64_t>(end));
        if (::fdatasync(stream_->Handle()) != 0) {
            RaiseErrno(errno);
        }
    }
    size_ = end;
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

std::vector<std::uint8_t> StoreJournal::Frame(std::span<const std::uint8_t> record) const {
    if (record.size() > kMaxRecord) {
        throw Exception("A journal record may have " + std::to_string(kMaxRecord) +
                        " bytes at most.");
    }
    MemoryStream plain(record);
    MemoryStream cipher;
    CryptStreamCBC(plain, cipher, key_.span(), true);
    const std::span<const std::uint8_t> text = cipher.Bytes();
    std::vector<std::uint8_t> frame(kFrameHead + text.size());
    const auto length = static_cast<std::uint32_t>(text.size());
    PutUInt32(frame.data(), length);
    PutUInt32(frame.data() + 4, ~length);
    const Digest digest = Sha256Of(std::span(frame).first(8), text);
    std::copy(digest.begin(), digest.end(), frame.begin() + 8);
    std::copy(text.begin(), text.end(), frame.begin() + kFrameHead);
    return frame;
}

std::uint64_t StoreJournal::Add(std::span<const std::uint8_t> record) {
    const std::lock_guard lock(mutex_);
    if (stream_ == nullptr && !refusing_) {
        throw Exception("The journal \"" + file_.string() + "\" is not open.");
    }
    const std::uint64_t ticket = ++added_;
    if (!refusing_) {
        queue_.push_back({ticket, Frame(record)});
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
    lock.unlock();
    std::size_t total = 0;
    for (const Queued& queued : batch) {
        total += queued.bytes.size();
    }
    std::exception_ptr failure;
    try {
        if (const int err = SafeWriteFaultFor(file_); err != 0) {
            RaiseErrno(err);
        }
        std::vector<std::uint8_t> bytes;
        bytes.reserve(total);
        for (const Queued& queued : batch) {
            bytes.insert(bytes.end(), queued.bytes.begin(), queued.bytes.end());
        }
        stream_->SetPosition(static_cast<std::int64_t>(start));
        stream_->WriteBuffer(bytes);
        if (::fdatasync(stream_->Handle()) != 0) {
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
        // leaves at worst, and no record follows it before Reset.
        try {
            stream_->SetSize(static_cast<std::int64_t>(start));
        } catch (const std::exception&) {
        }
    }
    lock.lock();
    writing_ = false;
    if (failure) {
        // The records queued meanwhile may build on the refused ones.
        failedThrough_ = added_;
        queue_.clear();
        refusing_ = true;
        failure_ = failure;
    } else {
        size_ = start + total;
        durable_ = std::max(durable_, last);
    }
    written_.notify_all();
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
    const std::vector<std::uint8_t> head = HeadBytes(tag, key);
    try {
        stream_.reset();
        SafeWriteFile(file_, head, 0600);
        stream_ = std::make_unique<FileStream>(file_, FileStream::Mode::OpenReadWrite);
    } catch (const std::exception& e) {
        // The journal still continues the full file before this one: a
        // record appended to it now would be dropped as stale by a start.
        stream_.reset();
        const auto* os = dynamic_cast<const EOSError*>(&e);
        failure_ = std::make_exception_ptr(EOSError(os != nullptr ? os->Code() : 0, e.what()));
        refusing_ = true;
        failedThrough_ = added_;
        queue_.clear();
        written_.notify_all();
        throw;
    }
    key_ = key;
    size_ = head.size();
    queue_.clear();
    durable_ = added_;
    failedThrough_ = 0;
    refusing_ = false;
    failure_ = nullptr;
    written_.notify_all();
}

std::uint64_t StoreJournal::Size() const {
    const std::lock_guard lock(mutex_);
    return size_;
}

bool StoreJournal::Refuses() const {
    const std::lock_guard lock(mutex_);
    return refusing_;
}

}  // namespace cv
