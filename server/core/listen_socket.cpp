/*
 * Brings an acceptor to the listening state and sorts the outcome of accepts:
 * KeepDescriptorReserve turns a success that eats into the reserve into no_descriptors, which is
 * EMFILE in the system category, so IsResourceShortage recognises it just like a shortage the
 * kernel reported.
 */
#include "server/core/listen_socket.h"

#include <cerrno>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "platform/descriptor_reserve.h"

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
    // Has to come before bind to count: a restarted server can then take its port while old
    // connections linger in TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (ipv6) {
        acceptor.set_option(asio::ip::v6_only(true));
    }
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
}

boost::system::error_code KeepDescriptorReserve(const boost::system::error_code& accepted,
                                                tcp::socket& socket) {
    // A failed accept is passed on first, so the reserve is checked only for a socket that was
    // accepted.
    if (accepted || LeavesDescriptorReserve(socket.native_handle())) {
        return accepted;
    }
    boost::system::error_code ignored;
    socket.close(ignored);
    return make_error_code(asio::error::no_descriptors);
}

bool IsResourceShortage(const boost::system::error_code& ec) noexcept {
    // The same number in another category means another error.
    if (ec.category() != asio::error::get_system_category()) {
        return false;
    }
    const int value = ec.value();
    return value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM;
}

}  // namespace cv
