#include <algorithm>
#include <array>
#include <functional>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "common/passfile/aes_internal.h"
#include "common/passfile/cipher.h"
#include "platform/exceptions.h"

namespace cv {

using namespace aes_detail;

bool aes_detail::CpuHasAesNi() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ecx & bit_AES) != 0 && (ecx & bit_SSE4_1) != 0;
#else
    return false;
#endif
}

struct TAes::Schedule {
    alignas(16) std::array<std::uint8_t, kMaxScheduleBytes> keys{};
    int rounds = 0;
    bool hardware = false;
    Direction direction = Direction::Encrypt;

    Schedule() = default;
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;
    ~Schedule() { SecureZero(keys.data(), keys.size()); }
};

namespace {

// FIPS-197 key expansion into round-key bytes; words are read little-endian
// so that byte 0 of a word is its lowest byte.
void ExpandKey(std::span<const std::uint8_t> key, bool hardware, std::uint8_t* out) {
    const std::size_t nk = key.size() / 4;
    const std::size_t total = 4 * (nk + 6 + 1);
    const auto subWord = hardware ? NiSubWord : PortableSubWord;
    std::array<std::uint32_t, 4 * (kMaxRounds + 1)> w{};
    for (std::size_t i = 0; i < nk; ++i) {
        w[i] = static_cast<std::uint32_t>(key[4 * i]) |
               static_cast<std::uint32_t>(key[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(key[4 * i + 2]) << 16 |
               static_cast<std::uint32_t>(key[4 * i + 3]) << 24;
    }
    std::uint32_t rcon = 1;
    for (std::size_t i = nk; i < total; ++i) {
        std::uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = subWord((temp >> 8) | (temp << 24)) ^ rcon;
            rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11B);
        } else if (nk > 6 && i % nk == 4) {
            temp = subWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    for (std::size_t i = 0; i < total; ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            out[4 * i + b] = static_cast<std::uint8_t>(w[i] >> (8 * b));
        }
    }
    SecureZero(w.data(), sizeof(w));
}

// Whole blocks of equal size, and either the same buffer or disjoint ones: a
// partial overlap would read blocks already overwritten.
std::size_t CheckBuffers(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (in.size() != out.size() || in.size() % kBlockSize != 0) {
        throw Exception("AES data must be whole blocks of equal size");
    }
    const std::less<const std::uint8_t*> before;
    const std::uint8_t* inBegin = in.data();
    const std::uint8_t* outBegin = out.data();
    if (!in.empty() && inBegin != outBegin && before(inBegin, outBegin + out.size()) &&
        before(outBegin, inBegin + in.size())) {
        throw Exception("AES buffers overlap");
    }
    return in.size() / kBlockSize;
}

}  // namespace

TAes::TAes(std::span<const std::uint8_t> key, Direction direction, Engine engine)
    : schedule_(std::make_unique<Schedule>()) {
    if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
        throw Exception("Invalid key length");
    }
    if (engine == Engine::Hardware && !HardwareAvailable()) {
        throw Exception("AES-NI is not available on this processor");
    }
    Schedule& s = *schedule_;
    s.hardware = engine != Engine::Portable && HardwareAvailable();
    s.rounds = static_cast<int>(key.size() / 4 + 6);
    s.direction = direction;
    ExpandKey(key, s.hardware, s.keys.data());
    if (s.hardware && direction == Direction::Decrypt) {
        alignas(16) std::array<std::uint8_t, kMaxScheduleBytes> forward = s.keys;
        NiMakeDecryptionKeys(forward.data(), s.rounds, s.keys.data());
        SecureZero(forward.data(), forward.size());
    }
}

TAes::~TAes() = default;

bool TAes::HardwareAvailable() noexcept {
    static const bool available = CpuHasAesNi();
    return available;
}

bool TAes::UsesHardware() const noexcept {
    return schedule_->hardware;
}

namespace {
void RequireDirection(TAes::Direction actual, TAes::Direction wanted) {
    if (actual != wanted) {
        throw Exception("AES key schedule was prepared for the other direction");
    }
}
}  // namespace

void TAes::EncryptEcb(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const {
    const Schedule& s = *schedule_;
    RequireDirection(s.direction, Direction::Encrypt);
    const std::size_t blocks = CheckBuffers(in, out);
    if (blocks == 0) {
        return;
    }
    (s.hardware ? NiEncryptBlocks : PortableEncryptBlocks)(s.keys.data(), s.rounds, in.data(),
                                                           out.data(), blocks);
}

void TAes::DecryptEcb(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const {
    const Schedule& s = *schedule_;
    RequireDirection(s.direction, Direction::Decrypt);
    const std::size_t blocks = CheckBuffers(in, out);
    if (blocks == 0) {
        return;
    }
    (s.hardware ? NiDecryptBlocks : PortableDecryptBlocks)(s.keys.data(), s.rounds, in.data(),
                                                           out.data(), blocks);
}

void TAes::EncryptCbc(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      std::span<std::uint8_t, 16> chain) const {
    const Schedule& s = *schedule_;
    RequireDirection(s.direction, Direction::Encrypt);
    const std::size_t blocks = CheckBuffers(in, out);
    if (blocks == 0) {
        return;
    }
    (s.hardware ? NiEncryptCbc : PortableEncryptCbc)(s.keys.data(), s.rounds, in.data(), out.data(),
                                                     blocks, chain.data());
}

void TAes::DecryptCbc(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      std::span<std::uint8_t, 16> chain) const {
    const Schedule& s = *schedule_;
    RequireDirection(s.direction, Direction::Decrypt);
    const std::size_t blocks = CheckBuffers(in, out);
    if (blocks == 0) {
        return;
    }
    (s.hardware ? NiDecryptCbc : PortableDecryptCbc)(s.keys.data(), s.rounds, in.data(), out.data(),
                                                     blocks, chain.data());
}

}  // namespace cv
