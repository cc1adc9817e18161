/*
 * Drives TCVGraphConnector end to end against a scripted provider that plays both the identity
 * service and the directory. A typical test queues answers by method and path, calls the
 * connector, then checks what came back, what was left in its public fields and what the provider
 * logged. The provider lives for the whole suite while the connector is new for each test, so
 * SetUp has to empty the request log and aim the addresses first. The GraphObjects tests need no
 * provider: they check the JSON readers and the scope list alone.
 */
#include "common/oidc/graph_connector.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/exceptions.h"
#include "support/curl_browser.h"
#include "support/test_oidc_provider.h"

namespace cv::graph_connector_test {

using nlohmann::json;
using test::CurlBrowser;
using test::TestOidcProvider;
using namespace std::chrono_literals;

// The provider's consent answer names this tenant: LoginAsApp("organizations") ends with tenant_id
// equal to it. A different value here would break the consent test.
constexpr std::string_view kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";

// Asks the test provider to refuse the sign-in.
class RefusingBrowser final : public SignInBrowser {
  public:
    // Holds a reference, so the wrapped browser must outlive this one.
    explicit RefusingBrowser(CurlBrowser& inner) : inner_(inner) {}
    // Appending with "&" relies on the sign-in address already having a query, which it has from
    // client_id on.
    bool Open(const std::string& url) override { return inner_.Open(url + "&login_hint=refuse"); }

  private:
    CurlBrowser& inner_;
};

class GraphConnector : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { provider_ = std::make_unique<TestOidcProvider>(); }
    static void TearDownTestSuite() { provider_.reset(); }
    void SetUp() override {
        // Reading the log also empties it, so this call drops what an earlier test left behind.
        // Without it, checks such as exactly three requests would count foreign ones.
        provider_->Requests();
        graph_.IdentityAddress = provider_->Issuer();
        // The "/api" prefix keeps directory reads apart from the identity paths on the same
        // server; V1 adds the same prefix to the expected paths.
        graph_.GraphAddress = provider_->Issuer() + "/api";
        graph_.client_id = "app-1";
        // The space is deliberate: the application token test expects it escaped in the path, as
        // /tenant%201/oauth2/v2.0/token.
        graph_.tenant_id = "tenant 1";
        graph_.access_token = SecureString("tok-g");
        graph_.OnProgress = [this] { ++progress_; };
    }
    // Keys are the method and the path with its query, spelled as the connector sends them. An
    // answer without a status counts as a success, "{base}" in a body stands for the provider's
    // address, and scripting a key again replaces its answer.
    static void Script(const json& answers) { provider_->Script(answers); }
    static std::string V1(std::string_view path) { return "/api/v1.0/" + std::string(path); }

    static std::unique_ptr<TestOidcProvider> provider_;
    // Built with each test's fixture, after SetUpTestSuite has run. The fallback options keep the
    // initializer from dereferencing a null provider_.
    TCVGraphConnector graph_{provider_ ? provider_->Http() : HttpOptions{}};
    int progress_ = 0;
};

std::unique_ptr<TestOidcProvider> GraphConnector::provider_;

// Pins how absent and null members differ when JSON is read into an object that already holds
// values.
TEST(GraphObjects, ReadJsonByTheRules) {
    TAzureUser user;
    EXPECT_TRUE(user.accountEnabled);
    user.mail = "old@example.test";
    user.department = "Sales";
    ReadAzureUser({{"id", "u1"}, {"mail", nullptr}, {"accountEnabled", nullptr}}, user);
    EXPECT_EQ(user.id, "u1");
    EXPECT_EQ(user.mail, "");
    EXPECT_EQ(user.department, "Sales");
    EXPECT_TRUE(user.accountEnabled);
    TAzureGroups groups;
    // Searching an empty list gives null rather than throwing.
    EXPECT_EQ(groups.FindByAzureId("x"), nullptr);
    ReadAzureGroups(json::array(), groups);
    EXPECT_TRUE(groups.Empty());
    ReadAzureGroups({{{"id", "abc"}, {"groupTypes", {"Unified"}}}, {{"id", "ABC"}}}, groups);
    // The lookup ignores letter case and returns the first match: "ABC" finds the entry read as
    // "abc", although the input also holds one spelled exactly that way.
    EXPECT_EQ(groups.FindByAzureId("ABC"), &groups[0]);
    EXPECT_FALSE(groups[0].securityEnabled);
    // A list entry that is not an object is an error, not something to skip.
    EXPECT_THROW(ReadAzureGroups({1}, groups), EOidcDirectoryError);
}

TEST(GraphObjects, ScopesSortWithoutCaseOnce) {
    TCVGraphConnector graph;
    // The order ignores letter case. By plain byte order "User.Read" would come first, since "U"
    // sorts before "o".
    EXPECT_EQ(graph.GetScopeParam(), "offline_access+openid+profile+User.Read");
    graph.AddScope("Directory.Read.All");
    // Already present in another letter case, so nothing is added and the first spelling stays in
    // the result below.
    graph.AddScope("OFFLINE_ACCESS");
    EXPECT_EQ(graph.GetScopeParam(), "Directory.Read.All+offline_access+openid+profile+User.Read");
}

TEST_F(GraphConnector, PagedUsersWithHeadersAndParams) {
    // The connector puts its own field selection first and the caller's parameter after it. The
    // space becomes %20, while "$", the quote, the comma and the parentheses go out as they are.
    const std::string first = V1("users?") + std::string(TCVGraphConnector::kUserSelect) +
                              "&$filter=startswith(displayName,'a%20b')";
    // Three pages linked by @odata.nextLink; the last has no link, which ends the read. In these
    // brace lists a lone object needs one more pair around it to become an array of one.
    Script(
        {{"GET " + first,
          {{"body",
            {{"value", {{{"id", "u1"}, {"givenName", "Ann"}, {"onPremisesSamAccountName", "ann"}}}},
             {"@odata.nextLink", "{base}/api/v1.0/users?$skiptoken=2"}}}}},
         {"GET /api/v1.0/users?$skiptoken=2",
          {{"body",
            {{"value", {{{"id", "u2"}}}},
             {"@odata.nextLink", "{base}/api/v1.0/users?$skiptoken=3"}}}}},
         {"GET /api/v1.0/users?$skiptoken=3", {{"body", {{"value", {{{"id", "u3"}}}}}}}}});
    const auto users = graph_.GetUsers("$filter=startswith(displayName,'a b')");
    ASSERT_NE(users, nullptr) << graph_.LastError;
    ASSERT_EQ(users->Count(), 3u);
    EXPECT_EQ((*users)[0].givenName, "Ann");
    EXPECT_EQ((*users)[0].onPremisesSamAccountName, "ann");
    EXPECT_EQ((*users)[2].id, "u3");
    // The progress callback runs once per page here, not once per user or per read.
    EXPECT_EQ(progress_, 3);
    const json requests = provider_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["path"], first);
    // Follow-up pages are requested from the link in the answer, so the token and the consistency
    // header must be put on each of those requests too, not just on the first.
    for (const json& request : requests) {
        EXPECT_EQ(request["authorization"], "Bearer tok-g");
        EXPECT_EQ(request["consistency"], "eventual");
    }
}

// Reads report failure in different ways: lists and single objects come back null, the deleted
// users give false, and subgroups and member users throw. Callers depend on which is which.
TEST_F(GraphConnector, FailuresByRead) {
    const json error = {{"error", {{"code", "Forbidden"}, {"message", "No."}}}};
    // One script serves all the reads below, because their paths differ. The keys include details
    // such as the closing "?" of a read without parameters; a mismatch would be answered as "Not
    // Found".
    Script(
        {{"GET " + V1("groups?") + std::string(TCVGraphConnector::kGroupSelect),
          {{"status", 403}, {"body", error}}},
         {"GET " + V1("groups/g1/members/microsoft.graph.group?") +
              std::string(TCVGraphConnector::kGroupSelect),
          {{"status", 403}, {"body", error}}},
         {"GET " + V1("groups/g1/members/microsoft.graph.user?") +
              std::string(TCVGraphConnector::kUserSelect),
          {{"body",
            {{"value", {{{"id", "u1"}}}}, {"@odata.nextLink", "{base}/api/v1.0/page-bad"}}}}},
         {"GET /api/v1.0/page-bad", {{"body", {{"items", json::array()}}}}},
         {"GET /api/v1.0//directory/deletedItems/microsoft.graph.user?",
          {{"body",
            {{"value", {{{"id", "d1"}}}},
             {"@odata.nextLink", "https://localhost:1/api/v1.0/steal"}}}}},
         {"GET " + V1("users?") + std::string(TCVGraphConnector::kUserSelect),
          {{"body", {{"value", json::array()}, {"@odata.nextLink", "{base}/api/v1.0/loop"}}}}},
         {"GET /api/v1.0/loop",
          {{"body", {{"value", {{{"id", "u1"}}}}, {"@odata.nextLink", "{base}/api/v1.0/loop"}}}}}});
    EXPECT_EQ(graph_.GetGroups(""), nullptr);
    // The directory's error body becomes the error text as a whole, not just its message.
    EXPECT_EQ(graph_.LastError, error.dump());
    // No answer is scripted for this group, so the provider's own 404 is what gets reported.
    EXPECT_EQ(graph_.GetGroup("nope"), nullptr);
    EXPECT_EQ(graph_.LastError, "Not Found");
    TAzureGroup group;
    group.id = "g1";
    // A marker that shows below whether a failed read touched the existing list.
    group.Members.Add().id = "kept";
    try {
        graph_.GetSubGroups(group);
        ADD_FAILURE() << "no exception";
    } catch (const EOidcDirectoryError& e) {
        EXPECT_EQ(e.what(), error.dump());
    }
    // A bad second page changes nothing.
    EXPECT_THROW(graph_.GetMemberUsers(group), EOidcDirectoryError);
    // The first page had already delivered u1 when page-bad, which has no "value" list, failed. A
    // read that filled Members page by page would show u1 here.
    ASSERT_EQ(group.Members.Count(), 1u);
    EXPECT_EQ(group.Members[0].id, "kept");
    // The next link may not lead the token elsewhere; nothing deleted is kept.
    EXPECT_FALSE(graph_.GetDeletedUsers());
    EXPECT_TRUE(graph_.DeletedUsers.Empty());
    EXPECT_EQ(graph_.LastError, "The next page is not on the directory's address.");
    // A page leading back to itself ends the read instead of running forever.
    EXPECT_EQ(graph_.GetUsers(""), nullptr);
    // The read goes from users to loop, whose link names loop again. The repeat is caught by its
    // address, and u1 from the page before is dropped with the rest.
    EXPECT_EQ(graph_.LastError, "The directory's next page was read already.");
}

// Covers reads that fill fields of the group or the connector and return a bool instead of a new
// list.
TEST_F(GraphConnector, MembershipsDeletedAndOrganization) {
    Script({{"GET " + V1("groups/g%201/memberOf"),
             {{"body",
               {{"value",
                 {{{"@odata.type", "#microsoft.graph.group"}, {"id", "p1"}},
                  {{"@odata.type", "#microsoft.graph.directoryRole"}, {"id", "role"}}}},
                {"@odata.nextLink", "{base}/api/v1.0/mo-2"}}}}},
            {"GET /api/v1.0/mo-2",
             {{"body", {{"value", {{{"@odata.type", "#microsoft.graph.group"}, {"id", "p2"}}}}}}}},
            {"GET /api/v1.0//directory/deletedItems/microsoft.graph.group?",
             {{"body", {{"value", {{{"id", "dg"}}}}}}}},
            {"GET /api/v1.0/organization",
             {{"body", {{"value", {{{"id", "t-1"}, {"displayName", "Contoso"}}}}}}}}});
    TAzureGroup group;
    // The space checks that ids are escaped in the path, as g%201.
    group.id = "g 1";
    EXPECT_TRUE(graph_.GetMemberOf(group));
    // Entries are picked by @odata.type: the directory role is left out, and the groups of both
    // pages follow in page order.
    EXPECT_EQ(group.MemberOf, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_TRUE(graph_.GetDeletedGroups()) << graph_.LastError;
    ASSERT_EQ(graph_.DeletedGroups.Count(), 1u);
    EXPECT_TRUE(graph_.GetOrganization()) << graph_.LastError;
    EXPECT_EQ(graph_.Organization.displayName, "Contoso");
    const json requests = provider_->Requests();
    // The last request is the organization read. Unlike the user list it goes out without a
    // consistency header, which the log shows as null.
    EXPECT_EQ(requests.back()["consistency"], nullptr);
    EXPECT_EQ(requests.back()["authorization"], "Bearer tok-g");
}

// A refused refresh must leave both tokens as they were, so that the caller can try again; only a
// good answer replaces them.
TEST_F(GraphConnector, TokenRequestsKeepTokensOnFailure) {
    graph_.refresh_token = SecureString("r-1");
    Script({{"POST /common/oauth2/v2.0/token",
             {{"status", 400}, {"body", {{"error_description", "AADSTS70008: expired"}}}}}});
    EXPECT_FALSE(graph_.RefreshToken());
    EXPECT_EQ(graph_.LastError, "AADSTS70008: expired");
    EXPECT_EQ(graph_.refresh_token, "r-1");
    EXPECT_EQ(graph_.access_token, "tok-g");
    // An empty body has no error_description to read, so this failure takes another path than the
    // 400 above and must spare the tokens as well.
    Script({{"POST /common/oauth2/v2.0/token", {{"status", 503}, {"body", ""}}}});
    EXPECT_FALSE(graph_.RefreshToken());
    EXPECT_EQ(graph_.refresh_token, "r-1");
    Script({{"POST /common/oauth2/v2.0/token",
             {{"body", {{"access_token", "a-2"}, {"refresh_token", "r-2"}}}}}});
    EXPECT_TRUE(graph_.RefreshToken()) << graph_.LastError;
    EXPECT_EQ(graph_.refresh_token, "r-2");
    EXPECT_EQ(graph_.access_token, "a-2");
    json requests = provider_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    // A token request proves itself by its form fields; the old access token must not be sent
    // along.
    EXPECT_EQ(requests[2]["authorization"], nullptr);
    EXPECT_NE(requests[2]["body"].get<std::string>().find(
                  "&refresh_token=r-1&redirect_uri=" + FormEncode(graph_.NativeRedirectUri()) +
                  "&grant_type=refresh_token"),
              std::string::npos);

    // "&", "=" and "+" all have a meaning in a form body. Sent raw, they would split or change the
    // secret; the expected body has s%26%3D%2B.
    graph_.client_secret = SecureString("s&=+");
    Script({{"POST /tenant%201/oauth2/v2.0/token", {{"body", {{"access_token", "app-t"}}}}}});
    EXPECT_TRUE(graph_.GetApplicationToken()) << graph_.LastError;
    EXPECT_EQ(graph_.access_token, "app-t");
    // The user's r-2 is dropped once the access token is the application's, or a later refresh
    // would silently switch back to the user.
    EXPECT_TRUE(graph_.refresh_token.empty());
    requests = provider_->Requests();
    // One, not four: the earlier call to Requests emptied the log.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"],
              "client_id=app-1&client_secret=s%26%3D%2B&grant_type=client_credentials&scope=" +
                  FormEncode(graph_.GraphAddress + "/.default"));
}

TEST_F(GraphConnector, IdTokensAreCheckedWithTheCertificateKey) {
    const std::string tenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
    // With no tenant set, a valid token supplies it from its tid claim, as checked below.
    graph_.tenant_id.clear();
    graph_.nonce = "n-1";
    // Mints a token that passes, except where the given claims or key change it. The kid stays
    // "x5c1" even for the foreign key, so that case fails on the signature and not on an unknown
    // key id.
    const auto mint = [&](json claims, const char* key = "rsa") {
        json base = {{"iss", provider_->Issuer() + "/" + tenant + "/v2.0"},
                     {"tid", tenant},
                     {"oid", "o-1"},
                     {"nonce", "n-1"},
                     {"preferred_username", "ann@example.test"}};
        // The given claims win over the base ones of the same name.
        base.update(claims);
        return SecureString(provider_->Mint(
            {{"aud", "app-1"}, {"key", key}, {"header", {{"kid", "x5c1"}}}, {"claims", base}}));
    };
    graph_.id_token = mint(json::object());
    ASSERT_TRUE(graph_.ValidateIdToken()) << graph_.LastError;
    EXPECT_EQ(graph_.Me.id, "o-1");
    EXPECT_EQ(graph_.Me.userPrincipalName, "ann@example.test");
    EXPECT_EQ(graph_.tenant_id, tenant);

    struct Case {
        const char* what;
        json claims;
        const char* key;
    };
    for (const Case& c :
         {Case{"foreign key", json::object(), "foreign"},
          Case{"other tenant's issuer",
               {{"iss", provider_->Issuer() + "/00000000-0000-0000-0000-000000000001/v2.0"}},
               "rsa"},
          Case{"expired", {{"exp", 1000}}, "rsa"},
          Case{"other nonce", {{"nonce", "n-2"}}, "rsa"}}) {
        SCOPED_TRACE(c.what);
        // The accepted token above filled in the tenant; clearing it gives each case the same
        // start.
        graph_.tenant_id.clear();
        graph_.id_token = mint(c.claims, c.key);
        EXPECT_FALSE(graph_.ValidateIdToken());
        EXPECT_FALSE(graph_.LastError.empty());
        // Me still held "o-1" from the accepted token, so the first refusal has to clear it.
        EXPECT_TRUE(graph_.Me.id.empty());
    }
    graph_.tenant_id.clear();
    // Minted by hand because the helper fixes the audience to "app-1".
    graph_.id_token =
        SecureString(provider_->Mint({{"aud", "someone-else"},
                                      {"header", {{"kid", "x5c1"}}},
                                      {"claims",
                                       {{"iss", provider_->Issuer() + "/" + tenant + "/v2.0"},
                                        {"tid", tenant},
                                        {"nonce", "n-1"}}}}));
    EXPECT_FALSE(graph_.ValidateIdToken());
}

TEST_F(GraphConnector, DiscoveryLoadsPerTenantAndNamesTheEndpoints) {
    // Before a discovery document is loaded, the endpoints are built from IdentityAddress and
    // "common", even though tenant_id is set.
    EXPECT_EQ(graph_.TokenEndpoint(), provider_->Issuer() + "/common/oauth2/v2.0/token");
    EXPECT_EQ(graph_.JwksUri(), provider_->Issuer() + "/common/discovery/v2.0/keys");
    const auto discoveries = [] { return provider_->Stats()["discovery"].get<int>(); };
    // The provider counts over its whole life, so only differences from here mean anything.
    const int before = discoveries();
    ASSERT_TRUE(graph_.LoadConfig("organizations")) << graph_.LastError;
    EXPECT_EQ(graph_.AuthorizationEndpoint(), provider_->Issuer() + "/authorize");
    EXPECT_EQ(graph_.TokenEndpoint(), provider_->Issuer() + "/token");
    EXPECT_EQ(graph_.EndSessionEndpoint(), provider_->Issuer() + "/logout");
    // The tenant name is compared without letter case, so this is served from the loaded document
    // and the count stays at one more.
    EXPECT_TRUE(graph_.LoadConfig("Organizations"));
    EXPECT_EQ(discoveries(), before + 1);
    // Another tenant is not served the first one's document.
    EXPECT_TRUE(graph_.LoadConfig(kTenant));
    EXPECT_EQ(discoveries(), before + 2);
    // Nothing listens on port 1.
    graph_.IdentityAddress = "https://127.0.0.1:1";
    EXPECT_FALSE(graph_.LoadConfig("other"));
    EXPECT_FALSE(graph_.LastError.empty());
}

TEST_F(GraphConnector, SignsInInTheBrowserWithPkceThenRefreshes) {
    graph_.client_id = "console";
    graph_.access_token = SecureString();
    // Loaded first so that the sign-in goes to the provider's own /authorize, as the address check
    // below expects.
    ASSERT_TRUE(graph_.LoadConfig("organizations")) << graph_.LastError;
    CurlBrowser browser(provider_->CaFile());
    ASSERT_TRUE(graph_.LoginAsUser(browser, 30s)) << graph_.LastError;
    EXPECT_FALSE(graph_.access_token.empty());
    EXPECT_FALSE(graph_.id_token.empty());
    EXPECT_FALSE(graph_.refresh_token.empty());
    ASSERT_EQ(browser.opened.size(), 1u);
    const std::string& url = browser.opened[0];
    EXPECT_TRUE(url.starts_with(provider_->Issuer() + "/authorize?client_id=console&"));
    for (const char* part :
         {"&response_type=code&", "&scope=offline_access+openid+profile+User.Read&",
          "&redirect_uri=http%3A%2F%2F127.0.0.1%3A", "&code_challenge_method=S256"}) {
        EXPECT_NE(url.find(part), std::string::npos) << part;
    }
    // State and nonce are random, not counters.
    EXPECT_NE(url.find("&nonce=" + graph_.nonce), std::string::npos);
    EXPECT_GE(graph_.nonce.size(), 40u);
    // With a refresh token at hand, the second LoginAsUser renews silently: no second page is
    // opened, and the refresh token changes.
    const SecureString first = graph_.refresh_token;
    ASSERT_TRUE(graph_.LoginAsUser(browser, 30s)) << graph_.LastError;
    EXPECT_EQ(browser.opened.size(), 1u);
    EXPECT_NE(graph_.refresh_token, first);
    // Without a code there is nothing to exchange.
    EXPECT_FALSE(graph_.GetAccessToken());

    // Takes away the silent path, so that the next sign-in has to open the browser.
    graph_.refresh_token = SecureString();
    RefusingBrowser refusing(browser);
    // A refusal by the user is thrown as EAbort instead of returned as false, with the provider's
    // text still left in LastError.
    EXPECT_THROW(graph_.LoginAsUser(refusing, 30s), EAbort);
    EXPECT_EQ(graph_.LastError, "User cancelled");
}

TEST_F(GraphConnector, AdminConsentGivesAnApplicationTokenOnlyForTheTenantAsked) {
    graph_.access_token = SecureString();
    graph_.client_secret = SecureString("sec");
    // Scripted under the consenting tenant alone, so the token arrives only if the connector takes
    // the tenant from the consent before it asks.
    Script({{"POST /" + std::string(kTenant) + "/oauth2/v2.0/token",
             {{"body", {{"access_token", "app-tok"}}}}}});
    CurlBrowser browser(provider_->CaFile());
    ASSERT_TRUE(graph_.LoginAsApp("organizations", browser, 30s)) << graph_.LastError;
    EXPECT_EQ(graph_.tenant_id, kTenant);
    EXPECT_EQ(graph_.access_token, SecureString("app-tok"));
    graph_.access_token = SecureString();
    // A marker: consent for the wrong tenant must not overwrite the tenant already set.
    graph_.tenant_id = "x";
    EXPECT_FALSE(graph_.LoginAsApp("00000000-0000-0000-0000-000000000001", browser, 30s));
    EXPECT_EQ(graph_.LastError, "The consent is for another tenant.");
    EXPECT_EQ(graph_.tenant_id, "x");
}

TEST_F(GraphConnector, AccessTokensCountOnlyWhenIssuedToTheApplication) {
    // Captures nothing, since provider_ is static and kTenant is a constant. The audience is the
    // parameter because it decides the outcome here.
    const auto mint = [](const std::string& aud, const char* key = "rsa") {
        return SecureString(
            provider_->Mint({{"aud", aud},
                             {"key", key},
                             {"header", {{"kid", "x5c1"}}},
                             {"claims",
                              {{"iss", provider_->Issuer() + "/" + std::string(kTenant) + "/v2.0"},
                               {"tid", std::string(kTenant)},
                               {"oid", "o-7"},
                               {"name", "Bo"},
                               {"preferred_username", "bo@example.test"}}}}));
    };
    for (const char* aud : {"app-1", "api://app-1"}) {
        SCOPED_TRACE(aud);
        graph_.tenant_id.clear();
        graph_.access_token = mint(aud);
        ASSERT_TRUE(graph_.ValidateAccessToken()) << graph_.LastError;
        EXPECT_EQ(graph_.Me.id, "o-7");
        EXPECT_EQ(graph_.Me.userPrincipalName, "bo@example.test");
        EXPECT_EQ(graph_.Me.displayName, "Bo");
        EXPECT_EQ(graph_.tenant_id, kTenant);
    }
    // Tokens for Graph itself prove nothing about who holds them.
    for (const auto& [aud, key] : {std::pair{"https://graph.microsoft.com", "rsa"},
                                   std::pair{"00000003-0000-0000-c000-000000000000", "rsa"},
                                   std::pair{"app-1", "foreign"}}) {
        SCOPED_TRACE(std::string(aud) + " " + key);
        graph_.tenant_id.clear();
        graph_.access_token = mint(aud, key);
        EXPECT_FALSE(graph_.ValidateAccessToken());
        EXPECT_FALSE(graph_.LastError.empty());
        EXPECT_TRUE(graph_.Me.id.empty());
    }
    // Reading the user is a read: Graph's refusal comes back as its text.
    Script({{"GET /api/v1.0/me",
             {{"status", 401}, {"body", {{"error", {{"code", "InvalidAuthenticationToken"}}}}}}}});
    EXPECT_FALSE(graph_.ReadMe());
    EXPECT_NE(graph_.LastError.find("InvalidAuthenticationToken"), std::string::npos);
}

}  // namespace cv::graph_connector_test
