#include "common/oidc/graph_connector.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/test_oidc_provider.h"

namespace cv::graph_connector_test {

using nlohmann::json;
using test::TestOidcProvider;

class GraphConnector : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { provider_ = std::make_unique<TestOidcProvider>(); }
    static void TearDownTestSuite() { provider_.reset(); }
    void SetUp() override {
        provider_->Requests();
        graph_.IdentityAddress = provider_->Issuer();
        graph_.GraphAddress = provider_->Issuer() + "/api";
        graph_.client_id = "app-1";
        graph_.tenant_id = "tenant 1";
        graph_.access_token = SecureString("tok-g");
        graph_.OnProgress = [this] { ++progress_; };
    }
    static void Script(const json& answers) { provider_->Script(answers); }
    static std::string V1(std::string_view path) { return "/api/v1.0/" + std::string(path); }

    static std::unique_ptr<TestOidcProvider> provider_;
    TCVGraphConnector graph_{provider_ ? provider_->Http() : HttpOptions{}};
    int progress_ = 0;
};

std::unique_ptr<TestOidcProvider> GraphConnector::provider_;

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
    EXPECT_EQ(groups.FindByAzureId("x"), nullptr);
    ReadAzureGroups(json::array(), groups);
    EXPECT_TRUE(groups.Empty());
    ReadAzureGroups({{{"id", "abc"}, {"groupTypes", {"Unified"}}}, {{"id", "ABC"}}}, groups);
    EXPECT_EQ(groups.FindByAzureId("ABC"), &groups[0]);
    EXPECT_FALSE(groups[0].securityEnabled);
    EXPECT_THROW(ReadAzureGroups({1}, groups), EOidcDirectoryError);
}

TEST(GraphObjects, ScopesSortWithoutCaseOnce) {
    TCVGraphConnector graph;
    EXPECT_EQ(graph.GetScopeParam(), "offline_access+openid+profile+User.Read");
    graph.AddScope("Directory.Read.All");
    graph.AddScope("OFFLINE_ACCESS");
    EXPECT_EQ(graph.GetScopeParam(), "Directory.Read.All+offline_access+openid+profile+User.Read");
}

TEST_F(GraphConnector, PagedUsersWithHeadersAndParams) {
    const std::string first = V1("users?") + std::string(TCVGraphConnector::kUserSelect) +
                              "&$filter=startswith(displayName,'a%20b')";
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
    EXPECT_EQ(progress_, 3);
    const json requests = provider_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["path"], first);
    for (const json& request : requests) {
        EXPECT_EQ(request["authorization"], "Bearer tok-g");
        EXPECT_EQ(request["consistency"], "eventual");
    }
}

TEST_F(GraphConnector, FailuresByRead) {
    const json error = {{"error", {{"code", "Forbidden"}, {"message", "No."}}}};
    Script({{"GET " + V1("groups?") + std::string(TCVGraphConnector::kGroupSelect),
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
                {"@odata.nextLink", "https://localhost:1/api/v1.0/steal"}}}}}});
    EXPECT_EQ(graph_.GetGroups(""), nullptr);
    EXPECT_EQ(graph_.LastError, error.dump());
    EXPECT_EQ(graph_.GetGroup("nope"), nullptr);
    EXPECT_EQ(graph_.LastError, "Not Found");
    TAzureGroup group;
    group.id = "g1";
    group.Members.Add().id = "kept";
    try {
        graph_.GetSubGroups(group);
        ADD_FAILURE() << "no exception";
    } catch (const EOidcDirectoryError& e) {
        EXPECT_EQ(e.what(), error.dump());
    }
    // A bad second page changes nothing.
    EXPECT_THROW(graph_.GetMemberUsers(group), EOidcDirectoryError);
    ASSERT_EQ(group.Members.Count(), 1u);
    EXPECT_EQ(group.Members[0].id, "kept");
    // The next link may not lead the token elsewhere; nothing deleted is kept.
    EXPECT_FALSE(graph_.GetDeletedUsers());
    EXPECT_TRUE(graph_.DeletedUsers.Empty());
    EXPECT_EQ(graph_.LastError, "The next page is not on the directory's address.");
}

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
    group.id = "g 1";
    EXPECT_TRUE(graph_.GetMemberOf(group));
    EXPECT_EQ(group.MemberOf, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_TRUE(graph_.GetDeletedGroups()) << graph_.LastError;
    ASSERT_EQ(graph_.DeletedGroups.Count(), 1u);
    EXPECT_TRUE(graph_.GetOrganization()) << graph_.LastError;
    EXPECT_EQ(graph_.Organization.displayName, "Contoso");
    const json requests = provider_->Requests();
    EXPECT_EQ(requests.back()["consistency"], nullptr);
    EXPECT_EQ(requests.back()["authorization"], "Bearer tok-g");
}

TEST_F(GraphConnector, TokenRequestsKeepTokensOnFailure) {
    graph_.refresh_token = SecureString("r-1");
    Script({{"POST /common/oauth2/v2.0/token",
             {{"status", 400}, {"body", {{"error_description", "AADSTS70008: expired"}}}}}});
    EXPECT_FALSE(graph_.RefreshToken());
    EXPECT_EQ(graph_.LastError, "AADSTS70008: expired");
    EXPECT_EQ(graph_.refresh_token, "r-1");
    EXPECT_EQ(graph_.access_token, "tok-g");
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
    EXPECT_EQ(requests[2]["authorization"], nullptr);
    EXPECT_NE(requests[2]["body"].get<std::string>().find(
                  "&refresh_token=r-1&redirect_uri=" + FormEncode(graph_.NativeRedirectUri()) +
                  "&grant_type=refresh_token"),
              std::string::npos);

    graph_.client_secret = SecureString("s&=+");
    Script({{"POST /tenant%201/oauth2/v2.0/token", {{"body", {{"access_token", "app-t"}}}}}});
    EXPECT_TRUE(graph_.GetApplicationToken()) << graph_.LastError;
    EXPECT_EQ(graph_.access_token, "app-t");
    EXPECT_TRUE(graph_.refresh_token.empty());
    requests = provider_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"],
              "client_id=app-1&client_secret=s%26%3D%2B&grant_type=client_credentials&scope=" +
                  FormEncode(graph_.GraphAddress + "/.default"));
}

TEST_F(GraphConnector, IdTokensAreCheckedWithTheCertificateKey) {
    const std::string tenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
    graph_.tenant_id.clear();
    graph_.nonce = "n-1";
    const auto mint = [&](json claims, const char* key = "rsa") {
        json base = {{"iss", provider_->Issuer() + "/" + tenant + "/v2.0"},
                     {"tid", tenant},
                     {"oid", "o-1"},
                     {"nonce", "n-1"},
                     {"preferred_username", "ann@example.test"}};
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
        graph_.tenant_id.clear();
        graph_.id_token = mint(c.claims, c.key);
        EXPECT_FALSE(graph_.ValidateIdToken());
        EXPECT_FALSE(graph_.LastError.empty());
        EXPECT_TRUE(graph_.Me.id.empty());
    }
    graph_.tenant_id.clear();
    graph_.id_token =
        SecureString(provider_->Mint({{"aud", "someone-else"},
                                      {"header", {{"kid", "x5c1"}}},
                                      {"claims",
                                       {{"iss", provider_->Issuer() + "/" + tenant + "/v2.0"},
                                        {"tid", tenant},
                                        {"nonce", "n-1"}}}}));
    EXPECT_FALSE(graph_.ValidateIdToken());
}

}  // namespace cv::graph_connector_test
