#pragma once
// Stream utilities beneath the file formats and the wire packet: Base64, zlib
// (RFC 1950 streams only), chunked copy, and wiping of anything that held secrets.

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "platform/stream.h"

namespace cv {

// Progress of long stream work: (bytes done, bytes in total, cancel). Setting
// cancel ends the routine with EAbort.
using TCryptProgressEvent =
    std::function<void(std::int64_t done, std::int64_t total, bool& cancel)>;

// zlib levels by the system's numbering: 0 stored, 1 fastest, 2 default, 3 maximum.
enum TCompressionLevel : int { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

inline constexpr std::int64_t kNoOutputLimit = std::numeric_limits<std::int64_t>::max();

void EncodeBase64Stream(Stream& source, Stream& target);
// Raises Exception("Invalid Base64 Character") for any character outside the
// alphabet, "=" in the first two places of a group, or a length that is not a
// multiple of 4.
void DecodeBase64Stream(Stream& source, Stream& target);
std::string EncodeBase64(std::span<const std::uint8_t> bytes);
SecureBytes DecodeBase64(std::string_view text);
// The same into bytes, whose storage is kept for the next value: for readers
// of many short values in turn.
void DecodeBase64Into(std::string_view text, SecureBytes& bytes);

// Compresses the source's remaining bytes into the target as one zlib stream.
void CompressStream(Stream& source, Stream& target, const TCryptProgressEvent& progress, int level);
// The same for bytes in memory, appended at the target's position, in one
// pass of a faster deflater; any zlib inflates what it writes.
void CompressBytes(std::span<const std::uint8_t> source, MemoryStream& target, int level);
// Inflates one zlib stream read from the source into the target. Raises
// EZlibError on damaged data and EOutOfMemory as soon as more than maxOutput
// bytes would be produced. Total for the progress callback is only learnt
// (by a first inflating pass) when a callback is given.
void DecompressStream(Stream& source, Stream& target, const TCryptProgressEvent& progress,
                      std::int64_t maxOutput = kNoOutputLimit);

// The same for one zlib stream at the start of source, inflated into text of
// exactly its size (learnt by a first inflating pass); bytes behind the
// stream are ignored.
SecureString InflateText(std::span<const std::uint8_t> source,
                         std::int64_t maxOutput = kNoOutputLimit);

// Inflates the first bytes of a zlib stream of which only the start is
// given, into target as far as the start reaches; returns the count. Raises
// EZlibError on damaged data.
std::size_t InflateStart(std::span<const std::uint8_t> start, std::span<std::uint8_t> target);

// Copies count bytes from the source's position; count <= 0 copies the whole
// source from position 0. A short source raises EReadError. Returns the count.
std::int64_t CopyStreamChunked(Stream& target, Stream& source, std::int64_t count);

// The one byte value of the wipe pattern, drawn at random when the program starts.
std::uint8_t WipePatternValue() noexcept;
// Overwrites the whole content with the wipe pattern, then truncates to 0.
void WipeStream(Stream& stream);
// Overwrites from position 0 in whole 4096-byte pieces until the position
// reaches the size (the stream may grow); never raises; the size is kept.
void OverwriteStream(Stream& stream) noexcept;
void WipeBytes(std::span<std::uint8_t> bytes) noexcept;
// Has the kernel back the whole pages of a large buffer that is about to be
// written, in one call: touching fresh memory page by page costs a fault per
// page. Small buffers and kernels without the call are left as they are.
void PrefaultForWrite(void* data, std::size_t size) noexcept;
// Storage for size characters, prefaulted, then the size set.
void ResizePrefaulted(SecureString& text, std::size_t size);
// Clears the text's storage to zero bytes (the size is kept).
void WipeString(std::string& text) noexcept;
void WriteUTF8(Stream& stream, std::string_view text);

}  // namespace cv
