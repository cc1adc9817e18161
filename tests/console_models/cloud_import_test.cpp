/*
 * Exercises the import of users and groups from Microsoft Graph and from OpenID Connect providers.
 * The rule tests need no directory; the fixture's tests drive the import against a local provider
 * whose answers are scripted by request path. The logic signs in, searches for rows, expands the
 * ticked ones into a set of groups and users, and sends that set as scripted server requests; the
 * tests then look at the rows, the lines sent and the session's lists. A scripted answer holds
 * until its path is scripted again, so a later step can replace a single page.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "common/model/groups.h"
#include "common/model/users.h"
#include "common/oidc/graph_connector.h"
#include "common/oidc/oidc_connector.h"
#include "console/client/console_session.h"
#include "console/models/imports/cloud_directory.h"
#include "console/models/imports/cloud_import_wizard.h"
#include "platform/exceptions.h"
#include "support/curl_browser.h"
#include "support/scripted_requests.h"
#include "support/temp_folder.h"
#include "support/test_oidc_provider.h"

namespace cv::cloud_import_test {

using nlohmann::json;
using test::TestOidcProvider;

// The scripted organization answer gives this id, and the tests expect it back as the tenant of
// the sign-in and of the imported user.
constexpr std::string_view kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";

// Builds a list answer in Graph's form: the items under value and, if there is a further page, its
// link. The link is written with a {base} marker instead of an address, as this function does not
// know where the provider listens.
json Page(json values, std::string_view next = {}) {
    json page = {{"value", std::move(values)}};
    if (!next.empty()) {
        page["@odata.nextLink"] = "{base}/api/v1.0/" + std::string(next);
    }
    return page;
}

// Keeps the order of the set, so a comparison also proves which item comes first.
std::vector<std::string> Ids(const std::vector<CloudImportSet::Item>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) {
        ids.push_back(item.entry.id);
    }
    return ids;
}

// One provider for the suite: its management API stands in for Graph under
// /api/v1.0/ and for the providers' APIs under /api/.
class CloudImport : public ::testing::Test {
  protected:
    // The provider is started once and shared through a static pointer. TearDownTestSuite destroys
    // it after the suite's last test instead of leaving it to the end of the program.
    static void SetUpTestSuite() { provider_ = std::make_unique<TestOidcProvider>(); }
    static void TearDownTestSuite() { provider_.reset(); }
    void SetUp() override {
        provider_->Requests();
        graph_.IdentityAddress = provider_->Issuer();
        // The connector's requests add /v1.0/ to this address, which gives the /api/v1.0/ paths
        // that V1 builds.
        graph_.GraphAddress = provider_->Issuer() + "/api";
        // A ready token lets a test read the directory without signing in. The tests of the
        // sign-in clear it first.
        graph_.access_token = SecureString("tok-g");
    }
    static void Script(const json& answers) { provider_->Script(answers); }
    // A script key is the method, a blank and the path; this supplies the part that the Graph
    // requests share.
    static std::string V1(std::string_view path) { return "GET /api/v1.0/" + std::string(path); }
    static std::string UserSelect() { return std::string(TCVGraphConnector::kUserSelect); }
    static std::string GroupSelect() { return std::string(TCVGraphConnector::kGroupSelect); }
    static std::vector<std::string> Paths() {
        std::vector<std::string> paths;
        for (const json& request : provider_->Requests()) {
            paths.push_back(request["path"].get<std::string>());
        }
        return paths;
    }
    // The member reads of a group: its sub-groups and users, each one page.
    static void Members(std::string_view group, json subGroups, json users) {
        // Sub-groups and users are read by two requests, so both get an answer even where one list
        // is empty. The keys hold the group's id, so calls for several groups do not replace each
        // other.
        Script(
            {{V1("groups/" + std::string(group) + "/members/microsoft.graph.group?" +
                 GroupSelect()),
              {{"body", Page(std::move(subGroups))}}},
             {V1("groups/" + std::string(group) + "/members/microsoft.graph.user?" + UserSelect()),
              {{"body", Page(std::move(users))}}}});
    }
    // The kind is the path segment, users or groups. The answer lists the groups that the object
    // is a direct member of.
    static void Parents(std::string_view kind, std::string_view id, json groups) {
        Script({{V1(std::string(kind) + "/" + std::string(id) + "/memberOf"),
                 {{"body", Page(std::move(groups))}}}});
    }

    static std::unique_ptr<TestOidcProvider> provider_;
    // Built anew with each test's fixture object. GoogleTest constructs that object after
    // SetUpTestSuite, so provider_ is set by then and its HTTP options are the ones used.
    TCVGraphConnector graph_{provider_ ? provider_->Http() : HttpOptions{}};
};

std::unique_ptr<TestOidcProvider> CloudImport::provider_;

// The text is first escaped for the quoted phrase and then percent-encoded: a"b\c becomes a\"b\\c,
// and then each backslash is %5C and each quote %22. In the last case & becomes %26, so the typed
// text cannot add a query parameter such as $top. No text gives no search at all.
TEST(CloudImportRules, SearchTextStaysInsideItsPhrase) {
    const struct {
        std::string_view text;
        std::string_view query;
    } cases[] = {
        {"", ""},
        {"Ann", "$search=%22displayName%3AAnn%22"},
        {R"(a"b\c)", "$search=%22displayName%3Aa%5C%22b%5C%5Cc%22"},
        {"x&$top=1 #y", "$search=%22displayName%3Ax%26%24top%3D1%20%23y%22"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GraphNameSearch(c.text), c.query) << c.text;
    }
}

// The link's mode decides which fields are copied. An OIDC user gets the upn and no Azure name; an
// Entra user gets the Azure name and type and no upn. The modes differ by object too: the user
// keeps its password mode and gains the new one, while the group's earlier modes are replaced.
TEST(CloudImportRules, CopyRulesBySource) {
    CloudEntry person;
    person.id = "u1";
    person.accountName = "ann";
    person.enabled = false;
    person.fullName = " ";
    person.email = "ann@example.test";
    person.upn = "ann@example.test";
    person.azureUpn = "ann@tenant.test";
    person.azureType = "Member";
    TCRVUserObject user;
    user.SetAuthMode(amPassword);
    ApplyCloudUser(person, {"prov-1", amOidc}, user);
    EXPECT_EQ(user.AuthMode(), amPassword | amOidc);
    EXPECT_EQ(user.Upn(), "ann@example.test");
    EXPECT_EQ(user.AzureUpn(), "");
    // The full name is copied without trimming, even when it is a single blank.
    EXPECT_EQ(user.FullName(), " ");
    EXPECT_TRUE(user.Disabled());
    EXPECT_EQ(user.TenantId(), "prov-1");
    TCRVUserObject entraUser;
    ApplyCloudUser(person, {"t-1", amEntraId}, entraUser);
    EXPECT_EQ(entraUser.AzureUpn(), "ann@tenant.test");
    EXPECT_EQ(entraUser.AzureType(), "Member");
    EXPECT_EQ(entraUser.Upn(), "");

    CloudEntry team;
    team.group = true;
    team.id = "g1";
    team.accountName = "Team";
    team.description = "All of us";
    TCRVGroupObject group;
    group.SetAuthMode(amPassword | 0x6);
    ApplyCloudGroup(team, {"t-1", amEntraId}, group);
    EXPECT_EQ(group.AuthMode(), amEntraId);
    EXPECT_EQ(group.Description(), "All of us");
    EXPECT_EQ(group.AzureId(), "g1");
}

TEST(CloudImportRules, CardsCaptionsAndButtons) {
    ConsoleSession session;
    test::ScriptedIdentityRequests identity;
    test::TempFolder folder("cloud-import");
    OidcImportLogic logic(session, identity, folder / "cache");
    EXPECT_EQ(logic.NextCaption(), "Sign In");
    EXPECT_FALSE(logic.NextEnabled());
    // Next follows the chosen index alone: the session has no providers here and the button is
    // enabled all the same.
    logic.loginIndex = 0;
    EXPECT_TRUE(logic.NextEnabled());
    EXPECT_FALSE(logic.BackEnabled());
    logic.card = CloudCard::Search;
    // One row of three is ticked, so inverting the ticks leaves two.
    logic.rows = {{CloudEntry{}, false}, {CloudEntry{}, true}, {CloudEntry{}, false}};
    EXPECT_EQ(logic.NextCaption(), "Import");
    EXPECT_TRUE(logic.NextEnabled());
    logic.InvertChecks();
    EXPECT_EQ(logic.CheckedCount(), 2u);
    logic.UncheckAll();
    EXPECT_FALSE(logic.NextEnabled());
    // An entry in notFound is reason enough to go on without a ticked row. The button then reads
    // Next > and not Import, and the card after the search is NotFound.
    logic.notFound.push_back({});
    EXPECT_TRUE(logic.NextEnabled());
    EXPECT_EQ(logic.NextCaption(), "Next >");
    EXPECT_EQ(logic.AfterSearch(), CloudCard::NotFound);
    logic.card = CloudCard::Progress;
    EXPECT_FALSE(logic.NextEnabled());
    // While the import runs, the window can neither be closed nor go back. BackCard still answers
    // Search, passing over the NotFound card although that list has an entry.
    logic.importing = true;
    EXPECT_FALSE(logic.CloseEnabled());
    EXPECT_FALSE(logic.BackEnabled());
    EXPECT_EQ(logic.BackCard(), CloudCard::Search);
}

TEST_F(CloudImport, SearchReadsEveryPageAndAFailingPageAddsNothing) {
    const std::string users = "users?" + UserSelect() + "&$search=%22displayName%3AA%22";
    // The users come in three pages, each linking to the next, and the groups in one. That makes 3
    // + 1 = 4 rows, with the group on top.
    Script({{V1(users),
             {{"body", Page({{{"id", "u1"}, {"displayName", "Ann"}, {"userType", "Member"}}},
                            "users?page=2")}}},
            {V1("users?page=2"),
             {{"body", Page({{{"id", "u2"}, {"displayName", "Al"}}}, "users?page=3")}}},
            {V1("users?page=3"), {{"body", Page({{{"id", "u3"}}})}}},
            {V1("groups?" + GroupSelect() + "&$search=%22displayName%3AA%22"),
             {{"body", Page({{{"id", "g1"},
                              {"displayName", "Admins"},
                              {"securityEnabled", true},
                              {"description", "The admins"}}})}}}});
    ConsoleSession session;
    test::ScriptedIdentityRequests identity;
    test::CurlBrowser browser(provider_->CaFile());
    EntraImportLogic logic(session, identity, graph_, browser, "console");
    // Set by hand, because this test searches without signing in.
    logic.accessGranted = true;
    logic.searchGroups = true;
    test::RecordingWaitDialog wait(session);
    logic.Search("A", wait, "Querying Azure AD...");
    ASSERT_EQ(logic.rows.size(), 4u);
    EXPECT_EQ(logic.rows[0].entry.typeText, "Security Group");
    // For a group the description is shown as the search status.
    EXPECT_EQ(logic.rows[0].entry.searchStatus, "The admins");
    EXPECT_EQ(logic.rows[1].entry.displayName, "Ann");
    EXPECT_EQ(logic.rows[1].entry.typeText, "Member");
    EXPECT_EQ(logic.rows[3].entry.id, "u3");
    EXPECT_EQ(wait.Depth(), 0);

    // The third page fails: the groups read stays, no user row is added.
    Script({{V1("users?page=3"),
             {{"status", 503}, {"body", {{"error", {{"message", "Try later."}}}}}}}});
    // Cleared so that the count below shows what the failing search itself added. Pages 1 and 2
    // still answer, but their two users are dropped together with the third page.
    logic.rows.clear();
    try {
        logic.Search("A", wait, "Querying Azure AD...");
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        // Graph's own answer, as the connector reports it.
        EXPECT_NE(std::string(e.what()).find("Try later."), std::string::npos) << e.what();
    }
    ASSERT_EQ(logic.rows.size(), 1u);
    EXPECT_TRUE(logic.rows[0].entry.group);
    // The wait dialog has to be closed on the failing path too, or the console would stay blocked
    // behind it.
    EXPECT_EQ(wait.Depth(), 0);
}

TEST_F(CloudImport, ImportSetPutsGroupsFirstCutsCyclesAndTakesEachObjectOnce) {
    // g1 holds g2, g2 holds g1 again and the user u1, who is also ticked
    // directly before the groups.
    Members("g1", {{{"id", "g2"}, {"displayName", "Inner"}}}, json::array());
    // The outer group comes back as G1. Ids are matched without regard to case; otherwise the
    // cycle would not be noticed and a third group would be added.
    Members("g2", {{{"id", "G1"}, {"displayName", "Outer"}}},
            {{{"id", "u1"}, {"displayName", "Ann"}}, {{"id", "u2"}, {"displayName", "Bob"}}});
    Parents("users", "u1", {{{"id", "g2"}}});
    // Bob also holds a directory role. That entry is no group, so it is left out and memberOf
    // names g2 alone.
    Parents(
        "users", "u2",
        {{{"id", "g2"}}, {{"@odata.type", "#microsoft.graph.directoryRole"}, {"id", "role-1"}}});
    Parents("groups", "g1", {{{"id", "g2"}}});
    Parents("groups", "g2", {{{"id", "g1"}}});
    CloudEntry ann;
    ann.id = "u1";
    CloudEntry outer;
    outer.group = true;
    outer.id = "g1";
    GraphCloudDirectory directory(graph_);
    std::vector<std::string> shown;
    // Ann is ticked first, yet g1 is shown first. Then g2 is found through g1 and u2 through g2,
    // while meeting u1 again inside g2 adds nothing.
    const CloudImportSet set = ReadCloudImportSet(
        directory, {ann, outer}, [&](const CloudEntry& entry) { shown.push_back(entry.id); });
    EXPECT_EQ(Ids(set.groups), (std::vector<std::string>{"g1", "g2"}));
    EXPECT_EQ(Ids(set.users), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(shown, (std::vector<std::string>{"g1", "u1", "g2", "u2"}));
    // The membership list is optional, so the test makes sure it is there before reading it.
    ASSERT_TRUE(set.users[1].memberOf.has_value());
    EXPECT_EQ(*set.users[1].memberOf, std::vector<std::string>{"g2"});
    // Each group's members are read once, the cycle notwithstanding.
    int memberReads = 0;
    for (const std::string& path : Paths()) {
        // Two groups with two requests each, for sub-groups and for users, make 4. The memberOf
        // paths do not contain /members/ and are not counted.
        memberReads += path.find("/members/") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(memberReads, 4);
}

TEST_F(CloudImport, ImportSetFailsWholeOnAFailingOrLoopingPage) {
    // Two member pages succeed before the third fails. Returning what was read so far would pass
    // off a partial member list as the whole, so the read has to throw.
    Script({{V1("groups/g9/members/microsoft.graph.group?" + GroupSelect()),
             {{"body", Page(json::array())}}},
            {V1("groups/g9/members/microsoft.graph.user?" + UserSelect()),
             {{"body", Page({{{"id", "u1"}}}, "members?p=2")}}},
            {V1("members?p=2"), {{"body", Page({{{"id", "u2"}}}, "members?p=3")}}},
            {V1("members?p=3"), {{"status", 500}, {"body", ""}}}});
    Parents("groups", "g9", json::array());
    CloudEntry group;
    group.group = true;
    group.id = "g9";
    GraphCloudDirectory directory(graph_);
    EXPECT_THROW(ReadCloudImportSet(directory, {group}, {}), EOidcDirectoryError);
    // A next link back to a page already read ends the read with an error.
    Script({{V1("members?p=3"), {{"body", Page({{{"id", "u3"}}}, "members?p=2")}}}});
    // Just page 3 is scripted anew; the answers for the pages before it still hold. It now links
    // back to page 2, and following that link would never end.
    try {
        ReadCloudImportSet(directory, {group}, {});
        ADD_FAILURE() << "no failure";
    } catch (const EOidcDirectoryError& e) {
        EXPECT_EQ(std::string(e.what()), "The directory's next page was read already.");
    }
}

TEST_F(CloudImport, RunMatchesWithinTheTenantLinksNewGroupsAndSendsNothingWhenAReadFails) {
    // The user is ticked before its group, and the group's own member.
    Members("g1", json::array(), {{{"id", "u1"}, {"displayName", "Ann"}}});
    Parents("users", "u1", {{{"id", "g1"}}});
    Parents("groups", "g1", json::array());
    ConsoleSession session;
    // The same object id at another tenant: not this tenant's account.
    TCRVUserObject& other = session.users.Add();
    other.SetID("OTHER");
    other.SetName("ann-elsewhere");
    other.SetTenantId("another-tenant");
    other.SetAzureId("u1");
    test::ScriptedRequests script(&session);
    // The import's requests go to this script and the sign-in's to the identity script, so Lines()
    // below holds import requests alone.
    test::ScriptedImportRequests requests(script);
    test::RecordingWaitDialog wait(session);
    test::ScriptedIdentityRequests identity;
    test::CurlBrowser browser(provider_->CaFile());
    Script({{V1("organization"), {{"body", {{"value", {{{"id", kTenant}}}}}}}}});
    // Without a token SignIn has to fetch one through the browser, and it takes the tenant from
    // the organization answer scripted above.
    graph_.access_token = SecureString();
    EntraImportLogic logic(session, identity, graph_, browser, "console");
    ASSERT_TRUE(logic.SignIn(true)) << graph_.LastError;
    CloudEntry ann;
    ann.id = "u1";
    ann.displayName = "Ann";
    ann.accountName = "ann@contoso.test";
    CloudEntry team;
    team.group = true;
    team.id = "g1";
    team.displayName = "Team";
    team.accountName = "Team";
    logic.rows = {{ann, true}, {team, true}};
    const ImportOutcome outcome = logic.RunImport(session, requests, wait);
    EXPECT_TRUE(outcome.error.empty()) << outcome.error;
    // The group goes first although the user was ticked first, because the user's membership needs
    // the id that the server gives to the group. The single AddUser line also shows that u1, both
    // ticked and a member, is taken once and is not matched to the account at the other tenant.
    EXPECT_EQ(script.Lines(),
              (std::vector<std::string>{"AddGroup Team", "AddUser ann@contoso.test"}));
    // The scripted server forms an id from S- and the account name.
    const auto user = session.users.FindByID("S-ann@contoso.test");
    ASSERT_NE(user, nullptr);
    // The server's id of the group made in the same run.
    EXPECT_EQ(user->MemberOfGroups(), std::vector<std::string>{"S-Team"});
    EXPECT_TRUE(user->CannotChangePass());
    // Compared under a mask, so other sign-in modes may be set beside this one.
    EXPECT_EQ(user->AuthMode() & amEntraId, amEntraId);
    ASSERT_EQ(logic.results.size(), 2u);
    EXPECT_EQ(logic.results[0].name, "Team");
    EXPECT_EQ(logic.results[1].status, "Successfully added.");
    EXPECT_EQ(user->TenantId(), kTenant);
    // A match by object id alone would have changed this account, which also carries u1.
    EXPECT_EQ(session.users.FindByID("OTHER")->Name(), "ann-elsewhere");

    // The group's members fail on their second page: no request at all.
    script.Clear();
    Script({{V1("groups/g1/members/microsoft.graph.user?" + UserSelect()),
             {{"body", Page({{{"id", "u1"}}}, "g1-members?p=2")}}},
            {V1("g1-members?p=2"), {{"status", 500}, {"body", ""}}}});
    // The set is read in full before the first request is sent, so a failure on the second page
    // leaves the server's accounts as they were.
    EXPECT_THROW(logic.RunImport(session, requests, wait), EOidcDirectoryError);
    EXPECT_TRUE(script.Lines().empty());
    // Flag and dialog are reset when the read throws as well. Closing is refused while importing
    // is set, so a flag left on would lock the window.
    EXPECT_FALSE(logic.importing);
    EXPECT_EQ(wait.Depth(), 0);
}

TEST_F(CloudImport, EntraSignInInTheBrowserSendsTheTenantAndListsOnlyItsDeletedObjects) {
    // The leading slash in the two deletedItems keys is kept: V1 puts it after its own, which
    // gives /api/v1.0//directory/deletedItems/.
    Script(
        {{V1("organization"),
          {{"body", {{"value", {{{"id", kTenant}, {"displayName", "Contoso Test"}}}}}}}},
         {V1("/directory/deletedItems/microsoft.graph.group?"), {{"body", Page({{{"id", "dg"}}})}}},
         {V1("/directory/deletedItems/microsoft.graph.user?"),
          {{"body", Page({{{"id", "du"}}, {{"id", "gone-elsewhere"}}})}}}});
    ConsoleSession session;
    // Links a listed object to a directory. The link is the pair of tenant and object id; the id
    // alone does not identify the object.
    const auto link = [&](TCrvAdObject& object, std::string_view name, std::string_view tenant,
                          std::string_view azureId) {
        object.SetName(name);
        object.SetTenantId(tenant);
        object.SetAzureId(azureId);
    };
    link(session.groups.Add(), "Old team", kTenant, "dg");
    link(session.users.Add(), "zed", kTenant, "du");
    // Amy belongs to this tenant but is not among the deleted ids. The next two carry deleted ids
    // under other tenants. That leaves Old team and zed to be listed.
    link(session.users.Add(), "amy", kTenant, "du2");
    // The same object id at another tenant is not this tenant's.
    link(session.users.Add(), "other", "another-tenant", "gone-elsewhere");
    link(session.users.Add(), "provider", "prov-1", "du");
    test::ScriptedIdentityRequests identity;
    test::CurlBrowser browser(provider_->CaFile());
    graph_.access_token = SecureString();
    EntraImportLogic logic(session, identity, graph_, browser, "console");
    ASSERT_TRUE(logic.SignIn(true)) << graph_.LastError;
    EXPECT_EQ(logic.TenantId(), kTenant);
    ASSERT_EQ(browser.opened.size(), 1u);
    // The address opened in the browser has to ask for the permission to read the directory.
    EXPECT_NE(browser.opened[0].find("Directory.Read.All"), std::string::npos);
    // The sign-in sends one request for the tenant and adds it to the session's list, where it
    // holds no refresh token. The new tenant is then the selected login, index 0.
    EXPECT_EQ(identity.Script().Lines(),
              std::vector<std::string>{"ModifyTenant " + std::string(kTenant)});
    ASSERT_EQ(session.tenants.Count(), 1u);
    EXPECT_EQ(session.tenants[0].DisplayName(), "Contoso Test");
    EXPECT_TRUE(session.tenants[0].RefreshToken().empty());
    EXPECT_EQ(logic.LoginItems(),
              std::vector<std::string>{"Contoso Test (" + std::string(kTenant) + ")"});
    EXPECT_EQ(logic.loginIndex, 0);

    // The entries found start with the action given here, and groups come before users.
    logic.ListDeletedObjects(NotFoundAction::Disable);
    ASSERT_EQ(logic.notFound.size(), 2u);
    EXPECT_EQ(logic.notFound[0].name, "Old team");
    EXPECT_TRUE(logic.notFound[0].group);
    EXPECT_EQ(logic.notFound[1].name, "zed");
    EXPECT_EQ(logic.notFound[1].action, NotFoundAction::Disable);
    // Index 7 lies past the two entries and is ignored, while index 1 is changed.
    logic.SetAction({1, 7}, NotFoundAction::Delete);
    EXPECT_EQ(logic.notFound[1].action, NotFoundAction::Delete);
}

TEST_F(CloudImport, EntraSignInThatIsRefusedLeavesNoTenantBehind) {
    ConsoleSession session;
    test::ScriptedIdentityRequests identity;
    test::CurlBrowser curl(provider_->CaFile());
    // The provider refuses the sign-in on this hint.
    struct Refusing final : SignInBrowser {
        explicit Refusing(test::CurlBrowser& browser) : inner(browser) {}
        // Hands the address on with the hint appended, so apart from the refusal the sign-in runs
        // as in the other tests.
        bool Open(const std::string& url) override {
            return inner.Open(url + "&login_hint=refuse");
        }
        test::CurlBrowser& inner;
    } browser(curl);
    graph_.access_token = SecureString();
    EntraImportLogic logic(session, identity, graph_, browser, "console");
    // A refusal ends as EAbort. The tenant list, the access flag and the server requests must then
    // look as if no sign-in had been tried.
    EXPECT_THROW(logic.SignIn(true), EAbort);
    EXPECT_EQ(session.tenants.Count(), 0u);
    EXPECT_FALSE(logic.accessGranted);
    EXPECT_TRUE(identity.Script().sent().empty());
    EntraImportLogic unconfigured(session, identity, graph_, browser, "");
    // Here SignIn answers false instead of throwing, and again no tenant is added.
    EXPECT_FALSE(unconfigured.SignIn(true));
    EXPECT_EQ(session.tenants.Count(), 0u);
}

TEST_F(CloudImport, OidcSignInByProviderKind) {
    ConsoleSession session;
    test::ScriptedIdentityRequests identity;
    test::TempFolder folder("cloud-import");
    const std::filesystem::path cache = folder / "cache";
    // A cache folder others could enter is closed to them.
    std::filesystem::create_directory(cache);
    std::filesystem::permissions(cache, std::filesystem::perms(0755));
    OidcImportLogic logic(session, identity, cache, provider_->Http());
    // The four providers share one endpoint and client and differ in kind and name alone, so
    // different results below come from the kind.
    const auto add = [&](std::string_view kind, std::string_view name) {
        auto provider = std::make_shared<TOidcProvider>();
        provider->FProviderName = kind;
        provider->FDisplayName = name;
        provider->FDiscoveryEndpoint = provider_->DiscoveryEndpoint();
        provider->FClientId = "service";
        provider->FBaseAPI = provider_->Issuer() + "/api/";
        session.oidcProviders.Append(provider);
    };
    // The kind is matched without regard to case: pingidentity gets the PingIdentity connector.
    add("pingidentity", "Ping");
    add("Auth0", "Zero");
    add("OIDC", "Plain");
    add("Nonesuch", "Unknown");
    EXPECT_EQ(logic.LoginItems(), (std::vector<std::string>{"Ping", "Zero", "Plain", "Unknown"}));

    logic.loginIndex = 0;
    // The server sends no client secret: the wizard must ask for it.
    EXPECT_TRUE(logic.NeedsClientSecret());
    const auto discoveries = [] { return provider_->Stats()["discovery"].get<int>(); };
    // The provider is shared by the suite, so the test compares the growth of the counter and not
    // its value.
    const int before = discoveries();
    // The secret holds +, &, = and %, which have a meaning in form encoding, so it arrives intact
    // only if it is encoded on the way.
    ASSERT_NO_THROW(logic.SignIn(SecureString("s3cret+&=%/x")));
    ASSERT_NO_THROW(logic.SignIn(SecureString("s3cret+&=%/x")));
    // Each sign-in fetches the documents anew.
    EXPECT_EQ(discoveries(), before + 2);
    ASSERT_NE(logic.Connector(), nullptr);
    EXPECT_EQ(logic.Connector()->DisplayName(), "PingIdentity");
    // For these providers the link holds the id of the provider's own entry in the place where
    // Entra has the tenant id.
    EXPECT_EQ(logic.Link().tenantId, session.oidcProviders[0].FId);
    EXPECT_TRUE(logic.GroupsAvailable());
    struct stat info {};
    ASSERT_EQ(::stat(cache.c_str(), &info), 0);
    // The mask keeps the nine permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A wrong secret: the provider's reason, no directory.
    EXPECT_THROW(logic.SignIn(SecureString("wrong")), Exception);
    // The directory from the successful sign-ins before must be gone too, or a search could go on
    // using it after the failure.
    EXPECT_EQ(logic.Directory(), nullptr);

    logic.loginIndex = 1;
    // The Auth0 connector offers no groups, so signing in takes back a group search chosen
    // earlier.
    logic.searchGroups = true;
    ASSERT_NO_THROW(logic.SignIn(SecureString("s3cret+&=%/x")));
    EXPECT_FALSE(logic.GroupsAvailable());
    EXPECT_FALSE(logic.searchGroups);

    const struct {
        int index;
        std::string_view message;
    } refused[] = {
        {2,
         "This identity provider is of the generic kind \"OIDC\", which has no directory "
         "to import from. Choose the provider's own kind in its settings."},
        {3, "Unregistered OIDC Connector."}};
    // Neither the generic kind nor an unknown one can be imported from, and each has its own
    // message. After a refusal the Auth0 connector of the sign-in above must not remain.
    for (const auto& c : refused) {
        logic.loginIndex = c.index;
        try {
            logic.SignIn(SecureString("s3cret+&=%/x"));
            ADD_FAILURE() << c.index;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(logic.Connector(), nullptr);
    }
}

TEST_F(CloudImport, OidcDirectoryRowsAndEntraSearch) {
    // The two kinds search in different ways: the first key is the encoded filter username sw "a",
    // the second a $search phrase on displayName. Each connector gets rows only if it asks in its
    // own form.
    Script({{"GET /api/users?filter=username%20sw%20%22a%22",
             {{"body",
               {{"_embedded",
                 {{"users",
                   {{{"id", "p1"}, {"username", "ann"}, {"email", "ann@example.test"}},
                    {{"id", "p2"}, {"username", "al"}, {"name", {{"given", "Al"}}}}}}}}}}}},
            {"GET /api/users?" + std::string(TEntraOidcConnector::kUserSelect) +
                 "&$search=%22displayName%3Aa%22",
             {{"body", {{"value", {{{"id", "e1"}, {"displayName", "Ann"}}}}}}}}});
    // The connector is made by its kind and given its API address by hand, as no sign-in takes
    // place here.
    auto ping = MakeOidcConnector("PingIdentity", provider_->Http());
    ping->BaseAPI = provider_->Issuer() + "/api/";
    OidcCloudDirectory pingDirectory(*ping);
    const auto users = pingDirectory.Users("a");
    ASSERT_EQ(users.size(), 2u);
    // The detail joins the name parts with a blank and does not trim: with no name at all it is a
    // single blank, and with just a given name it is that name and a blank.
    EXPECT_EQ(users[0].detail, " ");
    EXPECT_EQ(users[0].upn, "ann@example.test");
    EXPECT_EQ(users[0].typeText, "User");
    EXPECT_EQ(users[1].detail, "Al ");
    // The Entra class is given a name search, not the raw text.
    auto entra = MakeOidcConnector("entra id", provider_->Http());
    entra->BaseAPI = provider_->Issuer() + "/api/";
    OidcCloudDirectory entraDirectory(*entra);
    // One row comes back only if the letter a was turned into the displayName phrase of the
    // scripted key.
    ASSERT_EQ(entraDirectory.Users("a").size(), 1u);
}

}  // namespace cv::cloud_import_test
