/*
 * Answers UDP datagrams from a thread of its own and builds the text that is sent back. Start
 * opens one socket per address family, arms a receive on each and then starts the thread that runs
 * the io_context. Receive handles one datagram and arms itself again, so each socket has a single
 * receive pending. Stop closes the sockets on that loop, joins the thread and drops the bindings,
 * after which Start may be called again.
 */
#include "server/core/udp_discovery.h"

#include <boost/asio/ip/v6_only.hpp>

#include "common/wire/server_hello.h"
#include "platform/exceptions.h"
#include "platform/host_info.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"

namespace cv {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {
inline constexpr std::uint16_t kLowestAnsweredPort = 1024;
}

std::string DiscoveryAnswer(const TServerSettings& settings, std::string_view serverVersion) {
    ServerHello hello;
    hello.serverVersion = std::string(serverVersion);
    hello.minClientVersion = "18.0.0";
    hello.ipv = settings.IPv;
    hello.sspiPackage = settings.SSPIPackage;
    hello.sspiTarget = settings.SSPITarget;
    // With role 0 the mirror fields keep their defaults, so clients are not pointed at a mirror.
    if (settings.MirrorRole != 0) {
        hello.mirrorAddress = settings.MirrorAddress;
        hello.mirrorPort = settings.MirrorPort;
    }
    return EncodeServerHello(hello);
}

DiscoveryRateLimit::DiscoveryRateLimit(double ratePerSecond, double burst, std::size_t maxSources)
    : rate_(ratePerSecond), burst_(burst), maxSources_(maxSources) {}

bool DiscoveryRateLimit::Allow(const std::string& source, Clock::time_point now) {
    auto found = buckets_.find(source);
    if (found == buckets_.end()) {
        // The whole map is scanned only when it is full. A new source that still finds no room is
        // refused, which bounds the memory however many addresses send.
        if (buckets_.size() >= maxSources_) {
            // Forget sources whose buckets have refilled; they start full again anyway.
            std::erase_if(buckets_, [&](const auto& item) {
                const double elapsed =
                    std::chrono::duration<double>(now - item.second.last).count();
                // With rate 10 and burst 10, a bucket left at 4 tokens 0.6 s ago counts as 4 + 6 =
                // 10 and is dropped.
                return item.second.tokens + elapsed * rate_ >= burst_;
            });
            if (buckets_.size() >= maxSources_) {
                return false;
            }
        }
        found = buckets_.emplace(source, Bucket{burst_, now}).first;
    }
    Bucket& bucket = found->second;
    const double elapsed = std::chrono::duration<double>(now - bucket.last).count();
    // At rate 10, 0.5 tokens become 1.5 after 0.1 s: one answer is allowed and 0.5 stay. The burst
    // caps the refill, and a time before the last one adds nothing.
    bucket.tokens = std::min(burst_, bucket.tokens + std::max(0.0, elapsed) * rate_);
    // Moved on for refused calls too, since the time up to now has just been credited.
    bucket.last = now;
    if (bucket.tokens < 1) {
        return false;
    }
    bucket.tokens -= 1;
    return true;
}

// A pending receive refers to these members until it completes, so a Binding must keep its
// address; the unique_ptr holds it still while the vector grows.
struct UdpDiscovery::Binding {
    explicit Binding(asio::io_context& io) : socket(io) {}
    udp::socket socket;
    udp::endpoint sender;
    std::array<std::uint8_t, 2048> buffer{};
    std::string reply;
};

UdpDiscovery::UdpDiscovery(std::function<std::string()> answer, ServerLog* log)
    : answer_(std::move(answer)), log_(log) {}

UdpDiscovery::~UdpDiscovery() {
    Stop();
}

void UdpDiscovery::Start(int ipv, std::uint16_t port, bool loopbackOnly) {
    if (Active()) {
        return;
    }
    try {
        const auto open = [&](bool ipv6) {
            auto binding = std::make_unique<Binding>(io_);
            const udp::endpoint endpoint(
                ipv6 ? asio::ip::address(loopbackOnly ? asio::ip::address_v6::loopback()
                                                      : asio::ip::address_v6::any())
                     : asio::ip::address(loopbackOnly ? asio::ip::address_v4::loopback()
                                                      : asio::ip::address_v4::any()),
                port);
            binding->socket.open(endpoint.protocol());
            binding->socket.set_option(udp::socket::reuse_address(true));
            if (ipv6) {
                // Keeps the IPv6 socket off IPv4 traffic, which the other socket serves on the
                // same port.
                binding->socket.set_option(asio::ip::v6_only(true));
            }
            binding->socket.bind(endpoint);
            bindings_.push_back(std::move(binding));
        };
        if (ipv == 0 || ipv == 1) {
            open(false);
        }
        if (ipv == 0 || ipv == 2) {
            open(true);
        }
    } catch (const boost::system::system_error& e) {
        // Closes what was already opened: if IPv4 was bound and IPv6 fails, neither stays, and
        // Start can be tried again.
        bindings_.clear();
        throw Exception(e.code().message());
    }
    // Armed before the thread starts, because run() returns at once when it has no work.
    for (auto& binding : bindings_) {
        Receive(*binding);
    }
    // After an earlier Stop the context is left in the stopped state, in which run() would return
    // immediately.
    io_.restart();
    thread_ = std::thread([this] { io_.run(); });
}

void UdpDiscovery::Receive(Binding& binding) {
    binding.socket.async_receive_from(
        asio::buffer(binding.buffer), binding.sender,
        [this, &binding](const boost::system::error_code& ec, std::size_t) {
            // Returning without a new receive is what lets the loop run dry during Stop.
            if (ec == asio::error::operation_aborted || !binding.socket.is_open()) {
                return;
            }
            // The content of the datagram is not looked at; its source alone decides whether it is
            // answered.
            if (!ec && binding.sender.port() >= kLowestAnsweredPort) {
                try {
                    const auto address = binding.sender.address();
                    const std::string source = address.is_v4()
                                                   ? FormatIpAddress(address.to_v4().to_bytes())
                                                   : FormatIpAddress(address.to_v6().to_bytes());
                    if (limit_.Allow(source)) {
                        binding.reply = answer_();
                        boost::system::error_code sendEc;
                        // Sent synchronously, so the reply and the sender are finished with before
                        // the next receive overwrites the sender.
                        binding.socket.send_to(asio::buffer(binding.reply), binding.sender, 0,
                                               sendEc);
                        if (sendEc) {
                            throw Exception(sendEc.message());
                        }
                    }
                } catch (const std::exception& e) {
                    if (log_ != nullptr) {
                        log_->DebugLog(std::string("TdmServer.IdUDPServer1UDPRead: ") + e.what());
                    }
                }
            }
            // Reached after a receive error or a failed answer as well, so one bad datagram does
            // not silence the socket.
            Receive(binding);
        });
}

void UdpDiscovery::Stop() {
    if (!Active()) {
        return;
    }
    // Closed on the loop's own thread, since a socket must not be used from two threads at once.
    // Stop itself must run on another thread, as it joins this one.
    asio::post(io_, [this] {
        for (auto& binding : bindings_) {
            boost::system::error_code ignored;
            binding->socket.close(ignored);
        }
    });
    // With the sockets closed the loop runs out of work and the thread ends.
    thread_.join();
    bindings_.clear();
}

std::vector<std::uint16_t> UdpDiscovery::LocalPorts() const {
    std::vector<std::uint16_t> ports;
    for (const auto& binding : bindings_) {
        boost::system::error_code ec;
        // Gives the port the system chose when Start was passed 0; a failed query yields port 0.
        ports.push_back(binding->socket.local_endpoint(ec).port());
    }
    return ports;
}

}  // namespace cv
