#include "server/core/tcp_server.h"

#include <netinet/in.h>

#include <algorithm>
#include <boost/asio/strand.hpp>

#include <boost/asio/ip/v6_only.hpp>
#include "common/passfile/request_codes.h"

#include "platform/exceptions.h"
#include "server/core/audit_log.h"
#include "server/core/server_log.h"

namespace cv {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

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

TcpServer::TcpServer(std::shared_ptr<asio::ssl::context> tls, RequestDispatcher& dispatcher,
                     TcpServerOptions options, ServerLog* log, AuditLog* audit)
    : tls_(std::move(tls)), dispatcher_(dispatcher), options_(options), log_(log), audit_(audit) {}

TcpServer::~TcpServer() {
    Stop();
}

void TcpServer::Start(const std::vector<ListenerBinding>& bindings) {
    if (active_) {
        return;
    }
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workerCount =
        options_.workerThreads != 0 ? options_.workerThreads : std::max(8u, 4 * processors);
    const unsigned ioCount =
        options_.ioThreads != 0 ? options_.ioThreads : std::max(2u, processors);
    try {
        for (const ListenerBinding& binding : bindings) {
            const asio::ip::address address =
                binding.ipv6
                    ? asio::ip::address(options_.loopbackOnly ? asio::ip::address_v6::loopback()
                                                              : asio::ip::address_v6::any())
                    : asio::ip::address(options_.loopbackOnly ? asio::ip::address_v4::loopback()
                                                              : asio::ip::address_v4::any());
            const tcp::endpoint endpoint(address, binding.port);
            auto acceptor = std::make_unique<tcp::acceptor>(io_);
            acceptor->open(endpoint.protocol());
            acceptor->set_option(tcp::acceptor::reuse_address(true));
            if (binding.ipv6) {
                // v4 and v6 then share a port, and peers are never IPv4-mapped.
                acceptor->set_option(asio::ip::v6_only(true));
            }
            acceptor->bind(endpoint);
            acceptor->listen(asio::socket_base::max_listen_connections);
            acceptors_.push_back(std::move(acceptor));
        }
    } catch (const boost::system::system_error& e) {
        acceptors_.clear();
        throw Exception(e.code().message());
    }
    workers_ = std::make_unique<asio::thread_pool>(workerCount);
    io_.restart();
    work_.emplace(io_.get_executor());
    for (unsigned i = 0; i < ioCount; ++i) {
        ioThreads_.emplace_back([this] { io_.run(); });
    }
    active_ = true;
    for (std::size_t i = 0; i < acceptors_.size(); ++i) {
        Accept(i);
    }
}

void TcpServer::Accept(std::size_t index) {
    acceptors_[index]->async_accept(asio::make_strand(io_), [this, index](
                                                                const boost::system::error_code& ec,
                                                                tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptors_[index]->is_open()) {
            return;
        }
        if (ec) {
            if (audit_ != nullptr) {
                const std::string reason = "ESocketError: " + ec.message();
                audit_->SysLog({.facility = 1, .severity = 3, .eventId = 105, .reason = reason});
            }
        } else {
            auto connection = std::make_shared<Connection>(std::move(socket), *tls_, *this);
            {
                const std::lock_guard lock(listMutex_);
                connections_.push_back(connection);
            }
            connection->Start();
        }
        Accept(index);
    });
}

void TcpServer::Stop() {
    if (!active_) {
        return;
    }
    asio::post(io_, [this] {
        for (auto& acceptor : acceptors_) {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        }
    });
    for (const auto& connection : Snapshot()) {
        connection->Abort();
    }
    {
        std::unique_lock lock(listMutex_);
        listChanged_.wait_for(lock, options_.stopWait, [this] { return connections_.empty(); });
    }
    // Requests still running finish before the I/O threads go away.
    workers_->join();
    work_.reset();
    io_.stop();
    for (auto& thread : ioThreads_) {
        thread.join();
    }
    ioThreads_.clear();
    acceptors_.clear();
    {
        const std::lock_guard lock(listMutex_);
        connections_.clear();
    }
    workers_.reset();
    active_ = false;
}

std::vector<std::uint16_t> TcpServer::LocalPorts() const {
    std::vector<std::uint16_t> ports;
    for (const auto& acceptor : acceptors_) {
        boost::system::error_code ec;
        ports.push_back(acceptor->local_endpoint(ec).port());
    }
    return ports;
}

std::size_t TcpServer::ConnectionCount() const {
    const std::lock_guard lock(listMutex_);
    return connections_.size();
}

void TcpServer::SetConnectionFilter(std::function<bool(const std::string&)> canConnect) {
    const std::lock_guard lock(filterMutex_);
    canConnect_ = std::move(canConnect);
}

bool TcpServer::CanConnect(const std::string& address) {
    std::function<bool(const std::string&)> check;
    {
        const std::lock_guard lock(filterMutex_);
        check = canConnect_;
    }
    return !check || check(address);
}

void TcpServer::ConnectionEnded(const std::shared_ptr<Connection>& connection) {
    {
        const std::lock_guard lock(listMutex_);
        std::erase(connections_, connection);
    }
    listChanged_.notify_all();
}

std::vector<std::shared_ptr<Connection>> TcpServer::Snapshot() const {
    const std::lock_guard lock(listMutex_);
    return connections_;
}

void TcpServer::BroadcastToDatabaseClients(const TCVContext& sender, const TCSDataPacket& packet,
                                           std::string_view databaseName) {
    TCSDataPacket push;
    push.dwRequestType = packet.dwRequestType & ~rqOfflineFlag;
    push.dwResult = packet.dwResult;
    push.lpText = packet.lpText;
    push.lpData = packet.lpData;
    push.lpData2 = packet.lpData2;
    const auto targets = Snapshot();
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
        TCVContext& target = (*it)->Context();
        if (&target == &sender) {
            continue;
        }
        try {
            const auto client = target.Client();
            const std::uint32_t type = target.FClientType();
            if (!client || client->Disabled() || !client->HasOpenDatabase(databaseName) ||
                (type != rqLoginWindows && type != rqLoginWindowsCE)) {
                continue;
            }
            MemoryStream stream;
            push.SaveToStream(stream, target.TransportKey(), 0);
            const auto bytes = stream.Bytes();
            target.SendStream(SecureBytes(bytes.begin(), bytes.end()));
        } catch (const std::exception&) {
            // One client that cannot be reached does not stop the others.
        }
    }
}

void TcpServer::ForEachContext(const std::function<void(TCVContext&)>& fn) {
    for (const auto& connection : Snapshot()) {
        fn(connection->Context());
    }
}

}  // namespace cv
