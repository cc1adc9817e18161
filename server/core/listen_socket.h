#pragma once
// Opening a listening TCP socket the way every listener of the server does.

#include <cstdint>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace cv {

// Opens, binds and listens on the wildcard (or, with loopbackOnly, the
// loopback) address of one family. IPv6 sockets are v6-only, so v4 and v6
// share a port and peers are never IPv4-mapped. Raises
// boost::system::system_error on failure.
void BindAndListen(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port, bool ipv6,
                   bool loopbackOnly);

// The outcome of an accept as a listener takes it: a socket whose
// descriptor would leave fewer free than the reserve kept for saves is
// closed, and the accept counts as failed for want of descriptors.
boost::system::error_code KeepDescriptorReserve(const boost::system::error_code& accepted,
                                                boost::asio::ip::tcp::socket& socket);

// Errors of accept that last until descriptors or memory come free:
// accepting again at once would only spin.
bool IsResourceShortage(const boost::system::error_code& ec) noexcept;

}  // namespace cv
