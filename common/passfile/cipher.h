#pragma once
// The system's AES (FIPS-197) and its two stream formats. Every cipher text
// ends with one final block carrying the count of trailing plaintext bytes; CBC
// output starts with its chaining block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/passfile/encodings.h"
#include "platform/secure.h"
#include "platform/stream.h"

namespace cv {

enum TEncryptionType : std::uint32_t { etAES_ECB = 0, etAES_CBC = 1 };

// A key schedule for one direction. Keys of 16, 24 or 32 bytes; other lengths
// raise Exception. The AES-NI path is taken when the CPU has it, unless the
// portable (constant-time, table-free) path is asked for.
class TAes {
  public:
    enum class Direction { Encrypt, Decrypt };
    enum class Engine { Auto, Portable, Hardware };

    TAes(std::span<const std::uint8_t> key, Direction direction, Engine engine = Engine::Auto);
    ~TAes();
    TAes(const TAes&) = delete;
    TAes& operator=(const TAes&) = delete;

    static bool HardwareAvailable() noexcept;
    bool UsesHardware() const noexcept;

    // Whole blocks; in and out may be the same buffer; sizes are multiples of 16.
    void EncryptEcb(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const;
    void DecryptEcb(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const;
    // chain holds the previous cipher block on entry and the last one on return.
    void EncryptCbc(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                    std::span<std::uint8_t, 16> chain) const;
    void DecryptCbc(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                    std::span<std::uint8_t, 16> chain) const;

  private:
    struct Schedule;
    std::unique_ptr<Schedule> schedule_;
};

// Enciphers or deciphers the source from its position to its end into the
// target at its position. Short or damaged input raises ECipherException;
// cancel from the callback raises EAbort.
void CryptStreamECB(Stream& source, Stream& target, std::span<const std::uint8_t> key, bool encrypt,
                    const TCryptProgressEvent& progress = {});
void CryptStreamCBC(Stream& source, Stream& target, std::span<const std::uint8_t> key, bool encrypt,
                    const TCryptProgressEvent& progress = {});

// zlib level 0, then AES by type (key length 32). Used for documents in containers.
void CompressEncryptStream(Stream& source, Stream& target, const TKey256& key,
                           TEncryptionType type);
void DecryptDecompressStream(Stream& source, Stream& target, const TKey256& key,
                             TEncryptionType type, std::int64_t maxOutput = kNoOutputLimit);

}  // namespace cv
