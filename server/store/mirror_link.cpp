/*
 * Keeps a second server, the mirror, up to date from the principal's side over one TLS 1.3
 * connection. InitMirror and TimerCycle take mutex_ and run the steps in order: connect, check the
 * pinned certificate, sign in, ask for the mirror's role and file list, then push whatever is
 * newer here. Requests and replies strictly alternate, and the outcome of each reply is left in
 * serverResult_ and lastServerResponse_. A failed connection, sign-in or sync drops the link, so a
 * later cycle starts with a fresh sign-in, while a refusal of one object leaves the link up and
 * the object pending.
 */
#include "server/store/mirror_link.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/sync_files.h"
#include "common/passfile/builtin_keys.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/numformat.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/file_utils.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/server_state.h"
#include "server/core/text_store.h"
#include "server/store/commit/database_storage.h"
#include "server/store/commit/settings_file.h"
#include "server/store/commit/store_journal.h"
#include "server/store/server_data.h"
#include "server/store/store_paths.h"

namespace cv {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

namespace {

// Applied to the TCP connect and to the TLS handshake separately, so after the name is resolved
// Open can take up to 20 seconds.
constexpr auto kConnectTimeout = std::chrono::milliseconds(10000);
// Limits a write as well as a read. It covers the whole transfer, not the gap between two pieces,
// so a large file has to go out within it.
constexpr auto kReadTimeout = std::chrono::milliseconds(10000);
// The mirror reads a packet before the next arrives.
constexpr auto kAfterWrite = std::chrono::milliseconds(10);
constexpr std::string_view kLineBreak = "\r\n";

// A failure of the network layer, told apart from the mirror's answers.
class ELinkError : public Exception {
  public:
    using Exception::Exception;
};

// The mirror answered, and refused: the link itself is sound.
class EMirrorRefusal : public Exception {
  public:
    using Exception::Exception;
};

// Minimum and maximum are both TLS 1.3, so the handshake fails with a server that offers older
// versions only.
std::shared_ptr<ssl::context> MakeClientContext() {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context->native_handle(), TLS1_3_VERSION);
    // The mirror's certificate is usually self-made: it is pinned by its
    // fingerprint instead (CheckPinnedCertificate).
    context->set_verify_mode(ssl::verify_none);
    return context;
}

// The whole file as it is now; a pushed file is copied into the packet.
SecureBytes ReadPushedFile(const fs::path& path) {
    FileStream file(path, FileStream::Mode::OpenRead);
    SecureBytes content(static_cast<std::size_t>(file.Size()));
    file.ReadBuffer(content);
    return content;
}

}  // namespace

std::string GetMirrorRoleText(const TextStore& texts, int role) {
    switch (role) {
        case kMirroringOff:
            return texts.Text("IDS_825");
        case kMirroringPrincipal:
            return texts.Text("IDS_826");
        case kMirroringMirror:
            return texts.Text("IDS_827");
        default:
            return texts.Text("IDS_828");
    }
}

// The hash covers the whole encoded certificate, not just its key: a certificate renewed with the
// same key gets another fingerprint and no longer matches the pin.
std::string CertificateSha256Hex(std::span<const std::uint8_t> der) {
    return Sha256Hex(der);
}

// ---- The connection: blocking calls with time limits over one io_context.

struct TMirrorLink::Connection {
    Connection() : context(MakeClientContext()), stream(io, *context) {}

    // Turns one asynchronous operation into a blocking call. start receives the completion handler
    // and begins the operation; the io_context then runs on the calling thread until the handler
    // has fired or the limit is over. Any error, the time limit included, leaves as ELinkError,
    // which is how ReadMirrorReply tells a broken link from a refusal.
    template <typename Start>
    void Run(Start&& start, std::chrono::milliseconds limit) {
        boost::system::error_code result = asio::error::timed_out;
        bool done = false;
        // The trailing parameters are ignored because they differ by operation: a connect also
        // passes the endpoint, a read or write the byte count, a handshake nothing more.
        start([&](const boost::system::error_code& ec, auto&&...) {
            result = ec;
            done = true;
        });
        // An io_context that has run out of work stays stopped, and without the restart the second
        // operation on this connection would return at once without running.
        io.restart();
        io.run_for(limit);
        if (!done) {
            // Closing the socket cancels the operation, and the second run lets its handler
            // finish. The handler writes to result and done on this stack frame, so it must not
            // stay queued after Run returns. It reports a cancellation, hence result is set to
            // timed_out again afterwards.
            boost::system::error_code ignored;
            stream.lowest_layer().close(ignored);
            io.restart();
            io.run();
            result = asio::error::timed_out;
        }
        if (result) {
            throw ELinkError(result.message());
        }
    }

    void Open(const std::string& host, int port, int ipv) {
        asio::ip::tcp::resolver resolver(io);
        boost::system::error_code ec;
        const auto found = resolver.resolve(host, std::to_string(port), ec);
        if (ec) {
            throw ELinkError(ec.message());
        }
        std::vector<asio::ip::tcp::endpoint> endpoints;
        for (const auto& entry : found) {
            const auto address = entry.endpoint().address();
            if ((ipv == 1 && !address.is_v4()) || (ipv == 2 && !address.is_v6())) {
                continue;
            }
            endpoints.push_back(entry.endpoint());
        }
        if (endpoints.empty()) {
            throw ELinkError("No address of the mirror server fits the IP version.");
        }
        // Tries the addresses one after another until one connects; all of them share the one
        // limit. The lambda may refer to the local endpoints because Run returns after the
        // operation has ended.
        Run([&](auto handler) { asio::async_connect(stream.lowest_layer(), endpoints, handler); },
            kConnectTimeout);
        Run([&](auto handler) { stream.async_handshake(ssl::stream_base::client, handler); },
            kConnectTimeout);
    }

    void Write(std::span<const std::uint8_t> bytes) {
        Run(
            [&](auto handler) {
                asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), handler);
            },
            kReadTimeout);
    }

    // Returns once the whole span is filled. A connection that ends earlier is an error, so
    // callers need not handle short reads.
    void Read(std::span<std::uint8_t> bytes) {
        Run(
            [&](auto handler) {
                asio::async_read(stream, asio::buffer(bytes.data(), bytes.size()), handler);
            },
            kReadTimeout);
    }

    // The certificate in DER form, or empty when there is none or it cannot be encoded;
    // OpenConnection treats empty as a failure. The X509 pointer is borrowed from the TLS session
    // and must not be freed here.
    std::vector<std::uint8_t> PeerCertificate() {
        X509* cert = SSL_get0_peer_certificate(stream.native_handle());
        if (cert == nullptr) {
            return {};
        }
        const int size = i2d_X509(cert, nullptr);
        if (size <= 0) {
            return {};
        }
        std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
        // i2d_X509 moves the pointer it is given past the bytes written, so it gets a copy of the
        // buffer's address. The earlier call with a null pointer only measured the length.
        unsigned char* out = der.data();
        i2d_X509(cert, &out);
        return der;
    }

    // Errors are ignored because the socket may be closed already, by a time limit in Run or by a
    // connect that failed.
    void Close() noexcept {
        boost::system::error_code ignored;
        stream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        stream.lowest_layer().close(ignored);
    }

    // The order matters: stream is built from io and context, so both must be declared before it
    // and are destroyed after it.
    asio::io_context io;
    std::shared_ptr<ssl::context> context;
    ssl::stream<asio::ip::tcp::socket> stream;
};

// ---- TMirrorLink

TMirrorLink::TMirrorLink(TServerSettings& settings, TServerData& data, const TextStore& texts,
                         ServerLog& log, ServerState& state)
    : settings_(settings), data_(data), texts_(texts), log_(log), state_(state) {}

// Close waits for mutex_, so a cycle still running on another thread ends before the members go
// away.
TMirrorLink::~TMirrorLink() {
    Close();
}

std::string TMirrorLink::Status() const {
    return state_.mirrorStatus.Get();
}

std::string TMirrorLink::RoleText() const {
    return GetMirrorRoleText(texts_, settings_.MirrorRole);
}

// Replaces the whole status text with up to three lines: the role, then line, then message,
// leaving out empty ones. SetStatus({}) therefore shows the role alone.
void TMirrorLink::SetStatus(std::string_view line, std::string_view message) {
    std::string status = RoleText();
    if (!line.empty()) {
        status += kLineBreak;
        status += line;
    }
    if (!message.empty()) {
        status += kLineBreak;
        status += message;
    }
    state_.mirrorStatus.Set(std::move(status));
}

// Tells that a connection object exists, not that the mirror still answers. A link that died in
// silence shows at the next write or read.
bool TMirrorLink::Connected() const noexcept {
    return connection_ != nullptr;
}

// The caller holds mutex_, apart from which nothing guards connection_ here. The mirror's role and
// file list are kept; the next successful hello replaces them.
void TMirrorLink::Disconnect() noexcept {
    if (connection_) {
        connection_->Close();
        connection_.reset();
    }
    peerFingerprint_.clear();
}

void TMirrorLink::Close() noexcept {
    const std::lock_guard lock(mutex_);
    Disconnect();
}

// Starts over with the present settings: the old link is dropped whatever the role, and only a
// principal connects again. Nothing is pushed here; that is left to TimerCycle. Failures are
// logged, as nothing may leave a noexcept function.
void TMirrorLink::InitMirror() noexcept {
    const std::lock_guard lock(mutex_);
    try {
        SetStatus({});
        Disconnect();
        remoteRole_ = 0;
        if (settings_.MirrorRole == kMirroringPrincipal) {
            SetStatus(texts_.Text("IDS_812"));
            ConnectToMirror();
            GetMirrorStatus();
        }
    } catch (const std::exception& e) {
        log_.LogMessage(texts_.Text("IDS_813") + " " + e.what(), EventType::Error,
                        EventCategory::Server, kEventIdError);
    }
}

void TMirrorLink::TimerCycle() noexcept {
    const std::lock_guard lock(mutex_);
    try {
        if (settings_.MirrorRole != kMirroringPrincipal) {
            return;
        }
        if (!Connected()) {
            ConnectToMirror();
            GetMirrorStatus();
        }
        SyncWithMirror();
    } catch (const std::exception&) {
        // The status is logged instead of the exception's text: each step that can fail here has
        // already put its own heading and the error into the status before rethrowing.
        log_.LogMessage(Status(), EventType::Error, EventCategory::Server, kEventIdError);
    }
}

void TMirrorLink::OpenConnection() {
    // connection_ is set before Open is tried, so after a failure Connected would report true.
    // ConnectToMirror undoes this by calling Disconnect in its handler.
    connection_ = std::make_unique<Connection>();
    connection_->Open(settings_.MirrorAddress, settings_.MirrorPort, settings_.IPv);
    const std::vector<std::uint8_t> der = connection_->PeerCertificate();
    if (der.empty()) {
        throw ELinkError("The mirror server presented no certificate.");
    }
    peerFingerprint_ = CertificateSha256Hex(der);
}

void TMirrorLink::CheckPinnedCertificate() {
    // Compared before the first byte goes out: a server that is not the
    // paired mirror never sees the administrator's hash.
    const std::string& pinned = settings_.MirrorCertificate;
    // With no pin stored, any certificate passes here, and PinCertificate records it once the
    // sign-in has succeeded.
    if (!pinned.empty() && !SameText(pinned, peerFingerprint_)) {
        throw Exception(
            "The certificate of the mirror server has changed; nothing was sent. Save the "
            "mirror settings again to trust the new certificate (SHA-256 " +
            peerFingerprint_ + ").");
    }
}

// Called after the mirror has accepted the sign-in, so the certificate of a server that refuses it
// is not stored. An existing pin is never replaced here; the field has to be empty first.
void TMirrorLink::PinCertificate() {
    if (!settings_.MirrorCertificate.empty()) {
        return;
    }
    // Settings are changed under the storage's exclusive lock, as the
    // settings requests do.
    const auto storage = data_.Storage();
    const std::unique_lock lock(*storage);
    settings_.MirrorCertificate = peerFingerprint_;
    SaveServerSettings(settings_);
}

void TMirrorLink::ConnectToMirror() {
    SetStatus("Connecting to the mirror server...");
    try {
        // Keeps the server from mirroring to itself. Another port on the same machine is accepted,
        // as is the same port on another host.
        if (IsLocalHost(settings_.MirrorAddress) && settings_.MirrorPort == settings_.PortNumber) {
            throw Exception("Mirror server has invalid address and port number.");
        }
        Disconnect();
        OpenConnection();
        CheckPinnedCertificate();
        // The mirror reads every packet of the link with the bootstrap key.
        transportKey_ = BuiltinKey();
        TCSDataPacket login;
        login.dwRequestType = rqMirrorLogin;
        {
            // The shared lock ends with this block. It must not be held over the round trip, and
            // PinCertificate below locks the same storage exclusively, which would wait forever on
            // this thread's own shared lock.
            const auto storage = data_.Storage();
            const std::shared_lock lock(*storage);
            login.SetText(storage->AdminHash());
        }
        SendToMirror(login);
        ReadMirrorReply(rqMirrorLogin);
        PinCertificate();
    } catch (const std::exception& e) {
        SetStatus(texts_.Text("IDS_589"), e.what());
        Disconnect();
        throw;
    }
}

// The reply arrives by way of HandleMirrorReply, which stores the mirror's role and file list;
// PushChangesToMirror refuses to work without them.
void TMirrorLink::GetMirrorStatus() {
    SetStatus(texts_.Text("IDS_823"));
    try {
        TCSDataPacket hello;
        hello.dwRequestType = rqMirrorHello;
        SendToMirror(hello);
        ReadMirrorReply(rqMirrorHello);
    } catch (const std::exception& e) {
        SetStatus(texts_.Text("IDS_824"), e.what());
        throw;
    }
}

// Every call is followed by ReadMirrorReply with the same request code. Replies are matched to
// requests by this order alone, so two sends in a row would mix them up.
void TMirrorLink::SendToMirror(TCSDataPacket& packet) {
    if (!connection_) {
        throw EAbort();
    }
    MemoryStream frame;
    packet.SaveToStream(frame, transportKey_, 0);
    packet.Finalize();
    connection_->Write(frame.Bytes());
    std::this_thread::sleep_for(kAfterWrite);
}

// Returns normally only when the mirror answered rcOK. A network failure becomes a general
// Exception with the system's network error text, while a refusal keeps its type EMirrorRefusal
// through the rethrow, which lets PushChangesToMirror carry on with the next object.
void TMirrorLink::ReadMirrorReply(std::uint32_t request) {
    try {
        if (!connection_) {
            throw EAbort();
        }
        std::array<std::uint8_t, 8> header{};
        connection_->Read(header);
        // Signature and length, little-endian; a length outside the frame
        // header and the limit aborts.
        const std::uint32_t length = CheckFrameHeader(header, kConsoleFrameLimits);
        // The length counts the 8 header bytes already read: a frame of 108 bytes leaves 100 to
        // read.
        SecureBytes rest(length - 8);
        connection_->Read(rest);
        MemoryStream body{std::span<const std::uint8_t>(rest)};
        TCSDataPacket reply;
        reply.LoadFromStream(body, transportKey_, kConsoleFrameLimits.maxBodySize);
        HandleMirrorReply(request, reply);
        if (!serverResult_) {
            throw EMirrorRefusal(lastServerResponse_);
        }
    } catch (const ELinkError&) {
        serverResult_ = false;
        lastServerResponse_ = SysErrorMessage(kErrNetworkError);
        throw Exception(lastServerResponse_);
    } catch (const std::exception& e) {
        serverResult_ = false;
        lastServerResponse_ = e.what();
        throw;
    }
}

void TMirrorLink::HandleMirrorReply(std::uint32_t request, TCSDataPacket& reply) {
    // Result and text are copied out first, because the callers go on using them after the reply
    // has been finalized.
    serverResult_ = reply.dwResult == rcOK;
    lastServerResponse_ = reply.GetText();
    lastServerResult_ = reply.dwResult;
    if (!serverResult_) {
        // A refusal that repeats every cycle is logged once.
        if (loggedRefusals_.size() > 1000) {
            // Bounds the set: when it holds 1001 texts, the next refusal empties it, after which a
            // text logged before can be logged once more.
            loggedRefusals_.clear();
        }
        if (loggedRefusals_.insert(lastServerResponse_).second) {
            log_.LogMessage(texts_.Text("IDS_351") + " " + lastServerResponse_, EventType::Error,
                            EventCategory::Server, kEventIdError);
        }
        reply.Finalize();
        return;
    }
    if (request == rqMirrorHello) {
        // The hello reply carries the role as a decimal number in its text and the file list in
        // its data. A text that is not a number gives -1.
        std::int64_t role = -1;
        if (!TryStrToInt64(lastServerResponse_, role)) {
            role = -1;
        }
        remoteRole_ = static_cast<int>(role);
        // Loaded into a new container first, so a list that fails to load leaves the previous
        // remoteList_ whole.
        auto list = std::make_unique<TSyncFileContainer>(data_.ProgramFolder());
        MemoryStream stream{std::span<const std::uint8_t>(reply.lpData)};
        list->LoadFromStream(stream);
        remoteList_ = std::move(list);
    }
    reply.Finalize();
}

void TMirrorLink::SyncWithMirror() {
    // exchange returns the old value: a call that finds true leaves at once, and the first one
    // goes on.
    if (syncWithMirror_.exchange(true)) {
        return;
    }
    // Resets the flag on every way out, exceptions included; otherwise one failed sync would block
    // all later ones.
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    } clear{syncWithMirror_};
    SetStatus(texts_.Text("IDS_333"));
    try {
        // The mirror takes whole files: what the journal holds goes into the
        // settings file first.
        data_.FoldJournal();
        // The databases' journals likewise go into their files, those of
        // databases no one has opened since the start too.
        if (!journalsLoaded_) {
            LoadJournalledDatabases();
            journalsLoaded_ = true;
        }
        // Comes after the loading above, so that databases just opened from their journals are
        // saved too, and before the push, which reads the files from disk.
        data_.Databases().SaveFileObjects();
        PushResult pushed = PushChangesToMirror(*data_.SyncContainer());
        // A database changed since its fold, or whose fold failed, has
        // answered changes the pushed file lacks.
        pushed.pending += UnsavedDatabases();
        // Refused objects and unsaved databases are added up: two refusals and one unsaved
        // database report 3.
        if (pushed.pending == 0) {
            SetStatus(texts_.Text("IDS_341"));
        } else {
            // The link stays: the next cycle sends what is still pending.
            std::string message =
                std::to_string(pushed.pending) + " changes have not reached the mirror server yet.";
            if (!pushed.refusal.empty()) {
                message += kLineBreak;
                message += pushed.refusal;
            }
            SetStatus(texts_.Text("IDS_339"), message);
        }
    } catch (const std::exception& e) {
        SetStatus(texts_.Text("IDS_339"), e.what());
        // Dropping the link makes the next TimerCycle connect again and fetch a new file list,
        // instead of going on with a connection that may have stopped in the middle of a reply.
        Disconnect();
        throw;
    }
}

// Opens the databases that have a journal on disk but are not loaded yet, so that the save after
// it can fold them. The list is copied under the storage's lock and worked through without it; the
// shared pointers keep each database alive even if it is removed meanwhile.
void TMirrorLink::LoadJournalledDatabases() noexcept {
    std::vector<std::shared_ptr<TCRVFileObject>> databases;
    const auto storage = data_.Storage();
    try {
        const std::shared_lock lock(*storage);
        const TCRVFileObjects& files = storage->FileObjects();
        for (std::size_t i = 0; i < files.Count(); ++i) {
            databases.push_back(files.Item(i));
        }
    } catch (const std::exception&) {
        // The next start looks again; until then readers open them.
        return;
    }
    const fs::path storageDir = data_.StorageDir();
    for (const auto& database : databases) {
        try {
            {
                // Released before the storage is locked further down. UnsavedDatabases locks the
                // storage first and then a database, and holding this lock while waiting for the
                // storage would reverse that order.
                const std::lock_guard lock(*database);
                if (database->FileData() != nullptr) {
                    continue;
                }
            }
            std::error_code ec;
            const fs::path journal = StoreJournal::PathFor(
                DatabaseFolder(storageDir, database->Name()) / kDatabaseFileName);
            // No journal means nothing to fold, so the database need not be opened. An error while
            // looking counts as no journal.
            if (!fs::exists(journal, ec)) {
                continue;
            }
            const std::shared_lock lock(*storage);
            data_.Databases().OpenFileObject(*database);
        } catch (const std::exception&) {
            // Audited by the opening (event 203); its file goes as it is.
        }
    }
}

std::size_t TMirrorLink::UnsavedDatabases() const noexcept {
    std::size_t unsaved = 0;
    try {
        const auto storage = data_.Storage();
        const std::shared_lock lock(*storage);
        for (TCRVFileObject& database : storage->FileObjects()) {
            const std::lock_guard databaseLock(database);
            if (database.FileModified() && database.FileData() != nullptr) {
                ++unsaved;
            }
        }
    } catch (const std::exception&) {
        // A count that failed must not read as zero, or the status would report the mirror as up
        // to date.
        return 1;
    }
    return unsaved;
}

// Compares the own list with the mirror's and sends each entry that is missing there or newer
// here. Refusals are counted in the result; any other failure ends the push and is thrown with a
// heading in front.
TMirrorLink::PushResult TMirrorLink::PushChangesToMirror(TSyncFileContainer& own) {
    PushResult result;
    try {
        if (remoteRole_.load() != kMirroringMirror || !remoteList_) {
            throw Exception(texts_.Text("IDS_362"));
        }
        // What to push is taken under the list's lock, and the round trips
        // run without it: changes go on being listed meanwhile, and a change
        // listed after its copy was taken is pushed by the next cycle.
        std::deque<TSyncFileObject> due;
        {
            const std::lock_guard listLock(own);
            auto& items = own.SyncFileObjects();
            // Runs from the end because own.Remove(i) shifts the entries behind i, which have been
            // visited already. The test before the decrement also covers an empty list.
            for (std::size_t i = items.Count(); i-- > 0;) {
                const TSyncFileObject& item = items[i];
                // Older versions listed temporary files.
                if (IsTemporarySyncName(item.FName)) {
                    continue;
                }
                const TSyncFileObject* remote = remoteList_->SyncFileObjects().Find(item.FName);
                // Equal times count as up to date: an entry changed at 12:05 is sent when the
                // mirror has 12:00 and skipped when it has 12:05.
                if (remote != nullptr && !(item.FModified > remote->FModified)) {
                    if (item.FAction == saDeleted && remote->FAction == saDeleted) {
                        // The deletion reached the mirror before this list was written.
                        own.Remove(i);
                    }
                    continue;
                }
                TSyncFileObject& copy = due.emplace_back();
                copy.Assign(item);
            }
        }
        const fs::path storageDir = data_.StorageDir();
        for (TSyncFileObject& item : due) {
            TCSDataPacket packet;
            packet.dwRequestType = rqMirrorPutObject;
            // Deletions and database folders have no content to send; their JSON description is
            // enough.
            if (item.FAction != saDeleted && item.FType != sftDatabaseFolder) {
                const fs::path path =
                    SyncNameToPath(item.FName, item.FType, data_.ProgramFolder(), storageDir);
                std::error_code ec;
                if (fs::is_regular_file(path, ec)) {
                    packet.lpData = ReadPushedFile(path);
                } else {
                    // Gone since it was listed (a file of a deleted database
                    // folder): the mirror deletes it too.
                    const std::lock_guard listLock(own);
                    own.DeleteLocal(item.FName);
                    if (const TSyncFileObject* listed = own.SyncFileObjects().Find(item.FName)) {
                        // The copy is read again because the entry has just changed, and the JSON,
                        // the deletion check and the update of remoteList_ below all work from it.
                        item.Assign(*listed);
                    }
                }
            }
            packet.SetText(item.GetAsJSON());
            SendToMirror(packet);
            try {
                ReadMirrorReply(rqMirrorPutObject);
            } catch (const EMirrorRefusal& refusal) {
                // Logged; the other objects still go.
                ++result.pending;
                // The text of the last refusal is the one shown. Skipping the rest leaves
                // remoteList_ as it was, so the object is found due again in the next cycle.
                result.refusal = refusal.what();
                continue;
            }
            if (item.FAction == saDeleted) {
                // The deletion has reached the mirror; the list forgets it
                // unless the object was made again meanwhile.
                const std::lock_guard listLock(own);
                auto& items = own.SyncFileObjects();
                for (std::size_t i = 0; i < items.Count(); ++i) {
                    if (items[i].FName == item.FName) {
                        // The list was unlocked during the round trip. A different time or action
                        // means a newer change under the same name, which has to stay listed to be
                        // sent.
                        if (items[i].FAction == saDeleted && items[i].FModified == item.FModified) {
                            own.Remove(i);
                        }
                        break;
                    }
                }
            }
            // Records what the mirror now holds without asking it again. With the times equal, the
            // next cycle skips this object; without this step it would be sent every cycle.
            TSyncFileObject* remote = remoteList_->SyncFileObjects().Find(item.FName);
            if (remote == nullptr) {
                remote = &remoteList_->SyncFileObjects().Add();
            }
            remote->Assign(item);
        }
    } catch (const std::exception& e) {
        throw Exception(texts_.Text("IDS_363") + e.what());
    }
    return result;
}

}  // namespace cv
