#pragma once
// The record of one open database file: where it is, what kind it is, its
// key and the header values needed to derive the key, read without the key.
// For a zip container it also reads and writes the documents of entries.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/passfile/cipher.h"
#include "common/passfile/file_kinds.h"
#include "common/passfile/kdf.h"
#include "common/passfile/passfile.h"
#include "platform/datetime.h"
#include "platform/secure.h"
#include "platform/stream.h"

namespace cv {

// How much of a database file the header peek reads: the header always comes
// first and is far shorter.
inline constexpr std::int64_t kHeaderPeekSize = 8192;

class TXmlNode;

// Values of a database file's header, for the peek and for the whole read; a
// missing element or one that does not read as its type gives the default.
class HeaderReader {
  public:
    explicit HeaderReader(const TXmlNode& header) noexcept : header_(header) {}

    std::string Text(std::string_view name) const;
    std::int32_t Int(std::string_view name, std::int32_t fallback) const;
    bool Bool(std::string_view name, bool fallback) const;
    TDateTime Time(std::string_view name, TDateTime fallback) const;

  private:
    const TXmlNode* Node(std::string_view name) const;

    const TXmlNode& header_;
};

// KDFType, KDFSalt (the database's fingerprint), KDFIterations and
// KeyFromPassword come from TKDFSettings.
struct TCurFile : TKDFSettings {
    std::string DisplayFileName;
    // The file's path; for a zip container the container, which the document
    // operations use.
    std::string LocalFileName;
    std::string RemoteFileName;
    TFileLocation Location = flLocal;
    bool IsReadOnly = false;
    TFileType FileType = ftUnknown;
    bool Offline = false;
    TKey256 Key;
    TAuthenticationType AuthType = atPasswordOnly;
    TEncryptionType EncType = etAES_ECB;
    std::string Comments;
    std::string Hint;
    std::string ROZazava;
    std::string ServerUser;
    std::int32_t ServerPort = 0;
    TDateTime ServerTime = 0;
    std::int32_t Size = 0;
    std::string FileStorageUUID;
    std::string CurrentNodeFinger;
    std::string CurrentItemFinger;

    // Parses the first kHeaderPeekSize bytes from position 0 and takes the
    // key settings, server and description values of its "header" element.
    // No document element, one without children or no "header" raise
    // EInvalidFileFormat. The position is back at 0 afterwards, also on
    // failure; fields not named in the header keep their defaults.
    void GetInfoFromStream(Stream& stream);
    // By FileType: an XML database directly, a container through its database
    // entry; other kinds change nothing.
    void GetInfoFromFile(const std::filesystem::path& fileName);

    // The document operations work on the container LocalFileName. A
    // fingerprint that is not GUID-shaped is refused (EInvalidFileFormat).
    bool IsDocumentInDB(std::string_view fingerPrint) const;
    bool IsDocumentInDB(const TInfo2Item& item) const;
    // Writes the document's plain content to the stream at its position.
    void LoadDocumentFromDB(std::string_view fingerPrint, Stream& stream) const;
    void LoadDocumentFromDB(const TInfo2Item& item, Stream& stream) const;
    // Enciphers the stream (from its position) under Key and EncType and
    // stores it, replacing the entry's earlier document. A missing container
    // is created; an existing file that is not a zip container is refused
    // with EInvalidFileFormat and left as it is.
    void SaveDocumentToDB(std::string_view fingerPrint, Stream& stream) const;
    void SaveDocumentToDB(const TInfo2Item& item, Stream& stream) const;
    // Removes the document when the container exists and holds it.
    void DeleteDocumentFromDB(std::string_view fingerPrint) const;
    void DeleteDocumentFromDB(const TInfo2Item& item) const;

    // For a database folder (LocalFileName is its database file): moves every
    // document from Key and EncType to those of newFile, all or none
    // (reencrypt_folder.h). False with the message on failure. The database
    // file is not touched; callers that rewrite it too and must survive a
    // crash in between use TFolderReencryption.
    bool ReencryptFolder(const TCurFile& newFile, std::string& error) const;
};

}  // namespace cv
