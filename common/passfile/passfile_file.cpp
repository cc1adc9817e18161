#include "common/passfile/passfile_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "common/passfile/cipher.h"
#include "common/passfile/curfile.h"
#include "common/passfile/data_block.h"
#include "common/passfile/encodings.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_body.h"
#include "common/passfile/textcipher.h"
#include "common/passfile/utils.h"
#include "common/passfile/xmlparser.h"
#include "common/passfile/zip_container.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/numformat.h"
#include "platform/safe_write.h"
#include "platform/text.h"

namespace cv {

namespace {

constexpr std::int64_t kMinBodySizeCeiling = 1024 * 1024;
constexpr std::int32_t kDataFormat = 18;

constexpr std::string_view kRootStart =
    "<passwordfile xmlns=\"https://www.corvane.com/schemas/passwordfile/17.0/passwordfile.xsd\">";

std::atomic<std::int64_t> gMaxBodySize{kDefaultMaxBodySize};

bool KnownEncType(TEncryptionType type) noexcept {
    return type == etAES_ECB || type == etAES_CBC;
}

void Crypt(TEncryptionType type, Stream& source, Stream& target, const TKey256& key, bool encrypt) {
    if (type == etAES_ECB) {
        CryptStreamECB(source, target, key.span(), encrypt);
    } else {
        CryptStreamCBC(source, target, key.span(), encrypt);
    }
}

// ---- Header ---------------------------------------------------------------

class HeaderWriter {
  public:
    explicit HeaderWriter(std::string& out) : out_(out) {}

    void Raw(std::string_view name, std::string_view value) {
        out_ += '<';
        out_ += name;
        out_ += '>';
        out_ += value;
        out_ += "</";
        out_ += name;
        out_ += '>';
    }
    // Trimmed and escaped; left out when nothing remains.
    void Text(std::string_view name, std::string_view value) {
        const std::string escaped = EscapeXML(value);
        if (!escaped.empty()) {
            Raw(name, escaped);
        }
    }
    void Int(std::string_view name, std::int64_t value) { Raw(name, std::to_string(value)); }
    void Bool(std::string_view name, bool value) { Raw(name, value ? "1" : "0"); }
    void Time(std::string_view name, TDateTime value) { Raw(name, FloatToStr(value)); }

  private:
    std::string& out_;
};

std::string HeaderText(const TPassFile& db, bool encrypt) {
    std::string out;
    out += kXmlDeclaration;
    out += kRootStart;
    out += "<header>";
    HeaderWriter w(out);
    w.Raw("application", "Corvane");
    w.Bool("encrypted", encrypt);
    w.Bool("compressed", encrypt && db.Compressed);
    w.Text("rozazava", db.ROZazava);
    if (db.ServerTime > 1) {
        w.Time("servertime", db.ServerTime);
    }
    if (db.ServerPort > 0) {
        w.Int("serverport", db.ServerPort);
    }
    w.Text("serveruser", db.ServerUser);
    if (db.FOffline) {
        w.Bool("offline", true);
    }
    w.Int("authtype", db.AuthType);
    w.Int("enctype", db.EncType);
    w.Int("kdftype", db.KDFType);
    if (db.KDFIterations != kDefaultKDFIterations) {
        w.Int("kdfiterations", db.KDFIterations);
    }
    w.Text("comments", db.Comments);
    w.Int("dataformat", kDataFormat);
    w.Time("lastsynctime", db.LastSyncTime);
    if (db.LastExpiryCheck > 1) {
        w.Time("lastexpirycheck", db.LastExpiryCheck);
    }
    if (db.LastModified > 1) {
        w.Time("lastmodified", db.LastModified);
    }
    if (db.LastBackup > 1) {
        w.Time("lastbackup", db.LastBackup);
    }
    w.Time("datetime", Now());
    w.Text("hint", db.Hint);
    w.Raw("fingerprint", EscapeXML(db.FingerPrint));
    if (db.BackupInterval > 0) {
        w.Int("backupinterval", db.BackupInterval);
    }
    w.Text("backuppath", db.BackupPath);
    if (!db.BackupDisplayName.empty()) {
        w.Text("backupserver", EncryptText(db.BackupDisplayName));
    }
    if (db.BackupLocation != flLocal) {
        w.Int("backuplocation", db.BackupLocation);
    }
    if (db.LastShowEditPass) {
        w.Bool("lastshoweditpass", true);
    }
    if (!db.KeepHistory) {
        w.Bool("keephistory", false);
    }
    if (db.MaxHistory != 7) {
        w.Int("maxhistory", db.MaxHistory);
    }
    if (db.RecycleKeepNumber != 1000) {
        w.Int("recyclekeepnumber", db.RecycleKeepNumber);
    }
    if (db.ImageIndex != -1) {
        w.Int("imageindex", db.ImageIndex);
    }
    if (db.ImageCustom) {
        w.Bool("imagecustom", true);
    }
    w.Text("imagename", db.ImageName);
    w.Text("hash", db.Hash);
    out += "</header><data>";
    return out;
}

// Returns whether the data block is encrypted.
bool ReadHeader(TPassFile& db, const TXmlNode& header) {
    const HeaderReader r(header);
    const bool encrypted = r.Bool("encrypted", true);
    db.Compressed = r.Bool("compressed", false);
    db.ROZazava = r.Text("rozazava");
    db.ServerTime = r.Time("servertime", 0);
    db.ServerPort = r.Int("serverport", 0);
    db.ServerUser = r.Text("serveruser");
    db.FOffline = r.Bool("offline", false);
    db.AuthType = static_cast<TAuthenticationType>(r.Int("authtype", 0));
    db.EncType = static_cast<TEncryptionType>(r.Int("enctype", 0));
    db.KDFType = static_cast<TKDFType>(r.Int("kdftype", 0));
    db.KDFIterations = r.Int("kdfiterations", kDefaultKDFIterations);
    db.Comments = r.Text("comments");
    db.DataFormat = r.Int("dataformat", 0);
    db.LastSyncTime = r.Time("lastsynctime", Now());
    db.LastExpiryCheck = r.Time("lastexpirycheck", 0);
    db.LastModified = r.Time("lastmodified", 0);
    db.LastBackup = r.Time("lastbackup", 0);
    db.Hint = r.Text("hint");
    db.FingerPrint = r.Text("fingerprint");
    if (db.FingerPrint.empty()) {
        db.FingerPrint = GenerateGUID();
    }
    // The backup settings are a convenience: a failure among them keeps what
    // was read so far and never fails the load.
    try {
        db.BackupInterval = r.Int("backupinterval", 0);
        db.BackupPath = r.Text("backuppath");
        const std::string server = r.Text("backupserver");
        db.BackupDisplayName = server.empty() ? std::string() : DecryptText(server);
        db.BackupLocation = static_cast<TFileLocation>(r.Int("backuplocation", 0));
    } catch (const std::exception&) {
        // Keep the values read so far.
    }
    db.LastShowEditPass = r.Bool("lastshoweditpass", db.LastShowEditPass);
    db.KeepHistory = r.Bool("keephistory", db.KeepHistory);
    db.MaxHistory = r.Int("maxhistory", db.MaxHistory);
    db.RecycleKeepNumber = r.Int("recyclekeepnumber", db.RecycleKeepNumber);
    db.ImageIndex = r.Int("imageindex", -1);
    db.ImageCustom = r.Bool("imagecustom", false);
    db.ImageName = r.Text("imagename");
    db.Hash = r.Text("hash");
    return encrypted;
}

// ---- Data block -----------------------------------------------------------

// Deciphers a cipher text of a possible length. Its final block then fails
// only when the key is wrong (or the data damaged past its length), which the
// user must hear as a wrong password.
void Decipher(TEncryptionType type, Stream& source, Stream& target, const TKey256& key) {
    const std::int64_t size = source.Remaining();
    const std::int64_t least = type == etAES_CBC ? 32 : 16;
    if (size < least || size % 16 != 0) {
        throw ECipherException();
    }
    try {
        Crypt(type, source, target, key, false);
    } catch (const ECipherException&) {
        throw EInvalidPassword();
    }
}

// A stream over bytes it does not own, of fixed size. Two of them over the
// same bytes let the cipher read and write in place: it writes a block only
// after reading it, and never ahead of what it read.
class InPlaceStream final : public Stream {
  public:
    explicit InPlaceStream(std::span<std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    std::size_t Read(std::span<std::uint8_t> buffer) override {
        const std::size_t count = std::min(buffer.size(), bytes_.size() - position_);
        std::memmove(buffer.data(), bytes_.data() + position_, count);
        position_ += count;
        return count;
    }
    std::size_t Write(std::span<const std::uint8_t> buffer) override {
        if (buffer.size() > bytes_.size() - position_) {
            throw EWriteError();
        }
        std::memmove(bytes_.data() + position_, buffer.data(), buffer.size());
        position_ += buffer.size();
        return buffer.size();
    }
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    void SetSize(std::int64_t /*size*/) override { throw EWriteError(); }
    std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }
    void SetPosition(std::int64_t position) override {
        position_ = static_cast<std::size_t>(std::clamp<std::int64_t>(position, 0, Size()));
    }

  private:
    std::span<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// The plain body of a data block, bounded by maxSize when it inflates. The
// Base64 is decoded into one buffer, deciphered in place and inflated into
// text allocated once at its size.
SecureString DecryptDataBlock(std::string_view text, bool compressed, TEncryptionType type,
                              const TKey256& key, std::int64_t maxSize) {
    SecureBytes bytes = DecodeBase64(text);
    InPlaceStream cipher(bytes);
    InPlaceStream plain(bytes);
    Decipher(type, cipher, plain, key);
    const std::span<const std::uint8_t> body(bytes.data(),
                                             static_cast<std::size_t>(plain.Position()));
    if (compressed) {
        return InflateText(body, maxSize);
    }
    return SecureString(reinterpret_cast<const char*>(body.data()), body.size());
}

// Keeps the text of the data element (the first "data" under the root) as a
// view into the loaded file instead of a copy, when it has no entity to
// decode: the Base64 of the data block is most of the file.
class DataTextSink final : public TXmlElementSink {
  public:
    void ElementStarted(TXmlNode& node, int depth) override {
        if (depth == 2 && data_ == nullptr && SameText(node.NodeName(), "data")) {
            data_ = &node;
        }
    }
    bool ElementEnded(TXmlNode& /*node*/, int /*depth*/) override { return false; }
    bool TakeText(TXmlNode& node, std::string_view run) override {
        if (&node != data_) {
            return false;
        }
        // The last run wins, as it does for the element's own text.
        viewed_ = run.find('&') == std::string_view::npos;
        if (viewed_) {
            view_ = TrimText(run);
        }
        return viewed_;
    }
    // What the data element's Text() would be.
    std::string_view Text() const noexcept {
        if (viewed_) {
            return view_;
        }
        return data_ != nullptr ? std::string_view(data_->Text()) : std::string_view();
    }

  private:
    const TXmlNode* data_ = nullptr;
    bool viewed_ = false;
    std::string_view view_;
};

// The stream's bytes from its position to its end.
SecureString ReadAll(Stream& stream) {
    const std::int64_t size = std::max<std::int64_t>(stream.Remaining(), 0);
    SecureString text;
    ResizePrefaulted(text, static_cast<std::size_t>(size));
    stream.ReadBuffer({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
    return text;
}

// Replaces the database's content by that of the file text, whose storage
// the parser takes over.
void LoadFileText(TPassFile& db, SecureString&& text, const TKey256& key) {
    TXmlParser parser;
    DataTextSink dataText;
    parser.LoadBytes(std::move(text), &dataText);
    const TXmlNode& root = parser.Root();
    if (root.NodeName().empty() || !root.HasChildNodes()) {
        throw EInvalidFileFormat();
    }
    const TXmlNode* header = root.GetChildNode("header");
    if (header == nullptr) {
        throw EInvalidFileFormat();
    }
    const bool encrypted = ReadHeader(db, *header);
    const TXmlNode* data = root.GetChildNode("data");
    if (data == nullptr) {
        throw EInvalidFileFormat();
    }

    if (!encrypted) {
        if (data->NodeName().empty() || data->GetChildNode("passwords") == nullptr) {
            throw EInvalidFileFormat();
        }
        ReadPassFileBody(db, *data, false);
        return;
    }
    if (!KnownEncType(db.EncType)) {
        throw EInvalidFileFormat();
    }
    SecureString body =
        DecryptDataBlock(dataText.Text(), db.Compressed, db.EncType, key, MaxBodySize());
    // The outer document is done with; freeing it keeps the peak lower.
    parser.Clear();
    ReadPassFileBody(db, std::move(body));
}

}  // namespace

std::int64_t MaxBodySize() noexcept {
    return gMaxBodySize.load(std::memory_order_relaxed);
}

void SetMaxBodySize(std::int64_t size) noexcept {
    gMaxBodySize.store(std::max(size, kMinBodySizeCeiling), std::memory_order_relaxed);
}

// ---- TPassFile --------------------------------------------------------------

std::int32_t TPassFile::PasswordsCount() {
    FPasswords.UpdateItemsCount();
    return FPasswords.ItemsCount();
}

void TPassFile::SaveToStream(Stream& stream, bool encrypt, const TKey256& key) {
    // Another cipher mode would leave the data block without the body.
    if (encrypt && !KnownEncType(EncType)) {
        throw EInvalidFileFormat("Unknown encryption type.");
    }
    stream.WriteText(HeaderText(*this, encrypt));
    if (!encrypt) {
        // The body goes out in clear anyway: no copy of it on the way.
        WritePassFileBody(*this, stream, false);
    } else {
        // Deflated, enciphered and encoded as it is written: neither the
        // plain body nor its cipher text is ever held whole.
        DataBlockWriter block(stream, Compressed, EncType, key);
        block.WriteText("<encrypted>");
        WritePassFileBody(*this, block, true);
        block.WriteText("</encrypted>");
        block.Finish();
    }
    stream.WriteText("</data></passwordfile>");
}

void TPassFile::SaveToFile(const std::filesystem::path& fileName, bool encrypt,
                           const TKey256& key) {
    // Readers see the old file or the new one whole, never a half-written one.
    SafeWriteFile(fileName, [&](Stream& file) { SaveToStream(file, encrypt, key); });
}

void TPassFile::LoadFromStream(Stream& stream, const TKey256& key) {
    LoadFileText(*this, ReadAll(stream), key);
}

void TPassFile::LoadFromFile(const std::filesystem::path& fileName, const TKey256& key) {
    FileStream file(fileName, FileStream::Mode::OpenRead);
    LoadFromStream(file, key);
}

// ---- Loading a new database ---------------------------------------------------

std::unique_ptr<TPassFile> LoadPassFileFromStream(Stream& stream, const TKey256& key) {
    auto db = std::make_unique<TPassFile>();
    stream.SetPosition(0);
    db->LoadFromStream(stream, key);
    db->Loaded();
    return db;
}

std::unique_ptr<TPassFile> LoadPassFileFromText(SecureString&& text, const TKey256& key) {
    auto db = std::make_unique<TPassFile>();
    LoadFileText(*db, std::move(text), key);
    db->Loaded();
    return db;
}

std::unique_ptr<TPassFile> LoadPassFileFromBytes(std::span<const std::uint8_t> bytes,
                                                 const TKey256& key) {
    SecureString text;
    ResizePrefaulted(text, bytes.size());
    std::copy(bytes.begin(), bytes.end(), text.begin());
    return LoadPassFileFromText(std::move(text), key);
}

SecureString ReadFileText(const std::filesystem::path& fileName) {
    FileStream file(fileName, FileStream::Mode::OpenRead);
    return ReadAll(file);
}

std::unique_ptr<TPassFile> LoadPassFileFromFile(const std::filesystem::path& fileName,
                                                const TKey256& key) {
    FileStream file(fileName, FileStream::Mode::OpenRead);
    return LoadPassFileFromStream(file, key);
}

std::unique_ptr<TPassFile> LoadPassFileFromZipStream(Stream& stream, const TKey256& key) {
    MemoryStream database;
    {
        const TZipArchive archive(stream);
        archive.ReadEntry(kDatabaseEntryName, database, MaxBodySize());
    }
    return LoadPassFileFromStream(database, key);
}

std::unique_ptr<TPassFile> LoadPassFileFromZip(const std::filesystem::path& fileName,
                                               const TKey256& key) {
    FileStream file(fileName, FileStream::Mode::OpenRead);
    return LoadPassFileFromZipStream(file, key);
}

}  // namespace cv
