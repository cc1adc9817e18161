#pragma once
// The server's event log as a Linux administrator finds it: the system
// journal, under the server's syslog identifier. When the server runs on this
// machine the console shows the journal's latest lines of that identifier;
// otherwise it says where the log is and how to read it there.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// The most journal lines and bytes shown.
inline constexpr std::size_t kSystemLogLines = 1000;
inline constexpr std::size_t kSystemLogBytes = 1024 * 1024;

struct SystemLogPlace {
    // The server runs on this machine.
    bool local = false;
    // The server's host as the console reached it.
    std::string host;
    std::string identifier;
    // The journal reader's call; its items go to the program as they are.
    std::vector<std::string> argv;
    // The same call as an administrator types it into a shell there.
    std::string commandLine;
};

// peer: "host:port" of the connection ("[v6]:port" and a bare host too).
// This machine is a loopback name or address, one of its own names, or one
// of its addresses.
SystemLogPlace LocateSystemLog(std::string_view peer, std::span<const std::string> ownNames,
                               std::span<const std::string> ownAddresses);
// As above with the machine's own names and addresses.
SystemLogPlace LocateSystemLog(std::string_view peer);

// At most kSystemLogBytes of the reader's output, cut at a line end so that
// no line is shown in part.
std::string BoundedJournalText(std::string_view output);

}  // namespace cv
