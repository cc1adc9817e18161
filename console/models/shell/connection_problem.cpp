#include "console/models/shell/connection_problem.h"

#include "common/passfile/utils.h"

namespace cv {

namespace {

constexpr std::string_view kConsolePortHint =
    " The console connects to the server's console port: PortNumber in the server's "
    "rozazava.ini, 25018 unless changed.";

std::string Where(std::string_view host, std::uint16_t port) {
    // An IPv6 address is bracketed so that its port stays apart.
    const bool v6 = host.find(':') != std::string_view::npos;
    return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

}  // namespace

std::string ConnectionProblemText(TransportFailure failure, std::string_view host,
                                  std::uint16_t port) {
    const std::string where = Where(host, port);
    switch (failure) {
        case TransportFailure::UnknownHost:
            return "The server name \"" + std::string(host) +
                   "\" is not known. Check its spelling, or enter the server's IP address.";
        case TransportFailure::Refused:
            return "Nothing accepts connections at " + where +
                   ". Check that the server is running and that the port is right." +
                   std::string(kConsolePortHint);
        case TransportFailure::Silent:
            return "There was no answer from " + where +
                   ". The server may be stopped or busy, a firewall may drop the connection, "
                   "or the address or port may be wrong.";
        case TransportFailure::NotTls:
            return "Something answered at " + where +
                   ", but it is not Corvane Server: it does not speak the server's secure "
                   "protocol (TLS 1.3). Check the port." +
                   std::string(kConsolePortHint);
        case TransportFailure::NotServer:
            return "A secure connection to " + where +
                   " was made, but the program there is not Corvane Server's console port; "
                   "it may be the server's REST port (PortREST) or another web server." +
                   std::string(kConsolePortHint);
        case TransportFailure::Other:
            break;
    }
    return "The connection to " + where +
           " failed. Check the address and port, and that the server is running.";
}

std::string ServerAddressProblem(std::string_view server) {
    const std::string_view text = TrimText(server);
    if (text.empty()) {
        return "Enter the name or address of the server.";
    }
    if (text.find("://") != std::string_view::npos) {
        return "Enter only the server's name or address (for example vault.example.com), "
               "without \"https://\", and its port in the port box.";
    }
    return {};
}

std::string ConnectionLostText(std::string_view host, std::uint16_t port) {
    return "The connection to " + Where(host, port) +
           " was lost: the server stopped or restarted, another console signed in as the same "
           "user, or the network failed. Sign in again when the server is back.";
}

}  // namespace cv
