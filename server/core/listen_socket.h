#pragma once
// Opening a listening TCP socket the way every listener of the server does.

#include <cstdint>

#include <boost/asio/ip/tcp.hpp>

namespace cv {

// Opens, binds and listens on the wildcard (or, with loopbackOnly, the
// loopback) address of one family. IPv6 sockets are v6-only, so v4 and v6
// share a port and peers are never IPv4-mapped. Raises
// boost::system::system_error on failure.
void BindAndListen(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port, bool ipv6,
                   bool loopbackOnly);

}  // namespace cv
