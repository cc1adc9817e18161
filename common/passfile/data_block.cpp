/*
 * Turns body bytes into Base64 cipher text while they arrive. Write passes them, through deflate
 * when a compressor exists, to Encipher, which gathers them in pending_; each full 64 KiB piece
 * goes through EncipherPending to Encode and on to the target. Between calls the object carries
 * the deflate stream, the CBC chain, the bytes waiting in pending_ and up to two cipher bytes
 * short of a Base64 group. The caller must call Finish, because the destructor writes nothing and
 * the output would lack its tail.
 */
#include "common/passfile/data_block.h"

#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "common/passfile/encodings.h"
#include "common/passfile/zlib_alloc.h"
#include "platform/exceptions.h"

namespace cv {

namespace {

constexpr std::size_t kCipherBlock = 16;
// Cipher text goes on in pieces of 4096 blocks.
constexpr std::size_t kCipherChunk = 4096 * kCipherBlock;
constexpr std::size_t kDeflateOut = 64 * 1024;

std::uint8_t TickByte() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint8_t>(ms.count());
}

}  // namespace

// One zlib stream at the fastest level, as the whole-body deflater writes it.
struct DataBlockWriter::Deflate {
    Deflate() {
        // deflateInit allocates through these two pointers, so they must be set first; opaque
        // stays null from the zero initialisation of zs.
        zs.zalloc = WipingZlibAlloc;
        zs.zfree = WipingZlibFree;
        const int rc = deflateInit(&zs, 1);
        if (rc == Z_MEM_ERROR) {
            throw EOutOfMemory();
        }
        if (rc != Z_OK) {
            throw EZlibError("deflate failed");
        }
    }
    ~Deflate() { deflateEnd(&zs); }
    Deflate(const Deflate&) = delete;
    Deflate& operator=(const Deflate&) = delete;

    z_stream zs{};
    SecureBytes out = SecureBytes(kDeflateOut);
};

DataBlockWriter::DataBlockWriter(Stream& target, bool compressed, TEncryptionType type,
                                 const TKey256& key)
    : target_(target),
      type_(type),
      aes_(key.span(), TAes::Direction::Encrypt),
      pending_(kCipherChunk) {
    if (type != etAES_ECB && type != etAES_CBC) {
        throw Exception("Unknown encryption type");
    }
    if (compressed) {
        deflate_ = std::make_unique<Deflate>();
    }
    if (type_ == etAES_CBC) {
        // The first chaining block is an enciphered seed: two bytes from the
        // tick count, the rest from the random generator.
        chain_[0] = TickByte();
        chain_[1] = TickByte();
        if (RAND_bytes(chain_.data() + 2, static_cast<int>(kCipherBlock - 2)) != 1) {
            throw Exception("The random generator failed");
        }
        aes_.EncryptEcb(chain_, chain_);
        // The block opens the output, ahead of the body, and chain_ keeps it for the first body
        // block. ECB writes no such block.
        Encode(chain_);
    }
}

DataBlockWriter::~DataBlockWriter() {
    SecureZero(chain_.data(), chain_.size());
}

std::size_t DataBlockWriter::Write(std::span<const std::uint8_t> buffer) {
    if (finished_) {
        throw EWriteError();
    }
    if (deflate_ == nullptr) {
        Encipher(buffer);
    } else {
        z_stream& zs = deflate_->zs;
        zs.next_in = const_cast<Bytef*>(buffer.data());
        zs.avail_in = static_cast<uInt>(buffer.size());
        // The loop ends when the input is used up, not when zlib has no more output: what it still
        // holds comes out in a later call or in Finish.
        while (zs.avail_in > 0) {
            zs.next_out = deflate_->out.data();
            zs.avail_out = static_cast<uInt>(kDeflateOut);
            if (deflate(&zs, Z_NO_FLUSH) == Z_STREAM_ERROR) {
                throw EZlibError("deflate failed");
            }
            Encipher(std::span(deflate_->out).first(kDeflateOut - zs.avail_out));
        }
    }
    taken_ += static_cast<std::int64_t>(buffer.size());
    return buffer.size();
}

void DataBlockWriter::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (deflate_ != nullptr) {
        z_stream& zs = deflate_->zs;
        zs.next_in = nullptr;
        zs.avail_in = 0;
        // Z_OK here means that the output buffer was full, so the call is repeated with an emptied
        // one until zlib reports the end.
        for (int rc = Z_OK; rc != Z_STREAM_END;) {
            zs.next_out = deflate_->out.data();
            zs.avail_out = static_cast<uInt>(kDeflateOut);
            rc = deflate(&zs, Z_FINISH);
            if (rc == Z_STREAM_ERROR) {
                throw EZlibError("deflate failed");
            }
            Encipher(std::span(deflate_->out).first(kDeflateOut - zs.avail_out));
        }
    }
    // With 37 bytes pending, whole is 32 and rest 5, and the final block ends in 5. With 32
    // pending, rest is 0 and a block of sixteen zeros still follows.
    const std::size_t whole = pendingSize_ / kCipherBlock * kCipherBlock;
    const std::size_t rest = pendingSize_ - whole;
    EncipherPending(whole);
    // The final block: the last bytes, zeros, and their count in byte 15.
    std::array<std::uint8_t, kCipherBlock> last{};
    // EncipherPending has moved the rest to the front, yet the bytes at whole are still intact:
    // fewer than 16 were moved, into the first block, while whole is either 0 or at least 16.
    std::memcpy(last.data(), pending_.data() + whole, rest);
    last[kCipherBlock - 1] = static_cast<std::uint8_t>(rest);
    if (type_ == etAES_ECB) {
        aes_.EncryptEcb(last, last);
    } else {
        aes_.EncryptCbc(last, last, chain_);
    }
    Encode(last, true);
    SecureZero(pending_.data(), pending_.size());
}

void DataBlockWriter::Encipher(std::span<const std::uint8_t> bytes) {
    // Counts what enters the cipher, so with compression the deflated size decides. The sum is
    // tested before any copy; 2147483647 bytes pass, one more raises.
    if (enciphered_ + static_cast<std::int64_t>(pendingSize_ + bytes.size()) >
        std::numeric_limits<std::int32_t>::max()) {
        throw Exception("Streams of 2 GiB or more cannot be encrypted");
    }
    while (!bytes.empty()) {
        const std::size_t count = std::min(bytes.size(), kCipherChunk - pendingSize_);
        std::memcpy(pending_.data() + pendingSize_, bytes.data(), count);
        pendingSize_ += count;
        bytes = bytes.subspan(count);
        if (pendingSize_ == kCipherChunk) {
            EncipherPending(kCipherChunk);
        }
    }
}

// count must be a multiple of 16 and at most pendingSize_. The bytes are enciphered in place, and
// Encode has to run before the move, which overwrites them.
void DataBlockWriter::EncipherPending(std::size_t count) {
    if (count == 0) {
        return;
    }
    const std::span<std::uint8_t> blocks(pending_.data(), count);
    if (type_ == etAES_ECB) {
        aes_.EncryptEcb(blocks, blocks);
    } else {
        aes_.EncryptCbc(blocks, blocks, chain_);
    }
    Encode(blocks);
    enciphered_ += static_cast<std::int64_t>(count);
    // The bytes after the piece (fewer than a block) move to the front.
    std::memmove(pending_.data(), pending_.data() + count, pendingSize_ - count);
    pendingSize_ -= count;
}

// A Base64 group takes 3 bytes, but 65536 leaves a remainder of 1, so a piece need not end on a
// group. Three full ECB pieces in turn: the first leaves 1 byte waiting; the second completes that
// group with 2 bytes and leaves 2; the third completes it with 1 and leaves none.
void DataBlockWriter::Encode(std::span<const std::uint8_t> cipher, bool last) {
    encoded_.clear();
    if (groupSize_ > 0) {
        const std::size_t fill = std::min(cipher.size(), group_.size() + 1 - groupSize_);
        std::array<std::uint8_t, 3> group{};
        std::copy_n(group_.begin(), groupSize_, group.begin());
        std::copy_n(cipher.begin(), fill, group.begin() + static_cast<std::ptrdiff_t>(groupSize_));
        cipher = cipher.subspan(fill);
        if (groupSize_ + fill == group.size()) {
            encoded_ += EncodeBase64(group);
            groupSize_ = 0;
        } else {
            std::copy_n(group.begin(), groupSize_ + fill, group_.begin());
            groupSize_ += fill;
        }
    }
    const std::size_t whole = cipher.size() / 3 * 3;
    encoded_ += EncodeBase64(cipher.first(whole));
    const std::span<const std::uint8_t> rest = cipher.subspan(whole);
    std::copy(rest.begin(), rest.end(), group_.begin() + static_cast<std::ptrdiff_t>(groupSize_));
    groupSize_ += rest.size();
    if (last && groupSize_ > 0) {
        encoded_ += EncodeBase64(std::span(group_).first(groupSize_));
        groupSize_ = 0;
    }
    target_.WriteText(encoded_);
}

std::size_t DataBlockWriter::Read(std::span<std::uint8_t> /*buffer*/) {
    throw EReadError();
}

void DataBlockWriter::SetSize(std::int64_t /*size*/) {
    throw EWriteError();
}

void DataBlockWriter::SetPosition(std::int64_t /*position*/) {
    throw EWriteError();
}

}  // namespace cv
