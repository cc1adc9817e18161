#pragma once
// Answers discovery datagrams on the server's port with a small JSON object
// saying how to reach and sign in to the server. The answer is larger than
// the question, so a source gets at most a few answers per second and
// privileged source ports (where reflection attacks come from) get none.

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cv {

struct TServerSettings;
class ServerLog;

// The compact JSON answer, also the reply to the hello request; every value
// is a string, the members in their fixed order. With a mirror role the
// mirror's address and port follow twice.
std::string DiscoveryAnswer(const TServerSettings& settings, std::string_view serverVersion);

// A token bucket per source address: burst answers at once, then rate per second.
class DiscoveryRateLimit {
  public:
    using Clock = std::chrono::steady_clock;
    explicit DiscoveryRateLimit(double ratePerSecond = 10, double burst = 10,
                                std::size_t maxSources = 65536);
    bool Allow(const std::string& source, Clock::time_point now = Clock::now());

  private:
    struct Bucket {
        double tokens;
        Clock::time_point last;
    };
    const double rate_;
    const double burst_;
    const std::size_t maxSources_;
    std::map<std::string, Bucket> buckets_;
};

class UdpDiscovery {
  public:
    // answer builds the reply text for each datagram (settings are read afresh).
    UdpDiscovery(std::function<std::string()> answer, ServerLog* log);
    ~UdpDiscovery();
    UdpDiscovery(const UdpDiscovery&) = delete;
    UdpDiscovery& operator=(const UdpDiscovery&) = delete;

    // IPv4 when ipv is 0 or 1, IPv6 (v6 only) when 0 or 2, both on port.
    // Raises Exception when a socket cannot be bound.
    void Start(int ipv, std::uint16_t port, bool loopbackOnly = false);
    void Stop();
    bool Active() const noexcept { return thread_.joinable(); }
    std::vector<std::uint16_t> LocalPorts() const;

  private:
    struct Binding;
    void Receive(Binding& binding);

    std::function<std::string()> answer_;
    ServerLog* log_;
    boost::asio::io_context io_;
    std::vector<std::unique_ptr<Binding>> bindings_;
    std::thread thread_;
    DiscoveryRateLimit limit_;  // used on the one I/O thread only
};

}  // namespace cv
