#pragma once
// The two views of the server itself in the "ROZazavaInfo" document: the
// state the console's dashboard shows ("ServerInfo") and every option its
// server-options dialog edits ("ServerOptions").
//
// Values are written in these views' own form, whatever they hold: every
// attribute is present, Booleans are "true" or "false", integers decimal,
// texts as they are (also empty), times of day the day number in general
// format with "," as the decimal separator.
//
// The writers read the settings storage they are given; the caller holds its
// lock (shared is enough) for the whole call.

#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "common/model/server_options_document.h"
#include "platform/datetime.h"

namespace cv {

class TCertStorageContainer;
class TCRVServerSettingsStorage;
struct TServerSettings;

// What the options view sends for a stored password instead of the password:
// secrets never travel to the console. An options request that carries this
// text back leaves the stored password as it is.
inline constexpr std::string_view kSecretPlaceholder = "********";

// The running state that the information view reports besides the settings.
struct ServerStatusValues {
    // The current warnings, each "title=text".
    std::vector<std::string> warnings;
    // major.minor.release of the program.
    std::string version;
    bool paused = false;
    // The last successful start.
    TDateTime startedAt = 0;
    // The audit log file open now.
    std::string logFileName;
    // The machine's primary local address.
    std::string address;
    // The mirroring state as text; empty while nothing mirrors.
    std::string mirrorStatus;
};

// Appends "ServerInfo": warnings, clients, server identity and state, the
// number of databases and the single sign-on targets.
void WriteServerInfoXml(pugi::xml_node node, const TServerSettings& settings,
                        TCRVServerSettingsStorage& storage, const ServerStatusValues& status);

// The options in effect, passwords included: what a change is made on.
ServerOptionValues CurrentServerOptions(const TServerSettings& settings,
                                        TCRVServerSettingsStorage& storage,
                                        const TCertStorageContainer& certificates);

// Appends "ServerOptions": the settings file in effect, the storage's options
// and mail settings and the key-file passwords (as kSecretPlaceholder when
// one is stored, empty otherwise).
void WriteServerOptionsXml(pugi::xml_node node, const TServerSettings& settings,
                           TCRVServerSettingsStorage& storage,
                           const TCertStorageContainer& certificates);

}  // namespace cv
