/*
 * Puts a failed or lost connection, or an unusable server address, into words for the user: each
 * text comes from the console's text table by key, filled in where needed with the host or with
 * host and port joined in one place.
 */
#include "console/models/shell/connection_problem.h"

#include "common/passfile/utils.h"
#include "console/models/common/console_texts.h"

namespace cv {

namespace {

std::string Where(std::string_view host, std::uint16_t port) {
    // An IPv6 address is bracketed so that its port stays apart.
    const bool v6 = host.find(':') != std::string_view::npos;
    // The host must come without brackets: "::1" and 443 give "[::1]:443".
    return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

}  // namespace

std::string ConnectionProblemText(TransportFailure failure, std::string_view host,
                                  std::uint16_t port) {
    const std::string where = Where(host, port);
    // The port hint follows only the failures that a wrong port can cause. UnknownHost names the
    // host alone, as the port plays no part in a lookup.
    switch (failure) {
        case TransportFailure::UnknownHost:
            return ConsoleTextWith("connUnknownHost", host);
        case TransportFailure::Refused:
            return ConsoleTextWith("connRefused", where) + ConsoleText("connPortHint");
        case TransportFailure::Silent:
            return ConsoleTextWith("connSilent", where);
        case TransportFailure::NotTls:
            return ConsoleTextWith("connNotTls", where) + ConsoleText("connPortHint");
        case TransportFailure::NotServer:
            return ConsoleTextWith("connNotServer", where) + ConsoleText("connPortHint");
        case TransportFailure::Other:
            break;
    }
    return ConsoleTextWith("connFailed", where);
}

std::string ServerAddressProblem(std::string_view server) {
    const std::string_view text = TrimText(server);
    if (text.empty()) {
        return ConsoleText("connNoServer");
    }
    // A scheme is refused, not cut off.
    if (text.find("://") != std::string_view::npos) {
        return ConsoleText("connNoUrl");
    }
    return {};
}

std::string ConnectionLostText(std::string_view host, std::uint16_t port) {
    return ConsoleTextWith("connLost", Where(host, port));
}

}  // namespace cv
