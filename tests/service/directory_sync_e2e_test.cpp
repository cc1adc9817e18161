// Refreshing one user or group from its directory over the wire: the running
// program reads an Entra-style Graph service and a provider's management API
// (both served on loopback HTTPS by the test provider), updates, creates and
// disables the linked accounts, stores the rotated refresh token, and
// answers a failed read with its message while changing nothing. What a
// refresh changed is in the settings journal at its answer and outlives a
// kill.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/model/azure_tenants.h"
#include "common/model/server_settings_storage.h"
#include "common/oidc/graph_connector.h"
#include "common/wire/request_codes.h"
#include "service/service_program.h"
#include "support/https_tools.h"
#include "support/temp_folder.h"
#include "support/test_client.h"
#include "support/test_oidc_provider.h"

namespace cv::directory_sync_e2e_test {
namespace {

using nlohmann::json;

// Holds a fixture and two tests that run the real program as a child process and judge it from
// outside, by its replies, its files and the requests the test provider recorded. StartServer
// seeds a settings file and launches the program on it, Console signs in as administrator, and
// StopAndLoad ends the program and reads the settings back. The provider's scripted answers are
// set before the start. The ids kept in the fixture tie the seeded accounts to the requests sent
// and to the records checked at the end.
constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";
constexpr std::string_view kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
constexpr std::string_view kProviderId = "5E1B7F3A-0C2D-4B8E-9F61-2A7C3D4E5F60";

// Builds the key under which a Graph answer is scripted: the method, a space, then path and query.
// V1("groups/g-1/members/page2") gives "GET /api/v1.0/groups/g-1/members/page2". The /api part is
// the one StartServer puts into EntraGraphAddress, so the two must change together.
std::string V1(std::string_view path) {
    return "GET /api/v1.0/" + std::string(path);
}

// The provider is a member, so its address and CA file exist before StartServer writes them into
// the configuration, and it stays up while a test stops and relaunches the program.
class DirectorySyncProgram : public ServiceProgram {
  protected:
    // The settings file has to be complete before Launch, because the program takes its accounts,
    // tenant and provider from it. Launch comes last so that a fatal failure in it skips nothing
    // here; the caller still has to check for one.
    void StartServer() {
        PrepareBase("EntraAuthority=" + provider_.Issuer() +
                    "\nEntraGraphAddress=" + provider_.Issuer() + "/api" +
                    "\nIdentityCAFile=" + provider_.CaFile().string() + "\n");
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        storage.InitializeSettings([] { return SecureString(kAdminPassword); });
        // Decides what a refresh does with an account its directory no longer knows: gus, answered
        // with 404, must end up disabled and still be found by his id.
        storage.AzureSyncAction = dsaDisable;
        auto tenant = std::make_shared<TAzureTenant>();
        tenant->SetTenantId(kTenant);
        tenant->SetClientId("console");
        // The starting value of the rotation. The scripted token answer hands out rt-2, so finding
        // rt-2 at the end shows that the answer's token replaced this one.
        tenant->SetRefreshToken("rt-1");
        storage.AzureTenants().Append(tenant);
        auto provider = std::make_shared<TOidcProvider>();
        provider->FId = kProviderId;
        provider->FDisplayName = "Ping";
        provider->FProviderName = "PingIdentity";
        provider->FDiscoveryEndpoint = provider_.DiscoveryEndpoint();
        provider->FClientId = "service";
        provider->FClientSecret = SecureString("s3cret+&=%/x");
        // The base address ends in a slash and request paths are joined to it directly, which
        // gives the scripted /api/ping/users/p-1.
        provider->FBaseAPI = provider_.Issuer() + "/api/ping/";
        storage.OidcProviders().Append(provider);
        // Adds one linked account and returns its generated id as a copy. The tenantId argument
        // carries the Entra tenant for amEntraId accounts and the provider's id for amOidc ones,
        // while azureId is the account's id in that directory.
        const auto user = [&](const char* name, const char* azureId, std::uint32_t mode,
                              std::string_view tenantId) -> std::string {
            TCRVUserObject& added = storage.Users().Add();
            added.SetName(name);
            added.SetAuthMode(mode);
            added.SetAzureId(azureId);
            added.SetTenantId(tenantId);
            return added.ID();
        };
        // Each account stands for one outcome: erin is updated and has two sign-in modes, fay's
        // read fails, gus is gone, olga is disabled at her provider, orphan names a provider that
        // is not configured, and plain has no directory at all.
        erin_ = user("erin", "obj-1", amPassword | amEntraId, kTenant);
        fay_ = user("fay", "obj-5", amEntraId, kTenant);
        gus_ = user("gus", "obj-6", amEntraId, kTenant);
        olga_ = user("olga", "p-1", amOidc, kProviderId);
        orphan_ = user("orphan", "p-9", amOidc, "no-such-provider");
        plain_ = user("plain", "", amPassword, "");
        TCRVGroupObject& sales = storage.Groups().Add();
        // Differs from the directory's "Sales", so the rename by the refresh can be seen.
        sales.SetName("old sales");
        sales.SetAuthMode(amEntraId);
        sales.SetAzureId("g-1");
        sales.SetTenantId(kTenant);
        sales_ = sales.ID();
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        Launch();
    }

    // Signs in as administrator over a new connection. It returns null when no reply comes or the
    // sign-in is refused, so callers must test the pointer before sending anything.
    std::unique_ptr<test::TestClient> Console() {
        auto client = std::make_unique<test::TestClient>(port_, test::kReplyLimit);
        client->Send(test::LoginRequest(rqLoginServerManager, "admin", kAdminPassword));
        const auto reply = client->Receive();
        if (!reply || reply->dwResult != rcOK) {
            return nullptr;
        }
        return client;
    }

    // The settings the program saved when it stopped.
    std::unique_ptr<TCRVServerSettingsStorage> StopAndLoad() {
        ::kill(pid_, SIGTERM);
        // The file may be read only after the process has ended, since the stop itself saves
        // settings. Exit code 0 also tells an orderly stop from a crash.
        EXPECT_EQ(WaitForExit(pid_, 30s), 0);
        auto storage = std::make_unique<TCRVServerSettingsStorage>();
        storage->LoadFromFile(folder_ / "Data" / "crv_srv.cfg");
        return storage;
    }

    // The program's start, with its process id kept for the stop.
    void Launch() {
        // A start after a kill waits for its own line, not the last run's.
        fs::remove(folder_ / "events.jsonl");
        pid_ = Start(Switches("events.jsonl"));
        // The trailing space ends the port number: without it, a line for port 44301 would also
        // match a search for port 4430.
        const std::string started = "Server is started on port " + std::to_string(port_) + " ";
        // A fatal assertion leaves only this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_NE(WaitForEvent(folder_ / "events.jsonl", started, 60s).find(started),
                  std::string::npos);
    }

    // Every directory read the refreshes make, answered.
    void ScriptDirectories() {
        // The field lists come from the connector itself, so the scripted keys follow when a field
        // is added there.
        const std::string users(TCVGraphConnector::kUserSelect);
        const std::string groups(TCVGraphConnector::kGroupSelect);
        // The filter is percent-encoded because the script is keyed by the request as sent;
        // decoded it reads type eq "DIRECT".
        const std::string direct = "/memberOfGroups?expand=group&filter=type%20eq%20%22DIRECT%22";
        provider_.Script(
            {{"POST /token", {{"body", {{"access_token", "tok-a"}, {"refresh_token", "rt-2"}}}}},
             {V1("users/obj-1?" + users),
              {{"body",
                {{"id", "obj-1"},
                 {"userPrincipalName", "erin@example.test"},
                 {"displayName", "Erin Entra"},
                 {"mail", "erin@example.test"}}}}},
             {V1("users/obj-1/memberOf"),
              {{"body",
                {{"value", {{{"@odata.type", "#microsoft.graph.group"}, {"id", "g-1"}}}}}}}},
             {V1("users/obj-6?" + users), {{"status", 404}, {"body", json::object()}}},
             {V1("groups/g-1?" + groups), {{"body", {{"id", "g-1"}, {"displayName", "Sales"}}}}},
             {V1("groups/g-1/members/microsoft.graph.group?" + groups),
              {{"body", {{"value", {{{"id", "g-2"}, {"displayName", "Sub"}}}}}}}},
             {V1("groups/g-1/members/microsoft.graph.user?" + users),
              {{"body",
                {{"value", {{{"id", "obj-9"}, {"userPrincipalName", "new@example.test"}}}}}}}},
             {"GET /api/ping/users/p-1?include=memberOfGroupIDs",
              {{"body",
                {{"id", "p-1"},
                 {"username", "olga.ping"},
                 {"enabled", false},
                 {"name", {{"given", "Olga"}, {"family", "Ping"}}}}}}},
             {"GET /api/ping/users/p-1" + direct,
              {{"body", {{"_embedded", {{"groupMemberships", json::array()}}}}}}}});
    }

    test::TestOidcProvider provider_;
    // Set by each Launch and used to signal the program. It must not be used before the first
    // start: kill with process id 0 signals the caller's own process group.
    pid_t pid_ = 0;
    // Ids are generated while seeding, so they are kept here for the requests and for finding the
    // same records in the reloaded settings.
    std::string erin_, fay_, gus_, olga_, orphan_, plain_, sales_;
};

// Runs four refreshes that succeed and three that are refused over one console connection, then
// checks the recorded requests and last the saved settings. The refusals come after the successes,
// so the final state also shows that they undid nothing.
TEST_F(DirectorySyncProgram, RefreshesFollowTheDirectoriesAndFailuresChangeNothing) {
    const std::string users(TCVGraphConnector::kUserSelect);
    const std::string groups(TCVGraphConnector::kGroupSelect);
    const std::string direct = "/memberOfGroups?expand=group&filter=type%20eq%20%22DIRECT%22";
    // The identity platform's token endpoint (from the discovery document
    // the program loaded at its start) answers every token request: the
    // tenant's refresh and the provider's client credentials.
    provider_.Script(
        {{"POST /token", {{"body", {{"access_token", "tok-a"}, {"refresh_token", "rt-2"}}}}},
         {V1("users/obj-1?" + users),
          {{"body",
            {{"id", "obj-1"},
             {"userPrincipalName", "erin@example.test"},
             {"displayName", "Erin Entra"},
             {"mail", "erin@example.test"}}}}},
         {V1("users/obj-1/memberOf"),
          {{"body",
            {{"value",
              {{{"@odata.type", "#microsoft.graph.group"}, {"id", "g-1"}},
               {{"@odata.type", "#microsoft.graph.directoryRole"}, {"id", "role-1"}}}}}}}},
         {V1("users/obj-5?" + users),
          {{"status", 503},
           {"body", {{"error", {{"code", "unavailable"}, {"message", "try later"}}}}}}},
         {V1("users/obj-6?" + users), {{"status", 404}, {"body", json::object()}}},
         {V1("groups/g-1?" + groups), {{"body", {{"id", "g-1"}, {"displayName", "Sales"}}}}},
         {V1("groups/g-1/members/microsoft.graph.group?" + groups),
          {{"body",
            {{"value", json::array()},
             {"@odata.nextLink", "{base}/api/v1.0/groups/g-1/members/page2"}}}}},
         {V1("groups/g-1/members/page2"),
          {{"body", {{"value", {{{"id", "g-2"}, {"displayName", "Sub"}}}}}}}},
         {V1("groups/g-1/members/microsoft.graph.user?" + users),
          {{"body", {{"value", {{{"id", "obj-9"}, {"userPrincipalName", "new@example.test"}}}}}}}},
         {"GET /api/ping/users/p-1?include=memberOfGroupIDs",
          {{"body",
            {{"id", "p-1"},
             {"username", "olga.ping"},
             {"enabled", false},
             {"name", {{"given", "Olga"}, {"family", "Ping"}}}}}}},
         {"GET /api/ping/users/p-1" + direct,
          {{"body", {{"_embedded", {{"groupMemberships", json::array()}}}}}}}});
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // The identity platform's discovery document was loaded at the start.
    EXPECT_TRUE(fs::exists(folder_ / "Data" / "OIDC" / "organizations_config.json"));
    auto console = Console();
    ASSERT_NE(console, nullptr);

    // A refresh request carries nothing but the object's local id; the program finds the directory
    // and the id there from the stored record.
    const auto sync = [&](std::uint32_t code, const std::string& id) {
        return console->Request(code, id);
    };
    // The group first: its new sub-group and member come from two pages.
    TCSDataPacket reply = sync(rqSynchronizeGroup, sales_);
    EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
    // Her membership has to come from her own memberOf read, because the group's member list names
    // only obj-9. The directoryRole entry in that answer must not become a group.
    reply = sync(rqSynchronizeUser, erin_);
    EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
    // A 404 is an answer about the account, not a failed read, so the request succeeds. Compare
    // fay below, whose 503 gives rcError.
    reply = sync(rqSynchronizeUser, gus_);
    EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
    reply = sync(rqSynchronizeUser, olga_);
    EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();

    // The id is a reference to a fixture member, which outlives the rows. An empty text means that
    // only the result code is checked.
    struct Refusal {
        const char* what;
        const std::string& id;
        std::string text;
    };
    for (const Refusal& row :
         {Refusal{"failed read", fay_, "try later"},
          Refusal{"no provider", orphan_,
                  "OIDC Provider not found. Please use the Import from OIDC Wizard to update "
                  "the object."},
          Refusal{"password only", plain_, ""}}) {
        SCOPED_TRACE(row.what);
        reply = sync(rqSynchronizeUser, row.id);
        EXPECT_EQ(reply.dwResult, rcError);
        if (!row.text.empty()) {
            EXPECT_NE(reply.GetText().find(row.text), std::string::npos) << reply.GetText();
        }
    }
    // What went to the directories: bearer tokens from the token answer and
    // the Graph header that counted reads need.
    bool sawGraph = false;
    for (const json& request : provider_.Requests()) {
        const std::string path = request["path"].get<std::string>();
        if (path.starts_with("/api/v1.0/")) {
            sawGraph = true;
            EXPECT_EQ(request["authorization"], "Bearer tok-a") << path;
            EXPECT_EQ(request["consistency"], "eventual") << path;
        } else if (path == "/token") {
            const std::string body = request["body"].get<std::string>();
            // The provider's client credentials request arrives at the same path, so the grant
            // type picks out the tenant's refresh, whose form must carry no client secret.
            if (body.find("grant_type=refresh_token") != std::string::npos) {
                // Only the prefix is compared, because the first refresh sends the seeded rt-1 and
                // later ones may send the rotated rt-2.
                EXPECT_NE(body.find("refresh_token=rt-"), std::string::npos) << body;
                EXPECT_EQ(body.find("client_secret"), std::string::npos) << body;
            }
        }
    }
    EXPECT_TRUE(sawGraph);
    console.reset();

    const auto stored = StopAndLoad();
    TCRVServerSettingsStorage& saved = *stored;
    const auto erin = saved.Users().FindByID(erin_);
    ASSERT_NE(erin, nullptr);
    EXPECT_EQ(erin->Name(), "erin@example.test");
    EXPECT_EQ(erin->FullName(), "Erin Entra");
    // The directory's sign-in mode is added to the password, not put in its place.
    EXPECT_EQ(erin->AuthMode(), amPassword | amEntraId);
    const auto sales = saved.Groups().FindByID(sales_);
    ASSERT_NE(sales, nullptr);
    EXPECT_EQ(sales->Name(), "Sales");
    // Memberships are stored as local group ids. The directory said g-1, and the program had to
    // translate that to the id of the seeded group.
    EXPECT_EQ(erin->MemberOfGroups(), std::vector<std::string>{sales_});
    // The program created this group and chose its local id, so it can only be looked up by tenant
    // and directory id.
    const auto sub = saved.Groups().FindByAzureId(kTenant, "g-2");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->MemberOfGroups(), std::vector<std::string>{sales_});
    const auto added = saved.Users().FindByAzureId(kTenant, "obj-9");
    ASSERT_NE(added, nullptr);
    // An account created by a refresh gets the directory's sign-in mode alone, unlike erin, who
    // had a password before.
    EXPECT_EQ(added->AuthMode(), amEntraId);
    EXPECT_EQ(added->MemberOfGroups(), std::vector<std::string>{sales_});
    // Gone from the directory: disabled by the setting. A failed read: as it was.
    EXPECT_TRUE(saved.Users().FindByID(gus_)->Disabled());
    const auto fay = saved.Users().FindByID(fay_);
    EXPECT_FALSE(fay->Disabled());
    EXPECT_EQ(fay->Name(), "fay");
    const auto olga = saved.Users().FindByID(olga_);
    // The provider's username becomes the name, given and family name are joined with a space for
    // the full name, and "enabled": false disables the account.
    EXPECT_EQ(olga->Name(), "olga.ping");
    EXPECT_EQ(olga->FullName(), "Olga Ping");
    EXPECT_TRUE(olga->Disabled());
    // The rotated refresh token was stored back at once.
    const auto tenant = saved.AzureTenants().FindByTenantId(kTenant);
    ASSERT_NE(tenant, nullptr);
    EXPECT_EQ(tenant->RefreshToken(), "rt-2");
}

// A refresh is answered once its record is in the settings journal, without
// a write of the whole settings file, and a kill right after the answers
// keeps all they changed: the refreshed, added and disabled accounts, the
// group and its new sub-group, and the rotated refresh token.
TEST_F(DirectorySyncProgram, RefreshesAreJournalledAndOutliveAKill) {
    ScriptDirectories();
    ASSERT_NO_FATAL_FAILURE(StartServer());
    auto console = Console();
    ASSERT_NE(console, nullptr);
    const fs::path settingsFile = folder_ / "Data" / "crv_srv.cfg";
    const fs::path journal = folder_ / "Data" / "crv_srv.cfg.journal";
    // Both files are read after the console has signed in, so any difference found later comes
    // from the refreshes and not from the start or the sign-in. A journal that does not exist yet
    // counts as empty.
    const std::string fileBefore = test::ReadTextFile(settingsFile);
    const std::string journalBefore = fs::exists(journal) ? test::ReadTextFile(journal) : "";

    const std::pair<std::uint32_t, const std::string&> refreshes[] = {
        {rqSynchronizeGroup, sales_},
        {rqSynchronizeUser, erin_},
        {rqSynchronizeUser, gus_},
        {rqSynchronizeUser, olga_},
    };
    for (const auto& [code, id] : refreshes) {
        const TCSDataPacket reply = console->Request(code, id);
        ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    }
    // Comparing inside EXPECT_TRUE keeps the contents of both files out of the failure message,
    // which EXPECT_EQ would print.
    EXPECT_TRUE(test::ReadTextFile(settingsFile) == fileBefore) << "the settings file was written";
    ASSERT_TRUE(fs::exists(journal));
    EXPECT_TRUE(test::ReadTextFile(journal) != journalBefore) << "the journal holds no record";

    console.reset();
    ::kill(pid_, SIGKILL);
    // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137. SIGKILL
    // cannot be caught, so no save at shutdown can stand in for the journal.
    ASSERT_EQ(WaitForExit(pid_, 30s), 128 + SIGKILL);
    // Launch and not StartServer, which would write the seeded settings over the files this test
    // wants recovered.
    ASSERT_NO_FATAL_FAILURE(Launch());
    // The second run began with what the kill left on disk and made no refresh of its own, so the
    // changes found here are ones it recovered.
    const auto stored = StopAndLoad();
    TCRVServerSettingsStorage& saved = *stored;
    const auto erin = saved.Users().FindByID(erin_);
    ASSERT_NE(erin, nullptr);
    EXPECT_EQ(erin->Name(), "erin@example.test");
    EXPECT_EQ(erin->FullName(), "Erin Entra");
    EXPECT_EQ(erin->MemberOfGroups(), std::vector<std::string>{sales_});
    const auto sales = saved.Groups().FindByID(sales_);
    ASSERT_NE(sales, nullptr);
    EXPECT_EQ(sales->Name(), "Sales");
    const auto sub = saved.Groups().FindByAzureId(kTenant, "g-2");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->MemberOfGroups(), std::vector<std::string>{sales_});
    const auto added = saved.Users().FindByAzureId(kTenant, "obj-9");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->MemberOfGroups(), std::vector<std::string>{sales_});
    EXPECT_TRUE(saved.Users().FindByID(gus_)->Disabled());
    const auto olga = saved.Users().FindByID(olga_);
    EXPECT_EQ(olga->Name(), "olga.ping");
    EXPECT_TRUE(olga->Disabled());
    const auto tenant = saved.AzureTenants().FindByTenantId(kTenant);
    ASSERT_NE(tenant, nullptr);
    // The token matters as much as the accounts: where a directory retires the old token on
    // rotation, losing the new one would cut the tenant off.
    EXPECT_EQ(tenant->RefreshToken(), "rt-2");
}

}  // namespace
}  // namespace cv::directory_sync_e2e_test
