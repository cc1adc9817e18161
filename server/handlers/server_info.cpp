/*
 * Answers the console's read requests with views built afresh from the settings, the server state
 * and the storage. Most replies are XML: a method starts a new server info document, lets the view
 * writers add their sections under its root and returns the text, which PutView places in the
 * packet. StatusValues gathers the changing values shared by the status view and the combined
 * view. AllInfo chooses its sections by the requester's roles. The log file name and the mirror
 * settings travel in the packet's text instead, the latter with JSON in the data.
 */
#include "server/handlers/server_info.h"

#include "common/model/server_settings_storage.h"
#include "common/wire/mirror_settings.h"
#include "common/wire/packet.h"
#include "platform/host_info.h"
#include "server/core/audit_log.h"
#include "server/core/dispatcher.h"
#include "server/core/server_settings.h"
#include "server/core/server_state.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/mirror_link.h"
#include "server/store/server_data.h"
#include "server/store/server_warnings.h"
#include "server/store/views.h"

namespace cv {

namespace {

// One view section per reply: data holds the document, text and data2 go
// back empty.
void PutView(TCSDataPacket& packet, const std::string& view) {
    // Each of the three blocks is set or cleared, so nothing of the request is left in the reply.
    packet.ClearText();
    packet.SetDataText(view);
    packet.ClearData2();
}

// A server administrator qualifies alone; a user administrator needs the AD operator role as well.
// The database and group administrator roles do not count here.
bool SeesTenantsAndProviders(const TCRVUserObject& requester) {
    return requester.RoleServerAdmin() || (requester.RoleUserAdmin() && requester.RoleADOperator());
}

}  // namespace

// The fields are picked by name, so a setting added to TServerSettings does not reach this reply
// until it is listed here.
std::string MirrorSettingsJson(const TServerSettings& settings) {
    return EncodeMirrorSettings({.mirrorRole = settings.MirrorRole,
                                 .principalAddress = settings.PrincipalAddress,
                                 .principalPort = settings.PrincipalPort,
                                 .mirrorAddress = settings.MirrorAddress,
                                 .mirrorPort = settings.MirrorPort});
}

void ServerInfoHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    kit_.Route(*this, dispatcher, rqGetServerStatus,
               [this](HandlerCall& call) { PutView(call.packet, ServerStatus()); });
    // This view and those of users and groups depend on who asks, so they dereference the call's
    // user; a call without one must not reach them.
    kit_.Route(*this, dispatcher, rqGetAllInfo,
               [this](HandlerCall& call) { PutView(call.packet, AllInfo(*call.user)); });
    kit_.Route(*this, dispatcher, rqGetUsers,
               [this](HandlerCall& call) { PutView(call.packet, Users(*call.user)); });
    kit_.Route(*this, dispatcher, rqGetGroups,
               [this](HandlerCall& call) { PutView(call.packet, Groups(*call.user)); });
    kit_.Route(*this, dispatcher, rqGetAlerts,
               [this](HandlerCall& call) { PutView(call.packet, Alerts()); });
    kit_.Route(*this, dispatcher, rqGetPolicies,
               [this](HandlerCall& call) { PutView(call.packet, Policies()); });
    // The name is the text block here, not the data block that PutView fills, so the two kinds of
    // reply are not interchangeable for a client.
    kit_.Route(*this, dispatcher, rqGetLogFileName, [this](HandlerCall& call) {
        call.packet.SetText(LogFileName());
        call.packet.ClearData();
        call.packet.ClearData2();
    });
    // Both strings are made before the packet is written: the readable status goes to the text,
    // the JSON to the data.
    kit_.Route(*this, dispatcher, rqGetMirrorSettings, [this](HandlerCall& call) {
        const MirrorSettingsReply reply = MirrorSettings();
        call.packet.SetText(reply.status);
        call.packet.SetDataText(reply.settings);
        call.packet.ClearData2();
    });
}

ServerStatusValues ServerInfoHandlers::StatusValues() const {
    // The list may be empty, for example on a machine without a usable network address; the view
    // then gets an empty address instead of a read past the end. With several addresses the first
    // is shown.
    const std::vector<std::string> addresses = LocalAddresses();
    // The paused flag and the start time are loaded one after the other, so they are not a single
    // snapshot if the server changes state in between.
    return ServerStatusValues{
        // Rebuilt for every view, so the dashboard shows the state now.
        .warnings = CurrentWarnings(),
        .version = env_.state.version,
        .paused = env_.state.paused.load(),
        .startedAt = env_.state.startedAt.load(),
        .logFileName = LogFileName(),
        .address = addresses.empty() ? std::string() : addresses.front(),
        .mirrorStatus = MirrorStatusText(),
    };
}

std::vector<std::string> ServerInfoHandlers::CurrentWarnings() const {
    const TServerSettings& settings = env_.settings;
    // Fetched once, so the folder in the inputs, the password lookup and the machine probe all
    // speak of the same place.
    const std::filesystem::path dataFolder = env_.data.DataFolder();
    ServerWarningInputs inputs{.programFolder = settings.ProgramFolder,
                               .dataFolder = dataFolder,
                               .backupsFolder = settings.BackupsFolder,
                               .logFolder = settings.LogFileFolder,
                               .initialAdminPassword = KnownInitialAdminPassword(
                                   std::string_view(settings.InitialAdminPassword), dataFolder)};
    // Gets the storage itself instead of through a parameter, though ServerStatus and AllInfo
    // already hold it when they call StatusValues.
    const auto storage = env_.data.Storage();
    return CollectServerWarnings(env_.texts, *storage, inputs, ProbeMachine(dataFolder));
}

std::string ServerInfoHandlers::MirrorStatusText() const {
    // With nothing to mirror the status is the role alone, written now in
    // the language in force, as the warnings are: the text kept at the
    // start would stay in the language the server had then.
    if (env_.settings.MirrorRole == kMirroringOff) {
        return GetMirrorRoleText(env_.texts, kMirroringOff);
    }
    // While mirroring is on, the status is whatever was last stored in the shared state; it is not
    // worked out here.
    return env_.state.mirrorStatus.Get();
}

// The same status part opens AllInfo, so a change to StatusValues shows in both replies.
std::string ServerInfoHandlers::ServerStatus() const {
    const auto storage = env_.data.Storage();
    const auto document = NewServerInfoDocument();
    WriteServerInfoXml(document->document_element(), env_.settings, *storage, StatusValues());
    return ServerInfoText(*document);
}

// Each section has its own role test, and the roles add up. A requester with no role gets the
// server information alone; a group administrator also gets groups and users; a user administrator
// gets policies on top, and with the AD operator role tenants and providers too. A server
// administrator gets every section.
std::string ServerInfoHandlers::AllInfo(const TCRVUserObject& requester) const {
    const auto storage = env_.data.Storage();
    const auto document = NewServerInfoDocument();
    const pugi::xml_node root = document->document_element();
    // The roles are read once, so the section tests that use these values agree with each other
    // throughout the document.
    const bool sa = requester.RoleServerAdmin();
    const bool da = requester.RoleDBAdmin();
    const bool ua = requester.RoleUserAdmin();
    const bool ga = requester.RoleGroupAdmin();

    WriteServerInfoXml(root, env_.settings, *storage, StatusValues());
    if (sa) {
        WriteServerOptionsXml(root, env_.settings, *storage, *env_.data.CertStore());
    }
    if (sa || da) {
        env_.views.WriteDatabasesXml(root, *storage, &requester);
    }
    // The role test settles only whether the sections appear; the requester is handed on to the
    // writers as well, as in the separate Users and Groups replies.
    if (sa || da || ua || ga) {
        env_.views.WriteGroupsXml(root, *storage, requester);
        env_.views.WriteUsersXml(root, *storage, requester);
    }
    if (sa || da || ua) {
        TServerViews::WritePoliciesXml(root, *storage);
    }
    if (sa) {
        TServerViews::WriteAlertsXml(root, *storage);
    }
    // Uses the shared test rather than the flags above, because the AD operator role counts here
    // and is not among them.
    if (SeesTenantsAndProviders(requester)) {
        TServerViews::WriteTenantsXml(root, *storage);
        TServerViews::WriteOidcProvidersXml(root, *storage, TOidcProviderView::Console);
    }
    return ServerInfoText(*document);
}

std::string ServerInfoHandlers::Users(const TCRVUserObject& requester) const {
    const auto storage = env_.data.Storage();
    const auto document = NewServerInfoDocument();
    env_.views.WriteUsersXml(document->document_element(), *storage, requester);
    return ServerInfoText(*document);
}

std::string ServerInfoHandlers::Groups(const TCRVUserObject& requester) const {
    const auto storage = env_.data.Storage();
    const auto document = NewServerInfoDocument();
    env_.views.WriteGroupsXml(document->document_element(), *storage, requester);
    return ServerInfoText(*document);
}

// Alerts and policies are written from the storage alone, so the text does not vary with the
// requester.
std::string ServerInfoHandlers::Alerts() const {
    const auto storage = env_.data.Storage();
    const auto document = NewServerInfoDocument();
    TServerViews::WriteAlertsXml(document->document_element(), *storage);
    return ServerInfoText(*document);
}

std::string ServerInfoHandlers::Policies() const {
    const auto storage = env_.data.Storage();
    const auto document = NewServerInfoDocument();
    TServerViews::WritePoliciesXml(document->document_element(), *storage);
    return ServerInfoText(*document);
}

std::string ServerInfoHandlers::LogFileName() const {
    // Asked of the audit log at each call and not kept, so the reply follows a change of file.
    return env_.audit.CurrentFileName().string();
}

// The settings are encoded whatever the role, so with mirroring off a client still receives the
// stored addresses and ports beside the role text.
ServerInfoHandlers::MirrorSettingsReply ServerInfoHandlers::MirrorSettings() const {
    return MirrorSettingsReply{.status = MirrorStatusText(),
                               .settings = MirrorSettingsJson(env_.settings)};
}

}  // namespace cv
