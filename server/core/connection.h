#pragma once
// One accepted TLS connection. A strand owns the TLS stream: it runs the
// handshake, reads frames and writes the queued outgoing frames. Each frame
// read is decoded and dispatched in order, on the strand when its request
// cannot wait and on the worker pool otherwise, and the next frame is read
// only when the request before it is done. The worker that answered a
// request writes the answer and starts that read itself when nothing else
// is on its way out: a change then costs no trip through the I/O thread,
// which takes over only when the socket makes the write wait. The TLS object
// is never used by two threads at once: every step of the strand and that
// worker's write hold one mutex, and the worker writes only while no read
// or write of the strand's is under way.

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/core/contained.h"
#include "server/core/cv_context.h"
#include "server/core/tcp_server.h"
#include "server/core/tls_socket.h"

namespace cv {

class TRequestDispatcher;
class ServerLog;
class AuditLog;
class Connection;

// What a connection needs from its listener.
class ConnectionHost {
  public:
    virtual ~ConnectionHost() = default;
    virtual TRequestDispatcher& Dispatcher() = 0;
    virtual boost::asio::io_context& Workers() = 0;
    virtual const ConnectionOptions& Options() const = 0;
    virtual ServerLog* Log() = 0;
    virtual AuditLog* Audit() = 0;
    // False when the address may not connect now.
    virtual bool CanConnect(const std::string& address) = 0;
    // The account bound to the connection changed (an empty ID: none).
    // Called with the context's lock held.
    virtual void AccountChanged(Connection& connection, const std::string& previousId,
                                const std::string& accountId) = 0;
    // The connection has ended; called once, on its strand.
    virtual void ConnectionEnded(const std::shared_ptr<Connection>& connection) = 0;
    // A connection object is made, and gone.
    virtual void ConnectionMade() noexcept = 0;
    virtual void ConnectionReleased() noexcept = 0;
};

inline constexpr std::string_view kBlockedAddressText =
    "Your IP address has been blocked. Please contact your CV server administrator or try again "
    "later.";

// The event of an unexpected failure while serving a connection, followed by
// what was raised; the connection is closed, the server runs on.
inline constexpr std::string_view kConnectionFaultText =
    "A connection was closed after an unexpected failure: ";

class Connection final : public ConnectionChannel, public std::enable_shared_from_this<Connection> {
  public:
    using Socket = boost::asio::ip::tcp::socket;

    // The socket's executor must be a strand; peerAddress is the socket's
    // peer in the common text form.
    Connection(Socket socket, std::string peerAddress, boost::asio::ssl::context& tls,
               ConnectionHost& host);
    ~Connection() override;

    // Runs the connect steps and the TLS handshake, then reads frames.
    void Start();
    // Closes at once, dropping queued frames. Any thread.
    void Abort();

    void QueueFrame(SecureBytes frame) override;
    void CloseGracefully() override;
    void DelayAnswers(std::chrono::milliseconds pause) override;
    void AccountChanged(const std::string& previousId, const std::string& accountId) override;

    TCVContext& Context() noexcept { return context_; }

    // The listener counts the connection among those that have not signed
    // in until it signs in or ends; true the first time after that.
    void CountAsPreSignIn() noexcept { preSignIn_ = true; }
    bool LeavePreSignIn() noexcept { return preSignIn_.exchange(false); }
    bool CountedAsPreSignIn() const noexcept { return preSignIn_; }
    // The socket's descriptor as accepted, for a look from another thread at
    // whether the peer has gone; valid while Ending is false, after which it
    // may name another socket.
    int Descriptor() const noexcept { return descriptor_; }
    // True from the moment the connection starts to end.
    bool Ending() const noexcept { return ending_; }

  private:
    // The connect steps and the start of the TLS handshake, on the strand.
    void Begin();
    void OnHandshake(const boost::system::error_code& ec);
    void ReadHeader();
    // After a read: true when the connection ends instead of reading on, as
    // a shutdown or a failed read asks.
    bool ReadEnds(const boost::system::error_code& ec);
    void OnHeader(const boost::system::error_code& ec);
    void ReadBody();
    void OnBody(const boost::system::error_code& ec, std::size_t bytes);
    // True when the whole frame names a request answered here, on the I/O
    // thread, rather than on the worker pool.
    bool RunsOnArrival(std::span<const std::uint8_t> frame) const;
    // Decodes the frame and answers it, then reads the next frame; on
    // arrival the frame inflates to less.
    void HandleFrame(SecureBytes& frame, bool onArrival);
    // The answers of a request handled on a worker, written by that worker
    // with the next read started; false when the connection is writing,
    // closing or ending, and the strand must take them.
    bool AnswerInPlace(std::vector<SecureBytes>& answers);
    // Queues frames for writing, on the strand.
    void PutOut(std::vector<SecureBytes> frames);
    // Closes once the queued frames are out, on the strand.
    void CloseAfterOut();
    // Writes what the socket takes at once, then waits for it to take the
    // rest; ends the connection on a failed write.
    void WriteNext();
    // Writes the queued frames for as long as the socket takes them without
    // a wait; the error that stopped it, if one did.
    boost::system::error_code WriteAtOnce();
    // The write timer is armed once for a run of writes, not for each one:
    // an answer written at once, the common case, never needs it, and
    // setting and cancelling it cost a kernel call each. When it fires, it
    // ends the connection if the write under way began longer ago than the
    // timeout, and otherwise waits again for that write's own due time.
    void WatchWrites(std::chrono::steady_clock::duration after);
    void OnWriteWatch(const boost::system::error_code& ec);
    void OnWrite(const boost::system::error_code& ec);
    void Shutdown();
    // Ends the connection once; a non-empty reason is the error that ended it.
    void Finish(const std::string& reason);
    void ApplyKeepAlive();
    // Runs one step of the connection on its strand: whatever it raises is
    // logged once and ends this connection, and no other.
    template <class Step>
    void Contained(Step&& step) noexcept {
        const std::lock_guard lock(steps_);
        RunContained(std::forward<Step>(step), [this](std::string_view what) { Fault(what); });
    }
    void Fault(std::string_view what) noexcept;

    // Counts the connection with the host from before any other member is
    // made until after every other one is gone.
    class LiveCount {
      public:
        explicit LiveCount(ConnectionHost& host) noexcept : host_(host) { host_.ConnectionMade(); }
        ~LiveCount() { host_.ConnectionReleased(); }
        LiveCount(const LiveCount&) = delete;
        LiveCount& operator=(const LiveCount&) = delete;

      private:
        ConnectionHost& host_;
    };
    LiveCount live_;
    ConnectionHost& host_;
    TlsSocket stream_;
    const int descriptor_;
    boost::asio::strand<boost::asio::io_context::executor_type> serial_;
    boost::asio::steady_timer loginTimer_;
    boost::asio::steady_timer handshakeTimer_;
    boost::asio::steady_timer writeTimer_;
    TCVContext context_;

    // Held by every step of the connection: the strand's, and a worker's
    // answering in place.
    std::mutex steps_;
    // Owned by the steps.
    std::array<std::uint8_t, 8> header_{};
    SecureBytes body_;
    std::size_t bodyWanted_ = 0;
    std::deque<SecureBytes> out_;
    // What of the first queued frame is written already.
    std::size_t frontSent_ = 0;
    bool readPending_ = false;
    bool writing_ = false;
    std::chrono::steady_clock::time_point writeStarted_;
    bool writeWatched_ = false;
    bool closing_ = false;
    bool shuttingDown_ = false;
    bool finished_ = false;
    // The thread answering a request of this connection, and the frames it
    // queued meanwhile: they go to the strand with the next read in one
    // hand-off, not one each.
    std::atomic<std::thread::id> answering_{};
    std::vector<SecureBytes> answers_;
    // The request asked to close once its answers are out.
    bool closeAfterAnswers_ = false;
    // How long the answers of the request being handled wait.
    std::chrono::milliseconds answerDelay_{0};
    std::atomic<bool> preSignIn_{false};
    std::atomic<bool> ending_{false};
};

}  // namespace cv
