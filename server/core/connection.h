#pragma once
// One accepted TLS connection. A strand owns the TLS stream: it runs the
// handshake, reads frames and writes the queued outgoing frames. Each frame
// read is decoded and dispatched on the worker pool, in order, and the next
// frame is read only when the request before it is done.

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "server/core/cv_context.h"

namespace cv {

class RequestDispatcher;
class ServerLog;
class AuditLog;
class Connection;

struct ConnectionOptions {
    std::chrono::milliseconds writeTimeout{30000};
    std::chrono::milliseconds loginTimeout{60000};
    bool keepAlive = true;
    int keepAliveTimeSeconds = 1800;
    int keepAliveIntervalSeconds = 60;
};

// What a connection needs from its listener.
class ConnectionHost {
  public:
    virtual ~ConnectionHost() = default;
    virtual RequestDispatcher& Dispatcher() = 0;
    virtual boost::asio::thread_pool& Workers() = 0;
    virtual const ConnectionOptions& Options() const = 0;
    virtual ServerLog* Log() = 0;
    virtual AuditLog* Audit() = 0;
    // False when the address may not connect now.
    virtual bool CanConnect(const std::string& address) = 0;
    // The connection has ended; called once, on its strand.
    virtual void ConnectionEnded(const std::shared_ptr<Connection>& connection) = 0;
};

inline constexpr std::string_view kBlockedAddressText =
    "Your IP address has been blocked. Please contact your CV server administrator or try again "
    "later.";

class Connection final : public ConnectionChannel, public std::enable_shared_from_this<Connection> {
  public:
    using Socket = boost::asio::ip::tcp::socket;

    // The socket's executor must be a strand.
    Connection(Socket socket, boost::asio::ssl::context& tls, ConnectionHost& host);
    ~Connection() override;

    // Runs the connect steps and the TLS handshake, then reads frames.
    void Start();
    // Closes at once, dropping queued frames. Any thread.
    void Abort();

    void QueueFrame(SecureBytes frame) override;
    void CloseGracefully() override;

    TCVContext& Context() noexcept { return context_; }

  private:
    void OnHandshake(const boost::system::error_code& ec);
    void ReadHeader();
    void OnHeader(const boost::system::error_code& ec);
    void ReadBody();
    void OnBody(const boost::system::error_code& ec, std::size_t bytes);
    void HandleFrame(SecureBytes& frame);
    void WriteNext();
    void OnWrite(const boost::system::error_code& ec);
    void Shutdown();
    // Ends the connection once; a non-empty reason is the error that ended it.
    void Finish(const std::string& reason);
    void ApplyKeepAlive();

    ConnectionHost& host_;
    boost::asio::ssl::stream<Socket> stream_;
    boost::asio::strand<boost::asio::thread_pool::executor_type> serial_;
    boost::asio::steady_timer loginTimer_;
    boost::asio::steady_timer writeTimer_;
    TCVContext context_;

    // Owned by the strand.
    std::array<std::uint8_t, 8> header_{};
    SecureBytes body_;
    std::size_t bodyWanted_ = 0;
    std::deque<SecureBytes> out_;
    bool readPending_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool shuttingDown_ = false;
    bool finished_ = false;
};

}  // namespace cv
