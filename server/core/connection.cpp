#include "server/core/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "common/wire/frame_peek.h"
#include "common/wire/request_codes.h"
#include "platform/datetime.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "server/core/audit_log.h"
#include "server/core/dispatcher.h"
#include "server/core/request_frame.h"
#include "server/core/server_log.h"

namespace cv {

namespace asio = boost::asio;

namespace {

// Reads of a long frame take this much at a time, so that what it holds
// follows what has arrived; the first piece is enough to name the request.
inline constexpr std::size_t kReadChunk = kFramePeekBytes;
inline constexpr std::chrono::seconds kShutdownWait{2};
// A request answered on the I/O thread inflates to no more than a frame
// before sign-in may, also on a signed-in connection, so that no frame keeps
// that thread busy for long.
inline constexpr std::int64_t kArrivalBodyLimit = kServerPreSignInLimits.maxBodySize;
// The mode word, the chaining block and enough cipher blocks that the
// request code inflates from them for any frame a client compresses; a frame
// whose code lies further in is answered on the pool, which decodes it whole
// anyway.
inline constexpr std::size_t kArrivalPeekBytes = 4 + 16 + 512;

// The peer closing its side is the ordinary end of a connection, not an error.
bool IsPeerClose(const boost::system::error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
           ec == asio::error::connection_reset || ec == asio::error::operation_aborted;
}

}  // namespace

Connection::Connection(Socket socket, std::string peerAddress, asio::ssl::context& tls,
                       ConnectionHost& host)
    : live_(host),
      host_(host),
      stream_(std::move(socket), tls),
      descriptor_(stream_.lowest_layer().native_handle()),
      serial_(asio::make_strand(host.Workers().get_executor())),
      loginTimer_(stream_.get_executor()),
      handshakeTimer_(stream_.get_executor()),
      writeTimer_(stream_.get_executor()),
      context_(this) {
    context_.PeerAddress = std::move(peerAddress);
}

Connection::~Connection() = default;

void Connection::Start() {
    asio::post(stream_.get_executor(),
               [self = shared_from_this()] { self->Contained([&] { self->Begin(); }); });
}

void Connection::Begin() {
    if (finished_) {
        // Aborted before it started.
        return;
    }
    const std::shared_ptr<Connection> self = shared_from_this();
    boost::system::error_code ec;
    context_.LocalPort = stream_.lowest_layer().local_endpoint(ec).port();
    context_.LastActivity = Now();
    if (AuditLog* audit = host_.Audit()) {
        audit->SysLog(
            {.address = context_.PeerAddress, .facility = 1, .severity = 6, .eventId = 105});
    }
    ApplyKeepAlive();
    loginTimer_.expires_after(host_.Options().loginTimeout);
    loginTimer_.async_wait([self](const boost::system::error_code& timerEc) {
        if (!timerEc && !self->context_.SignedIn()) {
            self->Contained([&] { self->Finish(""); });
        }
    });
    handshakeTimer_.expires_after(host_.Options().handshakeTimeout);
    handshakeTimer_.async_wait([self](const boost::system::error_code& timerEc) {
        if (!timerEc) {
            self->Contained([&] { self->Finish("The TLS handshake did not finish in time."); });
        }
    });
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self](const boost::system::error_code& handshakeEc) {
                                self->Contained([&] { self->OnHandshake(handshakeEc); });
                            });
}

void Connection::ApplyKeepAlive() {
    const ConnectionOptions& options = host_.Options();
    const int fd = stream_.lowest_layer().native_handle();
    const int on = options.keepAlive ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (options.keepAlive) {
        const int idle = std::max(options.keepAliveTimeSeconds, 1);
        const int interval = std::max(options.keepAliveIntervalSeconds, 1);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    }
}

void Connection::OnHandshake(const boost::system::error_code& ec) {
    handshakeTimer_.cancel();
    if (finished_) {
        return;
    }
    if (ec) {
        Finish(ec.message());
        return;
    }
    if (!host_.CanConnect(context_.PeerAddress)) {
        if (AuditLog* audit = host_.Audit()) {
            audit->SysLog({.address = context_.PeerAddress,
                           .facility = 1,
                           .severity = 3,
                           .eventId = 105,
                           .reason = kBlockedAddressText});
        }
        TCSDataPacket refusal;
        refusal.dwRequestType = rqLoginWindows;
        refusal.SetErrorReply(kBlockedAddressText);
        try {
            SendReply(context_, refusal);
        } catch (const std::exception&) {
        }
        CloseGracefully();
        return;
    }
    // A client sends its first request right behind its Finished message,
    // and with Nagle's algorithm on its side that request waits for our
    // acknowledgement; as nothing else of ours follows the handshake, the
    // kernel would hold that back as a delayed one, for 40 ms or more.
    const int quick = 1;
    ::setsockopt(stream_.lowest_layer().native_handle(), IPPROTO_TCP, TCP_QUICKACK, &quick,
                 sizeof quick);
    ReadHeader();
}

void Connection::ReadHeader() {
    if (closing_ || finished_) {
        return;
    }
    readPending_ = true;
    asio::async_read(stream_, asio::buffer(header_),
                     [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                         self->Contained([&] { self->OnHeader(ec); });
                     });
}

bool Connection::ReadEnds(const boost::system::error_code& ec) {
    readPending_ = false;
    if (finished_) {
        return true;
    }
    if (shuttingDown_) {
        stream_.async_shutdown([self = shared_from_this()](const boost::system::error_code&) {
            self->Contained([&] { self->Finish(""); });
        });
        return true;
    }
    if (ec) {
        Finish(IsPeerClose(ec) ? "" : ec.message());
        return true;
    }
    return false;
}

void Connection::OnHeader(const boost::system::error_code& ec) {
    if (ReadEnds(ec)) {
        return;
    }
    try {
        const std::uint32_t length = CheckFrameHeader(header_, context_.FrameLimits());
        bodyWanted_ = length - 8;
    } catch (const std::exception& e) {
        Finish(e.what());
        return;
    }
    body_.clear();
    ReadBody();
}

void Connection::ReadBody() {
    // Grow with what arrives rather than reserving the announced length.
    const std::size_t have = body_.size();
    const std::size_t chunk = std::min(bodyWanted_ - have, kReadChunk);
    body_.resize(have + chunk);
    readPending_ = true;
    asio::async_read(
        stream_, asio::buffer(body_.data() + have, chunk),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t bytes) {
            self->Contained([&] { self->OnBody(ec, bytes); });
        });
}

void Connection::OnBody(const boost::system::error_code& ec, std::size_t) {
    if (ReadEnds(ec)) {
        return;
    }
    if (body_.size() < bodyWanted_) {
        // The first piece of a long frame names its request, and so how long
        // the frame may be: more than that is not buffered at all.
        if (body_.size() == kReadChunk) {
            try {
                const std::optional<std::uint32_t> code =
                    PeekRequestCode(body_, context_.TransportKey());
                if (!code || bodyWanted_ + 8 > LargestRequestFrame(*code)) {
                    RaiseOSError(kErrBadLength);
                }
            } catch (const std::exception& e) {
                Finish(e.what());
                return;
            }
        }
        ReadBody();
        return;
    }
    SecureBytes frame = std::exchange(body_, {});
    if (RunsOnArrival(frame)) {
        HandleFrame(frame, true);
        return;
    }
    asio::post(serial_, [self = shared_from_this(), frame = std::move(frame)]() mutable {
        self->HandleFrame(frame, false);
    });
}

bool Connection::RunsOnArrival(std::span<const std::uint8_t> frame) const {
    // A frame longer than one read piece carries more than any request
    // answered here takes.
    if (frame.size() > kReadChunk) {
        return false;
    }
    try {
        const std::optional<std::uint32_t> code = PeekRequestCode(
            frame.first(std::min(frame.size(), kArrivalPeekBytes)), context_.TransportKey());
        return code && host_.Dispatcher().RunsOnArrival(*code);
    } catch (const std::exception&) {
        // The pool's decoding ends the connection as for any bad frame.
        return false;
    }
}

void Connection::HandleFrame(SecureBytes& frame, bool onArrival) {
    std::int64_t maxBodySize = context_.FrameLimits().maxBodySize;
    if (onArrival) {
        maxBodySize = std::min(maxBodySize, kArrivalBodyLimit);
    }
    answering_ = std::this_thread::get_id();
    // Why the connection ends instead of reading on.
    std::optional<std::string> failure;
    bool fault = false;
    try {
        MemoryStream stream(frame);
        SecureZero(frame.data(), frame.size());
        frame.clear();
        TCSDataPacket packet;
        packet.LoadFromStream(stream, context_.TransportKey(), maxBodySize);
        host_.Dispatcher().DispatchRequest(context_, packet);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        // Not one of ours: a fault, not a bad frame. Only this connection ends.
        failure = "an exception of unknown type";
        fault = true;
    }
    answering_ = std::thread::id();
    const auto delay = std::exchange(answerDelay_, std::chrono::milliseconds(0));
    if (!onArrival && !failure && !closeAfterAnswers_ && delay.count() <= 0 &&
        AnswerInPlace(answers_)) {
        return;
    }
    auto handOff = [self = shared_from_this(), answers = std::exchange(answers_, {}),
                    close = std::exchange(closeAfterAnswers_, false), failure = std::move(failure),
                    fault]() mutable {
        if (fault) {
            const std::lock_guard lock(self->steps_);
            self->Fault(*failure);
            return;
        }
        self->Contained([&] {
            self->PutOut(std::move(answers));
            if (close) {
                self->CloseAfterOut();
            }
            if (failure) {
                self->Finish(*failure);
            } else {
                self->ReadHeader();
            }
        });
    };
    if (delay.count() <= 0) {
        asio::post(stream_.get_executor(), std::move(handOff));
        return;
    }
    // A timer on the connection's strand holds the answers; nothing else is
    // read meanwhile.
    auto timer = std::make_shared<asio::steady_timer>(stream_.get_executor(), delay);
    timer->async_wait([timer, handOff = std::move(handOff)](
                          const boost::system::error_code&) mutable { handOff(); });
}

bool Connection::AnswerInPlace(std::vector<SecureBytes>& answers) {
    const std::lock_guard lock(steps_);
    if (finished_ || closing_ || writing_ || !out_.empty()) {
        return false;
    }
    for (SecureBytes& answer : answers) {
        out_.push_back(std::move(answer));
    }
    answers.clear();
    const boost::system::error_code failed = WriteAtOnce();
    if (failed || !out_.empty()) {
        // The strand ends the connection, or waits for the socket to take
        // the rest and then reads on; until then nothing else is written.
        writing_ = !failed;
        writeStarted_ = std::chrono::steady_clock::now();
        asio::post(stream_.get_executor(), [self = shared_from_this(), failed] {
            self->Contained([&] {
                if (failed) {
                    self->Finish(failed.message());
                    return;
                }
                self->WriteNext();
                self->ReadHeader();
            });
        });
        return true;
    }
    try {
        ReadHeader();
    } catch (const std::exception& e) {
        asio::post(stream_.get_executor(),
                   [self = shared_from_this(), what = std::string(e.what())] {
                       const std::lock_guard stepLock(self->steps_);
                       self->Fault(what);
                   });
    }
    return true;
}

void Connection::DelayAnswers(std::chrono::milliseconds pause) {
    if (answering_.load() == std::this_thread::get_id()) {
        answerDelay_ = std::max(answerDelay_, pause);
    }
}

void Connection::QueueFrame(SecureBytes frame) {
    if (answering_.load() == std::this_thread::get_id()) {
        // The answer of the request being handled: it goes with the next read.
        answers_.push_back(std::move(frame));
        return;
    }
    std::vector<SecureBytes> frames;
    frames.push_back(std::move(frame));
    asio::post(stream_.get_executor(),
               [self = shared_from_this(), frames = std::move(frames)]() mutable {
                   self->Contained([&] { self->PutOut(std::move(frames)); });
               });
}

void Connection::PutOut(std::vector<SecureBytes> frames) {
    if (frames.empty() || finished_ || closing_) {
        return;
    }
    for (SecureBytes& frame : frames) {
        out_.push_back(std::move(frame));
    }
    if (!writing_) {
        WriteNext();
    }
}

boost::system::error_code Connection::WriteAtOnce() {
    while (!out_.empty()) {
        const SecureBytes& front = out_.front();
        const TlsSocket::Attempt attempt =
            stream_.TryWrite(asio::buffer(front.data() + frontSent_, front.size() - frontSent_));
        if (attempt.ec || attempt.need != TlsSocket::Need::Nothing || attempt.bytes == 0) {
            return attempt.ec;
        }
        frontSent_ += attempt.bytes;
        if (frontSent_ == front.size()) {
            out_.pop_front();
            frontSent_ = 0;
        }
    }
    return {};
}

void Connection::WriteNext() {
    if (const boost::system::error_code failed = WriteAtOnce()) {
        Finish(failed.message());
        return;
    }
    if (out_.empty()) {
        writing_ = false;
        if (closing_) {
            Shutdown();
        }
        return;
    }
    writing_ = true;
    writeStarted_ = std::chrono::steady_clock::now();
    if (!writeWatched_) {
        WatchWrites(host_.Options().writeTimeout);
    }
    const SecureBytes& front = out_.front();
    asio::async_write(
        stream_, asio::buffer(front.data() + frontSent_, front.size() - frontSent_),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
            self->Contained([&] { self->OnWrite(ec); });
        });
}

void Connection::WatchWrites(std::chrono::steady_clock::duration after) {
    writeWatched_ = true;
    writeTimer_.expires_after(after);
    writeTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        self->Contained([&] { self->OnWriteWatch(ec); });
    });
}

void Connection::OnWriteWatch(const boost::system::error_code& ec) {
    writeWatched_ = false;
    // Shutdown takes the timer over for its own wait.
    if (ec || finished_ || shuttingDown_ || !writing_) {
        return;
    }
    const auto due = writeStarted_ + host_.Options().writeTimeout;
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) {
        Finish("The write did not finish in time.");
        return;
    }
    WatchWrites(due - now);
}

void Connection::OnWrite(const boost::system::error_code& ec) {
    if (finished_) {
        return;
    }
    if (ec) {
        Finish(ec.message());
        return;
    }
    out_.pop_front();
    frontSent_ = 0;
    WriteNext();
}

void Connection::AccountChanged(const std::string& previousId, const std::string& accountId) {
    host_.AccountChanged(*this, previousId, accountId);
}

void Connection::CloseGracefully() {
    if (answering_.load() == std::this_thread::get_id()) {
        // After the answers the request queued, which go with its hand-off.
        closeAfterAnswers_ = true;
        return;
    }
    asio::post(stream_.get_executor(),
               [self = shared_from_this()] { self->Contained([&] { self->CloseAfterOut(); }); });
}

void Connection::CloseAfterOut() {
    if (finished_ || closing_) {
        return;
    }
    closing_ = true;
    if (!writing_) {
        Shutdown();
    }
}

void Connection::Shutdown() {
    if (shuttingDown_ || finished_) {
        return;
    }
    shuttingDown_ = true;
    writeTimer_.expires_after(kShutdownWait);
    writeTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec) {
            self->Contained([&] { self->Finish(""); });
        }
    });
    // A read in progress is cancelled first; its handler then says goodbye.
    boost::system::error_code ignored;
    stream_.lowest_layer().cancel(ignored);
    if (!readPending_) {
        stream_.async_shutdown([self = shared_from_this()](const boost::system::error_code&) {
            self->Contained([&] { self->Finish(""); });
        });
    }
}

void Connection::Abort() {
    asio::post(stream_.get_executor(),
               [self = shared_from_this()] { self->Contained([&] { self->Finish(""); }); });
}

void Connection::Fault(std::string_view what) noexcept {
    try {
        if (ServerLog* log = host_.Log()) {
            log->LogMessage(std::string(kConnectionFaultText) + std::string(what), EventType::Error,
                            EventCategory::Server, kEventIdError);
        }
    } catch (...) {
    }
    try {
        Finish(std::string(what));
    } catch (...) {
        // Closed at least, whatever else could not be done.
        boost::system::error_code ignored;
        stream_.lowest_layer().close(ignored);
    }
}

void Connection::Finish(const std::string& reason) {
    if (finished_) {
        return;
    }
    finished_ = true;
    // Before the descriptor is closed, and may name another socket.
    ending_ = true;
    loginTimer_.cancel();
    handshakeTimer_.cancel();
    writeTimer_.cancel();
    boost::system::error_code ignored;
    stream_.lowest_layer().shutdown(Socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
    out_.clear();
    const std::string user = context_.UserName();
    if (!reason.empty()) {
        if (ServerLog* log = host_.Log()) {
            log->DebugLog("TdmServer.IdTCPServer1Execute: " + reason);
        }
        if (AuditLog* audit = host_.Audit()) {
            audit->SysLog({.user = user,
                           .address = context_.PeerAddress,
                           .facility = 1,
                           .severity = 3,
                           .eventId = 105,
                           .reason = reason});
        }
    }
    try {
        if (auto client = context_.Close()) {
            client->Disconnected();
        }
    } catch (const std::exception& e) {
        if (ServerLog* log = host_.Log()) {
            log->DebugLog(std::string("TdmServer.IdTCPServer1Disconnect: ") + e.what());
        }
    }
    if (AuditLog* audit = host_.Audit()) {
        audit->SysLog({.user = user,
                       .address = context_.PeerAddress,
                       .facility = 1,
                       .severity = 6,
                       .eventId = 102});
    }
    host_.ConnectionEnded(shared_from_this());
}

}  // namespace cv
