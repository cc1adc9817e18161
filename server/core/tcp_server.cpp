#include "server/core/tcp_server.h"

#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <unordered_map>

#include "common/wire/request_codes.h"
#include "platform/descriptor_reserve.h"
#include "platform/exceptions.h"
#include "platform/host_info.h"
#include "server/core/audit_log.h"
#include "server/core/connection.h"
#include "server/core/connection_quota.h"
#include "server/core/io_threads.h"
#include "server/core/listen_socket.h"
#include "server/core/server_log.h"

namespace cv {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

inline constexpr std::chrono::milliseconds kFirstAcceptBackoff{100};
inline constexpr std::chrono::milliseconds kLongestAcceptBackoff{1000};
// How often the listener looks whether the memory of ended connections can
// go back to the system, and by how much the count of connections must have
// fallen since its highest: the heap is trimmed once the count has stayed
// that low for a whole interval, so within two intervals of the fall.
inline constexpr std::chrono::seconds kHeapTrimInterval{20};
inline constexpr std::size_t kHeapTrimLeastFall = 256;
// The descriptor limit from which each I/O thread gets a context of its own.
inline constexpr unsigned kContextPerThreadDescriptors = 1024;

std::string PeerAddressText(const asio::ip::address& address) {
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return FormatIpAddress(bytes);
    }
    const auto bytes = address.to_v6().to_bytes();
    return FormatIpAddress(bytes);
}

}  // namespace

std::vector<ListenerBinding> ListenerBindings(int ipv, int portSrvMan, int portNumber) {
    std::vector<ListenerBinding> bindings;
    const auto add = [&](bool ipv6) {
        bindings.push_back({ipv6, static_cast<std::uint16_t>(portSrvMan)});
        if (portNumber != portSrvMan) {
            bindings.push_back({ipv6, static_cast<std::uint16_t>(portNumber)});
        }
    };
    if (ipv == 0 || ipv == 1) {
        add(false);
    }
    if (ipv == 0 || ipv == 2) {
        add(true);
    }
    return bindings;
}

class TcpServer::Impl final : public ConnectionHost {
  public:
    Impl(std::shared_ptr<asio::ssl::context> tls, TRequestDispatcher& dispatcher,
         TcpServerOptions options, ServerLog* log, AuditLog* audit)
        : tls_(std::move(tls)),
          dispatcher_(dispatcher),
          options_(options),
          log_(log),
          audit_(audit) {}

    void Start(const std::vector<ListenerBinding>& bindings);
    void Stop();

    std::vector<std::shared_ptr<Connection>> Snapshot() const {
        const std::lock_guard lock(mutex_);
        return connections_;
    }
    std::vector<std::shared_ptr<Connection>> SessionsOf(std::string_view accountId) const;

    // ConnectionHost
    TRequestDispatcher& Dispatcher() override { return dispatcher_; }
    asio::io_context& Workers() override { return threads_.Workers(); }
    const ConnectionOptions& Options() const override { return options_.connection; }
    ServerLog* Log() override { return log_; }
    AuditLog* Audit() override { return audit_; }
    bool CanConnect(const std::string& address) override;
    void AccountChanged(Connection& connection, const std::string& previousId,
                        const std::string& accountId) override;
    void ConnectionEnded(const std::shared_ptr<Connection>& connection) override;
    void ConnectionMade() noexcept override;
    void ConnectionReleased() noexcept override;

    // One binding; its acceptor and its back-off timer run on its strand.
    struct Listener {
        explicit Listener(asio::io_context& io)
            : strand(asio::make_strand(io)), acceptor(strand), retry(strand) {}
        asio::strand<asio::io_context::executor_type> strand;
        tcp::acceptor acceptor;
        asio::steady_timer retry;
        // Non-zero while accepting fails for want of descriptors.
        std::chrono::milliseconds backoff{0};
    };

    // The timer that gives the heap of ended connections back to the
    // system; it runs on its own strand.
    struct HeapTrim {
        explicit HeapTrim(asio::io_context& io) : strand(asio::make_strand(io)), timer(strand) {}
        asio::strand<asio::io_context::executor_type> strand;
        asio::steady_timer timer;
        bool stopped = false;
        // Intervals in a row that ended with the count fallen far enough.
        int lowIntervals = 0;
    };
    void WatchHeap();

    void Accept(Listener& listener);
    void OnAccepted(Listener& listener, const boost::system::error_code& ec, tcp::socket socket);
    void Admit(tcp::socket socket);
    // Takes the connection out of the count of those not signed in (once),
    // ending the refusal episodes it was part of. With the lock held.
    void LeavePreSignInLocked(Connection& connection);
    // Takes the connections counted as not signed in (from the address;
    // null: from anywhere) whose peers have closed or reset out of the
    // count, so that a client reconnecting at once is never refused for a
    // connection it no longer has, even one whose end the strand has not
    // seen yet (its request still running, say). They go into gone, to be
    // ended without the lock. With the lock held.
    void LeaveGonePreSignInLocked(const std::string* address,
                                  std::vector<std::shared_ptr<Connection>>& gone);
    // The connection accepted first of those still counted as not signed
    // in; null when there is none. With the lock held.
    std::shared_ptr<Connection> OldestPreSignInLocked() const;
    void Warn(const std::string& text);
    // What a step raised unexpectedly: one event-log error.
    void Fault(std::string_view what) noexcept;

    std::shared_ptr<asio::ssl::context> tls_;
    TRequestDispatcher& dispatcher_;
    const TcpServerOptions options_;
    ServerLog* log_;
    AuditLog* audit_;

    // One context shared by the I/O threads; a connection's strand keeps its
    // handlers in order.
    IoThreads threads_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::unique_ptr<HeapTrim> heapTrim_;
    std::atomic<bool> active_{false};

    // Guards the list, the counts and the session index.
    mutable std::mutex mutex_;
    std::condition_variable listChanged_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<Connection>> connections_;
    // The most connections open at once since the heap was last trimmed.
    std::size_t peakConnections_ = 0;
    ConnectionQuota preSignIn_{options_.preSignInPerAddress, options_.preSignInTotal};
    // At the total, the oldest unsigned connections are closed for newcomers;
    // the episode is reported once.
    bool evictingOldest_ = false;
    // Signed-in sessions by account ID, oldest first.
    std::unordered_map<std::string, std::vector<std::weak_ptr<Connection>>> sessions_;

    // Connection objects alive (ended or not).
    std::mutex liveMutex_;
    std::condition_variable liveChanged_;
    std::size_t live_ = 0;

    std::mutex filterMutex_;
    std::function<bool(const std::string&)> canConnect_;
};

void TcpServer::Impl::Start(const std::vector<ListenerBinding>& bindings) {
    if (active_) {
        return;
    }
    const unsigned processors = ProcessorCount();
    const unsigned workerCount =
        options_.workerThreads != 0 ? options_.workerThreads : std::max(8u, 4 * processors);
    const unsigned ioCount =
        options_.ioThreads != 0 ? options_.ioThreads : std::max(2u, processors);
    // A context per thread, connections dealt to them in turn: a
    // connection's handshake, reads and writes then follow one another on
    // its thread, where on a shared context each step could wake another
    // thread to take it, on a busy machine a wait for a processor each time.
    // Each context holds three descriptors of its own (poller, wake-up,
    // timer); under a limit of a few hundred they are left to connections.
    if (DescriptorLimitAtLeast(kContextPerThreadDescriptors)) {
        threads_.Prepare(ioCount, 1);
    } else {
        threads_.Prepare(1, ioCount);
    }
    try {
        for (const ListenerBinding& binding : bindings) {
            auto listener = std::make_unique<Listener>(threads_.Context());
            BindAndListen(listener->acceptor, binding.port, binding.ipv6, options_.loopbackOnly);
            listeners_.push_back(std::move(listener));
        }
    } catch (const boost::system::system_error& e) {
        listeners_.clear();
        threads_.Release();
        throw Exception(e.code().message());
    }
    {
        const std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    heapTrim_ = std::make_unique<HeapTrim>(threads_.Context());
    threads_.Run(workerCount, [this](std::string_view what) { Fault(what); });
    active_ = true;
    for (const auto& listener : listeners_) {
        asio::post(listener->strand, [this, &l = *listener] { Accept(l); });
    }
    asio::post(heapTrim_->strand, [this] { WatchHeap(); });
}

void TcpServer::Impl::WatchHeap() {
    HeapTrim& trim = *heapTrim_;
    if (trim.stopped) {
        return;
    }
    bool fallen = false;
    {
        const std::lock_guard lock(mutex_);
        const std::size_t count = connections_.size();
        fallen = peakConnections_ >= count + kHeapTrimLeastFall && count <= peakConnections_ / 2;
        if (fallen && trim.lowIntervals >= 1) {
            peakConnections_ = count;
        }
    }
    if (!fallen) {
        trim.lowIntervals = 0;
    } else if (++trim.lowIntervals >= 2) {
        // The allocator keeps what ended connections freed for reuse; after
        // a large fall that is mostly memory the process no longer needs.
        ::malloc_trim(0);
        trim.lowIntervals = 0;
    }
    trim.timer.expires_after(kHeapTrimInterval);
    trim.timer.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) {
            WatchHeap();
        }
    });
}

void TcpServer::Impl::Accept(Listener& listener) {
    listener.acceptor.async_accept(
        asio::make_strand(threads_.NextContext()),
        [this, &listener](const boost::system::error_code& ec, tcp::socket socket) {
            OnAccepted(listener, ec, std::move(socket));
        });
}

void TcpServer::Impl::OnAccepted(Listener& listener, const boost::system::error_code& ec,
                                 tcp::socket socket) {
    // Closing runs on this strand too, so the check cannot race it.
    if (!listener.acceptor.is_open()) {
        return;
    }
    if (const auto kept = KeepDescriptorReserve(ec, socket); kept != ec) {
        // The descriptors that saves need are not given to connections:
        // accepting waits as when none were left.
        OnAccepted(listener, kept, tcp::socket(socket.get_executor()));
        return;
    }
    if (ec && IsResourceShortage(ec)) {
        if (listener.backoff.count() == 0) {
            listener.backoff = kFirstAcceptBackoff;
            const std::string reason = "ESocketError: " + ec.message();
            if (audit_ != nullptr) {
                audit_->SysLog({.facility = 1, .severity = 3, .eventId = 105, .reason = reason});
            }
            Warn("Connections cannot be accepted now (" + ec.message() +
                 "); accepting is retried at growing intervals.");
        } else {
            listener.backoff = std::min(listener.backoff * 2, kLongestAcceptBackoff);
        }
        listener.retry.expires_after(listener.backoff);
        listener.retry.async_wait([this, &listener](const boost::system::error_code& timerEc) {
            if (!timerEc && listener.acceptor.is_open()) {
                Accept(listener);
            }
        });
        return;
    }
    if (ec) {
        if (audit_ != nullptr && ec != asio::error::operation_aborted) {
            const std::string reason = "ESocketError: " + ec.message();
            audit_->SysLog({.facility = 1, .severity = 3, .eventId = 105, .reason = reason});
        }
    } else {
        if (listener.backoff.count() != 0) {
            listener.backoff = {};
            Warn("Connections are accepted again.");
        }
        // Whatever admitting raises, accepting goes on.
        try {
            Admit(std::move(socket));
        } catch (const std::exception& e) {
            Fault(e.what());
        } catch (...) {
            Fault("an exception of unknown type");
        }
    }
    Accept(listener);
}

void TcpServer::Impl::Admit(tcp::socket socket) {
    boost::system::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) {
        return;
    }
    std::string address = PeerAddressText(remote.address());
    std::string refusal;
    std::shared_ptr<Connection> connection;
    std::shared_ptr<Connection> evicted;
    std::vector<std::shared_ptr<Connection>> gone;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        const ConnectionQuota::Refusal full = preSignIn_.WouldRefuse(address);
        if (full != ConnectionQuota::Refusal::None) {
            LeaveGonePreSignInLocked(full == ConnectionQuota::Refusal::Address ? &address : nullptr,
                                     gone);
        }
        ConnectionQuota::Admission admission = preSignIn_.Enter(address);
        if (admission.refusal == ConnectionQuota::Refusal::Total &&
            (evicted = OldestPreSignInLocked())) {
            // Its place goes to the newcomer now; it ends on its strand.
            // The episode lasts until the total is no longer reached.
            const bool logged = evictingOldest_;
            LeavePreSignInLocked(*evicted);
            evictingOldest_ = true;
            if (!logged) {
                refusal = "Connections that have not signed in reached " +
                          std::to_string(options_.preSignInTotal) +
                          "; the oldest of them are closed to make room for new ones.";
            }
            admission = preSignIn_.Enter(address);
        }
        if (admission.refusal == ConnectionQuota::Refusal::Address) {
            if (admission.firstOfEpisode) {
                refusal = "Connections from " + address + " that have not signed in reached " +
                          std::to_string(options_.preSignInPerAddress) +
                          "; more from there are refused until some sign in or end.";
            }
        } else if (admission.refusal == ConnectionQuota::Refusal::Total) {
            if (admission.firstOfEpisode) {
                refusal = "Connections that have not signed in reached " +
                          std::to_string(options_.preSignInTotal) +
                          "; more are refused until some sign in or end.";
            }
        } else {
            // Replies are small and the client waits for each one.
            socket.set_option(tcp::no_delay(true), ec);
            try {
                connection = std::make_shared<Connection>(std::move(socket), address, *tls_, *this);
            } catch (const std::exception& e) {
                refusal = std::string("TdmServer.IdTCPServer1ContextCreated: ") + e.what();
            }
            if (connection) {
                connection->CountAsPreSignIn();
                connections_.push_back(connection);
                peakConnections_ = std::max(peakConnections_, connections_.size());
            } else {
                preSignIn_.Leave(address);
            }
        }
    }
    if (evicted) {
        evicted->Abort();
    }
    for (const auto& ended : gone) {
        ended->Abort();
    }
    if (!refusal.empty()) {
        Warn(refusal);
    }
    if (!connection) {
        // Closed before the TLS handshake costs anything.
        socket.close(ec);
        return;
    }
    connection->Start();
}

void TcpServer::Impl::LeaveGonePreSignInLocked(const std::string* address,
                                               std::vector<std::shared_ptr<Connection>>& gone) {
    std::vector<pollfd> probes;
    std::vector<std::shared_ptr<Connection>> probed;
    std::vector<std::shared_ptr<Connection>> counted;
    for (const auto& connection : connections_) {
        if (connection->CountedAsPreSignIn() &&
            (address == nullptr || connection->Context().PeerAddress == *address)) {
            counted.push_back(connection);
        }
    }
    for (auto& connection : counted) {
        // One that is ending may have closed its descriptor already, and the
        // number may have gone to the very newcomer being admitted.
        if (connection->Ending()) {
            LeavePreSignInLocked(*connection);
            gone.push_back(std::move(connection));
        } else {
            probes.push_back({connection->Descriptor(), POLLRDHUP, 0});
            probed.push_back(std::move(connection));
        }
    }
    if (probes.empty() || ::poll(probes.data(), probes.size(), 0) <= 0) {
        return;
    }
    for (std::size_t i = 0; i < probes.size(); ++i) {
        // A descriptor closed since (POLLNVAL) belongs to a connection that
        // is ending too.
        if ((probes[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            LeavePreSignInLocked(*probed[i]);
            gone.push_back(std::move(probed[i]));
        }
    }
}

std::shared_ptr<Connection> TcpServer::Impl::OldestPreSignInLocked() const {
    // The list is in the order of acceptance.
    for (const auto& connection : connections_) {
        if (connection->CountedAsPreSignIn()) {
            return connection;
        }
    }
    return nullptr;
}

void TcpServer::Impl::LeavePreSignInLocked(Connection& connection) {
    if (!connection.LeavePreSignIn()) {
        return;
    }
    preSignIn_.Leave(connection.Context().PeerAddress);
    if (preSignIn_.Count() < preSignIn_.TotalLimit()) {
        evictingOldest_ = false;
    }
}

void TcpServer::Impl::Fault(std::string_view what) noexcept {
    try {
        if (log_ != nullptr) {
            log_->LogMessage(std::string(kConnectionFaultText) + std::string(what),
                             EventType::Error, EventCategory::Server, kEventIdError);
        }
    } catch (...) {
    }
}

void TcpServer::Impl::Warn(const std::string& text) {
    if (log_ != nullptr) {
        log_->LogMessage(text, EventType::Warning, EventCategory::Server, kEventIdWarning);
    }
}

void TcpServer::Impl::Stop() {
    if (!active_) {
        return;
    }
    {
        // From here on nothing accepted joins the list.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    {
        std::latch closed(static_cast<std::ptrdiff_t>(listeners_.size() + 1));
        asio::post(heapTrim_->strand, [&closed, &trim = *heapTrim_] {
            trim.stopped = true;
            trim.timer.cancel();
            closed.count_down();
        });
        for (const auto& listener : listeners_) {
            asio::post(listener->strand, [&closed, &l = *listener] {
                boost::system::error_code ignored;
                l.acceptor.close(ignored);
                l.retry.cancel();
                closed.count_down();
            });
        }
        closed.wait();
    }
    for (const auto& connection : Snapshot()) {
        connection->Abort();
    }
    {
        std::unique_lock lock(mutex_);
        listChanged_.wait_for(lock, options_.stopWait, [this] { return connections_.empty(); });
    }
    // Requests still running finish while the I/O threads still serve them.
    threads_.JoinWorkers();
    // Ended connections have nothing left but cancelled operations, so the
    // I/O threads run out of work once those are through.
    threads_.ReleaseWork();
    {
        std::unique_lock lock(liveMutex_);
        liveChanged_.wait_for(lock, options_.stopWait, [this] { return live_ == 0; });
    }
    threads_.StopThreads();
    listeners_.clear();
    heapTrim_.reset();
    {
        const std::lock_guard lock(mutex_);
        connections_.clear();
    }
    // What is still queued goes with the context, and any connection it
    // holds with it, while the worker pool its strands use is still there.
    threads_.Release();
    {
        const std::lock_guard lock(mutex_);
        preSignIn_.Clear();
        sessions_.clear();
    }
    active_ = false;
}

bool TcpServer::Impl::CanConnect(const std::string& address) {
    std::function<bool(const std::string&)> check;
    {
        const std::lock_guard lock(filterMutex_);
        check = canConnect_;
    }
    return !check || check(address);
}

void TcpServer::Impl::AccountChanged(Connection& connection, const std::string& previousId,
                                     const std::string& accountId) {
    const std::lock_guard lock(mutex_);
    if (!previousId.empty()) {
        if (const auto found = sessions_.find(previousId); found != sessions_.end()) {
            std::erase_if(found->second, [&](const std::weak_ptr<Connection>& held) {
                const auto alive = held.lock();
                return !alive || alive.get() == &connection;
            });
            if (found->second.empty()) {
                sessions_.erase(found);
            }
        }
    }
    if (!accountId.empty()) {
        sessions_[accountId].push_back(connection.weak_from_this());
        LeavePreSignInLocked(connection);
    }
}

void TcpServer::Impl::ConnectionEnded(const std::shared_ptr<Connection>& connection) {
    {
        const std::lock_guard lock(mutex_);
        std::erase(connections_, connection);
        LeavePreSignInLocked(*connection);
    }
    listChanged_.notify_all();
}

void TcpServer::Impl::ConnectionMade() noexcept {
    const std::lock_guard lock(liveMutex_);
    ++live_;
}

void TcpServer::Impl::ConnectionReleased() noexcept {
    {
        const std::lock_guard lock(liveMutex_);
        --live_;
    }
    liveChanged_.notify_all();
}

std::vector<std::shared_ptr<Connection>> TcpServer::Impl::SessionsOf(
    std::string_view accountId) const {
    std::vector<std::shared_ptr<Connection>> found;
    const std::lock_guard lock(mutex_);
    if (const auto at = sessions_.find(std::string(accountId)); at != sessions_.end()) {
        for (const auto& held : at->second) {
            if (auto alive = held.lock()) {
                found.push_back(std::move(alive));
            }
        }
    }
    return found;
}

TcpServer::TcpServer(std::shared_ptr<asio::ssl::context> tls, TRequestDispatcher& dispatcher,
                     TcpServerOptions options, ServerLog* log, AuditLog* audit)
    : impl_(std::make_unique<Impl>(std::move(tls), dispatcher, options, log, audit)) {}

TcpServer::~TcpServer() {
    Stop();
}

void TcpServer::Start(const std::vector<ListenerBinding>& bindings) {
    impl_->Start(bindings);
}

void TcpServer::Stop() {
    impl_->Stop();
}

bool TcpServer::Active() const noexcept {
    return impl_->active_;
}

std::vector<std::uint16_t> TcpServer::LocalPorts() const {
    std::vector<std::uint16_t> ports;
    // The listener is published before it starts; its list is complete only
    // once it is active.
    if (!impl_->active_) {
        return ports;
    }
    for (const auto& listener : impl_->listeners_) {
        boost::system::error_code ec;
        ports.push_back(listener->acceptor.local_endpoint(ec).port());
    }
    return ports;
}

std::size_t TcpServer::ConnectionCount() const {
    const std::lock_guard lock(impl_->mutex_);
    return impl_->connections_.size();
}

std::size_t TcpServer::PreSignInCount() const {
    const std::lock_guard lock(impl_->mutex_);
    return impl_->preSignIn_.Count();
}

void TcpServer::SetConnectionFilter(std::function<bool(const std::string&)> canConnect) {
    const std::lock_guard lock(impl_->filterMutex_);
    impl_->canConnect_ = std::move(canConnect);
}

std::vector<std::shared_ptr<Connection>> TcpServer::Connections() const {
    return impl_->Snapshot();
}

void TcpServer::BroadcastToDatabaseClients(const TCVContext& sender, const TCSDataPacket& packet,
                                           std::string_view databaseName) {
    BroadcastToDatabaseClients(sender, packet, databaseName, {});
}

void TcpServer::BroadcastToDatabaseClients(const TCVContext& sender, const TCSDataPacket& packet,
                                           std::string_view databaseName, const PushShaper& shape) {
    TCSDataPacket push;
    push.dwRequestType = packet.dwRequestType & ~rqOfflineFlag;
    push.dwResult = packet.dwResult;
    push.lpText = packet.lpText;
    push.lpData = packet.lpData;
    push.lpData2 = packet.lpData2;
    const auto targets = impl_->Snapshot();
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
        TCVContext& target = (*it)->Context();
        if (&target == &sender) {
            continue;
        }
        try {
            const auto client = target.Client();
            const std::uint32_t type = target.ClientType();
            if (!client || client->Disabled() || !client->HasOpenDatabase(databaseName) ||
                (type != rqLoginWindows && type != rqLoginWindowsCE)) {
                continue;
            }
            MemoryStream stream;
            if (shape) {
                TCSDataPacket own;
                own.dwRequestType = push.dwRequestType;
                own.dwResult = push.dwResult;
                own.lpText = push.lpText;
                own.lpData = push.lpData;
                own.lpData2 = push.lpData2;
                if (!shape(target, own)) {
                    continue;
                }
                own.SaveToStream(stream, target.TransportKey(), 0);
            } else {
                push.SaveToStream(stream, target.TransportKey(), 0);
            }
            const auto bytes = stream.Bytes();
            target.SendStream(SecureBytes(bytes.begin(), bytes.end()));
        } catch (const std::exception&) {
            // One client that cannot be reached does not stop the others.
        }
    }
}

void TcpServer::ForEachContext(const std::function<void(TCVContext&)>& fn) const {
    for (const auto& connection : impl_->Snapshot()) {
        fn(connection->Context());
    }
}

void TcpServer::ForEachSessionOf(std::string_view accountId,
                                 const std::function<void(TCVContext&)>& fn) const {
    const auto sessions = impl_->SessionsOf(accountId);
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        fn((*it)->Context());
    }
}

}  // namespace cv
