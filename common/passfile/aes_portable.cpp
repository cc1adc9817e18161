// AES without lookup tables. The S-box is computed: inversion in GF(2^8) as
// x^254, then the affine map, on eight bytes at once in a 64-bit word. Every
// step is a fixed sequence of shifts, masks and XORs, so neither timing nor
// the memory addresses touched depend on the key or the data.

#include "common/passfile/aes_internal.h"

namespace cv::aes_detail {
namespace {

constexpr std::uint64_t kEach(std::uint8_t byte) {
    return 0x0101010101010101ULL * byte;
}

constexpr std::uint64_t kLowBits = kEach(0x01);

// Turns lanes of 0 or 1 into lanes of 0x00 or 0xFF (the top lane wraps correctly).
inline std::uint64_t Spread(std::uint64_t bits) {
    return (bits << 8) - bits;
}

// Multiplication by x in each byte.
inline std::uint64_t Xtime(std::uint64_t x) {
    const std::uint64_t carry = (x >> 7) & kLowBits;
    return ((x & kEach(0x7F)) << 1) ^ (carry * 0x1B);
}

inline std::uint64_t GfMul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    for (int bit = 0; bit < 8; ++bit) {
        product ^= a & Spread((b >> bit) & kLowBits);
        a = Xtime(a);
    }
    return product;
}

// Squaring is linear over GF(2): bits 0..3 move to 0, 2, 4, 6; bits 4..7
// contribute x^8, x^10, x^12, x^14 reduced modulo the AES polynomial.
inline std::uint64_t GfSquare(std::uint64_t x) {
    std::uint64_t low = x & kEach(0x0F);
    low = (low | (low << 2)) & kEach(0x33);
    low = (low | (low << 1)) & kEach(0x55);
    return low ^ (Spread((x >> 4) & kLowBits) & kEach(0x1B)) ^
           (Spread((x >> 5) & kLowBits) & kEach(0x6C)) ^
           (Spread((x >> 6) & kLowBits) & kEach(0xAB)) ^
           (Spread((x >> 7) & kLowBits) & kEach(0x9A));
}

// x^254, which is the inverse for x != 0 and maps 0 to 0.
inline std::uint64_t GfInverse(std::uint64_t x) {
    const std::uint64_t x2 = GfSquare(x);
    const std::uint64_t x3 = GfMul(x2, x);
    const std::uint64_t x12 = GfSquare(GfSquare(x3));
    const std::uint64_t x15 = GfMul(x12, x3);
    const std::uint64_t x240 = GfSquare(GfSquare(GfSquare(GfSquare(x15))));
    const std::uint64_t x252 = GfMul(x240, x12);
    return GfMul(x252, x2);
}

template <int K>
inline std::uint64_t RotateBytes(std::uint64_t x) {
    constexpr std::uint8_t high = static_cast<std::uint8_t>(0xFF << K);
    return ((x << K) & kEach(high)) | ((x >> (8 - K)) & kEach(static_cast<std::uint8_t>(~high)));
}

inline std::uint64_t SubBytes(std::uint64_t x) {
    const std::uint64_t inv = GfInverse(x);
    return inv ^ RotateBytes<1>(inv) ^ RotateBytes<2>(inv) ^ RotateBytes<3>(inv) ^
           RotateBytes<4>(inv) ^ kEach(0x63);
}

inline std::uint64_t InvSubBytes(std::uint64_t x) {
    return GfInverse(RotateBytes<1>(x) ^ RotateBytes<3>(x) ^ RotateBytes<6>(x) ^ kEach(0x05));
}

// A word holds two columns, row r of each in byte r of its 32-bit half.
// RotateRows<8> brings row r+1 to row r, and so on.
template <int Bits>
inline std::uint64_t RotateRows(std::uint64_t x) {
    constexpr std::uint64_t low = (0xFFFFFFFFULL >> Bits) * 0x0000000100000001ULL;
    return ((x >> Bits) & low) | ((x << (32 - Bits)) & ~low);
}

inline std::uint64_t MixColumns(std::uint64_t x) {
    const std::uint64_t r1 = RotateRows<8>(x);
    const std::uint64_t r2 = RotateRows<16>(x);
    const std::uint64_t r3 = RotateRows<24>(x);
    return Xtime(x ^ r1) ^ r1 ^ r2 ^ r3;
}

// The inverse matrix factors into MixColumns times the circulant (05 00 04 00).
inline std::uint64_t InvMixColumns(std::uint64_t x) {
    const std::uint64_t u = Xtime(Xtime(x ^ RotateRows<16>(x)));
    return MixColumns(x ^ u);
}

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

inline void Store64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Byte r + 4c of the state is row r, column c.
struct Block {
    std::uint64_t lo;  // columns 0 and 1
    std::uint64_t hi;  // columns 2 and 3
};

inline Block LoadBlock(const std::uint8_t* p) {
    return {Load64(p), Load64(p + 8)};
}

inline void StoreBlock(std::uint8_t* p, const Block& b) {
    Store64(p, b.lo);
    Store64(p + 8, b.hi);
}

inline void AddRoundKey(Block& b, const std::uint8_t* key) {
    b.lo ^= Load64(key);
    b.hi ^= Load64(key + 8);
}

// Row r moves r columns to the left (to the right for the inverse). Seen as
// one 128-bit value with column 0 lowest, that is a rotation by 32 * r bits
// restricted to the row's bytes.
template <bool Inverse>
inline void ShiftRows(Block& b) {
    constexpr std::uint64_t kColumns = 0x0000000100000001ULL;
    constexpr std::uint64_t row0 = 0xFFULL * kColumns;
    constexpr std::uint64_t row1 = row0 << 8;
    constexpr std::uint64_t row2 = row0 << 16;
    constexpr std::uint64_t row3 = row0 << 24;
    const std::uint64_t leftLo = (b.lo >> 32) | (b.hi << 32);  // column c takes column c + 1
    const std::uint64_t leftHi = (b.hi >> 32) | (b.lo << 32);
    const std::uint64_t rightLo = (b.lo << 32) | (b.hi >> 32);  // column c takes column c - 1
    const std::uint64_t rightHi = (b.hi << 32) | (b.lo >> 32);
    const std::uint64_t lo = (b.lo & row0) | ((Inverse ? rightLo : leftLo) & row1) | (b.hi & row2) |
                             ((Inverse ? leftLo : rightLo) & row3);
    const std::uint64_t hi = (b.hi & row0) | ((Inverse ? rightHi : leftHi) & row1) | (b.lo & row2) |
                             ((Inverse ? leftHi : rightHi) & row3);
    b = {lo, hi};
}

void EncryptBlock(const std::uint8_t* roundKeys, int rounds, Block& b) {
    AddRoundKey(b, roundKeys);
    for (int round = 1; round <= rounds; ++round) {
        b.lo = SubBytes(b.lo);
        b.hi = SubBytes(b.hi);
        ShiftRows<false>(b);
        if (round != rounds) {
            b.lo = MixColumns(b.lo);
            b.hi = MixColumns(b.hi);
        }
        AddRoundKey(b, roundKeys + kBlockSize * static_cast<std::size_t>(round));
    }
}

void DecryptBlock(const std::uint8_t* roundKeys, int rounds, Block& b) {
    AddRoundKey(b, roundKeys + kBlockSize * static_cast<std::size_t>(rounds));
    for (int round = rounds - 1; round >= 0; --round) {
        ShiftRows<true>(b);
        b.lo = InvSubBytes(b.lo);
        b.hi = InvSubBytes(b.hi);
        AddRoundKey(b, roundKeys + kBlockSize * static_cast<std::size_t>(round));
        if (round != 0) {
            b.lo = InvMixColumns(b.lo);
            b.hi = InvMixColumns(b.hi);
        }
    }
}

}  // namespace

std::uint32_t PortableSubWord(std::uint32_t word) noexcept {
    return static_cast<std::uint32_t>(SubBytes(word));
}

void PortableEncryptBlocks(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                           std::uint8_t* out, std::size_t blocks) noexcept {
    for (std::size_t i = 0; i < blocks; ++i) {
        Block b = LoadBlock(in + i * kBlockSize);
        EncryptBlock(roundKeys, rounds, b);
        StoreBlock(out + i * kBlockSize, b);
    }
}

void PortableDecryptBlocks(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                           std::uint8_t* out, std::size_t blocks) noexcept {
    for (std::size_t i = 0; i < blocks; ++i) {
        Block b = LoadBlock(in + i * kBlockSize);
        DecryptBlock(roundKeys, rounds, b);
        StoreBlock(out + i * kBlockSize, b);
    }
}

void PortableEncryptCbc(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks, std::uint8_t* chain) noexcept {
    Block previous = LoadBlock(chain);
    for (std::size_t i = 0; i < blocks; ++i) {
        Block b = LoadBlock(in + i * kBlockSize);
        b.lo ^= previous.lo;
        b.hi ^= previous.hi;
        EncryptBlock(roundKeys, rounds, b);
        StoreBlock(out + i * kBlockSize, b);
        previous = b;
    }
    StoreBlock(chain, previous);
}

void PortableDecryptCbc(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks, std::uint8_t* chain) noexcept {
    Block previous = LoadBlock(chain);
    for (std::size_t i = 0; i < blocks; ++i) {
        const Block cipher = LoadBlock(in + i * kBlockSize);
        Block b = cipher;
        DecryptBlock(roundKeys, rounds, b);
        b.lo ^= previous.lo;
        b.hi ^= previous.hi;
        StoreBlock(out + i * kBlockSize, b);
        previous = cipher;
    }
    StoreBlock(chain, previous);
}

}  // namespace cv::aes_detail
