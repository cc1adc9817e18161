#pragma once
// The TLS listener: one acceptor per binding, its own I/O threads and the
// worker pool on which requests run, the list of open connections that pushes
// and drops walk, and the index of signed-in sessions by account.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace cv {

class AuditLog;
class Connection;
class ServerLog;
struct TCSDataPacket;
class TCVContext;
class TRequestDispatcher;

struct ListenerBinding {
    bool ipv6 = false;
    std::uint16_t port = 0;
    bool operator==(const ListenerBinding&) const = default;
};

// The listener's bindings: IPv4 when ipv is 0 or 1, IPv6 when it is 0 or 2,
// each on portSrvMan and, when it differs, on portNumber too. Any other ipv
// gives none.
std::vector<ListenerBinding> ListenerBindings(int ipv, int portSrvMan, int portNumber);

struct ConnectionOptions {
    std::chrono::milliseconds writeTimeout{30000};
    // A client finishes the TLS handshake in well under a second; a peer
    // that does not only holds a place among the connections not signed in.
    std::chrono::milliseconds handshakeTimeout{5000};
    std::chrono::milliseconds loginTimeout{60000};
    bool keepAlive = true;
    int keepAliveTimeSeconds = 1800;
    int keepAliveIntervalSeconds = 60;
};

struct TcpServerOptions {
    ConnectionOptions connection;
    unsigned ioThreads = 0;      // 0: one per processor, at least 2
    unsigned workerThreads = 0;  // 0: four per processor, at least 8
    std::chrono::milliseconds stopWait{10000};
    // Connections that have not signed in yet, from one address and in all.
    // One more from an address at its limit is closed as it is accepted; one
    // more beyond the total closes the oldest connection not signed in, so
    // that idle peers cannot keep a new client out. 0: no limit.
    unsigned preSignInPerAddress = 0;
    unsigned preSignInTotal = 0;
    // Binds to loopback instead of every interface (tests).
    bool loopbackOnly = false;
};

class TcpServer final {
  public:
    TcpServer(std::shared_ptr<boost::asio::ssl::context> tls, TRequestDispatcher& dispatcher,
              TcpServerOptions options, ServerLog* log, AuditLog* audit);
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Opens every binding and starts accepting. Raises Exception when a
    // binding cannot be opened (nothing stays open then).
    void Start(const std::vector<ListenerBinding>& bindings);
    // Stops accepting, then closes every connection, those accepted while
    // stopping included, waiting up to the stop wait for them to end; the
    // requests still running finish first. Never call it from a
    // connection's own thread.
    void Stop();
    bool Active() const noexcept;

    // The local ports actually bound, in binding order (port 0 asks for any).
    std::vector<std::uint16_t> LocalPorts() const;
    std::size_t ConnectionCount() const;
    // Connections accepted that have neither signed in nor ended.
    std::size_t PreSignInCount() const;

    // The address check of new connections; none lets everyone in.
    void SetConnectionFilter(std::function<bool(const std::string&)> canConnect);

    // Queues the packet, encoded under each target's own key, to every other
    // connection of a signed-in, enabled account of the two pushing client
    // kinds that has the database open.
    void BroadcastToDatabaseClients(const TCVContext& sender, const TCSDataPacket& packet,
                                    std::string_view databaseName);
    // Shapes the push for one target: may replace the blocks of its own copy
    // of the packet; false leaves the target out.
    using PushShaper = std::function<bool(TCVContext& target, TCSDataPacket& push)>;
    // The same, each target receiving what shape makes of its own copy.
    void BroadcastToDatabaseClients(const TCVContext& sender, const TCSDataPacket& packet,
                                    std::string_view databaseName, const PushShaper& shape);
    // The open connections now; holding one keeps its context alive.
    std::vector<std::shared_ptr<Connection>> Connections() const;
    // Calls fn for every open connection's context, oldest first (on the
    // caller's thread, without the list locked).
    void ForEachContext(const std::function<void(TCVContext&)>& fn) const;
    // Calls fn for the context of every session signed in as the account,
    // newest first; fn may drop them.
    void ForEachSessionOf(std::string_view accountId,
                          const std::function<void(TCVContext&)>& fn) const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cv
