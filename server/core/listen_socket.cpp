#include "server/core/listen_socket.h"

#include <boost/asio/ip/v6_only.hpp>

namespace cv {

namespace asio = boost::asio;
using asio::ip::tcp;

void BindAndListen(tcp::acceptor& acceptor, std::uint16_t port, bool ipv6, bool loopbackOnly) {
    const asio::ip::address address =
        ipv6 ? asio::ip::address(loopbackOnly ? asio::ip::address_v6::loopback()
                                              : asio::ip::address_v6::any())
             : asio::ip::address(loopbackOnly ? asio::ip::address_v4::loopback()
                                              : asio::ip::address_v4::any());
    const tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (ipv6) {
        acceptor.set_option(asio::ip::v6_only(true));
    }
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
}

}  // namespace cv
