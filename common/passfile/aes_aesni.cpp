// AES with the AES-NI instructions. Independent blocks (ECB both ways, CBC
// decryption) run eight at a time so that the latency of one aesenc is hidden
// behind the others; CBC encryption is serial by nature.

#include <wmmintrin.h>

#include "common/passfile/aes_internal.h"
#include "platform/secure.h"

namespace cv::aes_detail {
namespace {

constexpr std::size_t kLanes = 8;

// The unaligned form is needed because a byte pointer promises no 16-byte alignment, and an
// aligned load would fault on other addresses.
inline __m128i Load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Holds the schedule in an aligned array for the length of one call, so the block loops read the
// keys without going back to the byte form. AES needs one key more than it has rounds: Rounds = 10
// takes 11 keys, 176 bytes, and all of them must be readable behind the constructor's pointer.
template <int Rounds>
struct Keys {
    __m128i k[Rounds + 1];
    explicit Keys(const std::uint8_t* bytes) {
        for (int i = 0; i <= Rounds; ++i) {
            k[i] = Load(bytes + kBlockSize * static_cast<std::size_t>(i));
        }
    }
    // Round-key copies on the stack are key material too.
    ~Keys() { SecureZero(k, sizeof(k)); }
    // With copying ruled out, the keys travel by reference only, and the destructor wipes the one
    // copy a call makes.
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;
};

// Key 0 is XORed in first, then come Rounds - 1 full rounds, and the last round goes without
// MixColumns, which is why it has its own instruction. For Rounds = 10 that is one XOR, nine
// aesenc and one aesenclast, using keys 0 to 10 once each.
template <int Rounds>
inline __m128i EncryptOne(const Keys<Rounds>& keys, __m128i b) {
    b = _mm_xor_si128(b, keys.k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; ++r) {
        b = _mm_aesenc_si128(b, keys.k[r]);
    }
    return _mm_aesenclast_si128(b, keys.k[Rounds]);
}

// Expects the schedule written by NiMakeDecryptionKeys, not the encryption keys: aesdec applies
// InvMixColumns before it XORs the key, so the middle keys must have been transformed in the same
// way and the order must already be reversed.
template <int Rounds>
inline __m128i DecryptOne(const Keys<Rounds>& keys, __m128i b) {
    b = _mm_xor_si128(b, keys.k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; ++r) {
        b = _mm_aesdec_si128(b, keys.k[r]);
    }
    return _mm_aesdeclast_si128(b, keys.k[Rounds]);
}

template <int Rounds>
inline void EncryptLanes(const Keys<Rounds>& keys, __m128i (&b)[kLanes]) {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kLanes; ++i) {
        b[i] = _mm_xor_si128(b[i], keys.k[0]);
    }
#pragma GCC unroll 14
    // The rounds form the outer loop so that eight independent aesenc of the same round follow
    // each other. With the loops swapped, each instruction would wait for the result of the one
    // before it.
    for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
        for (std::size_t i = 0; i < kLanes; ++i) {
            b[i] = _mm_aesenc_si128(b[i], keys.k[r]);
        }
    }
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kLanes; ++i) {
        b[i] = _mm_aesenclast_si128(b[i], keys.k[Rounds]);
    }
}

template <int Rounds>
inline void DecryptLanes(const Keys<Rounds>& keys, __m128i (&b)[kLanes]) {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kLanes; ++i) {
        b[i] = _mm_xor_si128(b[i], keys.k[0]);
    }
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
        for (std::size_t i = 0; i < kLanes; ++i) {
            b[i] = _mm_aesdec_si128(b[i], keys.k[r]);
        }
    }
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kLanes; ++i) {
        b[i] = _mm_aesdeclast_si128(b[i], keys.k[Rounds]);
    }
}

// Runs whole groups of eight, then single blocks: 20 blocks make two groups and four singles. A
// group is loaded completely before any of it is stored, so in and out may be the same buffer.
template <int Rounds, bool Decrypt>
void EcbBlocks(const std::uint8_t* roundKeys, const std::uint8_t* in, std::uint8_t* out,
               std::size_t blocks) {
    const Keys<Rounds> keys(roundKeys);
    for (; blocks >= kLanes; blocks -= kLanes) {
        __m128i b[kLanes];
#pragma GCC unroll 8
        for (std::size_t i = 0; i < kLanes; ++i) {
            b[i] = Load(in + i * kBlockSize);
        }
        // Decided at compile time, so each instance carries one direction and the loop has no
        // branch for it.
        if constexpr (Decrypt) {
            DecryptLanes(keys, b);
        } else {
            EncryptLanes(keys, b);
        }
#pragma GCC unroll 8
        for (std::size_t i = 0; i < kLanes; ++i) {
            Store(out + i * kBlockSize, b[i]);
        }
        in += kLanes * kBlockSize;
        out += kLanes * kBlockSize;
    }
    for (; blocks > 0; --blocks) {
        const __m128i b = Load(in);
        Store(out, Decrypt ? DecryptOne(keys, b) : EncryptOne(keys, b));
        in += kBlockSize;
        out += kBlockSize;
    }
}

// On entry chain holds the IV or the last cipher block of the previous piece; on return it holds
// the last cipher block written. A long message can therefore be passed in several calls. With
// zero blocks chain is written back unchanged.
template <int Rounds>
void CbcEncrypt(const std::uint8_t* roundKeys, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks, std::uint8_t* chain) {
    const Keys<Rounds> keys(roundKeys);
    __m128i previous = Load(chain);
    for (; blocks > 0; --blocks) {
        // Each input depends on the previous output, which rules out the lanes used elsewhere.
        previous = EncryptOne(keys, _mm_xor_si128(Load(in), previous));
        Store(out, previous);
        in += kBlockSize;
        out += kBlockSize;
    }
    Store(chain, previous);
}

// Every cipher block is loaded before any output of its group is stored, so
// in and out may be the same buffer.
template <int Rounds>
void CbcDecrypt(const std::uint8_t* roundKeys, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks, std::uint8_t* chain) {
    const Keys<Rounds> keys(roundKeys);
    __m128i previous = Load(chain);
    for (; blocks >= kLanes; blocks -= kLanes) {
        __m128i c[kLanes];
        __m128i b[kLanes];
#pragma GCC unroll 8
        for (std::size_t i = 0; i < kLanes; ++i) {
            // The cipher text is kept in c because b is decrypted in place and, with in equal to
            // out, the stores below overwrite the source.
            c[i] = Load(in + i * kBlockSize);
            b[i] = c[i];
        }
        DecryptLanes(keys, b);
        // Block 0 is chained to the last cipher block of the group before; blocks 1 to 7 use c[0]
        // to c[6].
        Store(out, _mm_xor_si128(b[0], previous));
#pragma GCC unroll 8
        for (std::size_t i = 1; i < kLanes; ++i) {
            Store(out + i * kBlockSize, _mm_xor_si128(b[i], c[i - 1]));
        }
        // Taken from c and not from in, which may hold plain text by now.
        previous = c[kLanes - 1];
        in += kLanes * kBlockSize;
        out += kLanes * kBlockSize;
    }
    for (; blocks > 0; --blocks) {
        const __m128i c = Load(in);
        Store(out, _mm_xor_si128(DecryptOne(keys, c), previous));
        previous = c;
        in += kBlockSize;
        out += kBlockSize;
    }
    Store(chain, previous);
}

// Calls F<10>, F<12> or F<14>; the key length fixed the count of rounds.
template <template <int> class F, class... Args>
void ByRounds(int rounds, Args... args) {
    // Every value other than 10 and 12 runs as 14 rounds and reads 15 round keys, so rounds must
    // match the schedule.
    switch (rounds) {
        case 10:
            F<10>::Run(args...);
            break;
        case 12:
            F<12>::Run(args...);
            break;
        default:
            F<14>::Run(args...);
            break;
    }
}

// A function template can't be a template template argument, so this struct and the three after it
// wrap the block functions in a static Run that ByRounds can call.
template <int R>
struct EcbEncrypt {
    static void Run(const std::uint8_t* k, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t n) {
        EcbBlocks<R, false>(k, in, out, n);
    }
};
template <int R>
struct EcbDecrypt {
    static void Run(const std::uint8_t* k, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t n) {
        EcbBlocks<R, true>(k, in, out, n);
    }
};
template <int R>
struct CbcEncryptRun {
    static void Run(const std::uint8_t* k, const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                    std::uint8_t* chain) {
        CbcEncrypt<R>(k, in, out, n, chain);
    }
};
template <int R>
struct CbcDecryptRun {
    static void Run(const std::uint8_t* k, const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                    std::uint8_t* chain) {
        CbcDecrypt<R>(k, in, out, n, chain);
    }
};

}  // namespace

// With all four columns equal, ShiftRows changes nothing, so the last round
// with a zero key is SubBytes alone.
std::uint32_t NiSubWord(std::uint32_t word) noexcept {
    // The word is copied into all four columns, so each column of the result is the same and the
    // lowest one is returned. A word of 0 gives 0x63636363.
    const __m128i x = _mm_set1_epi32(static_cast<int>(word));
    return static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_aesenclast_si128(x, _mm_setzero_si128())));
}

void NiMakeDecryptionKeys(const std::uint8_t* encryptKeys, int rounds,
                          std::uint8_t* decryptKeys) noexcept {
    const auto at = [](int i) { return kBlockSize * static_cast<std::size_t>(i); };
    // Reverses the schedule. For 10 rounds, slot 0 gets key 10, slots 1 to 9 get keys 9 to 1
    // through InvMixColumns, and slot 10 gets key 0. The two outer keys stay as they are because
    // no InvMixColumns step lies between them and the data. The buffers must be distinct: key 0 is
    // read last, after slot 0 was written.
    Store(decryptKeys, Load(encryptKeys + at(rounds)));
    for (int i = 1; i < rounds; ++i) {
        Store(decryptKeys + at(i), _mm_aesimc_si128(Load(encryptKeys + at(rounds - i))));
    }
    Store(decryptKeys + at(rounds), Load(encryptKeys));
}

// Takes the schedule in encryption order.
void NiEncryptBlocks(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t blocks) noexcept {
    ByRounds<EcbEncrypt>(rounds, roundKeys, in, out, blocks);
}

// Takes the schedule made by NiMakeDecryptionKeys for the same number of rounds.
void NiDecryptBlocks(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t blocks) noexcept {
    ByRounds<EcbDecrypt>(rounds, roundKeys, in, out, blocks);
}

void NiEncryptCbc(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                  std::uint8_t* out, std::size_t blocks, std::uint8_t* chain) noexcept {
    ByRounds<CbcEncryptRun>(rounds, roundKeys, in, out, blocks, chain);
}

// Needs the decryption schedule too; chain is read and updated as in NiEncryptCbc, always with
// cipher text.
void NiDecryptCbc(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                  std::uint8_t* out, std::size_t blocks, std::uint8_t* chain) noexcept {
    ByRounds<CbcDecryptRun>(rounds, roundKeys, in, out, blocks, chain);
}

}  // namespace cv::aes_detail
