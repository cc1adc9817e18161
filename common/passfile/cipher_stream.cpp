// The two stream formats. Data moves in chunks of 4096 blocks through one
// wiped buffer; the output, the bytes read from the source and the progress
// calls are those of a block-at-a-time loop, because the chunks start where
// the progress steps start and a short read still converts and writes every
// whole block before it fails.

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include "common/passfile/cipher.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace cv {
namespace {

constexpr std::size_t kBlock = 16;
// One chunk is also one progress step (65536 bytes).
constexpr std::int64_t kChunkBlocks = 4096;
// Progress tests for more than this value, so a full chunk of 4096 * 16 = 65536 bytes just passes
// it and is reported, while 4095 blocks (65520 bytes) stay pending.
constexpr std::int64_t kProgressStep = 0xFFFF;

using Block = std::array<std::uint8_t, kBlock>;

// An empty buffer passes, since zero bytes read equal zero bytes asked for; ReadFinalPlain relies
// on this when the plaintext is a multiple of 16.
void ReadBlockOrFail(Stream& source, std::span<std::uint8_t> buffer) {
    if (source.ReadFull(buffer) != buffer.size()) {
        throw ECipherException();
    }
}

// The byte count from the source's position to its end; the format counts it
// in a signed 32-bit number.
std::int64_t SourceTotal(const Stream& source) {
    const std::int64_t remaining = source.Remaining();
    if (remaining > std::numeric_limits<std::int32_t>::max()) {
        throw Exception("Streams of 2 GiB or more cannot be encrypted");
    }
    // A negative remainder counts as an empty source, which still encrypts to a final block but is
    // refused on decryption.
    return std::max<std::int64_t>(remaining, 0);
}

// Adds up converted bytes and reports them in steps. For 70000 bytes of plaintext there is one
// call, with done 65536 and total 70000; the last 279 blocks (4464 bytes) stay pending. A callback
// must therefore not wait for done to reach total.
class Progress {
  public:
    Progress(const TCryptProgressEvent& callback, std::int64_t total)
        : callback_(callback), total_(total) {}

    // Called after whole blocks were written; a call never spans the end of a step.
    void Advance(std::int64_t blocks) {
        if (!callback_) {
            return;
        }
        pending_ += blocks * static_cast<std::int64_t>(kBlock);
        if (pending_ > kProgressStep) {
            done_ += pending_;
            pending_ = 0;
            callback_(done_, total_, cancel_);
        }
        // Tested after the blocks were written, so EAbort leaves the output made so far in the
        // target.
        if (cancel_) {
            throw EAbort();
        }
    }

  private:
    // A reference, not a copy: the caller's callback must outlive this object.
    const TCryptProgressEvent& callback_;
    std::int64_t total_;
    std::int64_t done_ = 0;
    std::int64_t pending_ = 0;
    bool cancel_ = false;
};

// Buffer for up to one chunk, never less than one block.
SecureBytes ChunkBuffer(std::int64_t blocks) {
    // Decoders pass blocks - 1 or blocks - 2, which is negative for very short input. The lower
    // limit of 1 also keeps room for the final block, which reuses this buffer.
    return SecureBytes(static_cast<std::size_t>(std::clamp<std::int64_t>(blocks, 1, kChunkBlocks)) *
                       kBlock);
}

// Reads, converts into the buffer and writes `blocks` whole blocks. A source
// in memory is converted where it lies, not copied into the buffer first.
template <class Convert>
void RunBlocks(Stream& source, Stream& target, std::int64_t blocks, std::span<std::uint8_t> buffer,
               Progress& progress, Convert convert) {
    auto* const memory = dynamic_cast<MemoryStream*>(&source);
    // A count of zero or less skips the loop, so input too short for its framing is caught by the
    // decoder's next ReadBlockOrFail, not here.
    while (blocks > 0) {
        const std::int64_t wanted = std::min(blocks, kChunkBlocks);
        const auto chunk = buffer.first(static_cast<std::size_t>(wanted) * kBlock);
        std::span<const std::uint8_t> in;
        std::size_t got = 0;
        if (memory != nullptr) {
            const std::span<const std::uint8_t> bytes = std::as_const(*memory).Bytes();
            const auto at = static_cast<std::size_t>(memory->Position());
            const std::size_t read =
                at < bytes.size() ? std::min(chunk.size(), bytes.size() - at) : 0;
            got = read / kBlock * kBlock;
            in = bytes.subspan(at, got);
            // The position also moves past a partial block, as it does with ReadFull: with 40
            // bytes left, 32 are converted and the position advances by 40.
            memory->SetPosition(static_cast<std::int64_t>(at + read));
        } else {
            got = source.ReadFull(chunk) / kBlock * kBlock;
            in = chunk.first(got);
        }
        if (got > 0) {
            const auto whole = chunk.first(got);
            // Input and output are the same memory unless the source is a MemoryStream, so the
            // converter must work in place. For CBC it also carries the chaining block from one
            // chunk to the next, so chunks must be converted in order.
            convert(in, whole);
            target.WriteBuffer(whole);
            progress.Advance(static_cast<std::int64_t>(got / kBlock));
        }
        if (got != chunk.size()) {
            throw ECipherException();
        }
        blocks -= wanted;
    }
}

// Final plaintext block: the last bytes, zeros, and their count in byte 15.
void ReadFinalPlain(Stream& source, std::span<std::uint8_t, kBlock> block, std::int64_t total) {
    // The buffer still holds data of the last chunk, which would otherwise end up in the padding.
    std::fill(block.begin(), block.end(), std::uint8_t{0});
    // For 35 bytes the rest is 3: the block gets 3 data bytes, 12 zeros and the count 3. For 32
    // bytes the rest is 0 and the block is all zeros, but it is still needed because the decoder
    // expects a count. The rest is at most 15, so byte 15 is free for it.
    const auto rest = static_cast<std::size_t>(total % static_cast<std::int64_t>(kBlock));
    ReadBlockOrFail(source, block.first(rest));
    block[kBlock - 1] = static_cast<std::uint8_t>(rest);
}

// A count above 15 never comes from an encoder: wrong key or damaged data.
void WriteFinalPlain(Stream& target, std::span<const std::uint8_t, kBlock> block) {
    const std::uint8_t count = block[kBlock - 1];
    if (count >= kBlock) {
        throw ECipherException();
    }
    target.WriteBuffer(block.first(count));
}

std::uint8_t TickLowByte() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The cast keeps the low 8 bits, so the value wraps every 256 ms: a count of 1000 gives 232.
    return static_cast<std::uint8_t>(ms.count());
}

// Writes the whole blocks and then one final block, so 35 bytes become 48 and an empty source
// becomes 16.
void EncryptEcb(Stream& source, Stream& target, std::span<const std::uint8_t> key,
                const TCryptProgressEvent& callback) {
    const TAes aes(key, TAes::Direction::Encrypt);
    const std::int64_t total = SourceTotal(source);
    const std::int64_t blocks = total / static_cast<std::int64_t>(kBlock);
    Progress progress(callback, total);
    SecureBytes buffer = ChunkBuffer(blocks);
    RunBlocks(source, target, blocks, buffer, progress,
              [&aes](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
                  aes.EncryptEcb(in, out);
              });
    // RunBlocks is done with the buffer, so its first block can hold the final one, which is
    // enciphered in place.
    const std::span<std::uint8_t, kBlock> last(buffer.data(), kBlock);
    ReadFinalPlain(source, last, total);
    aes.EncryptEcb(last, last);
    target.WriteBuffer(last);
}

// The last cipher block is held back from RunBlocks because its plaintext must be cut to the
// count: of 48 bytes, two blocks go through RunBlocks and the third through WriteFinalPlain. That
// check comes last, so after ECipherException the target may already hold plaintext.
void DecryptEcb(Stream& source, Stream& target, std::span<const std::uint8_t> key,
                const TCryptProgressEvent& callback) {
    const TAes aes(key, TAes::Direction::Decrypt);
    const std::int64_t total = SourceTotal(source);
    const std::int64_t blocks = total / static_cast<std::int64_t>(kBlock);
    Progress progress(callback, total);
    SecureBytes buffer = ChunkBuffer(blocks - 1);
    RunBlocks(source, target, blocks - 1, buffer, progress,
              [&aes](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
                  aes.DecryptEcb(in, out);
              });
    const std::span<std::uint8_t, kBlock> last(buffer.data(), kBlock);
    ReadBlockOrFail(source, last);
    aes.DecryptEcb(last, last);
    WriteFinalPlain(target, last);
}

// The output is the chaining block, the whole blocks and the final block: 35 bytes become 16 + 32
// + 16 = 64.
void EncryptCbc(Stream& source, Stream& target, std::span<const std::uint8_t> key,
                const TCryptProgressEvent& callback) {
    const TAes aes(key, TAes::Direction::Encrypt);
    const std::int64_t total = SourceTotal(source);
    const std::int64_t blocks = total / static_cast<std::int64_t>(kBlock);

    // The first chaining block is an enciphered seed: two bytes from the tick
    // count, the rest from the random generator.
    Block chain{};
    chain[0] = TickLowByte();
    chain[1] = TickLowByte();
    // RAND_bytes returns 1 on success; any other result stops here, before the target is touched.
    if (RAND_bytes(chain.data() + 2, static_cast<int>(kBlock - 2)) != 1) {
        throw Exception("The random generator failed");
    }
    // The enciphered seed starts the chain and goes out first. DecryptCbc reads it back as its
    // chaining block and never needs the seed itself.
    aes.EncryptEcb(chain, chain);
    target.WriteBuffer(chain);

    Progress progress(callback, total);
    SecureBytes buffer = ChunkBuffer(blocks);
    RunBlocks(source, target, blocks, buffer, progress,
              [&aes, &chain](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
                  aes.EncryptCbc(in, out, chain);
              });
    const std::span<std::uint8_t, kBlock> last(buffer.data(), kBlock);
    ReadFinalPlain(source, last, total);
    aes.EncryptCbc(last, last, chain);
    target.WriteBuffer(last);
}

void DecryptCbc(Stream& source, Stream& target, std::span<const std::uint8_t> key,
                const TCryptProgressEvent& callback) {
    const TAes aes(key, TAes::Direction::Decrypt);
    // Taken before the chaining block is read, so the count includes that block and the final one,
    // hence blocks - 2 below: 64 bytes are 4 blocks, 2 of them data. A source of just 16 bytes
    // gives -1, skips RunBlocks and fails on reading the final block.
    const std::int64_t total = SourceTotal(source);
    const std::int64_t blocks = total / static_cast<std::int64_t>(kBlock);
    Block chain{};
    ReadBlockOrFail(source, chain);

    Progress progress(callback, total);
    SecureBytes buffer = ChunkBuffer(blocks - 2);
    RunBlocks(source, target, blocks - 2, buffer, progress,
              [&aes, &chain](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
                  aes.DecryptCbc(in, out, chain);
              });
    const std::span<std::uint8_t, kBlock> last(buffer.data(), kBlock);
    ReadBlockOrFail(source, last);
    // The chain now holds the last cipher block RunBlocks handled, or the stream's first block if
    // there was none, which is what the final block was chained to.
    aes.DecryptCbc(last, last, chain);
    WriteFinalPlain(target, last);
}

using CryptRoutine = void (*)(Stream&, Stream&, std::span<const std::uint8_t>, bool,
                              const TCryptProgressEvent&);

// The type can come from a file header as an unchecked cast, so numbers other than 0 and 1 can
// reach the throw. Both callers ask for the routine before they touch a stream.
CryptRoutine RoutineFor(TEncryptionType type) {
    switch (type) {
        case etAES_ECB:
            return CryptStreamECB;
        case etAES_CBC:
            return CryptStreamCBC;
    }
    throw Exception("Unknown encryption type");
}

}  // namespace

void CryptStreamECB(Stream& source, Stream& target, std::span<const std::uint8_t> key, bool encrypt,
                    const TCryptProgressEvent& progress) {
    if (encrypt) {
        EncryptEcb(source, target, key, progress);
    } else {
        DecryptEcb(source, target, key, progress);
    }
}

void CryptStreamCBC(Stream& source, Stream& target, std::span<const std::uint8_t> key, bool encrypt,
                    const TCryptProgressEvent& progress) {
    if (encrypt) {
        EncryptCbc(source, target, key, progress);
    } else {
        DecryptCbc(source, target, key, progress);
    }
}

// The zlib data is built whole in memory, so the 2 GiB limit of SourceTotal applies to the packed
// size, which at level 0 is slightly larger than the content.
void CompressEncryptStream(Stream& source, Stream& target, const TKey256& key,
                           TEncryptionType type) {
    const CryptRoutine crypt = RoutineFor(type);
    MemoryStream packed;
    CompressStream(source, packed, {}, clNone);
    // The cipher starts at the current position, which packing left at the end.
    packed.SetPosition(0);
    crypt(packed, target, key.span(), true, {});
}

void DecryptDecompressStream(Stream& source, Stream& target, const TKey256& key,
                             TEncryptionType type, std::int64_t maxOutput) {
    const CryptRoutine crypt = RoutineFor(type);
    MemoryStream packed;
    // Everything is deciphered into memory first, so a cipher failure leaves the target untouched.
    // Inflating writes piece by piece, so an error there, such as passing maxOutput, can leave
    // part of the content behind.
    crypt(source, packed, key.span(), false, {});
    packed.SetPosition(0);
    DecompressStream(packed, target, {}, maxOutput);
}

}  // namespace cv
