#pragma once
// The server's open connections as the rest of the server sees them: one
// object for the server's whole life that owns the TLS listener while it
// runs. Every call is safe while no listener runs (the walks then find no
// connection), so handlers and views never ask whether the server started.

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/tcp_server.h"

namespace cv {

class AuditLog;
class ServerLog;
class TIpChecker;

class ServerConnections {
  public:
    // One live connection with a signed-in account.
    struct ConnectedAccount {
        std::string id;
        std::string address;
    };

    // Everything given must outlive this object. The block list, when
    // given, decides which addresses may connect.
    ServerConnections(ServerLog* log, AuditLog* audit, TIpChecker* ipChecker);
    ~ServerConnections();
    ServerConnections(const ServerConnections&) = delete;
    ServerConnections& operator=(const ServerConnections&) = delete;

    // Makes a listener and opens its bindings; a listener still running is
    // stopped first. Raises when a binding cannot be opened (no listener
    // runs then). The dispatcher must outlive the listener.
    void Start(std::shared_ptr<boost::asio::ssl::context> tls, TRequestDispatcher& dispatcher,
               const TcpServerOptions& options, const std::vector<ListenerBinding>& bindings);
    // Stops and frees the listener: closes every connection and waits for
    // their requests. Never call it from a connection's own thread.
    void Stop();
    bool Active() const;

    // Of the running listener; empty or 0 without one.
    std::vector<std::uint16_t> LocalPorts() const;
    std::size_t ConnectionCount() const;
    std::size_t PreSignInCount() const;

    // Calls fn for every open connection's context, oldest first.
    void ForEachContext(const std::function<void(TCVContext&)>& fn) const;
    // Calls fn for the context of every session signed in as the account,
    // newest first; fn may drop them.
    void ForEachSessionOf(std::string_view accountId,
                          const std::function<void(TCVContext&)>& fn) const;
    // Queues the packet to every other connection of a signed-in client that
    // has the database open (TcpServer::BroadcastToDatabaseClients).
    void BroadcastToDatabaseClients(const TCVContext& sender, const TCSDataPacket& packet,
                                    std::string_view databaseName) const;
    // The same, each target receiving what shape makes of its own copy
    // (TcpServer::PushShaper); false leaves it out.
    void BroadcastToDatabaseClients(const TCVContext& sender, const TCSDataPacket& packet,
                                    std::string_view databaseName,
                                    const TcpServer::PushShaper& shape) const;
    // The signed-in connections now, oldest first (an account with several
    // connections appears once per connection).
    std::vector<ConnectedAccount> ConnectedAccounts() const;

  private:
    // The listener now, held for one call. A copy never outlives the call,
    // so Stop can wait for the copies to go and free the listener itself.
    std::shared_ptr<TcpServer> Current() const;

    ServerLog* log_;
    AuditLog* audit_;
    TIpChecker* ipChecker_;
    mutable std::shared_mutex mutex_;
    std::shared_ptr<TcpServer> tcp_;
};

}  // namespace cv
