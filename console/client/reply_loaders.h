#pragma once
// Reads the sections of the server's list documents ("ROZazavaInfo") into
// the session's model, and empties the model on disconnect. Each loader
// finds its own section among the children of the document element and
// leaves the rest alone.

#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "console/client/console_session.h"
#include "console/client/view_sink.h"
#include "platform/clock.h"

namespace cv {

// "ServerInfo": warnings, clients, the server's facts, databases count and
// service principal names; a missing element keeps its values, a missing
// "StartedAt" reads as now. A value that does not convert raises before the
// session changes.
void ReadServerInfo(const pugi::xml_node& root, ConsoleSession& session, const Clock& clock);
// "ServerOptions" into a copy of the session's options that replaces them
// only when every value present was read; otherwise the session keeps its
// options and the failure is returned (empty when whole).
std::string ReadConsoleServerOptions(const pugi::xml_node& root, ConsoleSession& session);
// "PasswordFiles": a database that cannot be read is left out and counted.
// Returns how many were left out.
int ReadDatabases(const pugi::xml_node& root, ConsoleSession& session, ViewSink& views);
void ReadUsers(const pugi::xml_node& root, ConsoleSession& session, ViewSink& views);
// "Groups", then each group's members: users first (in the users' order),
// then the groups that name it (in the groups' order), never the group itself.
void ReadGroups(const pugi::xml_node& root, ConsoleSession& session, ViewSink& views);
void ReadAlerts(const pugi::xml_node& root, ConsoleSession& session, ViewSink& views);
// "AzureTenants": a missing element keeps the list, as for providers.
void ReadAzureTenants(const pugi::xml_node& root, ConsoleSession& session);
// "OidcProviders": a missing element keeps the list; an empty one empties it.
void ReadServerOidcProviders(const pugi::xml_node& root, ConsoleSession& session);
// The first "Policies" child becomes the default policy; failures are swallowed.
void ReadPolicies(const pugi::xml_node& root, ConsoleSession& session) noexcept;
// The providers the server offers before sign-in, from the hello reply's
// companion request.
void ReadOidcProviders(std::string_view documentText, ConsoleSession& session);

// A document parsed from the text; EInvalidFileFormat when it is not XML.
std::unique_ptr<pugi::xml_document> GetXmlDocument(std::string_view text);

// Empties the views and the model, the role flags, the open databases and
// the sign-in's secrets; tenants and providers go too, so that nothing of
// one server reaches the next.
void ClearAll(ConsoleSession& session, ViewSink& views);

}  // namespace cv
