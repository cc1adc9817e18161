#include "server/core/tls_socket.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <climits>

namespace cv {

namespace asio = boost::asio;

namespace {

// A BIO that reads and writes the socket of a TlsSocket with recv and send:
// no buffer of its own, no SIGPIPE when the peer has gone, and interrupted
// calls are repeated. It reads the descriptor from the socket at each call,
// so once the socket is closed a late call fails rather than reaching a
// descriptor that has since been given to another connection.
int TlsSocketDescriptor(BIO* bio) {
    return static_cast<TlsSocket::Socket*>(BIO_get_data(bio))->native_handle();
}

bool TlsSocketWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

int TlsSocketBioWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    BIO_clear_retry_flags(bio);
    if (BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0) {
        // After the peer's end of stream all OpenSSL still sends is the
        // alert about that end, to a peer that has mostly gone and would
        // answer with a reset; the connection ends either way.
        errno = EPIPE;
        return 0;
    }
    ssize_t sent = 0;
    do {
        sent = ::send(TlsSocketDescriptor(bio), data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (TlsSocketWouldBlock(errno)) {
            BIO_set_retry_write(bio);
        }
        return 0;
    }
    *written = static_cast<std::size_t>(sent);
    return 1;
}

int TlsSocketBioRead(BIO* bio, char* data, std::size_t size, std::size_t* read) {
    BIO_clear_retry_flags(bio);
    ssize_t received = 0;
    do {
        received = ::recv(TlsSocketDescriptor(bio), data, size, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        if (TlsSocketWouldBlock(errno)) {
            BIO_set_retry_read(bio);
        }
        return 0;
    }
    if (received == 0) {
        // What tells OpenSSL that the peer went without close_notify.
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
        return 0;
    }
    *read = static_cast<std::size_t>(received);
    return 1;
}

long TlsSocketBioControl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
        default:
            return 0;
    }
}

int TlsSocketBioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* TlsSocketBioMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "cv tls socket");
        if (made == nullptr || BIO_meth_set_write_ex(made, &TlsSocketBioWrite) != 1 ||
            BIO_meth_set_read_ex(made, &TlsSocketBioRead) != 1 ||
            BIO_meth_set_ctrl(made, &TlsSocketBioControl) != 1 ||
            BIO_meth_set_create(made, &TlsSocketBioCreate) != 1) {
            BIO_meth_free(made);
            return static_cast<BIO_METHOD*>(nullptr);
        }
        return made;
    }();
    return method;
}

[[noreturn]] void RaiseTlsSocketError(const char* what) {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    throw boost::system::system_error(
        boost::system::error_code(static_cast<int>(error), asio::error::get_ssl_category()), what);
}

// OpenSSL takes at most INT_MAX bytes in one call anyway.
std::size_t TlsSocketOneCall(std::size_t size) {
    return std::min<std::size_t>(size, INT_MAX);
}

}  // namespace

void TlsSocket::TlsFree::operator()(ssl_st* tls) const noexcept {
    SSL_free(tls);
}

TlsSocket::TlsSocket(Socket socket, asio::ssl::context& tls)
    : socket_(std::move(socket)), tls_(SSL_new(tls.native_handle())) {
    if (!tls_) {
        RaiseTlsSocketError("SSL_new");
    }
    // Record buffers are taken while a record is on its way and given back
    // after it; a write may end after any whole record and go on from there.
    SSL_set_mode(tls_.get(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                 SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const BIO_METHOD* method = TlsSocketBioMethod();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr) {
        RaiseTlsSocketError("BIO_new");
    }
    BIO_set_data(bio, &socket_);
    // The TLS object owns the BIO from here on, for reading and writing.
    SSL_set_bio(tls_.get(), bio, bio);
    if (socket_.is_open()) {
        socket_.non_blocking(true);
    }
}

TlsSocket::~TlsSocket() = default;

TlsSocket::Attempt TlsSocket::Failed(int result, std::size_t bytes) {
    const int systemError = errno;
    switch (SSL_get_error(tls_.get(), result)) {
        case SSL_ERROR_WANT_READ:
            return {Need::Read, {}, bytes};
        case SSL_ERROR_WANT_WRITE:
            return {Need::Write, {}, bytes};
        case SSL_ERROR_ZERO_RETURN:
            // The peer's close_notify.
            return {Need::Nothing, asio::error::eof, bytes};
        case SSL_ERROR_SYSCALL: {
            broken_ = true;
            ERR_clear_error();
            if (systemError == 0) {
                return {Need::Nothing, asio::ssl::error::stream_truncated, bytes};
            }
            return {Need::Nothing,
                    boost::system::error_code(systemError, asio::error::get_system_category()),
                    bytes};
        }
        default: {
            broken_ = true;
            const unsigned long error = ERR_get_error();
            ERR_clear_error();
            if (error == 0) {
                // A failure OpenSSL gave no reason for must still end the
                // operation as one.
                return {Need::Nothing, asio::ssl::error::unspecified_system_error, bytes};
            }
            if (ERR_GET_LIB(error) == ERR_LIB_SSL &&
                ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                return {Need::Nothing, asio::ssl::error::stream_truncated, bytes};
            }
            return {
                Need::Nothing,
                boost::system::error_code(static_cast<int>(error), asio::error::get_ssl_category()),
                bytes};
        }
    }
}

TlsSocket::Attempt TlsSocket::TryHandshake(asio::ssl::stream_base::handshake_type type) {
    if (!socket_.is_open()) {
        return {Need::Nothing, asio::error::bad_descriptor, 0};
    }
    if (SSL_in_before(tls_.get()) != 0) {
        if (type == asio::ssl::stream_base::server) {
            SSL_set_accept_state(tls_.get());
        } else {
            SSL_set_connect_state(tls_.get());
        }
    }
    ERR_clear_error();
    errno = 0;
    const int result = SSL_do_handshake(tls_.get());
    if (result == 1) {
        return {};
    }
    return Failed(result, 0);
}

template <typename Call>
TlsSocket::Attempt TlsSocket::Transfer(std::size_t size, Call call) {
    if (size == 0) {
        return {};
    }
    if (!socket_.is_open()) {
        return {Need::Nothing, asio::error::bad_descriptor, 0};
    }
    ERR_clear_error();
    errno = 0;
    std::size_t done = 0;
    const int result = call(tls_.get(), TlsSocketOneCall(size), &done);
    if (result == 1) {
        return {Need::Nothing, {}, done};
    }
    return Failed(result, 0);
}

TlsSocket::Attempt TlsSocket::TryRead(asio::mutable_buffer buffer) {
    return Transfer(buffer.size(),
                    [data = buffer.data()](ssl_st* tls, std::size_t size, std::size_t* read) {
                        return SSL_read_ex(tls, data, size, read);
                    });
}

TlsSocket::Attempt TlsSocket::TryWrite(asio::const_buffer buffer) {
    return Transfer(buffer.size(),
                    [data = buffer.data()](ssl_st* tls, std::size_t size, std::size_t* written) {
                        return SSL_write_ex(tls, data, size, written);
                    });
}

TlsSocket::Attempt TlsSocket::TryShutdown() {
    if (!socket_.is_open()) {
        return {Need::Nothing, asio::error::bad_descriptor, 0};
    }
    if (broken_) {
        // Nothing more may be said on a connection that failed.
        return {};
    }
    ERR_clear_error();
    errno = 0;
    int result = SSL_shutdown(tls_.get());
    if (result == 0) {
        // close_notify is out; now the peer's.
        ERR_clear_error();
        errno = 0;
        result = SSL_shutdown(tls_.get());
    }
    if (result == 1) {
        return {};
    }
    return Failed(result, 0);
}

}  // namespace cv
