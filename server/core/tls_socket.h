#pragma once
// A TLS stream whose TLS object reads and writes the non-blocking socket
// itself: no buffers of the stream's own, and OpenSSL's record buffers go
// back to the heap while the connection is idle, so an idle connection holds
// little more than the TLS session. Asio only says when the socket is ready.
// It has the shape of Asio's ssl::stream (async_handshake, async_read_some,
// async_write_some, async_shutdown), so the composed reads and writes work on
// it; every operation runs on the socket's executor, which must be a strand
// when operations are started from more than one thread. One read and one
// write may be in progress at once.

#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <cstddef>
#include <memory>
#include <utility>

struct ssl_st;

namespace cv {

class TlsSocket {
  public:
    using Socket = boost::asio::ip::tcp::socket;
    using executor_type = Socket::executor_type;
    using lowest_layer_type = Socket;
    using next_layer_type = Socket;

    // Raises boost::system::system_error when OpenSSL cannot make the TLS
    // object.
    TlsSocket(Socket socket, boost::asio::ssl::context& tls);
    ~TlsSocket();
    TlsSocket(const TlsSocket&) = delete;
    TlsSocket& operator=(const TlsSocket&) = delete;

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    Socket& lowest_layer() noexcept { return socket_; }
    Socket& next_layer() noexcept { return socket_; }

    // What one attempt at a TLS step came to: finished (with an error or
    // not), or it waits for the socket.
    enum class Need { Nothing, Read, Write };
    struct Attempt {
        Need need = Need::Nothing;
        boost::system::error_code ec;
        std::size_t bytes = 0;
    };

    template <typename Handler>
    auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Handler&& handler) {
        const auto step = [type](TlsSocket& s) { return s.TryHandshake(type); };
        return boost::asio::async_compose<Handler, void(boost::system::error_code)>(
            Operation<decltype(step), false>{*this, step}, handler, socket_);
    }

    template <typename MutableBuffers, typename Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        const auto first = FirstBuffer<boost::asio::mutable_buffer>(buffers);
        const auto step = [first](TlsSocket& s) { return s.TryRead(first); };
        return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
            Operation<decltype(step), true>{*this, step}, handler, socket_);
    }

    template <typename ConstBuffers, typename Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        const auto first = FirstBuffer<boost::asio::const_buffer>(buffers);
        const auto step = [first](TlsSocket& s) { return s.TryWrite(first); };
        return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
            Operation<decltype(step), true>{*this, step}, handler, socket_);
    }

    // Sends close_notify and waits for the peer's.
    template <typename Handler>
    auto async_shutdown(Handler&& handler) {
        const auto step = [](TlsSocket& s) { return s.TryShutdown(); };
        return boost::asio::async_compose<Handler, void(boost::system::error_code)>(
            Operation<decltype(step), false>{*this, step}, handler, socket_);
    }

    // One step each, never blocking.
    Attempt TryHandshake(boost::asio::ssl::stream_base::handshake_type type);
    Attempt TryRead(boost::asio::mutable_buffer buffer);
    Attempt TryWrite(boost::asio::const_buffer buffer);
    Attempt TryShutdown();

  private:
    // Like Asio's own streams, a read or write takes the first non-empty
    // buffer of the sequence.
    template <typename Buffer, typename Sequence>
    static Buffer FirstBuffer(const Sequence& buffers) {
        const auto end = boost::asio::buffer_sequence_end(buffers);
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) {
            const Buffer buffer(*it);
            if (buffer.size() != 0) {
                return buffer;
            }
        }
        return Buffer();
    }

    // Tries the step, waits for the socket as often as it asks, and
    // completes with what the step came to; a step that finishes at once
    // completes through the executor, never inside the initiating call.
    template <typename Step, bool WithBytes>
    struct Operation {
        TlsSocket& stream;
        Step step;
        enum class State { Starting, Waiting, Posted } state = State::Starting;
        Attempt result{};

        template <typename Self>
        void operator()(Self& self, boost::system::error_code waitError = {}) {
            if (state == State::Posted) {
                Complete(self);
                return;
            }
            if (state == State::Waiting && waitError) {
                result = {Need::Nothing, waitError, 0};
                Complete(self);
                return;
            }
            result = step(stream);
            if (result.need == Need::Nothing) {
                if (state == State::Starting) {
                    state = State::Posted;
                    boost::asio::post(stream.get_executor(), std::move(self));
                    return;
                }
                Complete(self);
                return;
            }
            state = State::Waiting;
            stream.socket_.async_wait(
                result.need == Need::Read ? Socket::wait_read : Socket::wait_write,
                std::move(self));
        }

        template <typename Self>
        void Complete(Self& self) {
            if constexpr (WithBytes) {
                self.complete(result.ec, result.bytes);
            } else {
                self.complete(result.ec);
            }
        }
    };

    // The step came to an error; sets broken_ when the TLS object may not
    // be used again.
    Attempt Failed(int result, std::size_t bytes);
    // A read or a write of up to size bytes by call(tls, size, &done), which
    // returns as SSL_read_ex and SSL_write_ex do.
    template <typename Call>
    Attempt Transfer(std::size_t size, Call call);

    Socket socket_;
    struct TlsFree {
        void operator()(ssl_st* tls) const noexcept;
    };
    std::unique_ptr<ssl_st, TlsFree> tls_;
    // After a fatal error OpenSSL must not be asked to send close_notify.
    bool broken_ = false;
};

}  // namespace cv
