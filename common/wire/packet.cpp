/*
 * Builds, checks and takes apart the frames of the console/client protocol. SaveToStream
 * serializes a packet into a body, compresses and enciphers it as the mode asks, and fills in the
 * frame length last. ReadFrame goes the other way: CheckFrameHeader vets signature and length, the
 * rest is collected in memory, and LoadFromStream deciphers, inflates and splits it into blocks.
 * Sizes read from a frame are compared with limits before memory is set aside for them.
 */
#include "common/wire/packet.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/passfile/cipher.h"
#include "common/passfile/encodings.h"
#include "common/wire/result_codes.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"

namespace cv {

namespace {

void SetBlock(SecureBytes& block, std::string_view text) {
    // The swap hands the old content to the temporary, which frees it at the end of the statement.
    SecureBytes(text.begin(), text.end()).swap(block);
}

std::string BlockText(const SecureBytes& block) {
    return {block.begin(), block.end()};
}

void WriteBlock(Stream& body, const SecureBytes& block) {
    // The size field has 32 bits; a larger block would be written with a truncated size and put
    // the reader out of step.
    if (block.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw EOutOfMemory();
    }
    body.WriteUInt32(static_cast<std::uint32_t>(block.size()));
    body.WriteBuffer(block);
}

// Reads one size field and its block. The size is checked against its limit
// and against what the body still holds before anything is allocated, so a
// forged size costs nothing and a short body fails instead of reading as zeros.
void ReadBlock(Stream& body, SecureBytes& block, std::uint32_t limit) {
    const std::uint32_t size = body.ReadUInt32();
    // Leaves block untouched, so the caller must pass an empty one; LoadFromStream sees to that by
    // calling Finalize first.
    if (size == 0) {
        return;
    }
    if (size > limit) {
        throw EOutOfMemory();
    }
    if (size > body.Remaining()) {
        throw EReadError();
    }
    block.resize(size);
    body.ReadBuffer(block);
}

// Target of the inflater that knows the body layout: as soon as a size field
// has arrived it is checked against its limit, and the body may not grow past
// what its size fields declare. A compression bomb is thus stopped within one
// inflate buffer instead of at the largest legal body.
class BoundedBodyStream final : public Stream {
  public:
    // compressedSize: of the stream being inflated, which caps what is
    // reserved ahead of the bytes arriving.
    BoundedBodyStream(MemoryStream& body, std::int64_t maxBodySize, std::int64_t compressedSize)
        : body_(body), bound_(maxBodySize), reserveCap_(compressedSize * kReserveRatio) {}

    // The inflater only writes here, so there is nothing to read.
    std::size_t Read(std::span<std::uint8_t>) override { return 0; }
    std::size_t Write(std::span<const std::uint8_t> buffer) override {
        // Checked before the write, so the body never passes the current bound, not even for a
        // moment.
        if (static_cast<std::int64_t>(buffer.size()) > bound_ - body_.Size()) {
            throw EOutOfMemory();
        }
        const std::size_t written = body_.Write(buffer);
        Tighten();
        return written;
    }
    std::int64_t Size() const override { return body_.Size(); }
    void SetSize(std::int64_t size) override { body_.SetSize(size); }
    std::int64_t Position() const override { return body_.Position(); }
    void SetPosition(std::int64_t position) override { body_.SetPosition(position); }

  private:
    // Walks the size fields that have arrived so far. declared is the offset of the next one,
    // starting after the two leading words. With a text of 5 bytes and data of 100, the fields sit
    // at 8, 17 and 121; if data2 is empty, the body ends at 125. Until the third field is in, the
    // method returns early and the old bound stays.
    void Tighten() {
        static constexpr std::uint32_t kLimits[] = {kMaxPacketText, kMaxPacketData,
                                                    kMaxPacketData2};
        const auto bytes = body_.Bytes();
        std::int64_t declared = 8;
        for (const std::uint32_t limit : kLimits) {
            if (static_cast<std::int64_t>(bytes.size()) < declared + 4) {
                return;
            }
            const auto at = static_cast<std::size_t>(declared);
            const std::uint32_t size = static_cast<std::uint32_t>(bytes[at]) |
                                       static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                                       static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                                       static_cast<std::uint32_t>(bytes[at + 3]) << 24;
            if (size > limit) {
                throw EOutOfMemory();
            }
            declared += 4 + std::int64_t{size};
            // Reserves at most once, and only for bodies over 1 MiB. A 1000-byte compressed stream
            // that declares 200 MiB gets 16000 bytes reserved, as the cap is 16 times its own
            // size.
            if (!reserved_ && declared > kReserveFrom) {
                // The body takes at least this much: one allocation for the
                // rest instead of growing, and wiping, step by step. A forged
                // size gets no more than a few times the frame's own size.
                body_.Reserve(
                    static_cast<std::size_t>(std::min({declared + 4, bound_, reserveCap_})));
                reserved_ = true;
            }
        }
        // All three sizes are known now, so the bound shrinks to the exact body length. Bytes
        // beyond it, in this write or a later one, are refused.
        if (declared < bound_) {
            bound_ = declared;
        }
        if (body_.Size() > bound_) {
            throw EOutOfMemory();
        }
    }

    static constexpr std::int64_t kReserveFrom = 1 << 20;
    static constexpr std::int64_t kReserveRatio = 16;

    MemoryStream& body_;
    std::int64_t bound_;
    std::int64_t reserveCap_;
    bool reserved_ = false;
};

}  // namespace

void TCSDataPacket::ClearText() noexcept {
    SecureBytes().swap(lpText);
}
void TCSDataPacket::ClearData() noexcept {
    SecureBytes().swap(lpData);
}
void TCSDataPacket::ClearData2() noexcept {
    SecureBytes().swap(lpData2);
}

// dwRequestType is kept, so the reply still names the request it answers.
void TCSDataPacket::SetErrorReply(std::string_view message) {
    dwResult = rcError;
    ClearData();
    ClearData2();
    SetText(message);
}

void TCSDataPacket::Finalize() noexcept {
    ClearText();
    ClearData();
    ClearData2();
    dwRequestType = 0;
    dwResult = 0;
}

void TCSDataPacket::SaveToStream(Stream& stream, const TKey256& key, std::uint32_t mode) const {
    MemoryStream body;
    // The fixed fields take 20 bytes, two words and three sizes, so the 44 covers them without a
    // reallocation.
    body.Reserve(lpText.size() + lpData.size() + lpData2.size() + 44);
    body.WriteUInt32(dwRequestType);
    body.WriteUInt32(dwResult);
    WriteBlock(body, lpText);
    WriteBlock(body, lpData);
    WriteBlock(body, lpData2);
    body.SetPosition(0);

    MemoryStream compressed;
    Stream* payload = &body;
    if (mode & pmCompress) {
        CompressBytes(body.Bytes(), compressed, clFastest);
        // The plain body is no longer needed once compressed, so it is wiped here instead of
        // staying in memory through the enciphering.
        WipeStream(body);
        compressed.SetPosition(0);
        payload = &compressed;
    }

    stream.SetSize(0);
    stream.SetPosition(0);
    if (auto* memory = dynamic_cast<MemoryStream*>(&stream)) {
        // The header, the payload and at most two cipher blocks.
        memory->Reserve(static_cast<std::size_t>(payload->Size()) + 12 + 32);
    }
    stream.WriteUInt32(CSPacketSignature);
    stream.WriteUInt32(0);  // length, known at the end
    // The mode word stays in the clear, as the reader needs it to know how to decode what follows.
    stream.WriteUInt32(mode);
    if (mode & pmEncryptCBC) {
        CryptStreamCBC(*payload, stream, key.span(), true);
    } else if (mode & pmEncryptECB) {
        CryptStreamECB(*payload, stream, key.span(), true);
    } else {
        CopyStreamChunked(stream, *payload, payload->Remaining());
    }

    // The length covers the whole frame, signature included: an empty packet sent plain is 12 + 20
    // = 32 bytes. Padding and compression change the size, so it is known only now and patched in
    // at offset 4.
    const std::int64_t length = stream.Size();
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        throw EOutOfMemory();
    }
    stream.SetPosition(4);
    stream.WriteUInt32(static_cast<std::uint32_t>(length));
    stream.SetPosition(0);
}

// Clears the packet before reading, so blocks of an earlier use cannot mix with the new ones. If
// this throws partway, the packet may hold some of the fields and should not be used.
void TCSDataPacket::LoadFromStream(Stream& stream, const TKey256& key, std::int64_t maxBodySize) {
    Finalize();
    const std::uint32_t mode = stream.ReadUInt32();

    MemoryStream deciphered;
    MemoryStream inflated;
    // source points at the most decoded stage so far; each layer that is present replaces it, and
    // the field reads at the end work on whichever is left.
    Stream* source = &stream;
    if (mode & (pmEncryptCBC | pmEncryptECB)) {
        // Deciphered text is never longer than the cipher text.
        deciphered.Reserve(static_cast<std::size_t>(stream.Remaining()));
        if (mode & pmEncryptCBC) {
            CryptStreamCBC(stream, deciphered, key.span(), false);
        } else {
            CryptStreamECB(stream, deciphered, key.span(), false);
        }
        stream.SetSize(0);
        deciphered.SetPosition(0);
        source = &deciphered;
    }
    if (mode & pmCompress) {
        // The compressed size has to be taken before inflating uses it up, since the reserve cap
        // is derived from it.
        BoundedBodyStream bounded(inflated, maxBodySize, source->Remaining());
        DecompressStream(*source, bounded, {}, maxBodySize);
        source->SetSize(0);
        inflated.SetPosition(0);
        source = &inflated;
    }

    dwRequestType = source->ReadUInt32();
    dwResult = source->ReadUInt32();
    ReadBlock(*source, lpText, kMaxPacketText);
    ReadBlock(*source, lpData, kMaxPacketData);
    ReadBlock(*source, lpData2, kMaxPacketData2);
}

void TCSDataPacket::SetText(std::string_view text) {
    SetBlock(lpText, text);
}
void TCSDataPacket::SetDataText(std::string_view text) {
    SetBlock(lpData, text);
}
void TCSDataPacket::SetData2Text(std::string_view text) {
    SetBlock(lpData2, text);
}
std::string TCSDataPacket::GetText() const {
    return BlockText(lpText);
}
std::string TCSDataPacket::GetDataText() const {
    return BlockText(lpData);
}
std::string TCSDataPacket::GetData2Text() const {
    return BlockText(lpData2);
}

// Rewinds the stream first, so its position on entry does not matter. The content is read into a
// local buffer and swapped in only when complete; after a failed read the packet's data is empty,
// not half filled.
void TCSDataPacket::SetDataFromStream(Stream& stream) {
    ClearData();
    const std::int64_t size = stream.Size();
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        throw EOutOfMemory();
    }
    SecureBytes content(static_cast<std::size_t>(size));
    stream.SetPosition(0);
    stream.ReadBuffer(content);
    lpData.swap(content);
}

void TCSDataPacket::WriteDataToStream(Stream& stream) {
    std::size_t written = 0;
    if (!lpData.empty()) {
        try {
            written = stream.Write(lpData);
        } catch (const Exception&) {
            written = 0;
        }
    }
    // The test for zero also catches an empty data block, for which the second comparison would be
    // 0 < 0 and let it pass as a success.
    if (written == 0 || written < lpData.size()) {
        dwResult = rcWriteFailed;
        ClearData();
        throw EAbort();
    }
    stream.SetPosition(0);
}

// Text is not counted, as its size is capped far lower. Exactly 2 MiB of data still goes plain;
// one byte more is compressed. The cipher bits are not set here.
std::uint32_t SendMode(const TCSDataPacket& packet) noexcept {
    // Added in 64 bits so that two large sizes cannot wrap around.
    const std::uint64_t payload = std::uint64_t{packet.dwDataSize()} + packet.dwDataSize2();
    return payload > kCompressAbove ? pmCompress : 0;
}

std::uint32_t CheckFrameHeader(std::span<const std::uint8_t, 8> header,
                               const TFrameLimits& limits) {
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(header[at]) |
               static_cast<std::uint32_t>(header[at + 1]) << 8 |
               static_cast<std::uint32_t>(header[at + 2]) << 16 |
               static_cast<std::uint32_t>(header[at + 3]) << 24;
    };
    // A wrong signature ends silently whatever silentRefusal says; only a bad length can raise the
    // system error.
    if (word(0) != CSPacketSignature) {
        throw EAbort();
    }
    const std::uint32_t length = word(4);
    if (length < kFrameHeaderSize || length > limits.maxFrameLength) {
        if (limits.silentRefusal) {
            throw EAbort();
        }
        RaiseOSError(kErrBadLength);
    }
    return length;
}

void ReadFrame(Stream& source, const TKey256& key, TCSDataPacket& packet,
               const TFrameLimits& limits) {
    std::uint8_t header[8];
    source.ReadBuffer(header);
    const std::uint32_t length = CheckFrameHeader(header, limits);
    // Grow with what arrives rather than trusting the length up front.
    MemoryStream frame;
    // The header check guarantees a length of at least 12, so at least the 4 bytes of the mode
    // word remain and the chunk is never empty, which the loop needs to make progress.
    SecureBytes chunk(std::min<std::size_t>(length - 8, 0x10000));
    for (std::size_t left = length - 8; left > 0;) {
        // A frame of 100000 bytes leaves 99992 after the header, read as pieces of 65536 and
        // 34456.
        const auto piece = std::span(chunk).first(std::min(left, chunk.size()));
        source.ReadBuffer(piece);
        frame.WriteBuffer(piece);
        left -= piece.size();
    }
    frame.SetPosition(0);
    packet.LoadFromStream(frame, key, limits.maxBodySize);
}

}  // namespace cv
