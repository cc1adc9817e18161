#pragma once
// A server that could not be reached, said in plain words: which host and
// port, and what is likely wrong. The library's own text stays as details.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/client/tls_transport.h"
#include "platform/exceptions.h"

namespace cv {

class EConnectionProblem : public Exception {
  public:
    EConnectionProblem(const std::string& text, std::string details)
        : Exception(text), details_(std::move(details)) {}
    const std::string& Details() const noexcept { return details_; }

  private:
    std::string details_;
};

// The message for a failed connection to host and port.
std::string ConnectionProblemText(TransportFailure failure, std::string_view host,
                                  std::uint16_t port);
// Why the server box's text cannot name a server; empty when it can.
std::string ServerAddressProblem(std::string_view server);
// The sign-in card's notice after the server closed the connection.
std::string ConnectionLostText(std::string_view host, std::uint16_t port);

}  // namespace cv
