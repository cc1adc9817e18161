/*
 * Converts the server's status for the dashboard between a ServerInformation value and a
 * "ServerInfo" element below a node the caller supplies. Both directions use the same name
 * constants, so a renamed element or attribute changes writer and reader together. Each optional
 * part becomes the presence of a child element: the writer makes the element only for a part that
 * is set, and the reader sets the part only when it finds the element. The facts about the server
 * itself go through their own pair of helpers, and no state is kept between calls.
 */
#include "common/model/server_information.h"

#include <string_view>
#include <utility>

#include "common/model/object_xml.h"
#include "platform/numformat.h"
#include "platform/text.h"

namespace cv {
namespace {

constexpr const char* kInformationElement = "ServerInfo";
constexpr const char* kWarningsElement = "Warnings";
constexpr const char* kWarningElement = "warning";
constexpr const char* kClientsElement = "Clients";
constexpr const char* kActiveAttr = "Active";
constexpr const char* kKnownAttr = "Known";
constexpr const char* kServerElement = "Server";
constexpr const char* kNameAttr = "Name";
constexpr const char* kVersionAttr = "Version";
constexpr const char* kPausedAttr = "Paused";
constexpr const char* kStartedAtAttr = "StartedAt";
constexpr const char* kLogFileNameAttr = "LogFileName";
constexpr const char* kPortAttr = "Port";
constexpr const char* kAddressAttr = "Address";
constexpr const char* kMirrorRoleAttr = "MirrorRole";
constexpr const char* kMirrorStatusAttr = "MirrorStatus";
constexpr const char* kFilesElement = "Files";
constexpr const char* kTotalAttr = "Total";
constexpr const char* kSspiTargetsElement = "SSPITargets";

// Appends rather than sets: each attribute is written once, in the view's
// order, and an empty text is written too.
void PutInformationText(pugi::xml_node node, const char* name, const std::string& value) {
    node.append_attribute(name).set_value(value.c_str());
}

// Takes 64 bits so that the 32-bit counts and the mirror role widen without loss.
void PutInformationInt(pugi::xml_node node, const char* name, std::int64_t value) {
    PutInformationText(node, name, std::to_string(value));
}

void WriteServerFacts(pugi::xml_node server, const ServerFacts& facts) {
    PutInformationText(server, kNameAttr, facts.name);
    PutInformationText(server, kVersionAttr, facts.version);
    PutInformationText(server, kPausedAttr, facts.paused ? "true" : "false");
    // An unset start leaves the attribute out instead of writing 0, which would read back as a
    // real day number.
    if (facts.startedAt) {
        PutInformationText(server, kStartedAtAttr, FloatToStr(*facts.startedAt));
    }
    PutInformationText(server, kLogFileNameAttr, facts.logFileName);
    PutInformationText(server, kPortAttr, facts.port);
    PutInformationText(server, kAddressAttr, facts.address);
    // The test is on presence, not on the number, so a role of 0 is still written.
    if (facts.mirrorRole) {
        PutInformationInt(server, kMirrorRoleAttr, *facts.mirrorRole);
    }
    if (facts.mirrorStatus) {
        PutInformationText(server, kMirrorStatusAttr, *facts.mirrorStatus);
    }
}

ServerFacts ReadServerFacts(const pugi::xml_node& server) {
    ServerFacts facts;
    facts.name = VarAsString(XmlAttr(server, kNameAttr), "");
    facts.version = VarAsString(XmlAttr(server, kVersionAttr), "");
    facts.paused = VarAsBoolean(XmlAttr(server, kPausedAttr), false);
    // Parsed into a local first, so a text that is not a number leaves startedAt unset instead of
    // set to 0.
    double started = 0;
    if (const TOptionalValue text = XmlAttr(server, kStartedAtAttr);
        text && TryStrToFloat(*text, started)) {
        facts.startedAt = started;
    }
    facts.logFileName = VarAsString(XmlAttr(server, kLogFileNameAttr), "");
    facts.port = VarAsString(XmlAttr(server, kPortAttr), "");
    facts.address = VarAsString(XmlAttr(server, kAddressAttr), "");
    // Presence is tested before the conversion; the default of 0 alone would make a missing role
    // look like role 0.
    if (const TOptionalValue role = XmlAttr(server, kMirrorRoleAttr)) {
        facts.mirrorRole = VarAsInteger(role, 0);
    }
    if (const TOptionalValue status = XmlAttr(server, kMirrorStatusAttr)) {
        facts.mirrorStatus = std::string(*status);
    }
    return facts;
}

}  // namespace

void WriteServerInformation(pugi::xml_node parent, const ServerInformation& information) {
    pugi::xml_node node = parent.append_child(kInformationElement);
    // A list that is set but empty still gives an empty "Warnings" element and reads back as a
    // list without lines. An unset list gives no element and reads back as unset.
    if (information.warnings) {
        pugi::xml_node warnings = node.append_child(kWarningsElement);
        for (const std::string& line : *information.warnings) {
            warnings.append_child(kWarningElement).text().set(line.c_str());
        }
    }
    if (information.clients) {
        pugi::xml_node clients = node.append_child(kClientsElement);
        PutInformationInt(clients, kActiveAttr, information.clients->active);
        PutInformationInt(clients, kKnownAttr, information.clients->known);
    }
    if (information.server) {
        WriteServerFacts(node.append_child(kServerElement), *information.server);
    }
    if (information.databases) {
        PutInformationInt(node.append_child(kFilesElement), kTotalAttr, *information.databases);
    }
    if (information.sspiTargets) {
        node.append_child(kSspiTargetsElement)
            .text()
            .set(LinesToText(*information.sspiTargets).c_str());
    }
}

std::optional<ServerInformation> ReadServerInformation(const pugi::xml_node& parent) {
    const pugi::xml_node node = parent.child(kInformationElement);
    if (!node) {
        return std::nullopt;
    }
    // Filled as a local and returned whole: when a conversion below raises, the caller receives no
    // half-read value.
    ServerInformation information;
    if (const pugi::xml_node warnings = node.child(kWarningsElement)) {
        // Every child element counts, whatever its name: its text is all the
        // dashboard shows.
        information.warnings.emplace();
        for (const pugi::xml_node& child : XmlElements(warnings)) {
            information.warnings->emplace_back(child.text().get());
        }
    }
    // The element alone sets the part, so a bare "Clients" reads as 0 active and 0 known rather
    // than as left out. "Files" without its total behaves the same way.
    if (const pugi::xml_node clients = node.child(kClientsElement)) {
        information.clients =
            ServerClients{.active = VarAsInteger(XmlAttr(clients, kActiveAttr), 0),
                          .known = VarAsInteger(XmlAttr(clients, kKnownAttr), 0)};
    }
    if (const pugi::xml_node server = node.child(kServerElement)) {
        information.server = ReadServerFacts(server);
    }
    if (const pugi::xml_node files = node.child(kFilesElement)) {
        information.databases = VarAsInteger(XmlAttr(files, kTotalAttr), 0);
    }
    // Undoes the LinesToText of the writer: the names share one text, with the line breaks as
    // their only separators.
    if (const pugi::xml_node targets = node.child(kSspiTargetsElement)) {
        information.sspiTargets = TextToLines(targets.text().get());
    }
    return information;
}

}  // namespace cv
