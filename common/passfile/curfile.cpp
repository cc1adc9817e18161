/*
 * Reads the header fields at the start of a database file and moves enciphered documents in and
 * out of its zip container. For the header, a limited first part of the file is copied to memory
 * and parsed, and the values land in the object's fields, with fallbacks for numbers and flags
 * that are absent. The document methods turn a fingerprint into an entry name and open the
 * container at LocalFileName anew on each call. Loading and saving also use Key and EncType, so
 * both must be right before the call. Changes to the container are finished with Commit.
 */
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

// Sets the position back to 0 on every way out.
class RewindOnExit {
  public:
    explicit RewindOnExit(Stream& stream) noexcept : stream_(stream) {}
    // A destructor is noexcept by default, so an exception leaving it would end the program; this
    // one may also run while another exception is on its way out.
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

// The error_code form does not throw for a path that cannot be queried; it returns false, so such
// a file counts as absent.
bool FileExists(const std::string& fileName) {
    std::error_code ec;
    return std::filesystem::exists(fileName, ec);
}

}  // namespace

// Returns null when the header has no such child; Int, Bool and Time rely on that to choose their
// fallback. The node belongs to the parsed tree and must not be used after the parser is gone.
const TXmlNode* HeaderReader::Node(std::string_view name) const {
    return header_.GetChildNode(name);
}

std::string HeaderReader::Text(std::string_view name) const {
    return header_.GetChildValue(name);
}

// An absent node and text that raises EConvertError both give the fallback, so one bad number does
// not stop the rest of the header from being read.
std::int32_t HeaderReader::Int(std::string_view name, std::int32_t fallback) const {
    const TXmlNode* node = Node(name);
    if (node == nullptr) {
        return fallback;
    }
    try {
        return VarAsInteger(node->Text(), fallback);
    } catch (const EConvertError&) {
        return fallback;
    }
}

bool HeaderReader::Bool(std::string_view name, bool fallback) const {
    const TXmlNode* node = Node(name);
    if (node == nullptr) {
        return fallback;
    }
    try {
        return VarAsBoolean(node->Text(), fallback);
    } catch (const EConvertError&) {
        return fallback;
    }
}

TDateTime HeaderReader::Time(std::string_view name, TDateTime fallback) const {
    const TXmlNode* node = Node(name);
    return node != nullptr ? VarAsFloat(node->Text(), fallback) : fallback;
}

// The fields are assigned only after the root and header checks, so a file refused by them leaves
// the object as it was. The guard comes first so that the stream is also rewound when parsing
// fails.
void TCurFile::GetInfoFromStream(Stream& stream) {
    const RewindOnExit rewind(stream);
    stream.SetPosition(0);
    TXmlParser parser;
    // The parser gets at most kHeaderPeekSize bytes, so the header must lie within that part of
    // the file.
    parser.LoadFromStream(stream, std::min(stream.Size(), kHeaderPeekSize));
    const TXmlNode& root = parser.Root();
    if (root.NodeName().empty() || !root.HasChildNodes()) {
        throw EInvalidFileFormat();
    }
    const TXmlNode* header = root.GetChildNode("header");
    if (header == nullptr) {
        throw EInvalidFileFormat();
    }
    const HeaderReader r(*header);
    AuthType = static_cast<TAuthenticationType>(r.Int("authtype", 0));
    // The number is cast without a range check. An absent node gives 0, which is etAES_ECB; an
    // unknown value is kept here and raises an exception once a document is enciphered or
    // deciphered.
    EncType = static_cast<TEncryptionType>(r.Int("enctype", 0));
    KDFType = static_cast<TKDFType>(r.Int("kdftype", 0));
    KDFSalt = r.Text("fingerprint");
    KDFIterations = r.Int("kdfiterations", kDefaultKDFIterations);
    Offline = r.Bool("offline", false);
    Comments = r.Text("comments");
    Hint = r.Text("hint");
    ROZazava = r.Text("rozazava");
    ServerPort = r.Int("serverport", 0);
    ServerTime = r.Time("servertime", 0);
    ServerUser = r.Text("serveruser");
}

// FileType must be set beforehand, since it decides where the header is read from: the file itself
// for ftCRVF, the database entry for ftCRVX. With any other type the call returns and changes no
// field.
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

// Looks only for the entry's name; nothing is deciphered, so Key need not be set.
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
        // The inner scope closes the archive before the slower deciphering begins; from there on
        // only the copy in memory is used.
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

// The stream is read from its current position, not from its start, so callers must set the
// position first.
void TCurFile::SaveDocumentToDB(std::string_view fingerPrint, Stream& stream) const {
    const std::string name = DocumentNameFromFingerPrint(fingerPrint);
    // Only a zip container may be rewritten; anything else stays untouched.
    if (FileExists(LocalFileName) && GetFileType(LocalFileName) != ftCRVX) {
        throw EInvalidFileFormat();
    }
    MemoryStream stored;
    // Enciphering finishes in memory before the archive is opened for change, so a failure here
    // leaves the container as it was.
    CompressEncryptStream(stream, stored, Key, EncType);
    TZipArchive archive(LocalFileName, TZipArchive::Mode::Modify);
    archive.ReplaceEntry(name, stored.Bytes());
    archive.Commit();
}

void TCurFile::SaveDocumentToDB(const TInfo2Item& item, Stream& stream) const {
    SaveDocumentToDB(item.FingerPrint, stream);
}

// Deleting is quiet when there is nothing to delete: a missing file or a missing entry is not an
// error. An existing file of another type is refused, as in SaveDocumentToDB.
void TCurFile::DeleteDocumentFromDB(std::string_view fingerPrint) const {
    const std::string name = DocumentNameFromFingerPrint(fingerPrint);
    if (!FileExists(LocalFileName)) {
        return;
    }
    if (GetFileType(LocalFileName) != ftCRVX) {
        throw EInvalidFileFormat();
    }
    TZipArchive archive(LocalFileName, TZipArchive::Mode::Modify);
    // Without a matching entry there is no Commit, so the container is not rewritten for nothing.
    if (archive.DeleteEntry(name)) {
        archive.Commit();
    }
}

void TCurFile::DeleteDocumentFromDB(const TInfo2Item& item) const {
    DeleteDocumentFromDB(item.FingerPrint);
}

}  // namespace cv
