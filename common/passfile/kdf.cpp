/*
 * Turns passwords into keys. LmdState absorbs input into a 256-byte buffer and four words side by
 * side, pads it, enciphers the buffer under a schedule grown from the words and hands out its
 * first bytes. DeriveFileKey chooses between the built-in key, that hash and PBKDF2, then XORs in
 * an external key; MakeSecondKey pairs the same hash with a SHA-1 digest. The mixing steps decide
 * the derived keys, so a change to their order, shifts or byte order makes the keys of existing
 * data impossible to derive again.
 */
#include "common/passfile/kdf.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "common/passfile/builtin_keys.h"
#include "platform/exceptions.h"

namespace cv {

namespace {

using Word = std::uint32_t;

// Working set of Mix. What matters is which word a caller puts in which place: MixLane and
// Encipher load it differently.
struct Quad {
    Word p, q, r, s;
};

// The mixing function. Step 7 folds s into r, not r itself.
void Mix(Quad& m) noexcept {
    // Each statement uses results of earlier ones, so none can be moved or merged. The sums wrap
    // modulo 2^32, as unsigned arithmetic does; Expand relies on the same.
    m.p += m.s;
    m.s += m.p;
    m.p ^= m.p >> 7;
    m.q += m.p;
    m.p += m.q;
    m.q ^= m.q << 13;
    m.r += m.q;
    m.q += m.r;
    m.r ^= m.r >> 17;
    m.s += m.r;
    m.r += m.s;
    m.s ^= m.s << 9;
    m.p += m.s;
    m.s += m.p;
    m.p ^= m.p >> 3;
    m.q += m.p;
    m.p += m.q;
    m.q ^= m.q << 7;
    m.r += m.q;
    m.q += m.r;
    m.r ^= m.s >> 15;
    m.s += m.r;
    m.r += m.s;
    m.s ^= m.s << 11;
}

// The expansion mix over (a, b, c, d, e, f, g, h).
void Expand(std::array<Word, 8>& x) noexcept {
    // The names are bound to the array's elements, so x is changed in place.
    auto& [a, b, c, d, e, f, g, h] = x;
    a ^= b << 11;
    d += a;
    b += c;
    b ^= c >> 2;
    e += b;
    c += d;
    c ^= d << 8;
    f += c;
    d += e;
    d ^= e >> 16;
    g += d;
    e += f;
    e ^= f << 10;
    h += e;
    f += g;
    f ^= g >> 4;
    a += f;
    g += h;
    g ^= h << 8;
    b += g;
    h += a;
    h ^= a >> 9;
    c += h;
    a += b;
}

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters: 01 02
// 00 00 gives 0x0201.
Word LoadLE(const std::uint8_t* p) noexcept {
    return Word{p[0]} | Word{p[1]} << 8 | Word{p[2]} << 16 | Word{p[3]} << 24;
}

void StoreLE(std::uint8_t* p, Word w) noexcept {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(w >> (8 * i));
    }
}

constexpr int kLmdRounds = 8;
constexpr std::size_t kLmdBufferSize = 256;

// One hash computation: Absorb as often as needed, then Finish once. Finish enciphers the buffer
// in place, so no input can follow it.
class LmdState {
  public:
    LmdState() noexcept
        : buffer_(BuiltinLmdConstants().table), words_(BuiltinLmdConstants().words) {}
    LmdState(const LmdState&) = delete;
    LmdState& operator=(const LmdState&) = delete;
    ~LmdState() {
        SecureZero(buffer_.data(), buffer_.size());
        SecureZero(words_.data(), sizeof(words_));
    }

    // A byte goes to two places: into the buffer, which wraps after 256 bytes, and into the
    // eight-byte lane over words 0 and 1. The fast and the bytewise path give the same result, so
    // input may be split over calls at any point; Finish relies on that for its padding.
    void Absorb(std::span<const std::uint8_t> input) noexcept {
        std::size_t i = 0;
        while (i < input.size()) {
            // Position and lane advance together, so with an empty lane the
            // position is a multiple of 8 and a whole lane fits before the
            // buffer wraps: take eight bytes at once.
            if (lane_ == 0 && input.size() - i >= 8) {
                for (std::size_t k = 0; k < 8; ++k) {
                    buffer_[position_ + k] ^= input[i + k];
                }
                position_ = (position_ + 8) % kLmdBufferSize;
                words_[0] ^= LoadLE(&input[i]);
                words_[1] ^= LoadLE(&input[i + 4]);
                MixLane();
                i += 8;
                continue;
            }
            // This path serves a partly filled lane and a tail shorter than eight bytes. Byte 6 of
            // a lane, for example, lands in word 1 shifted by 16.
            const std::uint8_t b = input[i++];
            buffer_[position_] ^= b;
            position_ = (position_ + 1) % kLmdBufferSize;
            // The lane is bytes 0..7 of W0 and W1, little-endian.
            words_[lane_ / 4] ^= Word{b} << (8 * (lane_ % 4));
            if (++lane_ == 8) {
                MixLane();
                lane_ = 0;
            }
        }
    }

    // Pads so that the lane fills once more, then enciphers the buffer under a
    // schedule expanded from the words.
    void Finish(std::span<std::uint8_t> output) noexcept {
        const auto& padding = BuiltinLmdConstants().padding;
        // With three bytes pending this adds five, with an empty lane a full eight, so the last
        // lane is mixed in before the words are used.
        Absorb(std::span(padding).first(8 - lane_));

        std::array<Word, 32> schedule;
        const auto& c = BuiltinLmdConstants().expansion;
        for (std::size_t j = 0; j < 4; ++j) {
            // The words are the same for each j; the constant c[j] is what sets the four groups of
            // eight schedule words apart.
            std::array<Word, 8> x{words_[0], c[j], words_[1], c[j],
                                  words_[2], c[j], words_[3], c[j]};
            for (int i = 0; i < 8; ++i) {
                Expand(x);
            }
            std::copy(x.begin(), x.end(), schedule.begin() + static_cast<std::ptrdiff_t>(8 * j));
        }

        for (std::size_t block = 0; block < kLmdBufferSize; block += 16) {
            Encipher(buffer_.data() + block, schedule);
        }
        SecureZero(schedule.data(), sizeof(schedule));
        // The output must not exceed 256 bytes, which HashLMD ensures. Its size affects this copy
        // alone, so a shorter result is a prefix of a longer one for the same input.
        std::copy_n(buffer_.begin(), output.size(), output.begin());
    }

  private:
    void MixLane() noexcept {
        // The words go in reversed and come out in forward order: word 3 enters as p, and p is
        // stored as word 0.
        Quad m{words_[3], words_[2], words_[1], words_[0]};
        for (int i = 0; i < 4; ++i) {
            Mix(m);
        }
        words_ = {m.p, m.q, m.r, m.s};
    }

    static void Encipher(std::uint8_t* block, const std::array<Word, 32>& schedule) noexcept {
        // A Feistel network: each round mixes the x half with schedule words 2i and 2i+1, XORs the
        // outcome into the y half and swaps the halves.
        Word x0 = LoadLE(block), x1 = LoadLE(block + 4);
        Word y0 = LoadLE(block + 8), y1 = LoadLE(block + 12);
        for (std::size_t i = 0; i < kLmdRounds; ++i) {
            Quad m{x0, schedule[2 * i], x1, schedule[2 * i + 1]};
            Mix(m);
            // Turning the words by two places gives them other roles in the second Mix.
            m = {m.r, m.s, m.p, m.q};
            Mix(m);
            const Word t0 = y0 ^ m.p ^ m.q;
            const Word t1 = y1 ^ m.r ^ m.s;
            y0 = x0;
            y1 = x1;
            x0 = t0;
            x1 = t1;
        }
        // Writing y first undoes the swap of the last round.
        StoreLE(block, y0);
        StoreLE(block + 4, y1);
        StoreLE(block + 8, x0);
        StoreLE(block + 12, x1);
    }

    std::array<std::uint8_t, kLmdBufferSize> buffer_;
    std::size_t position_ = 0;
    std::array<Word, 4> words_;
    std::size_t lane_ = 0;
};

std::span<const std::uint8_t> Utf8Bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

int CheckedKDFIterations(std::int64_t iterations) {
    if (iterations == 0) {
        return static_cast<int>(kDefaultKDFIterations);
    }
    // Negative counts fail the first test. The upper limit also keeps the cast to int below
    // lossless.
    if (iterations < 1 || iterations > kMaxKDFIterations) {
        throw EInvalidFileFormat();
    }
    return static_cast<int>(iterations);
}

std::size_t HashLMD(std::span<std::uint8_t> output, std::span<const std::uint8_t> input) {
    // Output beyond 256 bytes stays untouched; the returned count tells the caller how much was
    // filled.
    const auto written = std::min(output.size(), kLmdBufferSize);
    LmdState state;
    state.Absorb(input);
    state.Finish(output.first(written));
    return written;
}

std::size_t DeriveKeyLMD(std::span<std::uint8_t> output, std::string_view password) {
    return HashLMD(output, Utf8Bytes(password));
}

void DeriveKeyPBKDF2(std::span<std::uint8_t> output, std::span<const std::uint8_t> password,
                     std::span<const std::uint8_t> salt, std::int64_t iterations) {
    // Checked before the empty-output return, so a bad count raises even when there is nothing to
    // derive.
    const int rounds = CheckedKDFIterations(iterations);
    if (output.empty()) {
        return;
    }
    // OpenSSL wants real pointers even for empty input.
    static constexpr std::uint8_t kNothing = 0;
    const auto* pass = password.empty() ? &kNothing : password.data();
    const auto* saltBytes = salt.empty() ? &kNothing : salt.data();
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pass), static_cast<int>(password.size()),
                          saltBytes, static_cast<int>(salt.size()), rounds, EVP_sha1(),
                          static_cast<int>(output.size()), output.data()) != 1) {
        throw Exception("Key derivation failed.");
    }
}

void DeriveKeyPBKDF2Text(std::span<std::uint8_t> output, std::string_view password,
                         std::string_view salt, std::int64_t iterations) {
    DeriveKeyPBKDF2(output, Utf8Bytes(password), Utf8Bytes(salt), iterations);
}

TKey256 DeriveFileKey(std::string_view password, const TKey256* externalKey, TKDFType type,
                      std::string_view salt, std::int64_t iterations) {
    TKey256 key;
    // Tested first, so with an empty password the type, salt and count are not looked at and
    // cannot raise. The LMD branch ignores salt and count as well.
    if (password.empty()) {
        key = BuiltinKey();
    } else if (type == kdfLMD) {
        DeriveKeyLMD(key.span(), password);
    } else if (type == kdfPBKDF2) {
        DeriveKeyPBKDF2Text(key.span(), password, salt, iterations);
    } else {
        throw Exception("Unknown KDF type.");
    }
    // Applies to whichever key was chosen above, the built-in one included.
    if (externalKey != nullptr) {
        for (std::size_t i = 0; i < key.size(); ++i) {
            key[i] ^= (*externalKey)[i];
        }
    }
    return key;
}

bool SameKey(const TKey256& a, const TKey256& b) noexcept {
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

TSecondKey MakeSecondKey(std::string_view password) {
    TSecondKey result;
    if (password.empty()) {
        return result;
    }
    DeriveKeyLMD(result.Key.span(), password);

    std::array<std::uint8_t, 20> digest{};
    unsigned int digestSize = 0;
    if (EVP_Digest(password.data(), password.size(), digest.data(), &digestSize, EVP_sha1(),
                   nullptr) != 1 ||
        digestSize != digest.size()) {
        throw Exception("SHA-1 failed.");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    result.Verifier.reserve(2 * digest.size());
    for (const std::uint8_t b : digest) {
        // High digit first: the byte 0xA7 becomes "a7".
        result.Verifier += kHex[b >> 4];
        result.Verifier += kHex[b & 0x0F];
    }
    return result;
}

}  // namespace cv
