#pragma once
// The request/reply record of the console/client protocol and its frame:
// signature, length, mode word, then the body, compressed and then enciphered
// as the mode word says.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/secure.h"
#include "platform/stream.h"

namespace cv {

inline constexpr std::uint32_t CSPacketSignature = 0xD4F20014;
inline constexpr std::uint32_t kFrameHeaderSize = 12;  // signature, length, mode word

// Mode word bits. CBC wins over ECB when both are set; other bits are ignored.
inline constexpr std::uint32_t pmEncryptECB = 0x1;
inline constexpr std::uint32_t pmCompress = 0x2;
inline constexpr std::uint32_t pmEncryptCBC = 0x4;

// Largest block sizes a decoder accepts (the limit itself is accepted).
inline constexpr std::uint32_t kMaxPacketText = 0x4000;
inline constexpr std::uint32_t kMaxPacketData = 0x10000000;
inline constexpr std::uint32_t kMaxPacketData2 = 0x200000;
// The largest legal body; inflation never goes beyond it.
inline constexpr std::int64_t kMaxPacketBody =
    12 + std::int64_t{kMaxPacketText} + 4 + kMaxPacketData + 4 + kMaxPacketData2;
// Senders compress when data and data2 together exceed this.
inline constexpr std::uint64_t kCompressAbove = 0x200000;

// What a frame reader accepts. A refused frame raises the operating system's
// text for error 24 on the server side and ends silently (EAbort) on the console.
struct TFrameLimits {
    std::uint32_t maxFrameLength;
    std::int64_t maxBodySize;
    bool silentRefusal;
};
// A server connection that has an account bound to it.
inline constexpr TFrameLimits kServerFrameLimits{0x40000000, kMaxPacketBody, false};
// A server connection before sign-in: a frame and its inflated body hold at most 1 MiB.
inline constexpr TFrameLimits kServerPreSignInLimits{0x100000, 0x100000, false};
// The console reading replies.
inline constexpr TFrameLimits kConsoleFrameLimits{0x10000000, kMaxPacketBody, true};

struct TCSDataPacket {
    std::uint32_t dwRequestType = 0;
    std::uint32_t dwResult = 0;
    SecureBytes lpText;
    SecureBytes lpData;
    SecureBytes lpData2;

    TCSDataPacket() = default;
    TCSDataPacket(const TCSDataPacket&) = delete;
    TCSDataPacket& operator=(const TCSDataPacket&) = delete;
    TCSDataPacket(TCSDataPacket&&) noexcept = default;
    TCSDataPacket& operator=(TCSDataPacket&&) noexcept = default;

    std::uint32_t dwTextSize() const noexcept { return static_cast<std::uint32_t>(lpText.size()); }
    std::uint32_t dwDataSize() const noexcept { return static_cast<std::uint32_t>(lpData.size()); }
    std::uint32_t dwDataSize2() const noexcept {
        return static_cast<std::uint32_t>(lpData2.size());
    }

    void ClearText() noexcept;
    void ClearData() noexcept;
    void ClearData2() noexcept;
    // Frees (wiping) every block and zeroes the record.
    void Finalize() noexcept;
    // The reply of a failed request: result rcError, the message in text,
    // data and data2 emptied.
    void SetErrorReply(std::string_view message);

    // Writes one whole frame into stream (replacing its content) and leaves it
    // at position 0.
    void SaveToStream(Stream& stream, const TKey256& key, std::uint32_t mode) const;
    // Decodes a frame from its mode word on; stream is positioned at the mode
    // word. maxBodySize bounds the inflated body. Enciphered or compressed
    // input is wiped and truncated to size 0 on the way.
    void LoadFromStream(Stream& stream, const TKey256& key,
                        std::int64_t maxBodySize = kMaxPacketBody);

    void SetText(std::string_view text);
    void SetDataText(std::string_view text);
    void SetData2Text(std::string_view text);
    std::string GetText() const;
    std::string GetDataText() const;
    std::string GetData2Text() const;
    // The data block becomes the stream's whole content.
    void SetDataFromStream(Stream& stream);
    // Writes the data block at the stream's position and rewinds it. A failed
    // or empty write sets dwResult to rcWriteFailed, clears data and aborts silently.
    void WriteDataToStream(Stream& stream);
};

// The mode senders use: plain, or compressed for large packets.
std::uint32_t SendMode(const TCSDataPacket& packet) noexcept;

// Checks the first 8 bytes of a frame (signature and length) and returns the
// length of the whole frame.
std::uint32_t CheckFrameHeader(std::span<const std::uint8_t, 8> header, const TFrameLimits& limits);

// Reads one frame from a byte stream (signature, length, the rest) and decodes it.
void ReadFrame(Stream& source, const TKey256& key, TCSDataPacket& packet,
               const TFrameLimits& limits);

}  // namespace cv
