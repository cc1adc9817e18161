/*
 * Decides from the connection's peer text whether the server runs on this machine, and builds the
 * journalctl call that reads its log. The one-argument LocateSystemLog gathers this machine's
 * names and addresses for the other overload, which does the work. One word list yields both forms
 * of the call: argv for starting the program and a quoted line for a person. BoundedJournalText
 * trims the output of such a call.
 */
#include "console/models/log/system_log.h"

#include <algorithm>
#include <cctype>

#include "platform/host_info.h"
#include "platform/syslog_identifier.h"
#include "platform/text.h"

namespace cv {
namespace {

std::string HostOfPeer(std::string_view peer) {
    if (!peer.empty() && peer.front() == '[') {
        const std::size_t close = peer.find(']');
        // In "[::1]:80" the "]" is at index 4, so three characters from index 1 give "::1".
        // Without a "]" everything after the bracket is the host.
        return std::string(peer.substr(1, close == std::string_view::npos ? peer.npos : close - 1));
    }
    // A single ":" ends the host; more are an IPv6 address without a port.
    const std::size_t colon = peer.find(':');
    if (colon != std::string_view::npos && peer.find(':', colon + 1) == std::string_view::npos) {
        return std::string(peer.substr(0, colon));
    }
    return std::string(peer);
}

bool IsLoopback(std::string_view host) {
    return SameText(host, "localhost") || host.starts_with("127.") || host == "::1" ||
           SameText(host, "localhost.localdomain");
}

// Single quotes keep every character but the quote itself, which is
// written as '\''.
std::string ShellQuoted(std::string_view word) {
    // An empty word must be quoted too, or it would vanish from the command line. The cast is
    // needed because isalnum is undefined for negative values.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' ||
               c == '.' || c == '=' || c == '/';
    });
    if (plain) {
        return std::string(word);
    }
    std::string out = "'";
    for (const char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace

SystemLogPlace LocateSystemLog(std::string_view peer, std::span<const std::string> ownNames,
                               std::span<const std::string> ownAddresses) {
    SystemLogPlace place;
    place.host = HostOfPeer(peer);
    const auto named = [&](std::span<const std::string> list) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& own) {
            return !own.empty() && SameText(own, place.host);
        });
    };
    place.local =
        place.host.empty() || IsLoopback(place.host) || named(ownNames) || named(ownAddresses);
    place.identifier = SyslogIdentifier(kServerEventSource);
    place.argv = {"journalctl",
                  "--no-pager",
                  "--quiet",
                  "--output=short-iso",
                  "--lines=" + std::to_string(kSystemLogLines),
                  "--identifier=" + place.identifier};
    for (const std::string& word : place.argv) {
        // Only this form is quoted; quotes in argv would reach the program as part of the
        // argument.
        place.commandLine += (place.commandLine.empty() ? "" : " ") + ShellQuoted(word);
    }
    return place;
}

SystemLogPlace LocateSystemLog(std::string_view peer) {
    const std::vector<std::string> names = {DnsHostName(), FullyQualifiedDnsName()};
    const std::vector<std::string> addresses = LocalAddresses();
    return LocateSystemLog(peer, names, addresses);
}

std::string BoundedJournalText(std::string_view output) {
    if (output.size() <= kSystemLogBytes) {
        return std::string(output);
    }
    // The newest lines are the last: keep the end.
    std::string_view tail = output.substr(output.size() - kSystemLogBytes);
    // The cut can fall inside a line: 1,048,600 bytes lose their first 24, then the rest of the
    // line begun there. A tail without a newline is kept whole.
    if (const std::size_t start = tail.find('\n'); start != std::string_view::npos) {
        tail.remove_prefix(start + 1);
    }
    return std::string(tail);
}

}  // namespace cv
