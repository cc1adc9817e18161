#pragma once
// The HTTPS side of the REST server: acceptors on every binding, TLS on every
// connection, HTTP/1.1 with keep-alive, bounded headers and bodies, time
// limits on the handshake, on the idle wait for a request, on each request
// and on each answer, places shared out by address, and an orderly stop.
// Requests are read on the I/O threads and answered on a worker pool, so
// that a handler may block on a lock or the disk without stalling other
// connections; one connection's requests are answered one at a time, in
// order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace cv {

class HttpHandler;

struct HttpsBinding {
    bool ipv6 = false;
    std::uint16_t port = 0;
};

struct HttpsListenerOptions {
    unsigned ioThreads = 0;      // 0: one per processor, 2 to 8
    unsigned workerThreads = 0;  // 0: two per I/O thread, at least 8
    // The request line with all headers, counted from the request's first
    // byte (a chunked body's trailers get what the headers left), at most
    // 65,000; and a request's body.
    std::size_t headerLimit = 16 * 1024;
    std::size_t bodyLimit = 1024 * 1024;
    // A connection that has sent nothing yet gets the shorter time; the
    // handshake's time starts with its first bytes.
    std::chrono::milliseconds silentTimeout{3000};
    std::chrono::milliseconds handshakeTimeout{10000};
    // A connection waiting for the first byte of a request (the first after
    // the handshake, or the next on a kept-alive connection) is idle, and is
    // closed when it stays so this long; browsers open another when they
    // need one.
    std::chrono::milliseconds idleTimeout{10000};
    // For the rest of a request's headers once its first byte has come, and
    // again for its body.
    std::chrono::milliseconds readTimeout{30000};
    std::chrono::milliseconds writeTimeout{30000};
    // Open connections in all and from one address (0: no limit), whatever
    // they are doing. A newcomer past either limit takes the place of an
    // idle connection: its own address's, or at the total, one of the
    // address that holds the most, so that no address can keep the others
    // out with connections that cost it nothing. At the total with none
    // idle, it takes the place of the connection that has been reading its
    // request the longest (silent, in its handshake, or sending slowly, the
    // first request or a later one on a kept-alive connection), so that no
    // crowd of addresses can either: only a connection whose request is
    // being answered keeps its place. Otherwise it is closed as it is
    // accepted, before its TLS handshake costs anything.
    std::size_t maxConnections = 1000;
    unsigned maxPerAddress = 64;
    std::chrono::milliseconds stopWait{10000};
    // Binds to loopback instead of every interface (tests).
    bool loopbackOnly = false;
};

class HttpsListener final {
  public:
    HttpsListener(HttpHandler& handler, HttpsListenerOptions options);
    ~HttpsListener();
    HttpsListener(const HttpsListener&) = delete;
    HttpsListener& operator=(const HttpsListener&) = delete;

    // Opens every binding and starts accepting TLS connections with the
    // context. Raises Exception when a binding cannot be opened (nothing
    // stays open then).
    void Start(std::shared_ptr<boost::asio::ssl::context> tls,
               const std::vector<HttpsBinding>& bindings);
    // Stops accepting, closes every connection, lets the requests that are
    // being answered finish and joins the threads. Never raises; never call
    // it from a worker thread.
    void Stop() noexcept;
    bool Active() const noexcept;

    // The local ports actually bound, in binding order (port 0 asks for any).
    std::vector<std::uint16_t> LocalPorts() const;
    std::size_t ConnectionCount() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cv
