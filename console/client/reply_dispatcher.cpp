#include "console/client/reply_dispatcher.h"

#include <nlohmann/json.hpp>

#include "common/passfile/kdf.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/reply_loaders.h"
#include "platform/numformat.h"
#include "platform/text.h"

namespace cv {

namespace {

// A number, 0 false and any other true, or the words; true when unreadable.
bool TrustOffered(std::string_view text) {
    const std::string lower = LowerCaseAscii(text);
    if (lower == "false") {
        return false;
    }
    std::int64_t number = 0;
    if (TryStrToInt64(text, number)) {
        return number != 0;
    }
    return true;
}

std::int32_t DecimalOr0(std::string_view text) {
    std::int64_t number = 0;
    if (!TryStrToInt64(text, number) || number < INT32_MIN || number > INT32_MAX) {
        return 0;
    }
    return static_cast<std::int32_t>(number);
}

// Parses the reply's data block and hands its document element to read; a
// failure becomes the list's error text followed by the cause.
template <class Read>
void LoadList(const TCSDataPacket& packet, std::string_view errorText, Read read) {
    try {
        const auto document = GetXmlDocument(packet.GetDataText());
        read(document->document_element());
    } catch (const std::exception& e) {
        if (errorText.empty()) {
            throw;
        }
        throw Exception(std::string(errorText) + "\r\n" + e.what());
    }
}

// A reply code that names no request of its own needs nothing beyond the
// result handling.
std::string RefusalText(const std::string& serverText, std::uint32_t result) {
    if (!serverText.empty()) {
        return serverText;
    }
    return "The server refused the request (result " + std::to_string(result) + ").";
}

}  // namespace

DispatchOutcome ReplyDispatcher::ProcessDataPacket(TCSDataPacket& packet) {
    struct Finalizer {
        TCSDataPacket& packet;
        ~Finalizer() { packet.Finalize(); }
    } finalizer{packet};
    const DispatchOutcome outcome = Dispatch(packet);
    views_.RefreshStatus();
    return outcome;
}

DispatchOutcome ReplyDispatcher::Dispatch(TCSDataPacket& packet) {
    ConsoleSession& s = session_;
    const std::uint32_t result = packet.dwResult;
    s.serverResult = result == rcOK;
    s.lastServerResponse = packet.GetText();
    s.lastServerResult = result;
    switch (result) {
        case rcTwoFactorBadCode:
            s.trustDeviceOffered = TrustOffered(packet.GetDataText());
            break;
        case rcTwoFactorNotActivated:
            s.lastServerData = packet.lpData;
            s.lastServerResponse = packet.GetData2Text();
            break;
        case rcTwoFactorFido2Registration:
        case rcTwoFactorFido2Assertion:
            // Kept in memory for the passkey ceremony; never written to a
            // folder other users can read.
            s.startFido2 = packet.lpData;
            s.startFido2Kind = result;
            break;
        case rcSspiContinue:
            s.serverResult = true;
            break;
        default:
            break;
    }
    if (!s.serverResult) {
        throw EServerRefused(RefusalText(s.lastServerResponse, result), result);
    }

    DispatchOutcome outcome;
    const auto reloadUnlessBatch = [&](int section) {
        if (s.refreshTag == 0) {
            outcome.refresh = section;
        }
    };
    switch (packet.dwRequestType) {
        case rqServerQuery:
            s.serverQuery = packet.GetDataText();
            break;
        case rqDeleteUser:
        case rqAddUser:
            reloadUnlessBatch(nsUsers);
            break;
        case rqGetUsers:
            LoadList(packet, kUsersListError,
                     [&](const pugi::xml_node& root) { ReadUsers(root, s, views_); });
            break;
        case rqPauseServer:
            s.paused = true;
            break;
        case rqContinueServer:
            s.paused = false;
            break;
        case rqGetServerStatus:
            LoadList(packet, {},
                     [&](const pugi::xml_node& root) { ReadServerInfo(root, s, clock_); });
            views_.Populate(ConsoleView::Dashboard);
            break;
        case rqGetAllInfo:
            ReadAllInfo(packet);
            break;
        case rqLoginServerManager:
        case rqAzureLoginServerManager:
        case rqOidcLoginServerManager:
            s.myId = packet.GetText();
            s.SetRoles(static_cast<std::uint32_t>(DecimalOr0(packet.GetDataText())));
            break;
        case rqGetLogFileName:
            s.logFileName = packet.GetText();
            views_.Populate(ConsoleView::Log);
            break;
        case rqGetServerOptions:
            LoadList(packet, {}, [&](const pugi::xml_node& root) {
                ReadServerInfo(root, s, clock_);
                ReadConsoleServerOptions(root, s);
            });
            break;
        case rqGetGroups:
            LoadList(packet, kGroupsListError,
                     [&](const pugi::xml_node& root) { ReadGroups(root, s, views_); });
            break;
        case rqDeleteGroup:
        case rqAddGroup:
            reloadUnlessBatch(nsGroups);
            break;
        case rqGetDatabases:
            LoadList(packet, kDatabasesListError,
                     [&](const pugi::xml_node& root) { ReadDatabases(root, s, views_); });
            break;
        case rqGetDatabaseTree:
            ReadDatabaseTree(packet, true);
            break;
        case rqGetDatabaseProperties:
            ReadDatabaseTree(packet, false);
            break;
        case rqGetAlerts:
            LoadList(packet, kAlertsListError,
                     [&](const pugi::xml_node& root) { ReadAlerts(root, s, views_); });
            break;
        case rqDeleteAlert:
        case rqAddAlert:
            reloadUnlessBatch(nsAlerts);
            break;
        case rqGetMirrorSettings:
        case rqSetMirrorSettings:
            ReadMirrorSettings(packet);
            break;
        case rqGetPolicies:
            LoadList(packet, kPoliciesListError,
                     [&](const pugi::xml_node& root) { ReadPolicies(root, s); });
            break;
        case rqCreateServerCertificate:
        case rqCreateCACertificate:
            s.lastServerResponse = packet.GetDataText();
            s.certificateJson = s.lastServerResponse;
            break;
        case rqUploadDatabase:
            outcome.refresh = nsDatabases;
            break;
        case rqGetLocalPolicyAdmin:
            if (!packet.lpData.empty()) {
                s.localPolicyAdmin = packet.lpData;
            }
            break;
        case rqNegotiateTransport:
            try {
                s.ecdh = std::make_unique<TECDH>();
                if (const int nid = DecimalOr0(packet.GetText()); nid != 0) {
                    s.ecdh->SetNID(nid);
                }
                s.ecdh->Initialize();
                s.ecdh->SetPeerKey(packet.GetDataText());
            } catch (const std::exception& e) {
                s.ecdh.reset();
                throw Exception(std::string(kSharedKeyError) + "\r\n" + e.what());
            }
            break;
        case rqExchangeKey:
            if (result == rcOK) {
                try {
                    if (s.ecdh == nullptr) {
                        throw Exception("No key agreement was negotiated.");
                    }
                    const SecureString secret = s.ecdh->GetCommonSecret();
                    s.transportKey = DeriveFileKey(std::string_view(secret.data(), secret.size()),
                                                   nullptr, kdfLMD, "", 4096);
                } catch (const std::exception& e) {
                    throw Exception(std::string(kSharedKeyError) + "\r\n" + e.what());
                }
            }
            break;
        case rqSspiLoginServerManager:
            s.sspiServerToken = packet.lpData;
            break;
        case rqSspiContinueServerManager:
            if (result == rcSspiContinue) {
                s.sspiServerToken = packet.lpData;
            } else {
                s.myId = packet.GetText();
                s.SetRoles(static_cast<std::uint32_t>(DecimalOr0(packet.GetDataText())));
                s.loggedIn = true;
            }
            break;
        case rqGetOidcProviders:
            ReadOidcProviders(packet.GetDataText(), s);
            break;
        default:
            break;
    }
    return outcome;
}

void ReplyDispatcher::ReadAllInfo(const TCSDataPacket& packet) {
    ConsoleSession& s = session_;
    LoadList(packet, {}, [&](const pugi::xml_node& root) {
        ReadServerInfo(root, s, clock_);
        ReadConsoleServerOptions(root, s);
        ReadDatabases(root, s, views_);
        // Users before groups: the groups' members are derived from them.
        ReadUsers(root, s, views_);
        ReadGroups(root, s, views_);
        ReadAlerts(root, s, views_);
        ReadAzureTenants(root, s);
        ReadServerOidcProviders(root, s);
        ReadPolicies(root, s);
    });
    views_.Populate(ConsoleView::Reports);
}

void ReplyDispatcher::ReadDatabaseTree(const TCSDataPacket& packet, bool permissionsView) {
    ConsoleSession& s = session_;
    struct PermissionsRefresh {
        ViewSink& views;
        bool active;
        ~PermissionsRefresh() {
            if (active) {
                views.Populate(ConsoleView::Permissions);
            }
        }
    } refresh{views_, permissionsView};
    const auto database = s.databases.FindByID(packet.GetText());
    if (database == nullptr) {
        return;
    }
    s.treeDatabaseId = database->ID();
    s.databaseTree = packet.lpData;
    if (!packet.lpData2.empty()) {
        const auto document = GetXmlDocument(packet.GetData2Text());
        database->LoadFromXML(document->document_element());
    }
}

void ReplyDispatcher::ReadMirrorSettings(const TCSDataPacket& packet) {
    MirrorSettingsValues& mirror = session_.mirror;
    mirror.mirrorStatus = packet.GetText();
    const nlohmann::json object = nlohmann::json::parse(packet.GetDataText());
    // The server writes numbers as decimal text; either form is read.
    const auto number = [&](const char* name) {
        const nlohmann::json& value = object.at(name);
        return value.is_string() ? DecimalOr0(value.get<std::string>()) : value.get<std::int32_t>();
    };
    mirror.mirrorRole = number("mirror_role");
    mirror.principalAddress = object.at("principal_address").get<std::string>();
    mirror.principalPort = number("principal_port");
    mirror.mirrorAddress = object.at("mirror_address").get<std::string>();
    mirror.mirrorPort = number("mirror_port");
}

}  // namespace cv
