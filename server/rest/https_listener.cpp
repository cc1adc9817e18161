#include "server/rest/https_listener.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <climits>
#include <condition_variable>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/exceptions.h"
#include "platform/host_info.h"
#include "server/core/connection_quota.h"
#include "server/core/contained.h"
#include "server/core/io_threads.h"
#include "server/core/listen_socket.h"
#include "server/rest/http_message.h"

namespace cv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

inline constexpr std::chrono::seconds kCloseWait{2};
inline constexpr std::chrono::milliseconds kAcceptPause{100};
// The first read of a request: what arrives at once of its headers; later
// reads of the headers take as much.
inline constexpr std::size_t kFirstRead = 4096;
// The parser's store holds no field of 64 KiB or more and raises on one: the
// headers' limit stays below it.
inline constexpr std::size_t kLargestHeaderLimit = 65000;
// A chunk line with a size and short extensions, beyond what the headers
// left of their limit for the trailers.
inline constexpr std::size_t kChunkLineRoom = 64;

std::string RemoteAddressText(const asio::ip::address& address) {
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return FormatIpAddress(bytes);
    }
    const auto bytes = address.to_v6().to_bytes();
    return FormatIpAddress(bytes);
}

// The refusal of a request the parser gave up on; none for errors of the
// transport, after which nothing can be answered.
std::optional<int> RefusalStatus(const boost::system::error_code& ec) {
    if (ec == http::error::header_limit) {
        return 431;
    }
    if (ec == http::error::body_limit) {
        return 413;
    }
    // Trailers or a chunk line longer than the headers left room for.
    if (ec == http::error::buffer_overflow) {
        return 431;
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
        return std::nullopt;
    }
    if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
        return 400;
    }
    return std::nullopt;
}

// Whether the body's end is known: without Transfer-Encoding by its length,
// with it only when chunked is its one coding. Another final coding, one we
// do not read or chunked twice leave the end unknown (RFC 9112 section 6.3),
// and what follows would be read as a request of the sender's choosing; the
// parser would take the body as empty.
template <class Header>
bool HasReadableTransferCoding(const Header& header) {
    std::size_t codings = 0;
    bool chunked = false;
    const auto [first, last] = header.equal_range(http::field::transfer_encoding);
    if (first == last) {
        return true;
    }
    for (auto field = first; field != last; ++field) {
        for (const auto coding : http::token_list{field->value()}) {
            ++codings;
            chunked = beast::iequals(coding, "chunked");
        }
    }
    return codings == 1 && chunked;
}

// A Host value as RFC 9112 section 3.2 takes it: uri-host [":" port], a
// registered name or an address (IPv6 in brackets); empty for a target
// without authority.
bool IsHostValue(std::string_view value) noexcept {
    constexpr std::string_view kAllowed = "-._~%!$&'()*+,;=:[]";
    return std::all_of(value.begin(), value.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kAllowed.find(c) != std::string_view::npos;
    });
}

// One valid Host, which HTTP/1.1 must send and HTTP/1.0 may; two are refused
// in either, as a proxy and this server could each take another.
template <class Header>
bool HasOneValidHost(const Header& header) {
    const auto [first, last] = header.equal_range(http::field::host);
    if (first == last) {
        return header.version() < 11;
    }
    const auto value = first->value();
    return std::next(first) == last && IsHostValue({value.data(), value.size()});
}

bool IsFieldText(std::string_view text) noexcept {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string_view RefusalReason(int status) {
    switch (status) {
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Bad Request";
    }
}

}  // namespace

class HttpsListener::Impl final {
  public:
    Impl(HttpHandler& handler, HttpsListenerOptions options)
        : handler_(handler),
          options_(options),
          headerLimit_(std::min(options.headerLimit, kLargestHeaderLimit)) {}

    class Session;
    struct Acceptor {
        explicit Acceptor(asio::io_context& io)
            : strand(asio::make_strand(io)), socket(strand), retry(strand) {}
        asio::strand<asio::io_context::executor_type> strand;
        tcp::acceptor socket;
        // Paces accepting while descriptors or memory run short.
        asio::steady_timer retry;
    };

    void Start(std::shared_ptr<asio::ssl::context> tls, const std::vector<HttpsBinding>& bindings);
    void Stop() noexcept;
    void Accept(Acceptor& acceptor);
    void Admit(tcp::socket socket);
    void Joined(Session* session);
    // The session has started, or begins to read a request after one it has
    // answered: it counts among those reading a request until Completed.
    void Reading(Session* session);
    void Left(Session* session);
    // A request of the session has been read whole; false when its place
    // went to a newcomer meanwhile (it then ends without answering).
    bool Completed(Session* session);
    // Tells the handler what a step of a connection raised. Never raises.
    void ReportFault(std::string_view what) noexcept;
    // The session waits for a request's first byte, and may give its place
    // up for a newcomer.
    void Idle(Session* session);
    // It no longer does; false when its place went to a newcomer meanwhile
    // (it then ends without reading on).
    bool Busy(Session* session);
    // Takes the idle session longest idle, of the address (null: of the
    // address holding the most), out of the count; false when none is idle.
    // The taken one, when it is not ending already, goes into taken to be
    // closed without the lock. With the lock held.
    bool TakeIdleLocked(const std::string* address, std::shared_ptr<Session>& taken);
    // Takes the session that has been reading its request the longest,
    // whatever it is doing (silent, in the handshake, sending its headers or
    // body, on a new connection or a kept-alive one), the same way.
    bool TakeReadingLocked(std::shared_ptr<Session>& taken);
    void TakeLocked(Session* chosen, std::shared_ptr<Session>& taken);

    HttpHandler& handler_;
    const HttpsListenerOptions options_;
    const std::size_t headerLimit_;
    std::shared_ptr<asio::ssl::context> tls_;
    // One context per I/O thread, so that a connection's handlers all run on
    // one thread without a strand, and a completion never wakes another
    // thread to run it.
    IoThreads threads_;
    std::vector<std::unique_ptr<Acceptor>> acceptors_;
    std::atomic<bool> active_{false};

    // The sessions alive; a session enters in its constructor and leaves in
    // its destructor, so a pointer found here under the lock may be locked.
    mutable std::mutex mutex_;
    std::condition_variable sessionsChanged_;
    std::unordered_set<Session*> sessions_;
    // Every open connection, by address and in all.
    ConnectionQuota connections_{
        options_.maxPerAddress,
        static_cast<unsigned>(std::min<std::size_t>(options_.maxConnections, UINT_MAX))};
    // The idle sessions, each with the order in which it became idle.
    std::unordered_map<Session*, std::uint64_t> idle_;
    std::uint64_t idleOrder_ = 0;
    // The sessions reading a request (the first one from their arrival), by
    // when they began.
    std::map<std::uint64_t, Session*> reading_;
    std::uint64_t readings_ = 0;
    bool stopping_ = false;
};

// One connection. Everything that touches the stream runs on the one thread
// of its context; only the handler's call runs on a worker. Each step runs
// contained: what it raises is reported once and closes this connection.
class HttpsListener::Impl::Session final : public std::enable_shared_from_this<Session> {
  public:
    // The address's place among the connections is taken already.
    Session(Impl& owner, tcp::socket socket, std::string address)
        : address_(std::move(address)),
          owner_(owner),
          stream_(std::move(socket), *owner.tls_),
          silence_(stream_.get_executor()),
          unboundedBuffer_(buffer_.max_size()) {
        request_.remoteAddress = address_;
        owner_.Joined(this);
    }
    ~Session() { owner_.Left(this); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Start() {
        owner_.Reading(this);
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            self->Contained([&] { self->AwaitFirstBytes(); });
        });
    }

    // From any thread: ends the connection at once.
    void Abort() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
    }

    const std::string address_;
    // Counted among the connections, until it ends or its place goes to a
    // newcomer. Guarded by the owner's lock.
    bool counted_ = true;
    // When it began to read its request, while it reads one. Guarded by the
    // owner's lock.
    std::optional<std::uint64_t> reading_;

  private:
    template <class Step>
    void Contained(Step&& step) noexcept {
        RunContained(std::forward<Step>(step), [this](std::string_view what) { Fault(what); });
    }

    void Fault(std::string_view what) noexcept {
        owner_.ReportFault(what);
        Close();
    }

    void AwaitFirstBytes() {
        silence_.expires_after(owner_.options_.silentTimeout);
        silence_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec) {
                self->Close();
            }
        });
        beast::get_lowest_layer(stream_).socket().async_wait(
            tcp::socket::wait_read,
            [self = shared_from_this()](const boost::system::error_code& ec) {
                self->Contained([&] {
                    self->silence_.cancel();
                    if (ec) {
                        self->Close();
                        return;
                    }
                    self->Handshake();
                });
            });
    }

    void Handshake() {
        beast::get_lowest_layer(stream_).expires_after(owner_.options_.handshakeTimeout);
        stream_.async_handshake(asio::ssl::stream_base::server,
                                [self = shared_from_this()](const boost::system::error_code& ec) {
                                    if (ec) {
                                        self->Close();
                                        return;
                                    }
                                    self->Contained([&] { self->AwaitRequest(); });
                                });
    }

    // Waits, idle, for the first byte of the next request, unless a
    // pipelined one has come already.
    void AwaitRequest() {
        if (buffer_.size() != 0) {
            ReadHeader();
            return;
        }
        owner_.Idle(this);
        beast::get_lowest_layer(stream_).expires_after(owner_.options_.idleTimeout);
        stream_.async_read_some(
            buffer_.prepare(kFirstRead),
            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t bytes) {
                self->buffer_.commit(bytes);
                if (!self->owner_.Busy(self.get()) || ec) {
                    self->Close();
                    return;
                }
                self->Contained([&] { self->ReadHeader(); });
            });
    }

    // Gathers the request line and the headers whole before the parser sees
    // them, so that the limit counts from the request's first byte: the
    // parser counts only what it has not taken yet, and takes every whole
    // line as it comes.
    void ReadHeader() {
        owner_.Reading(this);
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(owner_.headerLimit_));
        parser_->body_limit(owner_.options_.bodyLimit);
        scanned_ = 0;
        beast::get_lowest_layer(stream_).expires_after(owner_.options_.readTimeout);
        ScanHeader();
    }

    void ScanHeader() {
        const std::string_view text(static_cast<const char*>(buffer_.data().data()),
                                    buffer_.size());
        constexpr std::string_view kEnd = "\r\n\r\n";
        const std::size_t end = text.find(kEnd, scanned_ < kEnd.size() ? 0 : scanned_ - 3);
        // Lines ended by a bare line feed would never show the end above: such
        // a request is refused when its blank line comes, not at the time limit.
        const std::size_t bareEnd = text.find("\n\n", scanned_ == 0 ? 0 : scanned_ - 1);
        if (bareEnd != std::string_view::npos && (end == std::string_view::npos || bareEnd < end)) {
            Refuse(400);
            return;
        }
        const std::size_t limit = owner_.headerLimit_;
        if (end != std::string_view::npos) {
            headerSize_ = end + kEnd.size();
            if (headerSize_ > limit) {
                Refuse(431);
                return;
            }
            ParseHeader();
            return;
        }
        if (text.size() >= limit) {
            Refuse(431);
            return;
        }
        scanned_ = text.size();
        stream_.async_read_some(
            buffer_.prepare(kFirstRead),
            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t bytes) {
                self->buffer_.commit(bytes);
                if (ec) {
                    // The peer ended, the time ran out, or the transport failed.
                    self->Close();
                    return;
                }
                self->Contained([&] { self->ScanHeader(); });
            });
    }

    void ParseHeader() {
        boost::system::error_code ec;
        const std::size_t used = parser_->put(asio::buffer(buffer_.data().data(), headerSize_), ec);
        buffer_.consume(used);
        if (ec) {
            Fail(ec);
            return;
        }
        if (!parser_->is_header_done()) {
            Refuse(400);
            return;
        }
        OnHeader();
    }

    void OnHeader() {
        if (!HasReadableTransferCoding(parser_->get()) || !HasOneValidHost(parser_->get())) {
            Refuse(400);
            return;
        }
        if (parser_->is_done()) {
            Dispatch();
            return;
        }
        // A client that waits for leave to send its body gets it only now
        // that the headers (and the declared length) have been accepted.
        const auto& header = parser_->get();
        if (beast::iequals(header[http::field::expect], "100-continue")) {
            continue_.emplace(http::status::continue_, header.version());
            beast::get_lowest_layer(stream_).expires_after(owner_.options_.writeTimeout);
            http::async_write(
                stream_, *continue_,
                [self = shared_from_this()](const boost::system::error_code& writeEc, std::size_t) {
                    self->continue_.reset();
                    if (writeEc) {
                        self->Close();
                        return;
                    }
                    self->Contained([&] { self->ReadBody(); });
                });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        if (parser_->chunked()) {
            // The parser keeps the chunk lines and the trailers unread until
            // each has come whole, and would store trailers of any size: what
            // it has not taken yet is bounded by what the headers left of
            // their limit, with room for one chunk line.
            const std::size_t left =
                owner_.headerLimit_ - std::min(headerSize_, owner_.headerLimit_);
            buffer_.max_size(std::max(buffer_.size(), left + kChunkLineRoom));
        }
        beast::get_lowest_layer(stream_).expires_after(owner_.options_.readTimeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                self->buffer_.max_size(self->unboundedBuffer_);
                if (ec) {
                    self->Contained([&] { self->Fail(ec); });
                    return;
                }
                self->Contained([&] { self->Dispatch(); });
            });
    }

    void Fail(const boost::system::error_code& ec) {
        const std::optional<int> status = RefusalStatus(ec);
        if (!status) {
            // The peer ended, the time ran out, or the transport failed.
            Close();
            return;
        }
        Refuse(*status);
    }

    // Answers a request that cannot be read whole, and closes.
    void Refuse(int status) {
        RestResponse refusal;
        owner_.handler_.Refuse(status, RefusalReason(status), refusal);
        Answer(std::move(refusal), 11, false);
    }

    // Answers at once or hands the whole request to a worker; the answer
    // comes back here.
    void Dispatch() {
        if (!owner_.Completed(this)) {
            // Its place went to a newcomer while the request was read.
            Close();
            return;
        }
        auto message = parser_->release();
        request_.method = std::string(message.method_string());
        request_.target = std::string(message.target());
        request_.headers.clear();
        for (const auto& field : message) {
            request_.headers.push_back(
                {std::string(field.name_string()), std::string(field.value())});
        }
        request_.body = std::move(message.body());
        const bool keepAlive = message.keep_alive();
        const unsigned version = message.version();
        beast::get_lowest_layer(stream_).expires_never();
        if (owner_.handler_.AnswersAtOnce(request_)) {
            RestResponse response;
            if (!HandleRequest(response)) {
                Answer(std::move(response), version, false);
                return;
            }
            Answer(std::move(response), version, keepAlive);
            return;
        }
        asio::post(owner_.threads_.Workers(), [self = shared_from_this(), keepAlive, version] {
            RestResponse response;
            const bool handled = self->HandleRequest(response);
            asio::post(
                self->stream_.get_executor(), [self, keepAlive = keepAlive && handled, version,
                                               response = std::move(response)]() mutable {
                    self->Contained([&] { self->Answer(std::move(response), version, keepAlive); });
                });
        });
    }

    // The handler's answer; false when it raised instead, which is reported
    // and answered as an internal error, after which the connection closes.
    bool HandleRequest(RestResponse& response) noexcept {
        try {
            owner_.handler_.Handle(connection_, request_, response);
            return true;
        } catch (const std::exception& e) {
            owner_.ReportFault(e.what());
        } catch (...) {
            owner_.ReportFault("an exception of unknown type");
        }
        response = RestResponse{};
        owner_.handler_.Refuse(500, "Internal Server Error", response);
        return false;
    }

    void Answer(RestResponse answer, unsigned version, bool keepAlive) {
        response_.emplace();
        response_->version(version);
        response_->result(static_cast<unsigned>(answer.status));
        if (!answer.reason.empty() && IsFieldText(answer.reason)) {
            response_->reason(answer.reason);
        }
        for (const RestHeader& header : answer.headers) {
            // A line break in a field would start a header of the sender's choosing.
            if (IsFieldText(header.name) && IsFieldText(header.value)) {
                response_->insert(header.name, header.value);
            }
        }
        response_->body() = std::move(answer.body);
        response_->keep_alive(keepAlive);
        response_->prepare_payload();
        beast::get_lowest_layer(stream_).expires_after(owner_.options_.writeTimeout);
        http::async_write(stream_, *response_,
                          [self = shared_from_this(), keepAlive](
                              const boost::system::error_code& ec, std::size_t) {
                              self->response_.reset();
                              if (ec) {
                                  self->Close();
                              } else if (!keepAlive) {
                                  self->Contained([&] { self->Shutdown(); });
                              } else {
                                  self->Contained([&] { self->AwaitRequest(); });
                              }
                          });
    }

    // The TLS close, bounded in time, then the socket.
    void Shutdown() {
        beast::get_lowest_layer(stream_).expires_after(kCloseWait);
        stream_.async_shutdown(
            [self = shared_from_this()](const boost::system::error_code&) { self->Close(); });
    }

    void Close() noexcept {
        try {
            beast::get_lowest_layer(stream_).close();
        } catch (...) {
        }
    }

    Impl& owner_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    // Bounds the wait for the first bytes.
    asio::steady_timer silence_;
    beast::flat_buffer buffer_;
    // The buffer's bound outside a chunked body.
    const std::size_t unboundedBuffer_;
    // How much of the buffer has been searched for the headers' end, and
    // the headers' size once it is found.
    std::size_t scanned_ = 0;
    std::size_t headerSize_ = 0;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::empty_body>> continue_;
    std::optional<http::response<http::string_body>> response_;
    RestRequest request_;
    RestConnection connection_;
};

void HttpsListener::Impl::Start(std::shared_ptr<asio::ssl::context> tls,
                                const std::vector<HttpsBinding>& bindings) {
    if (active_) {
        return;
    }
    const unsigned processors = ProcessorCount();
    const unsigned ioCount =
        options_.ioThreads != 0 ? options_.ioThreads : std::clamp(processors, 2u, 8u);
    const unsigned workerCount =
        options_.workerThreads != 0 ? options_.workerThreads : std::max(8u, 2 * ioCount);
    tls_ = std::move(tls);
    threads_.Prepare(ioCount, 1);
    try {
        for (const HttpsBinding& binding : bindings) {
            auto acceptor = std::make_unique<Acceptor>(threads_.NextContext());
            BindAndListen(acceptor->socket, binding.port, binding.ipv6, options_.loopbackOnly);
            acceptors_.push_back(std::move(acceptor));
        }
    } catch (const boost::system::system_error& e) {
        acceptors_.clear();
        threads_.Release();
        tls_.reset();
        throw Exception(e.code().message());
    }
    {
        const std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    threads_.Run(workerCount, [this](std::string_view what) { ReportFault(what); });
    active_ = true;
    for (const auto& acceptor : acceptors_) {
        asio::post(acceptor->strand, [this, &a = *acceptor] { Accept(a); });
    }
}

void HttpsListener::Impl::Accept(Acceptor& acceptor) {
    acceptor.socket.async_accept(threads_.NextContext(), [this, &acceptor](
                                                             const boost::system::error_code& done,
                                                             tcp::socket socket) {
        if (!acceptor.socket.is_open()) {
            return;
        }
        // The descriptors that saves need are not given to connections.
        const boost::system::error_code ec = KeepDescriptorReserve(done, socket);
        if (IsResourceShortage(ec)) {
            // Accepting again at once would only spin until descriptors
            // come free; a short pause lets connections end.
            acceptor.retry.expires_after(kAcceptPause);
            acceptor.retry.async_wait([this, &acceptor](const boost::system::error_code& timerEc) {
                if (!timerEc && acceptor.socket.is_open()) {
                    Accept(acceptor);
                }
            });
            return;
        }
        if (!ec) {
            // Whatever admitting raises, accepting goes on.
            try {
                Admit(std::move(socket));
            } catch (const std::exception& e) {
                ReportFault(e.what());
            } catch (...) {
                ReportFault("an exception of unknown type");
            }
        }
        Accept(acceptor);
    });
}

void HttpsListener::Impl::Admit(tcp::socket socket) {
    boost::system::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) {
        return;
    }
    std::string address = RemoteAddressText(remote.address());
    std::shared_ptr<Session> taken;
    bool admitted = false;
    {
        const std::lock_guard lock(mutex_);
        if (!stopping_) {
            const ConnectionQuota::Refusal full = connections_.WouldRefuse(address);
            if (full == ConnectionQuota::Refusal::Address) {
                TakeIdleLocked(&address, taken);
            } else if (full == ConnectionQuota::Refusal::Total) {
                // Connections that cost their peers nothing, whether idle
                // after a request or sending one, cannot keep a newcomer out:
                // the one reading its request the longest goes, as the
                // handshake or headers of a client that means it are done
                // well within the time the rest take to cycle. Only one
                // being answered keeps its place.
                if (!TakeIdleLocked(nullptr, taken)) {
                    TakeReadingLocked(taken);
                }
            }
            admitted = connections_.Enter(address).refusal == ConnectionQuota::Refusal::None;
        }
    }
    if (taken) {
        taken->Abort();
    }
    if (!admitted) {
        // Closed before the TLS handshake costs anything.
        socket.close(ec);
        return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    std::shared_ptr<Session> session;
    try {
        session = std::make_shared<Session>(*this, std::move(socket), address);
    } catch (const std::exception&) {
        const std::lock_guard lock(mutex_);
        connections_.Leave(address);
        return;
    }
    session->Start();
}

void HttpsListener::Impl::Joined(Session* session) {
    const std::lock_guard lock(mutex_);
    sessions_.insert(session);
}

void HttpsListener::Impl::Reading(Session* session) {
    const std::lock_guard lock(mutex_);
    if (session->counted_ && !session->reading_) {
        session->reading_ = ++readings_;
        reading_.emplace(*session->reading_, session);
    }
}

bool HttpsListener::Impl::Completed(Session* session) {
    const std::lock_guard lock(mutex_);
    if (session->reading_) {
        reading_.erase(*session->reading_);
        session->reading_.reset();
    }
    return session->counted_;
}

void HttpsListener::Impl::ReportFault(std::string_view what) noexcept {
    handler_.ReportFault(what);
}

void HttpsListener::Impl::Left(Session* session) {
    {
        const std::lock_guard lock(mutex_);
        sessions_.erase(session);
        idle_.erase(session);
        if (session->reading_) {
            reading_.erase(*session->reading_);
        }
        if (session->counted_) {
            connections_.Leave(session->address_);
        }
    }
    sessionsChanged_.notify_all();
}

void HttpsListener::Impl::Idle(Session* session) {
    const std::lock_guard lock(mutex_);
    idle_.emplace(session, ++idleOrder_);
}

bool HttpsListener::Impl::Busy(Session* session) {
    const std::lock_guard lock(mutex_);
    idle_.erase(session);
    return session->counted_;
}

bool HttpsListener::Impl::TakeIdleLocked(const std::string* address,
                                         std::shared_ptr<Session>& taken) {
    Session* chosen = nullptr;
    unsigned chosenHeld = 0;
    std::uint64_t chosenOrder = 0;
    for (const auto& [session, order] : idle_) {
        if (address != nullptr && session->address_ != *address) {
            continue;
        }
        const unsigned held = connections_.CountOf(session->address_);
        if (chosen == nullptr || held > chosenHeld || (held == chosenHeld && order < chosenOrder)) {
            chosen = session;
            chosenHeld = held;
            chosenOrder = order;
        }
    }
    if (chosen == nullptr) {
        return false;
    }
    TakeLocked(chosen, taken);
    return true;
}

bool HttpsListener::Impl::TakeReadingLocked(std::shared_ptr<Session>& taken) {
    if (reading_.empty()) {
        return false;
    }
    TakeLocked(reading_.begin()->second, taken);
    return true;
}

void HttpsListener::Impl::TakeLocked(Session* chosen, std::shared_ptr<Session>& taken) {
    idle_.erase(chosen);
    if (chosen->reading_) {
        reading_.erase(*chosen->reading_);
        chosen->reading_.reset();
    }
    chosen->counted_ = false;
    connections_.Leave(chosen->address_);
    // Null when its last owner is gone and it is ending already.
    taken = chosen->weak_from_this().lock();
}

void HttpsListener::Impl::Stop() noexcept {
    if (!active_) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    {
        std::latch closed(static_cast<std::ptrdiff_t>(acceptors_.size()));
        for (const auto& acceptor : acceptors_) {
            asio::post(acceptor->strand, [&closed, &a = *acceptor] {
                boost::system::error_code ignored;
                a.socket.close(ignored);
                a.retry.cancel();
                closed.count_down();
            });
        }
        closed.wait();
    }
    {
        std::vector<std::shared_ptr<Session>> open;
        {
            const std::lock_guard lock(mutex_);
            for (Session* session : sessions_) {
                if (auto held = session->weak_from_this().lock()) {
                    open.push_back(std::move(held));
                }
            }
        }
        for (const auto& session : open) {
            session->Abort();
        }
    }
    // The requests being answered finish while the I/O threads still run;
    // their answers then find their connections closed, and the sessions end.
    {
        std::unique_lock lock(mutex_);
        sessionsChanged_.wait_for(lock, options_.stopWait, [this] { return sessions_.empty(); });
    }
    threads_.JoinWorkers();
    threads_.ReleaseWork();
    threads_.StopThreads();
    acceptors_.clear();
    // Whatever is still queued goes with the contexts.
    threads_.Release();
    {
        const std::lock_guard lock(mutex_);
        idle_.clear();
        reading_.clear();
        connections_.Clear();
    }
    tls_.reset();
    active_ = false;
}

HttpsListener::HttpsListener(HttpHandler& handler, HttpsListenerOptions options)
    : impl_(std::make_unique<Impl>(handler, options)) {}

HttpsListener::~HttpsListener() {
    Stop();
}

void HttpsListener::Start(std::shared_ptr<asio::ssl::context> tls,
                          const std::vector<HttpsBinding>& bindings) {
    impl_->Start(std::move(tls), bindings);
}

void HttpsListener::Stop() noexcept {
    impl_->Stop();
}

bool HttpsListener::Active() const noexcept {
    return impl_->active_;
}

std::vector<std::uint16_t> HttpsListener::LocalPorts() const {
    std::vector<std::uint16_t> ports;
    if (!impl_->active_) {
        return ports;
    }
    for (const auto& acceptor : impl_->acceptors_) {
        boost::system::error_code ec;
        ports.push_back(acceptor->socket.local_endpoint(ec).port());
    }
    return ports;
}

std::size_t HttpsListener::ConnectionCount() const {
    const std::lock_guard lock(impl_->mutex_);
    return impl_->sessions_.size();
}

}  // namespace cv
