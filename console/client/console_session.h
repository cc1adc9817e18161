#pragma once
// What the console knows of the server it is signed in to: the connection's
// bookkeeping, the signed-in account, the server's facts and the object
// model rebuilt from list replies. One object, passed by reference to
// whoever needs it; nothing here is global.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/model/alerts.h"
#include "common/model/azure_tenants.h"
#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/oidc_providers.h"
#include "common/model/policies.h"
#include "common/model/policy_container.h"
#include "common/model/server_options_document.h"
#include "common/model/users.h"
#include "console/client/object_changes.h"
#include "platform/datetime.h"
#include "platform/secure.h"

namespace cv {

// The navigation sections a list reload names.
enum TNavSection : int {
    nsDashboard = -1,
    nsDatabases = 0,
    nsUsers = 1,
    nsGroups = 2,
    nsLog = 3,
    nsAlerts = 4,
    nsPermissions = 6,
    nsReports = 128,
};

// The server's facts from the "ServerInfo" section of a list reply.
struct ServerInfoValues {
    std::vector<std::string> warnings;
    std::int32_t activeUsers = 0;
    std::int32_t totalUsers = 0;
    std::string version;
    std::string address;
    std::string port;
    TDateTime startedAt = 0;
    std::int32_t filesCount = 0;
    std::string logFileName;
    // The mirroring role and status; the mirror-settings replies renew them.
    std::int32_t mirrorRole = 0;
    std::string mirrorStatus;
};

// The mirroring link as the mirror-settings requests carry it.
struct MirrorSettingsValues {
    std::int32_t mirrorRole = 0;
    std::string mirrorStatus;
    std::string principalAddress;
    std::int32_t principalPort = 0;
    std::string mirrorAddress;
    std::int32_t mirrorPort = 0;
};

struct SignedInAccount;

struct ConsoleSession {
    ConsoleSession();
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // Connection and the second-factor bookkeeping of the last reply.
    TKey256 transportKey;
    // The port this console connected to; the server takes console sign-ins
    // on its console port only, so once signed in this is that port.
    std::uint16_t connectedPort = 0;
    bool serverResult = false;
    std::uint32_t lastServerResult = 0;
    // The secret of a second factor still to be activated, and its QR image.
    std::string lastServerResponse;
    SecureBytes lastServerData;
    // The passkey options of a result 33 or 34, kept in memory for the
    // ceremony that answers them.
    SecureBytes startFido2;
    std::uint32_t startFido2Kind = 0;

    // The signed-in account.
    bool loggedIn = false;
    bool trustDeviceOffered = false;
    std::string myId;
    std::uint32_t myRoles = 0;
    // The role flags: isAdmin for a server or super administrator, each
    // other flag for its own role bit alone; a rule that admits a role
    // admits an administrator too.
    bool isAdmin = false;
    bool isDBAdmin = false;
    bool isUserAdmin = false;
    bool isADOperator = false;
    bool isLogReader = false;
    bool isGroupAdmin = false;
    void SetRoles(std::uint32_t roles) noexcept;
    // The account a sign-in reply named.
    void SignedIn(const SignedInAccount& account);

    // Server facts.
    ServerInfoValues serverInfo;
    bool paused = false;
    std::string serverName;
    std::vector<std::string> sspiTargets;
    ServerOptionValues options;
    // What stopped the last options read; empty when it was whole.
    std::string optionsError;

    // The client policy container the administrator edits, as last read
    // from the server.
    TPolicyContainer localPolicy;

    // The object model.
    TCRVUserObjects users;
    TCRVGroupObjects groups;
    TCRVFileObjects databases;
    TCRVAlertObjects alerts;
    TCRVPolicyObjects policies;
    TAzureTenants tenants;
    TOidcProviders oidcProviders;
    // The identity providers offered before sign-in.
    TOidcProviders signInProviders;
    // Keys of the databases the administrator opened, by database id.
    std::map<std::string, SecureString, std::less<>> openDatabases;
    // The database selected in the databases view (empty: none).
    std::string selectedDatabaseId;
    // The entry tree of each database as its last tree reply carried it;
    // every reply replaces the tree of its database.
    std::map<std::string, SecureBytes, std::less<>> databaseTrees;
    // The kinds of objects this console changed on the server and has not
    // read again since.
    ObjectKinds staleKinds = 0;
    // When each kind of list (by its bit in ObjectKinds) was last read from
    // the server: a view shown again reads its lists afresh once they are
    // older than the window's follow interval.
    std::array<std::chrono::steady_clock::time_point, 8> listReadAt{};

    // Set while a batch runs, so that FollowChanges reads no list amid it.
    int refreshTag = 0;
    // The section the next reload of which is awaited (-1 none).
    int needRefresh = -1;
    // The one cancel flag of the console. Set by the wait dialog's Cancel
    // and by the disconnect action; a batch checks it before each item and
    // stops there. Cleared only when something new starts: a wait dialog
    // opening (the outermost one) and a sign-in attempt. Closing the wait
    // dialog leaves it, so a batch can still tell after the close that it
    // was cancelled.
    bool abortRequested = false;
    // Set by whoever owns the process when it is shutting down.
    bool terminating = false;
    // The server closed the signed-in connection, or it failed; the sign-in
    // card says so until the next sign-in starts.
    bool connectionLost = false;
};

}  // namespace cv
