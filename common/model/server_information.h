#pragma once
// The server's state as its information view carries it to the console's
// dashboard: "ServerInfo" among the children of the list document's element,
// with the parts
//   Warnings     one "warning" element per warning, its text "title=text";
//   Clients      Active (accounts signed in now), Known (all accounts);
//   Server       Name, Version, Paused, StartedAt, LogFileName, Port,
//                Address, MirrorRole, MirrorStatus;
//   Files        Total, the number of databases (folders are not counted);
//   SSPITargets  the service principal names, one a line.
//
// Written forms: every attribute present, integers in decimal, Booleans
// "true"/"false", the start as the day number in general format with "," as
// the decimal separator. The server writes every part; the console reads
// what is there, so that a part left out keeps what the console showed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "platform/datetime.h"

namespace cv {

struct ServerClients {
    std::int32_t active = 0;
    std::int32_t known = 0;

    bool operator==(const ServerClients&) const = default;
};

struct ServerFacts {
    std::string name;
    std::string version;
    bool paused = false;
    // The last successful start; on reading, nothing when it is absent or
    // not a number.
    std::optional<TDateTime> startedAt;
    std::string logFileName;
    // The client port as the server wrote it: the console only shows it.
    std::string port;
    // The machine's primary local address.
    std::string address;
    // Nothing on reading when absent: the console then keeps what the
    // mirror-settings replies told it.
    std::optional<std::int32_t> mirrorRole;
    std::optional<std::string> mirrorStatus;

    bool operator==(const ServerFacts&) const = default;
};

// A part is nothing when the document leaves it out.
struct ServerInformation {
    std::optional<std::vector<std::string>> warnings;
    std::optional<ServerClients> clients;
    std::optional<ServerFacts> server;
    std::optional<std::int32_t> databases;
    std::optional<std::vector<std::string>> sspiTargets;

    bool operator==(const ServerInformation&) const = default;
};

// Appends "ServerInfo" with the parts and values present, in the order
// above.
void WriteServerInformation(pugi::xml_node parent, const ServerInformation& information);

// The first "ServerInfo" child of the node; nothing when there is none.
// Attributes left out read as empty, false or 0 (the mirror role and status
// and the start as nothing). Raises EConvertError for a count, role or
// Boolean that does not convert. Reads a document already parsed, whose
// size its parser bounds; nothing here recurses.
std::optional<ServerInformation> ReadServerInformation(const pugi::xml_node& parent);

}  // namespace cv
