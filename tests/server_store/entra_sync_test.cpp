/*
 * Runs the synchronizer against a local provider whose answers are scripted request by request,
 * and checks what becomes of the linked accounts and groups. Requests go out through the Graph or
 * OIDC connector, the synchronizer applies the answers to the storage, and the tests read the
 * storage, the log, the audit and in one case the settings on disk. An object is tied to the
 * directory by the pair of tenant ID and remote ID, which Link sets. Full runs log a failure and
 * go on, while single refreshes throw it to the caller. The last test reaches the same run through
 * the server's timer.
 */
#include "server/store/entra_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/model/azure_tenants.h"
#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/oidc/graph_connector.h"
#include "common/oidc/oidc_connector.h"
#include "platform/safe_write.h"
#include "server/store/backup.h"
#include "server/store/directory_sync_action.h"
#include "server/store/server_data.h"
#include "server/store/server_timers.h"
#include "support/handler_test_env.h"
#include "support/no_backups.h"
#include "support/settings_on_disk.h"
#include "support/test_oidc_provider.h"

namespace cv::entra_sync_test {

using nlohmann::json;
using test::TestOidcProvider;

// Taken from the connector so that the scripted requests match the ones it sends; a field added to
// its list needs no change here.
const std::string kUserSelect(TCVGraphConnector::kUserSelect);
const std::string kGroupSelect(TCVGraphConnector::kGroupSelect);

// Gives each test a fresh storage with one tenant, t1, and a synchronizer connected to the
// scripted provider. The provider is shared by the suite, so answers scripted by one test can
// still be there in the next, and the constructor scripts the common ones again.
class EntraSync : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { provider_ = std::make_unique<TestOidcProvider>(); }
    static void TearDownTestSuite() { provider_.reset(); }

    // graph and sync are built from the provider and env. Members are initialised in the order of
    // their declaration, so env has to stay declared before both.
    EntraSync() : graph(provider_->Http()), sync(env.data, graph) {
        // The run takes the addresses and authorities from the settings.
        env.settings.EntraAuthority = provider_->Issuer();
        env.settings.EntraGraphAddress = provider_->Issuer() + "/api";
        env.settings.IdentityCAFile = provider_->CaFile();
        tenant = std::make_shared<TAzureTenant>();
        tenant->SetTenantId("t1");
        tenant->SetClientId("app-1");
        tenant->SetRefreshToken("r-1");
        env.Storage().AzureTenants().Append(tenant);
        provider_->Requests();
        // Answers every test starts with: the token request rotates the refresh token from r-1 to
        // r-2, gone-u is listed among the deleted users, and no group is deleted. A later Script
        // call adds to these, or replaces the answer of a request it names again.
        Script({{"POST /common/oauth2/v2.0/token",
                 {{"body", {{"access_token", "a-2"}, {"refresh_token", "r-2"}}}}},
                {"GET /api/v1.0//directory/deletedItems/microsoft.graph.user?",
                 {{"body", {{"value", {{{"id", "gone-u"}}}}}}}},
                {"GET /api/v1.0//directory/deletedItems/microsoft.graph.group?",
                 {{"body", {{"value", json::array()}}}}}});
    }
    static void Script(const json& answers) { provider_->Script(answers); }

    template <class T>
    std::shared_ptr<T> Link(std::string name, std::string azureId, std::uint32_t mode,
                            std::string tenantId = "t1") {
        // The returned pointer shares the object with the storage, so a test can read the result
        // of a run through it directly.
        auto object = std::make_shared<T>();
        object->SetName(name);
        object->SetAzureId(azureId);
        object->SetTenantId(tenantId);
        object->SetAuthMode(mode);
        // Users and groups are kept in separate lists; the type decides at compile time which one
        // takes the object.
        if constexpr (std::is_same_v<T, TCRVUserObject>) {
            env.Storage().Users().Append(object);
        } else {
            env.Storage().Groups().Append(object);
        }
        return object;
    }
    bool Logged(std::string_view part) const {
        const auto entries = env.events.Entries();
        return std::any_of(entries.begin(), entries.end(),
                           [&](const auto& e) { return e.text.find(part) != std::string::npos; });
    }
    bool Audited(std::string_view event, std::string_view id) const {
        const auto lines = env.AuditLines();
        // Both parts have to stand in the same line, so the event of one account cannot pass for
        // that of another.
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(event) != std::string::npos && line.find(id) != std::string::npos;
        });
    }
    static bool Has(const std::vector<std::string>& list, const std::string& value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    }

    static std::unique_ptr<TestOidcProvider> provider_;
    test::HandlerTestEnv env;
    TCVGraphConnector graph;
    TEntraSynchronizer sync;
    // What the single refreshes change, as a round's.
    DirectoryRoundChanges round;
    std::shared_ptr<TAzureTenant> tenant;
};

std::unique_ptr<TestOidcProvider> EntraSync::provider_;

TEST_F(EntraSync, RunUpdatesCreatesDisablesAndKeepsWhatFailed) {
    // An account the directory has lost is to be disabled and kept, which the check on gone relies
    // on.
    env.Storage().AzureSyncAction = dsaDisable;
    const auto sales = Link<TCRVGroupObject>("sales-old", "g1", amEntraId);
    const auto oldGroup = Link<TCRVGroupObject>("old", "gx", amEntraId);
    const auto local = Link<TCRVGroupObject>("local", "", amPassword, "");
    // Ann may sign in with a password as well as through Entra ID. Of her two groups one is linked
    // to the tenant and one is purely local, and only the linked one may be taken from her.
    const auto ann = Link<TCRVUserObject>("ann-old", "u1", amPassword | amEntraId);
    ann->AddMemberOf(oldGroup->ID());
    ann->AddMemberOf(local->ID());
    const auto gone = Link<TCRVUserObject>("gone", "gone-u", amEntraId);
    const auto broken = Link<TCRVUserObject>("broken", "u3", amEntraId);
    // It has the same remote ID as ann but belongs to t2, a tenant the storage does not list. It
    // must stay untouched, so a match by remote ID alone would show up here.
    const auto other = Link<TCRVUserObject>("other-tenant", "u1", amEntraId, "t2");
    // Group g1 has the sub-group g2 and its members spread over two pages: u1 and u5, then u9
    // behind the next link. Ann's own record switches her off and lists g1 as her only group. The
    // read of u3 fails with status 500, which is not an answer that the account is gone.
    Script(
        {{"GET /api/v1.0/groups/g1?" + kGroupSelect,
          {{"body", {{"id", "g1"}, {"displayName", "Sales"}, {"description", "All sales"}}}}},
         {"GET /api/v1.0/groups/gx?" + kGroupSelect, {{"body", {{"id", "gx"}}}}},
         {"GET /api/v1.0/groups/g1/members/microsoft.graph.group?" + kGroupSelect,
          {{"body", {{"value", {{{"id", "g2"}, {"displayName", "Sub"}}}}}}}},
         {"GET /api/v1.0/groups/g1/members/microsoft.graph.user?" + kUserSelect,
          {{"body",
            {{"value",
              {{{"id", "u1"}, {"userPrincipalName", "ann@example.test"}},
               {{"id", "u5"}, {"userPrincipalName", "new@example.test"}, {"displayName", "Neu"}}}},
             {"@odata.nextLink", "{base}/api/v1.0/g1-members-2"}}}}},
         {"GET /api/v1.0/g1-members-2",
          {{"body", {{"value", {{{"id", "u9"}, {"accountEnabled", false}}}}}}}},
         {"GET /api/v1.0/users/u1?" + kUserSelect,
          {{"body",
            {{"id", "u1"},
             {"userPrincipalName", "ann@example.test"},
             {"displayName", "Ann Bee"},
             {"accountEnabled", false}}}}},
         {"GET /api/v1.0/users/u1/memberOf",
          {{"body", {{"value", {{{"@odata.type", "#microsoft.graph.group"}, {"id", "g1"}}}}}}}},
         {"GET /api/v1.0/users/u3?" + kUserSelect,
          {{"status", 500}, {"body", {{"error", {{"message", "busy"}}}}}}}});
    sync.SynchronizeAzure();
    EXPECT_TRUE(Logged("Synchronization with Azure AD is complete."));

    // The rotated refresh token is kept at once.
    EXPECT_EQ(tenant->RefreshToken(), "r-2");
    EXPECT_EQ(sales->Name(), "Sales");
    EXPECT_EQ(sales->Description(), "All sales");
    // The existing account keeps its password sign-in.
    EXPECT_EQ(ann->AuthMode(), amPassword | amEntraId);
    EXPECT_EQ(ann->Name(), "ann@example.test");
    EXPECT_EQ(ann->FullName(), "Ann Bee");
    EXPECT_TRUE(ann->Disabled());
    // Memberships follow the directory at the user's refresh; a local group stays.
    EXPECT_TRUE(Has(ann->MemberOfGroups(), sales->ID()));
    EXPECT_FALSE(Has(ann->MemberOfGroups(), oldGroup->ID()));
    EXPECT_TRUE(Has(ann->MemberOfGroups(), local->ID()));

    const auto sub = env.Storage().Groups().FindByAzureId("t1", "g2");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->AuthMode(), amEntraId);
    // A sub-group is created with its place in the tree: g2 was found through g1, so it becomes a
    // member of that group.
    EXPECT_TRUE(Has(sub->MemberOfGroups(), sales->ID()));
    const auto created = env.Storage().Users().FindByAzureId("t1", "u5");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->Name(), "new@example.test");
    // The created account signs in through the directory only, so it has no password of its own to
    // change here.
    EXPECT_TRUE(created->CannotChangePass());
    EXPECT_TRUE(Audited("706", created->ID()));
    // A disabled member the server does not know is not created.
    EXPECT_EQ(env.Storage().Users().FindByAzureId("t1", "u9"), nullptr);

    EXPECT_TRUE(gone->Disabled());
    EXPECT_TRUE(Audited("704", gone->ID()));
    // A failed read disables nothing.
    EXPECT_FALSE(broken->Disabled());
    EXPECT_EQ(broken->Name(), "broken");
    EXPECT_TRUE(Logged("busy"));
    // Ann took her new name from the record of u1; this account with the same ID in the other
    // tenant did not.
    EXPECT_EQ(other->Name(), "other-tenant");
}

// Stands in for the file system when installed with SetSafeWriteFault: the write fails with the
// returned error code, here the one for a full disk.
int DiskFull(const std::filesystem::path&) noexcept {
    return ENOSPC;
}

// A single refresh a request asked for costs the record of what it changed,
// and the disk refusing that record takes the refresh back from memory, all
// but the rotated refresh token, which the platform may no longer take in
// its old form.
TEST_F(EntraSync, ARefusedSingleRefreshIsTakenBackButForItsRotatedToken) {
    env.Storage().AzureSyncAction = dsaDisable;
    const auto sales = Link<TCRVGroupObject>("sales-old", "g1", amEntraId);
    const auto ann = Link<TCRVUserObject>("ann-old", "u1", amEntraId);
    // The directory answers 404 for u7 below, so with dsaDisable its refresh ends in a disabled
    // account.
    const auto gone = Link<TCRVUserObject>("gone", "u7", amEntraId);
    // The settings file, from which on changes go to its journal.
    env.data.SetModified();
    env.data.AutoSave();
    Script(
        {{"POST /common/oauth2/v2.0/token",
          {{"body", {{"access_token", "a-2"}, {"refresh_token", "r-2"}}}}},
         {"GET /api/v1.0/groups/g1?" + kGroupSelect,
          {{"body", {{"id", "g1"}, {"displayName", "Sales"}}}}},
         {"GET /api/v1.0/groups/g1/members/microsoft.graph.group?" + kGroupSelect,
          {{"body", {{"value", {{{"id", "g2"}, {"displayName", "Sub"}}}}}}}},
         {"GET /api/v1.0/groups/g1/members/microsoft.graph.user?" + kUserSelect,
          {{"body",
            {{"value",
              {{{"id", "u1"}, {"userPrincipalName", "ann@example.test"}},
               {{"id", "u5"}, {"userPrincipalName", "new@example.test"}}}}}}}},
         {"GET /api/v1.0/users/u7?" + kUserSelect, {{"status", 404}, {"body", json::object()}}}});
    using Storage = TCRVServerSettingsStorage;
    // Pairs a refresh with a probe of its result. The probe takes the storage as a parameter
    // because it is run on the one in memory and on one read back from disk.
    struct Case {
        const char* what;
        std::function<void(DirectoryRoundChanges&)> refresh;
        // Whether the storage holds each of the refresh's changes.
        std::function<std::vector<bool>(Storage&)> changes;
    };
    const std::vector<Case> cases = {
        {"a group renamed, with a new sub-group and a new member",
         [&](DirectoryRoundChanges& changes) { sync.SyncGroupWithAzure(sales, false, changes); },
         [&](Storage& s) {
             // Looked up by ID in the storage that was passed in. The pointers held by the test
             // belong to the storage in memory and would say nothing about the one on disk.
             const auto group = s.Groups().FindByID(sales->ID());
             const auto member = s.Users().FindByID(ann->ID());
             // One value for each change, so a take-back that forgets a single one is noticed: the
             // new name, the sub-group, the new account and ann's membership.
             return std::vector<bool>{
                 group != nullptr && group->Name() == "Sales",
                 s.Groups().FindByAzureId("t1", "g2") != nullptr,
                 s.Users().FindByAzureId("t1", "u5") != nullptr,
                 member != nullptr && Has(member->MemberOfGroups(), sales->ID())};
         }},
        {"an account the directory no longer has, disabled",
         [&](DirectoryRoundChanges& changes) { sync.SyncUserWithAzure(gone, false, changes); },
         [&](Storage& s) {
             const auto user = s.Users().FindByID(gone->ID());
             return std::vector<bool>{user != nullptr && user->Disabled()};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the old token before each pass, so finding r-2 afterwards proves that this very
        // refresh rotated it.
        tenant->SetRefreshToken("r-1");
        // Created before the refresh, which notes in it what it changes. Its list of names is what
        // MakeChangesDurable is then asked to record.
        DirectoryRoundChanges refused(env.Storage());
        c.refresh(refused);
        // The fault covers this one write only. It is lifted at once so that the following save
        // can succeed.
        SetSafeWriteFault(DiskFull);
        const bool durable = env.data.MakeChangesDurable(refused.named);
        SetSafeWriteFault(nullptr);
        EXPECT_FALSE(durable);
        const std::vector<bool> none = c.changes(env.Storage());
        // Not a single change may be left in memory once its record was refused.
        EXPECT_EQ(std::count(none.begin(), none.end(), true), 0);
        // The exception to the take-back: the platform has already exchanged r-1, so going back to
        // it could lock the server out of the tenant.
        EXPECT_EQ(tenant->RefreshToken(), "r-2");
        // Space again: a round of saves takes changes again.
        env.data.AutoSave();
        ASSERT_FALSE(env.data.RefusesChanges());

        tenant->SetRefreshToken("r-1");
        // A new record for the second try, since the first one describes changes that were taken
        // back.
        DirectoryRoundChanges answered(env.Storage());
        c.refresh(answered);
        ASSERT_TRUE(env.data.MakeChangesDurable(answered.named));
        const std::vector<bool> all(none.size(), true);
        EXPECT_EQ(c.changes(env.Storage()), all);
        // Read from the data folder into a separate storage, so the changes and the rotated token
        // must be there without another save.
        const auto onDisk = test::SettingsOnDisk(env.data.DataFolder());
        EXPECT_EQ(c.changes(*onDisk), all);
        EXPECT_EQ(onDisk->AzureTenants().FindByTenantId("t1")->RefreshToken(), "r-2");
    }
}

TEST_F(EntraSync, AFailingPageChangesNothingAndARejectedTenantIsSkipped) {
    // The strictest setting: if a failed read were mistaken for an empty answer, objects would be
    // deleted.
    env.Storage().AzureSyncAction = dsaDelete;
    const auto group = Link<TCRVGroupObject>("grp", "g7", amEntraId);
    // The group itself and the first member page, with u70, are answered; the second page fails
    // with 503.
    Script({{"GET /api/v1.0/groups/g7?" + kGroupSelect,
             {{"body", {{"id", "g7"}, {"displayName", "Seven"}}}}},
            {"GET /api/v1.0/groups/g7/members/microsoft.graph.group?" + kGroupSelect,
             {{"body", {{"value", json::array()}}}}},
            {"GET /api/v1.0/groups/g7/members/microsoft.graph.user?" + kUserSelect,
             {{"body",
               {{"value", {{{"id", "u70"}}}}, {"@odata.nextLink", "{base}/api/v1.0/g7-bad"}}}}},
            {"GET /api/v1.0/g7-bad", {{"status", 503}, {"body", ""}}}});
    const std::size_t users = env.Storage().Users().Count();
    sync.SynchronizeAzure();
    EXPECT_EQ(group->Name(), "Seven");
    // The group's own data was read completely and is applied, but u70 from the good page is not
    // created. The member list counts only once all its pages have arrived.
    EXPECT_EQ(env.Storage().Users().Count(), users);

    // The identity platform refuses the token: the tenant is skipped, its
    // tokens and objects stay.
    Script({{"POST /common/oauth2/v2.0/token",
             {{"status", 400}, {"body", {{"error_description", "revoked"}}}}}});
    // The provider would still answer "Seven" for this group, so the name "kept" survives only if
    // the run leaves the tenant's objects alone.
    group->SetName("kept");
    tenant->SetRefreshToken("r-9");
    sync.SynchronizeAzure();
    EXPECT_EQ(group->Name(), "kept");
    EXPECT_EQ(tenant->RefreshToken(), "r-9");

    // A single refresh reports the platform's message.
    try {
        sync.SyncGroupWithAzure(group, false, round);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "revoked");
    }
    // An object of an unknown tenant.
    const auto stray = Link<TCRVUserObject>("stray", "u1", amEntraId, "nope");
    try {
        sync.SyncUserWithAzure(stray, false, round);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid Tenant ID.");
    }
}

TEST_F(EntraSync, OidcObjectsFollowTheProvider) {
    env.Storage().OidcSyncAction = dsaDelete;
    auto connector = MakeOidcConnector("PingIdentity", provider_->Http());
    connector->BaseAPI = provider_->Issuer() + "/api/ping/";
    // The token is set by hand, so the test needs no sign-in before the first request.
    connector->access_token = SecureString("app-token");
    // Objects of an OIDC provider use the same link fields as Entra ones: the provider's ID takes
    // the place of the tenant ID. That is why lee is found with FindByAzureId below.
    const auto group = Link<TCRVGroupObject>("pg", "pg1", amOidc, "prov-1");
    const auto kept = Link<TCRVUserObject>("kept", "p2", amPassword | amOidc, "prov-1");
    const auto gone = Link<TCRVUserObject>("gone", "p3", amOidc, "prov-1");
    const auto password = Link<TCRVUserObject>("pw", "", amPassword, "");
    // The filter in its percent-encoded form, as it travels in the request: type eq "DIRECT". It
    // asks for memberships the user holds directly.
    const std::string direct = "/memberOfGroups?expand=group&filter=type%20eq%20%22DIRECT%22";
    Script({{"GET /api/ping/groups/pg1", {{"body", {{"id", "pg1"}, {"name", "Ping Group"}}}}},
            {"GET /api/ping/users?filter=memberOfGroups%5Bid%20eq%20%22pg1%22%5D",
             {{"body",
               {{"_embedded",
                 {{"users",
                   {{{"id", "p2"}, {"username", "kate"}},
                    {{"id", "p4"},
                     {"username", "lee"},
                     {"name", {{"given", "Lee"}, {"family", "Ray"}}}}}}}}}}}},
            {"GET /api/ping/groups?filter=memberOfGroups%5Bid%20eq%20%22pg1%22%5D",
             {{"body", {{"_embedded", {{"groups", json::array()}}}}}}},
            {"GET /api/ping/users/p2?include=memberOfGroupIDs",
             {{"body", {{"id", "p2"}, {"username", "kate"}, {"enabled", true}}}}},
            {"GET /api/ping/users/p2" + direct,
             {{"body", {{"_embedded", {{"groupMemberships", {{{"id", "pg1"}}}}}}}}}},
            {"GET /api/ping/users/p3?include=memberOfGroupIDs",
             {{"status", 404}, {"body", {{"message", "no such user"}}}}}});
    // Refreshing the group renames it and creates the member it does not know, p4, whose full name
    // is joined from the given and the family name. The known member p2 keeps both of its ways to
    // sign in.
    sync.SyncGroupWithOidc(*connector, group, false, round);
    EXPECT_EQ(group->Name(), "Ping Group");
    const auto lee = env.Storage().Users().FindByAzureId("prov-1", "p4");
    ASSERT_NE(lee, nullptr);
    EXPECT_EQ(lee->FullName(), "Lee Ray");
    EXPECT_EQ(lee->AuthMode(), amOidc);
    EXPECT_EQ(kept->AuthMode(), amPassword | amOidc);

    sync.SyncUserWithOidc(*connector, kept, false, round);
    // The name comes with the refresh of the user itself, which also reads the groups: pg1 is
    // among them, so the membership is set.
    EXPECT_EQ(kept->Name(), "kate");
    EXPECT_TRUE(Has(kept->MemberOfGroups(), group->ID()));

    // The provider answers that the user is gone: deleted with its database.
    sync.SyncUserWithOidc(*connector, gone, false, round);
    // A negative index means that the storage no longer lists the account. The test's own pointer
    // keeps the object alive, so its ID can still be looked up in the audit.
    EXPECT_LT(env.Storage().Users().IndexOf(gone.get()), 0);
    EXPECT_TRUE(Audited("705", gone->ID()));

    // Another failure is reported and changes nothing.
    Script({{"GET /api/ping/users/p2?include=memberOfGroupIDs",
             {{"status", 503}, {"body", {{"message", "maintenance"}}}}}});
    try {
        sync.SyncUserWithOidc(*connector, kept, false, round);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "maintenance");
    }
    EXPECT_GE(env.Storage().Users().IndexOf(kept.get()), 0);
    EXPECT_FALSE(kept->Disabled());
    // An account that was never linked has no remote ID to ask for, so the refresh is refused.
    EXPECT_THROW(sync.SyncUserWithOidc(*connector, password, false, round), std::exception);
}

// The timer starts the run on its worker: the tenant's token is refreshed and
// its linked user follows the directory.
TEST_F(EntraSync, TheTimerRunsTheSynchronisation) {
    // Time values count days, so a minute is 1/1440.
    const TDateTime minute = 1.0 / (24 * 60);
    const TDateTime start = EncodeDateTime(2026, 3, 2, 3, 0, 0, 0);
    // The clock stands at a fixed moment before the timers are set up, so the interval is counted
    // from a known start and no real time passes.
    env.clock.Set(start);
    const auto ann = Link<TCRVUserObject>("ann-old", "u1", amEntraId);
    Script({{"GET /api/v1.0/users/u1?" + kUserSelect,
             {{"body", {{"id", "u1"}, {"userPrincipalName", "ann@example.test"}}}}},
            {"GET /api/v1.0/users/u1/memberOf", {{"body", {{"value", json::array()}}}}}});
    test::NoBackups noBackups(env.folder.Path());
    TBackupService backups(noBackups, env.log, env.texts);
    ServerTimers timers(env.settings, env.data, env.connections, backups, env.ipChecker, env.log,
                        env.clock);
    timers.SetEntraSynchronizer(sync);
    env.settings.AutoSyncAzure = true;
    env.settings.AutoSyncIntervalAzure = 60;
    // The timers take the switch and the interval of 60 minutes over at this call, so it has to
    // follow the settings.
    timers.ApplyTimerSettings();
    // One minute short of the interval: this tick must start nothing, and ann keeps her old name.
    env.clock.Set(start + 59 * minute);
    timers.Tick();
    // The run happens on a worker and Tick does not wait for it. Without this wait the checks
    // could look before the run has finished, here and after the second tick.
    timers.WaitIdle();
    EXPECT_EQ(ann->Name(), "ann-old");
    // Exactly 60 minutes after the start the run is due. The count of 1 shows that it ran now and
    // not at the earlier tick as well.
    env.clock.Set(start + 60 * minute);
    timers.Tick();
    timers.WaitIdle();
    EXPECT_EQ(timers.RunCounts().azureSync, 1);
    EXPECT_EQ(ann->Name(), "ann@example.test");
    // The rotated token proves that the timer's run went through the token request and did not
    // just read the user.
    EXPECT_EQ(tenant->RefreshToken(), "r-2");
}

}  // namespace cv::entra_sync_test
