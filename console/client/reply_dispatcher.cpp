/*
 * Takes a received reply into the session: the result code is handled first, then the request type
 * picks the loader that fills the session's lists and views. ProcessDataPacket is the way in; it
 * wraps Dispatch, which throws for a refused result and otherwise reads list documents through
 * LoadList. MarkStale then clears the kinds the reply brought and sets those the request changed.
 * Loading comes before marking, so a list whose load raises is not taken for fresh.
 */
#include "console/client/reply_dispatcher.h"

#include <chrono>

#include "common/model/database_document.h"
#include "common/wire/client_description.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/client_texts.h"
#include "console/client/object_changes.h"
#include "console/client/reply_loaders.h"

namespace cv {

namespace {

// Parses the reply's data block and hands its document element to read; a
// failure becomes the text of the list's error key followed by the cause.
template <class Read>
void LoadList(const TCSDataPacket& packet, std::string_view errorKey, Read read) {
    try {
        // Parsed where it lies: a large reply is not copied first.
        const std::string_view text(reinterpret_cast<const char*>(packet.lpData.data()),
                                    packet.lpData.size());
        // The nodes given to read belong to this document, which is freed when the try block ends,
        // so read must not keep any of them.
        const auto document = GetXmlDocument(text);
        read(document->document_element());
    } catch (const std::exception& e) {
        // Without a key the first exception goes on with its own type; with one the caller gets a
        // plain Exception and the cause only as text.
        if (errorKey.empty()) {
            throw;
        }
        throw Exception(ClientText(errorKey) + "\r\n" + e.what());
    }
}

std::string RefusalText(const std::string& serverText, std::uint32_t result) {
    if (!serverText.empty()) {
        return serverText;
    }
    return ClientTextWith("ClientRefused", std::to_string(result));
}

}  // namespace

void ReplyDispatcher::ProcessDataPacket(TCSDataPacket& packet) {
    try {
        Dispatch(packet);
    } catch (...) {
        packet.Finalize();
        throw;
    }
    views_.RefreshStatus();
}

void ReplyDispatcher::MarkStale(std::uint32_t request, ObjectKinds reloaded) {
    ConsoleSession& s = session_;
    ObjectKinds changed = ChangedBy(request);
    // The private database bit never reaches staleKinds from here: it is taken out, and becomes
    // the databases bit only when AutoCreatePrivateDB is set.
    if ((changed & object_kind::kPrivateDatabase) != 0) {
        changed &= static_cast<ObjectKinds>(~object_kind::kPrivateDatabase);
        if (s.options.AutoCreatePrivateDB) {
            changed |= object_kind::kDatabases;
        }
    }
    // Clearing comes before setting, so a kind that is both reloaded and changed stays stale. With
    // stale 0110, reloaded 0010 and changed 1000 in binary the result is 1100.
    s.staleKinds = static_cast<ObjectKinds>((s.staleKinds & ~reloaded) | changed);
    if (reloaded != 0) {
        // One reading of the clock serves all lists of the reply. Bit n of the mask belongs to
        // listReadAt[n]: reloaded 101 in binary stamps entries 0 and 2.
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t bit = 0; bit < s.listReadAt.size(); ++bit) {
            if ((reloaded & (1U << bit)) != 0) {
                s.listReadAt[bit] = now;
            }
        }
    }
    if (changed != 0) {
        views_.ObjectsChanged();
    }
}

void ReplyDispatcher::Dispatch(TCSDataPacket& packet) {
    ConsoleSession& s = session_;
    const std::uint32_t result = packet.dwResult;
    s.serverResult = result == rcOK;
    s.lastServerResult = result;
    std::string message = packet.GetText();
    switch (result) {
        case rcTwoFactorBadCode:
            s.trustDeviceOffered = DecodeTrustOffer(packet.GetDataText());
            break;
        case rcTwoFactorNotActivated:
            // The secret to activate, and the same as a QR image.
            s.lastServerData = packet.lpData;
            s.lastServerResponse = packet.GetData2Text();
            message = s.lastServerResponse;
            break;
        case rcTwoFactorFido2Registration:
        case rcTwoFactorFido2Assertion:
            // Kept in memory for the passkey ceremony; never written to a
            // folder other users can read.
            s.startFido2 = packet.lpData;
            // Two results share this branch, so the code is kept to tell a registration from an
            // assertion.
            s.startFido2Kind = result;
            break;
        case rcSspiContinue:
            // A further step of the exchange is not a refusal: the reply goes on to the request
            // switch instead of throwing, while lastServerResult keeps the code.
            s.serverResult = true;
            break;
        default:
            break;
    }
    if (!s.serverResult) {
        // A refused change is read again as well: the list this console
        // shows may be what made the server refuse it.
        MarkStale(packet.dwRequestType, 0);
        throw EServerRefused(RefusalText(message, result), result);
    }

    switch (packet.dwRequestType) {
        case rqGetUsers:
            LoadList(packet, "ClientUsersListError",
                     [&](const pugi::xml_node& root) { ReadUsers(root, s, views_); });
            break;
        case rqGetServerStatus:
            LoadList(packet, {},
                     [&](const pugi::xml_node& root) { ReadServerInfo(root, s, clock_); });
            views_.Populate(ConsoleView::Dashboard);
            break;
        case rqGetAllInfo:
            ReadAllInfo(packet);
            break;
        case rqGetLogFileName:
            s.serverInfo.logFileName = packet.GetText();
            views_.Populate(ConsoleView::Log);
            break;
        case rqGetServerOptions:
            LoadList(packet, {}, [&](const pugi::xml_node& root) {
                ReadServerInfo(root, s, clock_);
                // The returned failure text can be ignored, since the loader has also put it in
                // optionsError.
                ReadConsoleServerOptions(root, s);
            });
            break;
        case rqGetGroups:
            LoadList(packet, "ClientGroupsListError",
                     [&](const pugi::xml_node& root) { ReadGroups(root, s, views_); });
            break;
        case rqGetDatabases:
            LoadList(packet, "ClientDatabasesListError",
                     [&](const pugi::xml_node& root) { ReadDatabases(root, s, views_); });
            break;
        case rqGetDatabaseTree:
            ReadDatabaseTree(packet, true);
            break;
        case rqGetDatabaseProperties:
            ReadDatabaseTree(packet, false);
            break;
        case rqGetAlerts:
            LoadList(packet, "ClientAlertsListError",
                     [&](const pugi::xml_node& root) { ReadAlerts(root, s, views_); });
            break;
        case rqGetPolicies:
            LoadList(packet, "ClientPoliciesListError",
                     [&](const pugi::xml_node& root) { ReadPolicies(root, s); });
            break;
        case rqGetOidcProviders:
            // Parses its own document and fills signInProviders, a list apart from the
            // oidcProviders that ReadAllInfo loads.
            ReadOidcProviders(packet.GetDataText(), s);
            break;
        // Other requests load nothing here but still reach MarkStale below, which is how a
        // successful change marks its lists.
        default:
            break;
    }
    const ObjectKinds reloaded = ReloadedBy(packet.dwRequestType);
    MarkStale(packet.dwRequestType, reloaded);
    // The permissions view shows principals, the policy and the database's
    // list as well as its own tree.
    constexpr ObjectKinds kShownByPermissions = object_kind::kUsers | object_kind::kGroups |
                                                object_kind::kDatabases | object_kind::kPolicies;
    if ((reloaded & kShownByPermissions) != 0) {
        views_.Populate(ConsoleView::Permissions);
    }
}

void ReplyDispatcher::ReadAllInfo(const TCSDataPacket& packet) {
    ConsoleSession& s = session_;
    // The loaders share one parsed document. One that raises ends the sequence: what earlier ones
    // read stays in the session, and neither the Reports view nor the marking in Dispatch is
    // reached.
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
    // The destructor refreshes the view on every way out: an unknown database, a failed decode or
    // a normal end.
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
    // Stored before the properties are decoded, so a decode that raises still leaves the new tree
    // in place. A later reply for the same identifier replaces it.
    s.databaseTrees[database->ID()] = packet.lpData;
    if (!packet.lpData2.empty()) {
        DecodeDatabaseDocument(packet.GetData2Text(), *database);
    }
}

}  // namespace cv
