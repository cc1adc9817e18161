#include "common/passfile/curfile.h"

#include <exception>
#include <system_error>

#include "common/passfile/entry.h"
#include "common/passfile/utils.h"
#include "common/passfile/xmlparser.h"
#include "common/passfile/zip_container.h"
#include "platform/exceptions.h"

namespace cv {

namespace {

// A number of the header, or the default when it is missing or not a number.
std::int64_t HeaderInteger(const TXmlNode& header, std::string_view name, std::int64_t fallback) {
    const TXmlNode* node = header.GetChildNode(name);
    if (node == nullptr) {
        return fallback;
    }
    try {
        return VarAsInteger(node->Text(), static_cast<std::int32_t>(fallback));
    } catch (const EConvertError&) {
        return fallback;
    }
}

bool HeaderBoolean(const TXmlNode& header, std::string_view name) {
    const TXmlNode* node = header.GetChildNode(name);
    if (node == nullptr) {
        return false;
    }
    try {
        return VarAsBoolean(node->Text(), false);
    } catch (const EConvertError&) {
        return false;
    }
}

// Sets the position back to 0 on every way out.
class RewindOnExit {
  public:
    explicit RewindOnExit(Stream& stream) noexcept : stream_(stream) {}
    ~RewindOnExit() {
        try {
            stream_.SetPosition(0);
        } catch (const std::exception&) {
            // Nothing sensible is left to do with a stream that cannot seek.
        }
    }
    RewindOnExit(const RewindOnExit&) = delete;
    RewindOnExit& operator=(const RewindOnExit&) = delete;

  private:
    Stream& stream_;
};

bool FileExists(const std::string& fileName) {
    std::error_code ec;
    return std::filesystem::exists(fileName, ec);
}

}  // namespace

void TCurFile::GetInfoFromStream(Stream& stream) {
    const RewindOnExit rewind(stream);
    stream.SetPosition(0);
    TXmlParser parser;
    parser.LoadFromStream(stream, std::min(stream.Size(), kHeaderPeekSize));
    const TXmlNode& root = parser.Root();
    if (root.NodeName().empty() || !root.HasChildNodes()) {
        throw EInvalidFileFormat();
    }
    const TXmlNode* header = root.GetChildNode("header");
    if (header == nullptr) {
        throw EInvalidFileFormat();
    }
    AuthType = static_cast<TAuthenticationType>(HeaderInteger(*header, "authtype", 0));
    EncType = static_cast<TEncryptionType>(HeaderInteger(*header, "enctype", 0));
    KDFType = static_cast<TKDFType>(HeaderInteger(*header, "kdftype", 0));
    KDFSalt = header->GetChildValue("fingerprint");
    KDFIterations = HeaderInteger(*header, "kdfiterations", kDefaultKDFIterations);
    Offline = HeaderBoolean(*header, "offline");
    Comments = header->GetChildValue("comments");
    Hint = header->GetChildValue("hint");
    ROZazava = header->GetChildValue("rozazava");
    ServerPort = static_cast<std::int32_t>(HeaderInteger(*header, "serverport", 0));
    const TXmlNode* serverTime = header->GetChildNode("servertime");
    ServerTime = serverTime != nullptr ? VarAsFloat(serverTime->Text(), 0) : 0;
    ServerUser = header->GetChildValue("serveruser");
}

void TCurFile::GetInfoFromFile(const std::filesystem::path& fileName) {
    MemoryStream head;
    if (FileType == ftCRVF) {
        FileStream file(fileName, FileStream::Mode::OpenRead);
        CopyStreamChunked(head, file, std::min(file.Size(), kHeaderPeekSize));
    } else if (FileType == ftCRVX) {
        const TZipArchive archive(fileName, TZipArchive::Mode::Read);
        archive.ReadEntryHead(kDatabaseEntryName, head, kHeaderPeekSize);
    } else {
        return;
    }
    GetInfoFromStream(head);
}

bool TCurFile::IsDocumentInDB(std::string_view fingerPrint) const {
    const std::string name = DocumentNameFromFingerPrint(fingerPrint);
    const TZipArchive archive(LocalFileName, TZipArchive::Mode::Read);
    return archive.HasEntry(name);
}

bool TCurFile::IsDocumentInDB(const TInfo2Item& item) const {
    return IsDocumentInDB(item.FingerPrint);
}

void TCurFile::LoadDocumentFromDB(std::string_view fingerPrint, Stream& stream) const {
    const std::string name = DocumentNameFromFingerPrint(fingerPrint);
    MemoryStream stored;
    {
        const TZipArchive archive(LocalFileName, TZipArchive::Mode::Read);
        archive.ReadEntry(name, stored);
    }
    stored.SetPosition(0);
    // Documents are stored at zlib level 0, so the plain content is no larger
    // than what was stored.
    DecryptDecompressStream(stored, stream, Key, EncType, kMaxZipEntrySize);
}

void TCurFile::LoadDocumentFromDB(const TInfo2Item& item, Stream& stream) const {
    LoadDocumentFromDB(item.FingerPrint, stream);
}

void TCurFile::SaveDocumentToDB(std::string_view fingerPrint, Stream& stream) const {
    const std::string name = DocumentNameFromFingerPrint(fingerPrint);
    // Only a zip container may be rewritten; anything else stays untouched.
    if (FileExists(LocalFileName) && GetFileType(LocalFileName) != ftCRVX) {
        throw EInvalidFileFormat();
    }
    MemoryStream stored;
    CompressEncryptStream(stream, stored, Key, EncType);
    TZipArchive archive(LocalFileName, TZipArchive::Mode::Modify);
    archive.ReplaceEntry(name, stored.Bytes());
    archive.Commit();
}

void TCurFile::SaveDocumentToDB(const TInfo2Item& item, Stream& stream) const {
    SaveDocumentToDB(item.FingerPrint, stream);
}

void TCurFile::DeleteDocumentFromDB(std::string_view fingerPrint) const {
    const std::string name = DocumentNameFromFingerPrint(fingerPrint);
    if (!FileExists(LocalFileName)) {
        return;
    }
    if (GetFileType(LocalFileName) != ftCRVX) {
        throw EInvalidFileFormat();
    }
    TZipArchive archive(LocalFileName, TZipArchive::Mode::Modify);
    if (archive.DeleteEntry(name)) {
        archive.Commit();
    }
}

void TCurFile::DeleteDocumentFromDB(const TInfo2Item& item) const {
    DeleteDocumentFromDB(item.FingerPrint);
}

}  // namespace cv
