#pragma once
// The data block of an encrypted database file written as its body comes:
// deflated when asked, enciphered in the system's stream format and written
// as Base64 onto the target piece by piece, so that neither the plain body
// nor its cipher text is ever held whole. The output is what deflating the
// whole body, enciphering it (CryptStreamECB/CBC) and encoding the cipher
// text would give.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/passfile/cipher.h"
#include "platform/secure.h"
#include "platform/stream.h"

namespace cv {

class DataBlockWriter final : public Stream {
  public:
    DataBlockWriter(Stream& target, bool compressed, TEncryptionType type, const TKey256& key);
    ~DataBlockWriter() override;
    DataBlockWriter(const DataBlockWriter&) = delete;
    DataBlockWriter& operator=(const DataBlockWriter&) = delete;

    // Takes plain body text.
    std::size_t Write(std::span<const std::uint8_t> buffer) override;
    // Ends the deflate stream, writes the cipher's final block and the last
    // Base64 group. Nothing may be written after it.
    void Finish();

    // Write-only: reading and moving raise; the size is the plain bytes taken.
    std::size_t Read(std::span<std::uint8_t> buffer) override;
    std::int64_t Size() const override { return taken_; }
    void SetSize(std::int64_t size) override;
    std::int64_t Position() const override { return taken_; }
    void SetPosition(std::int64_t position) override;

  private:
    struct Deflate;
    // Plain (deflated) bytes into the cipher; whole chunks of blocks go on.
    void Encipher(std::span<const std::uint8_t> bytes);
    void EncipherPending(std::size_t count);
    // Cipher text onto the target as Base64; up to two bytes wait for a group.
    void Encode(std::span<const std::uint8_t> cipher, bool last = false);

    Stream& target_;
    TEncryptionType type_;
    TAes aes_;
    std::unique_ptr<Deflate> deflate_;
    std::array<std::uint8_t, 16> chain_{};
    SecureBytes pending_;
    std::size_t pendingSize_ = 0;
    std::array<std::uint8_t, 2> group_{};
    std::size_t groupSize_ = 0;
    std::string encoded_;
    std::int64_t taken_ = 0;
    std::int64_t enciphered_ = 0;
    bool finished_ = false;
};

}  // namespace cv
