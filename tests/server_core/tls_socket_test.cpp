/*
 * Drives TlsSocket through real TLS on loopback connections: handshakes, partial and whole reads,
 * large writes, shutdown and closing. The server's operations run on one thread that runs
 * serverIo_, while the test's own thread plays the client with blocking OpenSSL calls. OnServer
 * joins the two: it posts an operation to the server's thread and returns a future for its error
 * and byte count. As the client's calls block, a test starts the server's side first, then acts as
 * the client, then waits for the future with a time limit.
 */
#include "server/core/tls_socket.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "server/core/tls_setup.h"
#include "support/test_certificates.h"

namespace cv::tls_socket_test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// What an operation completed with. A default ec means success, and bytes stays 0 for operations
// that count none, such as a handshake.
struct Done {
    boost::system::error_code ec;
    std::size_t bytes = 0;
};

// i * 7 alone would repeat every 256 bytes; adding i / 251 breaks that, so a lost or swapped piece
// shows up in the comparison. Position 0 gives 0, while position 256 gives 1792 + 1, which is 1 as
// a byte.
std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

// With the default wait of 0 this only polls. False means the operation is still pending, and the
// future stays usable; get() may be called on it once.
bool Finished(std::future<Done>& done, std::chrono::milliseconds wait = 0ms) {
    return done.wait_for(wait) == std::future_status::ready;
}

// The client's end: OpenSSL straight on a blocking socket, so that what it
// sends (close_notify among it) leaves at once.
class Client {
  public:
    Client(SSL_CTX* tls, tcp::endpoint server) : socket_(io_) {
        socket_.connect(server);
        tls_.reset(SSL_new(tls));
        // SSL_set_fd only borrows the descriptor: socket_ still owns and closes it.
        SSL_set_fd(tls_.get(), socket_.native_handle());
    }

    bool Handshake() { return SSL_connect(tls_.get()) == 1; }
    void Write(std::span<const std::uint8_t> bytes) {
        std::size_t written = 0;
        // Without partial writes enabled, success means that all the bytes were written. The
        // ASSERT ends only this helper, so the calling test goes on after a failure.
        ASSERT_EQ(SSL_write_ex(tls_.get(), bytes.data(), bytes.size(), &written), 1);
    }
    // Reads exactly the buffer's size; false when the stream ends first.
    bool Read(std::span<std::uint8_t> into) {
        // One SSL_read_ex gives at most the content of one record, 16 KiB, so 100,000 bytes take
        // at least seven rounds; the span shrinks from the front until nothing is left to fill.
        while (!into.empty()) {
            std::size_t read = 0;
            if (SSL_read_ex(tls_.get(), into.data(), into.size(), &read) != 1) {
                return false;
            }
            into = into.subspan(read);
        }
        return true;
    }
    // True when the next thing the server says is its close_notify.
    bool ReadsCloseNotify() {
        std::uint8_t byte = 0;
        std::size_t read = 0;
        // SSL_ERROR_ZERO_RETURN tells a close_notify from a connection that just broke off. A data
        // byte arriving instead gives false, and that byte is used up.
        return SSL_read_ex(tls_.get(), &byte, 1, &read) != 1 &&
               SSL_get_error(tls_.get(), 0) == SSL_ERROR_ZERO_RETURN;
    }
    // SSL_shutdown returns 0 when its close_notify is sent but the peer's has not come yet, and 1
    // when both are through; a negative value is a failure.
    void CloseNotify() { ASSERT_GE(SSL_shutdown(tls_.get()), 0); }
    // Whether the server gave a ticket to resume the session with.
    bool HoldsTicket() {
        // SSL_get_session only lends the session, so there is nothing to free.
        const SSL_SESSION* session = SSL_get_session(tls_.get());
        return session != nullptr && SSL_SESSION_has_ticket(session) == 1;
    }
    tcp::socket& Socket() { return socket_; }

  private:
    struct Free {
        void operator()(SSL* tls) const noexcept { SSL_free(tls); }
    };
    asio::io_context io_;
    tcp::socket socket_;
    // Declared after the socket so that it is destroyed first, while the descriptor it borrows is
    // still open.
    std::unique_ptr<SSL, Free> tls_;
};

// The server's end of one loopback connection as a TlsSocket, run by a
// thread of its own, and a blocking TLS 1.3 client at the other end.
class TlsSocketTest : public ::testing::Test {
  protected:
    TlsSocketTest() {
        const auto& certs = test::SharedCertificates();
        serverTls_ = MakeServerTlsContext({certs.ServerCert(), certs.ServerKey()}, {});
        SSL_CTX_set_min_proto_version(clientTls_.get(), TLS1_3_VERSION);
        SSL_CTX_set_verify(clientTls_.get(), SSL_VERIFY_NONE, nullptr);
        Open();
        // The thread starts last, when the contexts and the first connection are in place.
        runner_ = std::thread([this] { serverIo_.run(); });
    }

    ~TlsSocketTest() override {
        // The order matters: closing ends pending operations, dropping the work guard lets run()
        // return once nothing is left, and only then can the join succeed. With the guard still
        // held, join() would wait forever.
        CloseServer();
        work_.reset();
        runner_.join();
    }

    // A new connection; the one before is closed, its objects kept until
    // the end as what the server's thread still runs may refer to them.
    void Open() {
        CloseServer();
        if (server_) {
            earlier_.push_back(std::move(server_));
            earlierClients_.push_back(std::move(client_));
        }
        // Port 0 lets the system pick a free port. The client's connect returns before accept() is
        // called, because the kernel completes it from the listen queue, so one thread can do both
        // in turn.
        tcp::acceptor acceptor(serverIo_, {asio::ip::address_v4::loopback(), 0});
        client_ = std::make_unique<Client>(clientTls_.get(), acceptor.local_endpoint());
        server_ = std::make_unique<TlsSocket>(acceptor.accept(), *serverTls_);
    }

    void CloseServer() {
        if (!server_) {
            return;
        }
        // The close is posted so that the socket is not used from two threads at once. Waiting for
        // it also means that whatever was posted earlier has run before Open replaces server_.
        auto closed = OnServer([](TlsSocket& s, auto done) {
            boost::system::error_code ignored;
            s.lowest_layer().close(ignored);
            done({});
        });
        // Before the thread has started nothing would run the posted close, and waiting would
        // never end.
        if (runner_.joinable()) {
            closed.wait();
        }
    }

    // Runs start(completion) on the server's thread; the future gets what
    // the operation completed with.
    template <typename Start>
    std::future<Done> OnServer(Start start) {
        // A promise cannot be copied but completion handlers are, so it is held by a shared
        // pointer. The completion must be called exactly once, as a second set_value throws. Its
        // defaulted byte count lets it serve handshakes as well as reads and writes. server_ is
        // looked up when the posted function runs, not when it is posted.
        auto promise = std::make_shared<std::promise<Done>>();
        auto future = promise->get_future();
        asio::post(serverIo_, [this, promise, start]() mutable {
            start(*server_, [promise](const boost::system::error_code& ec, std::size_t bytes = 0) {
                promise->set_value({ec, bytes});
            });
        });
        return future;
    }

    std::future<Done> Handshake() {
        return OnServer([](TlsSocket& s, auto done) {
            s.async_handshake(asio::ssl::stream_base::server, done);
        });
    }

    // Completes when the vector is full or the stream ends. The vector is held by reference, so it
    // must live and keep its size until the future is ready; the same goes for the bytes given to
    // Write.
    std::future<Done> Read(std::vector<std::uint8_t>& into) {
        return OnServer(
            [&into](TlsSocket& s, auto done) { asio::async_read(s, asio::buffer(into), done); });
    }

    std::future<Done> Write(const std::vector<std::uint8_t>& bytes) {
        return OnServer(
            [&bytes](TlsSocket& s, auto done) { asio::async_write(s, asio::buffer(bytes), done); });
    }

    void Connect() {
        // The client's handshake blocks until the server answers, so the server's must be under
        // way first.
        auto server = Handshake();
        ASSERT_TRUE(client_->Handshake());
        ASSERT_TRUE(Finished(server, 10s));
        ASSERT_FALSE(server.get().ec);
    }

    std::shared_ptr<asio::ssl::context> serverTls_;
    asio::io_context serverIo_;
    // Keeps run() going while no operation is pending; otherwise the server's thread would end at
    // the first idle moment.
    asio::executor_work_guard<asio::io_context::executor_type> work_ =
        asio::make_work_guard(serverIo_);
    std::unique_ptr<TlsSocket> server_;
    std::thread runner_;

    struct FreeContext {
        void operator()(SSL_CTX* tls) const noexcept { SSL_CTX_free(tls); }
    };
    std::unique_ptr<SSL_CTX, FreeContext> clientTls_{SSL_CTX_new(TLS_client_method())};
    std::unique_ptr<Client> client_;
    std::vector<std::unique_ptr<TlsSocket>> earlier_;
    std::vector<std::unique_ptr<Client>> earlierClients_;
};

TEST_F(TlsSocketTest, ReadsGiveWhatHasArrivedAndLongTransfersArriveWholeBothWays) {
    Connect();
    const std::vector<std::uint8_t> hello{'h', 'e', 'l', 'l', 'o'};
    client_->Write(hello);
    std::vector<std::uint8_t> some(64 * 1024);
    // async_read_some and not the fixture's Read, which would wait for the whole 64 KiB instead of
    // completing with the five bytes that came.
    auto partial =
        OnServer([&](TlsSocket& s, auto done) { s.async_read_some(asio::buffer(some), done); });
    ASSERT_TRUE(Finished(partial, 10s));
    const Done first = partial.get();
    ASSERT_FALSE(first.ec);
    ASSERT_EQ(first.bytes, hello.size());
    EXPECT_TRUE(std::equal(hello.begin(), hello.end(), some.begin()));

    // More than several records each way.
    const auto sent = Pattern(100'000);
    std::vector<std::uint8_t> received(sent.size());
    auto read = Read(received);
    client_->Write(sent);
    ASSERT_TRUE(Finished(read, 10s));
    EXPECT_EQ(read.get().bytes, sent.size());
    EXPECT_EQ(received, sent);

    auto written = Write(sent);
    std::vector<std::uint8_t> echoed(sent.size());
    ASSERT_TRUE(client_->Read(echoed));
    ASSERT_TRUE(Finished(written, 10s));
    EXPECT_EQ(written.get().bytes, sent.size());
    EXPECT_EQ(echoed, sent);
}

TEST_F(TlsSocketTest, NoSessionTicketIsSentAsNoClientResumes) {
    Connect();
    // Tickets follow the handshake, ahead of the first data the client reads.
    const std::vector<std::uint8_t> sent{42};
    auto written = Write(sent);
    std::vector<std::uint8_t> received(1);
    // Reading the byte makes OpenSSL handle whatever came before it, so a ticket would be known by
    // now.
    ASSERT_TRUE(client_->Read(received));
    ASSERT_TRUE(Finished(written, 10s));
    EXPECT_EQ(received, sent);
    EXPECT_FALSE(client_->HoldsTicket());
}

TEST_F(TlsSocketTest, ALargeWriteToASlowReaderFinishesWhileAReadWaits) {
    Connect();
    std::vector<std::uint8_t> request(4);
    auto read = Read(request);
    const auto large = Pattern(8 * 1024 * 1024);
    auto written = Write(large);
    // Far more than the socket buffers take: the write waits for the reader.
    EXPECT_FALSE(Finished(written, 300ms));
    std::vector<std::uint8_t> received(large.size());
    std::size_t have = 0;
    // 8 MiB are 8,388,608 bytes: 83 pieces of 100,000 and a last one of 88,608.
    while (have < received.size()) {
        const std::size_t piece = std::min<std::size_t>(received.size() - have, 100'000);
        ASSERT_TRUE(client_->Read(std::span(received).subspan(have, piece)));
        have += piece;
    }
    ASSERT_TRUE(Finished(written, 10s));
    EXPECT_FALSE(written.get().ec);
    EXPECT_TRUE(received == large);
    // The end of the write must not have completed the read, which still waits for its four bytes.
    EXPECT_FALSE(Finished(read));
    const std::vector<std::uint8_t> four{1, 2, 3, 4};
    client_->Write(four);
    ASSERT_TRUE(Finished(read, 10s));
    EXPECT_FALSE(read.get().ec);
    EXPECT_EQ(request, four);
}

TEST_F(TlsSocketTest, APeerClosingMidFrameEndsTheReadAsThePeerClosing) {
    struct Case {
        const char* name;
        bool closeNotify;
        boost::system::error_code expected;
    };
    const Case cases[] = {
        {"close_notify", true, asio::error::eof},
        {"end of stream without close_notify", false, asio::ssl::error::stream_truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends its connection, so the next needs a new one.
        Open();
        Connect();
        std::vector<std::uint8_t> frame(8);
        auto read = Read(frame);
        const std::vector<std::uint8_t> part{9, 9, 9};
        client_->Write(part);
        if (c.closeNotify) {
            client_->CloseNotify();
        } else {
            // The end of the stream without close_notify: a truncation.
            client_->Socket().shutdown(tcp::socket::shutdown_send);
        }
        ASSERT_TRUE(Finished(read, 10s));
        const Done done = read.get();
        EXPECT_EQ(done.ec, c.expected) << done.ec.message();
        // The read fails but still reports the 3 of 8 bytes that came before the end.
        EXPECT_EQ(done.bytes, part.size());
    }
}

TEST_F(TlsSocketTest, ShutdownAfterAPendingReadIsCancelledSaysGoodbyeBothWays) {
    Connect();
    std::vector<std::uint8_t> frame(8);
    auto read = Read(frame);
    EXPECT_FALSE(Finished(read, 100ms));
    OnServer([](TlsSocket& s, auto done) {
        // Cancelling ends the pending read but leaves the connection and its TLS state open, so a
        // close_notify can still be sent afterwards; closing would not allow that.
        s.lowest_layer().cancel();
        done({});
    });
    ASSERT_TRUE(Finished(read, 10s));
    EXPECT_EQ(read.get().ec, asio::error::operation_aborted);
    auto shutdown = OnServer([](TlsSocket& s, auto done) { s.async_shutdown(done); });
    EXPECT_TRUE(client_->ReadsCloseNotify());
    // The server has said its goodbye and now waits for the client's; it completes only after
    // CloseNotify below.
    EXPECT_FALSE(Finished(shutdown, 100ms));
    client_->CloseNotify();
    ASSERT_TRUE(Finished(shutdown, 10s));
    EXPECT_FALSE(shutdown.get().ec);
}

TEST_F(TlsSocketTest, AWaitingHandshakeEndsWhenTheSocketIsClosed) {
    // No ClientHello comes; closing the socket ends the wait.
    auto waiting = Handshake();
    EXPECT_FALSE(Finished(waiting, 200ms));
    OnServer([](TlsSocket& s, auto done) {
        s.lowest_layer().close();
        done({});
    });
    ASSERT_TRUE(Finished(waiting, 10s));
    EXPECT_EQ(waiting.get().ec, asio::error::operation_aborted);
    // Nothing more reaches the closed descriptor.
    const std::vector<std::uint8_t> bytes{1};
    auto late = Write(bytes);
    ASSERT_TRUE(Finished(late, 10s));
    EXPECT_EQ(late.get().ec, asio::error::bad_descriptor);
}

TEST_F(TlsSocketTest, AHandshakeWithAPeerThatSpeaksNoTlsFails) {
    auto handshake = Handshake();
    const std::string http = "GET / HTTP/1.0\r\n\r\n";
    // Written straight to the socket, past the client's TLS object, so the server finds plain text
    // where a ClientHello belongs.
    asio::write(client_->Socket(), asio::buffer(http));
    ASSERT_TRUE(Finished(handshake, 10s));
    const auto ec = handshake.get().ec;
    EXPECT_EQ(ec.category(), asio::error::get_ssl_category()) << ec.message();
}

}  // namespace
}  // namespace cv::tls_socket_test
