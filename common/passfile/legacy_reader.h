#pragma once
// Reader of the oldest, binary database files (generations 4 to 8), which the
// console reads once to take such a database over; nothing writes them.
//
// Layout: a length byte and the signature text "CRW File v.N.0" (N is the
// generation), a 32-bit value that nothing uses, the header object, then the
// payload. The payload is enciphered twice in the stream format of
// CryptStreamECB: inside under the built-in key, outside under the caller's
// key. Deciphered it holds a length byte and a 14-character name, then the
// whole database as one object stream.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/passfile/passfile.h"
#include "common/passfile/properties.h"
#include "platform/secure.h"
#include "platform/stream.h"

namespace cv {

// The generations this reader takes.
inline constexpr int kLegacyMinVersion = 4;
inline constexpr int kLegacyMaxVersion = 8;
// Where the unused 32-bit value lies (behind the signature), and how many
// bytes precede the database object in the deciphered payload.
inline constexpr std::int64_t kLegacyValueOffset = 15;
inline constexpr std::int64_t kLegacyInnerSkip = 15;

// The header object in front of the payload. Hint, comment and fingerprint
// are defined text properties, each stored in the protected form of
// EncryptText; the empty text is stored as it is.
class TPassFileHeader : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    std::string Template;
    std::string Hint;
    std::string Comment;
    std::string FingerPrint;
};

// The generation (1 to 8) of the signature at the stream's position, or -1
// for any other text and for a read failure. Letter case does not matter.
int GetLegacyFileVersion(Stream& stream);

// Reads a whole legacy file from the stream (from position 0) into a new
// database marked NeedConversion. Generations other than 4 to 8 raise
// "Unsupported version"; a wrong key or damaged content raises the error of
// the cipher or of the object-stream reader.
std::unique_ptr<TPassFile> ReadLegacyPassFile(Stream& stream, const TKey256& key);
std::unique_ptr<TPassFile> LoadLegacyPassFile(const std::filesystem::path& fileName,
                                              const TKey256& key);

}  // namespace cv
