/*
 * Converts bytes to Base64 text and back, for streams in fixed chunks and for whole buffers in
 * memory. Both forms share EncodeBlock and DecodeBlock, and the stream loops take a short count
 * from ReadFull as the end of the source. The decoder skips nothing: a line break or space raises
 * the same exception as any other character outside the alphabet. Its padded flag has to live as
 * long as the whole input, since it carries the end of the data from one chunk to the next.
 */
#include <array>

#include "common/passfile/encodings.h"
#include "platform/exceptions.h"

namespace cv {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both markers are negative, so a sign test tells them from the values 0 to 63.
constexpr std::int8_t kInvalid = -1;
constexpr std::int8_t kPad = -2;

// Has an entry for each of the 256 byte values, so input bytes index it without a range check.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(kInvalid);
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    table['='] = kPad;
    return table;
}
constexpr auto kDecode = MakeDecodeTable();

// Source bytes per read: a multiple of 45 (one 60-character line of the
// classic chunking) and of 3, so that only the last read may need padding.
constexpr std::size_t kEncodeChunk = 45 * 256;
// Characters per read when decoding: whole groups of 4.
constexpr std::size_t kDecodeChunk = 4 * 2048;

[[noreturn]] void InvalidCharacter() {
    throw Exception("Invalid Base64 Character");
}

// Encodes in into out (4 characters per started group of 3); returns the count.
std::size_t EncodeBlock(std::span<const std::uint8_t> in, char* out) {
    char* const start = out;
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // Three bytes form 24 bits, cut into four values of 6 bits: "Man" is 0x4D616E, giving 19,
        // 22, 5, 46 and so "TWFu".
        const std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16 |
                                static_cast<std::uint32_t>(in[i + 1]) << 8 | in[i + 2];
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    // One or two bytes may be left. Missing bits count as zero and "=" fills the group: "M"
    // becomes "TQ==" and "Ma" becomes "TWE=".
    const std::size_t rest = in.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16;
        if (rest == 2) {
            v |= static_cast<std::uint32_t>(in[i + 1]) << 8;
        }
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    return static_cast<std::size_t>(out - start);
}

// Decodes whole groups of 4 characters into out (room for 3 bytes per group).
// padded is set once a group with "=" was seen; nothing may follow it.
std::size_t DecodeBlock(std::span<const std::uint8_t> in, std::uint8_t* out, bool& padded) {
    if (in.size() % 4 != 0) {
        InvalidCharacter();
    }
    std::uint8_t* const start = out;
    // Padding in an earlier chunk ended the data; only an empty chunk may follow.
    if (padded && !in.empty()) {
        InvalidCharacter();
    }
    // Every group but the last may hold no "=": one test of all four
    // values for the common case.
    std::size_t i = 0;
    // Stops with one group left, which alone may hold padding. The length is a multiple of 4, so
    // the subtraction can't wrap.
    for (; in.size() - i > 4; i += 4) {
        const std::int8_t a = kDecode[in[i]];
        const std::int8_t b = kDecode[in[i + 1]];
        const std::int8_t c = kDecode[in[i + 2]];
        const std::int8_t d = kDecode[in[i + 3]];
        // The OR is negative as soon as one of the values is, which covers both markers.
        if ((a | b | c | d) < 0) {
            InvalidCharacter();
        }
        const std::uint32_t v = static_cast<std::uint32_t>(a) << 18 |
                                static_cast<std::uint32_t>(b) << 12 |
                                static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
        out[0] = static_cast<std::uint8_t>(v >> 16);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v);
        out += 3;
    }
    // Handles the last group, or nothing when the input is empty.
    for (; i < in.size(); i += 4) {
        if (padded) {
            InvalidCharacter();
        }
        const std::int8_t a = kDecode[in[i]];
        const std::int8_t b = kDecode[in[i + 1]];
        const std::int8_t c = kDecode[in[i + 2]];
        const std::int8_t d = kDecode[in[i + 3]];
        // Padding may stand in the third and fourth place only, and in the third only together
        // with the fourth: "TQ==" passes, "TQ=A" doesn't.
        if (a < 0 || b < 0 || c == kInvalid || d == kInvalid || (c == kPad && d != kPad)) {
            InvalidCharacter();
        }
        const std::uint32_t v = static_cast<std::uint32_t>(a) << 18 |
                                static_cast<std::uint32_t>(b) << 12 |
                                static_cast<std::uint32_t>(c < 0 ? 0 : c) << 6 |
                                static_cast<std::uint32_t>(d < 0 ? 0 : d);
        *out++ = static_cast<std::uint8_t>(v >> 16);
        // Two characters carry 12 bits, enough for one byte; three carry 18, enough for two.
        if (c == kPad) {
            padded = true;
            continue;
        }
        *out++ = static_cast<std::uint8_t>(v >> 8);
        if (d == kPad) {
            padded = true;
            continue;
        }
        *out++ = static_cast<std::uint8_t>(v);
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace

void EncodeBase64Stream(Stream& source, Stream& target) {
    // Both buffers may hold secrets (keys are stored in Base64), so they wipe.
    SecureBytes in(kEncodeChunk);
    // 11,520 source bytes become at most 15,360 characters.
    SecureBytes out(kEncodeChunk / 3 * 4);
    for (;;) {
        const std::size_t n = source.ReadFull(in);
        if (n == 0) {
            break;
        }
        const std::size_t chars = EncodeBlock(std::span<const std::uint8_t>(in).first(n),
                                              reinterpret_cast<char*>(out.data()));
        target.WriteBuffer(std::span<const std::uint8_t>(out).first(chars));
        // A short read was the last one. Full chunks are a multiple of 3 bytes, so padding can't
        // end up in the middle of the text.
        if (n < in.size()) {
            break;
        }
    }
}

void DecodeBase64Stream(Stream& source, Stream& target) {
    SecureBytes in(kDecodeChunk);
    // 8,192 characters give at most 6,144 bytes.
    SecureBytes out(kDecodeChunk / 4 * 3);
    bool padded = false;
    for (;;) {
        const std::size_t n = source.ReadFull(in);
        if (n == 0) {
            break;
        }
        const std::size_t bytes =
            DecodeBlock(std::span<const std::uint8_t>(in).first(n), out.data(), padded);
        // Each chunk is written before the next is checked, so when a later one raises, target
        // already holds the earlier bytes.
        target.WriteBuffer(std::span<const std::uint8_t>(out).first(bytes));
        if (n < in.size()) {
            break;
        }
    }
}

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
    // The count is rounded up to whole groups: 4 bytes need 2 groups, 8 characters.
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    text.resize(EncodeBlock(bytes, text.data()));
    return text;
}

SecureBytes DecodeBase64(std::string_view text) {
    SecureBytes bytes;
    DecodeBase64Into(text, bytes);
    return bytes;
}

void DecodeBase64Into(std::string_view text, SecureBytes& bytes) {
    // An upper bound that ignores padding: "TQ==" reserves 3 bytes and yields 1.
    const std::size_t most = text.size() / 4 * 3;
    // A buffer with enough capacity is used again without a new allocation.
    if (bytes.capacity() < most) {
        bytes.reserve(most);
        PrefaultForWrite(bytes.data(), bytes.capacity());
    }
    // DecodeBlock writes through a raw pointer, so the full length must exist beforehand; the
    // second resize cuts it to the bytes decoded. If decoding raises, bytes stays at this first
    // length and its content is not a result.
    bytes.resize(most);
    bool padded = false;
    bytes.resize(DecodeBlock({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                             bytes.data(), padded));
}

}  // namespace cv
