/*
 * Owns the running listener through one shared pointer, which Start puts in place and Stop takes
 * out under the exclusive lock. The queries and walks copy that pointer through Current and then
 * work on the copy with no lock held, so a long walk does not hold up Start or Stop at the mutex.
 * The copy also keeps the listener alive until the call returns. Stopping relies on this:
 * StopAndFree watches the use count fall to its own reference before it lets go.
 */
#include "server/core/server_connections.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "server/core/cv_context.h"
#include "server/core/ip_checker.h"

namespace cv {

namespace {

// How long Stop waits for walks still running on the old listener before it
// leaves freeing it to the last of them.
constexpr auto kReleaseWait = std::chrono::seconds(10);

// Stops the listener outside any lock (its connection threads may walk the
// connections meanwhile), then frees it once no walk holds it any more.
void StopAndFree(std::shared_ptr<TcpServer> tcp) {
    if (!tcp) {
        return;
    }
    tcp->Stop();
    const auto until = std::chrono::steady_clock::now() + kReleaseWait;
    // The parameter itself is one reference, so a count above 1 means a walk still holds a copy.
    // After the deadline this reference simply goes, and the last walk's copy destroys the
    // listener.
    while (tcp.use_count() > 1 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

ServerConnections::ServerConnections(ServerLog* log, AuditLog* audit, TIpChecker* ipChecker)
    : log_(log), audit_(audit), ipChecker_(ipChecker) {}

ServerConnections::~ServerConnections() {
    Stop();
}

std::shared_ptr<TcpServer> ServerConnections::Current() const {
    const std::shared_lock lock(mutex_);
    return tcp_;
}

void ServerConnections::Start(std::shared_ptr<boost::asio::ssl::context> tls,
                              TRequestDispatcher& dispatcher, const TcpServerOptions& options,
                              const std::vector<ListenerBinding>& bindings) {
    Stop();
    auto tcp = std::make_shared<TcpServer>(std::move(tls), dispatcher, options, log_, audit_);
    if (ipChecker_ != nullptr) {
        // Captures the checker's pointer rather than this object, so the filter depends only on
        // the checker outliving the listener.
        tcp->SetConnectionFilter([checker = ipChecker_](const std::string& address) {
            return checker->CanConnect(address);
        });
    }
    // In place before it accepts, so the first sign-ins already find the
    // sessions they must check against.
    {
        const std::unique_lock lock(mutex_);
        tcp_ = tcp;
    }
    try {
        tcp->Start(bindings);
    } catch (...) {
        {
            const std::unique_lock lock(mutex_);
            // Another thread may have stopped or replaced the listener since; only the one made
            // here is taken out.
            if (tcp_ == tcp) {
                tcp_.reset();
            }
        }
        // Moved, not copied: a reference left in this frame would keep the count at 2 and make
        // StopAndFree wait its full ten seconds.
        StopAndFree(std::move(tcp));
        throw;
    }
}

void ServerConnections::Stop() {
    std::shared_ptr<TcpServer> tcp;
    {
        const std::unique_lock lock(mutex_);
        // Leaves tcp_ null, so new calls find no listener while the old one shuts down, and a
        // second Stop, such as the destructor's, has nothing to do.
        tcp = std::move(tcp_);
    }
    StopAndFree(std::move(tcp));
}

bool ServerConnections::Active() const {
    const auto tcp = Current();
    return tcp && tcp->Active();
}

std::vector<std::uint16_t> ServerConnections::LocalPorts() const {
    const auto tcp = Current();
    return tcp ? tcp->LocalPorts() : std::vector<std::uint16_t>{};
}

std::size_t ServerConnections::ConnectionCount() const {
    const auto tcp = Current();
    return tcp ? tcp->ConnectionCount() : 0;
}

std::size_t ServerConnections::PreSignInCount() const {
    const auto tcp = Current();
    return tcp ? tcp->PreSignInCount() : 0;
}

void ServerConnections::ForEachContext(const std::function<void(TCVContext&)>& fn) const {
    // The pointer declared in the condition lives to the end of the if, so the listener cannot be
    // freed during the walk.
    if (const auto tcp = Current()) {
        tcp->ForEachContext(fn);
    }
}

void ServerConnections::ForEachSessionOf(std::string_view accountId,
                                         const std::function<void(TCVContext&)>& fn) const {
    if (const auto tcp = Current()) {
        tcp->ForEachSessionOf(accountId, fn);
    }
}

void ServerConnections::BroadcastToDatabaseClients(const TCVContext& sender,
                                                   const TCSDataPacket& packet,
                                                   std::string_view databaseName) const {
    if (const auto tcp = Current()) {
        tcp->BroadcastToDatabaseClients(sender, packet, databaseName);
    }
}

void ServerConnections::BroadcastToDatabaseClients(const TCVContext& sender,
                                                   const TCSDataPacket& packet,
                                                   std::string_view databaseName,
                                                   const TcpServer::PushShaper& shape) const {
    if (const auto tcp = Current()) {
        tcp->BroadcastToDatabaseClients(sender, packet, databaseName, shape);
    }
}

std::vector<ServerConnections::ConnectedAccount> ServerConnections::ConnectedAccounts() const {
    std::vector<ConnectedAccount> accounts;
    ForEachContext([&](TCVContext& context) {
        // Connections that have not signed in yet have no account and are left out.
        if (const auto account = context.Client()) {
            accounts.push_back({account->ID(), context.PeerAddress});
        }
    });
    return accounts;
}

}  // namespace cv
