#pragma once
// Block functions behind TAes. Round keys are kept as bytes, 16 per round, in
// the order FIPS-197 produces them; the hardware decryption schedule is the
// "equivalent inverse cipher" form (reversed, InvMixColumns applied inside).

#include <cstddef>
#include <cstdint>

namespace cv::aes_detail {

inline constexpr std::size_t kBlockSize = 16;
inline constexpr std::size_t kMaxRounds = 14;
inline constexpr std::size_t kMaxScheduleBytes = (kMaxRounds + 1) * kBlockSize;

// Constant-time, table-free implementation (aes_portable.cpp).
std::uint32_t PortableSubWord(std::uint32_t word) noexcept;
void PortableEncryptBlocks(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                           std::uint8_t* out, std::size_t blocks) noexcept;
void PortableDecryptBlocks(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                           std::uint8_t* out, std::size_t blocks) noexcept;
void PortableEncryptCbc(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks, std::uint8_t* chain) noexcept;
void PortableDecryptCbc(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks, std::uint8_t* chain) noexcept;

// AES-NI implementation (aes_aesni.cpp); only to be called when CpuHasAesNi().
bool CpuHasAesNi() noexcept;
std::uint32_t NiSubWord(std::uint32_t word) noexcept;
void NiMakeDecryptionKeys(const std::uint8_t* encryptKeys, int rounds,
                          std::uint8_t* decryptKeys) noexcept;
void NiEncryptBlocks(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t blocks) noexcept;
void NiDecryptBlocks(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t blocks) noexcept;
void NiEncryptCbc(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                  std::uint8_t* out, std::size_t blocks, std::uint8_t* chain) noexcept;
void NiDecryptCbc(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* in,
                  std::uint8_t* out, std::size_t blocks, std::uint8_t* chain) noexcept;

}  // namespace cv::aes_detail
