#pragma once
// The TLS listener: one acceptor per binding, its own I/O threads and the
// worker pool on which requests run, and the list of open connections that
// pushes and drops walk.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/core/connection.h"

namespace cv {

struct ListenerBinding {
    bool ipv6 = false;
    std::uint16_t port = 0;
    bool operator==(const ListenerBinding&) const = default;
};

// The listener's bindings: IPv4 when ipv is 0 or 1, IPv6 when it is 0 or 2,
// each on portSrvMan and, when it differs, on portNumber too. Any other ipv
// gives none.
std::vector<ListenerBinding> ListenerBindings(int ipv, int portSrvMan, int portNumber);

struct TcpServerOptions {
    ConnectionOptions connection;
    unsigned ioThreads = 0;      // 0: one per processor, at least 2
    unsigned workerThreads = 0;  // 0: four per processor, at least 8
    std::chrono::milliseconds stopWait{10000};
    // Binds to loopback instead of every interface (tests).
    bool loopbackOnly = false;
};

class TcpServer final : public ConnectionHost {
  public:
    TcpServer(std::shared_ptr<boost::asio::ssl::context> tls, RequestDispatcher& dispatcher,
              TcpServerOptions options, ServerLog* log, AuditLog* audit);
    ~TcpServer() override;
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Opens every binding and starts accepting. Raises Exception when a
    // binding cannot be opened (nothing stays open then).
    void Start(const std::vector<ListenerBinding>& bindings);
    // Closes the listeners and every connection, waiting up to the stop
    // wait for them to end. Never call it from a connection's own thread.
    void Stop();
    bool Active() const noexcept { return active_; }

    // The local ports actually bound, in binding order (port 0 asks for any).
    std::vector<std::uint16_t> LocalPorts() const;
    std::size_t ConnectionCount() const;

    // The address check of new connections; none lets everyone in.
    void SetConnectionFilter(std::function<bool(const std::string&)> canConnect);

    // Queues the packet, encoded under each target's own key, to every other
    // connection of a signed-in, enabled account of the two pushing client
    // kinds that has the database open.
    void BroadcastToDatabaseClients(const TCVContext& sender, const TCSDataPacket& packet,
                                    std::string_view databaseName);
    // The open connections now; holding one keeps its context alive.
    std::vector<std::shared_ptr<Connection>> Connections() const { return Snapshot(); }
    // Calls fn for every open connection's context (on the caller's thread).
    void ForEachContext(const std::function<void(TCVContext&)>& fn);

    // ConnectionHost
    RequestDispatcher& Dispatcher() override { return dispatcher_; }
    boost::asio::thread_pool& Workers() override { return *workers_; }
    const ConnectionOptions& Options() const override { return options_.connection; }
    ServerLog* Log() override { return log_; }
    AuditLog* Audit() override { return audit_; }
    bool CanConnect(const std::string& address) override;
    void ConnectionEnded(const std::shared_ptr<Connection>& connection) override;

  private:
    void Accept(std::size_t index);
    std::vector<std::shared_ptr<Connection>> Snapshot() const;

    std::shared_ptr<boost::asio::ssl::context> tls_;
    RequestDispatcher& dispatcher_;
    const TcpServerOptions options_;
    ServerLog* log_;
    AuditLog* audit_;

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> ioThreads_;
    std::unique_ptr<boost::asio::thread_pool> workers_;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
    bool active_ = false;

    mutable std::mutex listMutex_;
    std::condition_variable listChanged_;
    std::vector<std::shared_ptr<Connection>> connections_;

    std::mutex filterMutex_;
    std::function<bool(const std::string&)> canConnect_;
};

}  // namespace cv
