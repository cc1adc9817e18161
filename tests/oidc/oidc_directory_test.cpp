/*
 * Runs the directory calls of the OIDC connectors against a scripted HTTP provider and checks both
 * the requests they send and the objects they build from the answers. A test scripts answers by
 * method and path, makes a connector whose base address is that provider, calls it, and then reads
 * the request log. Two kinds of failure are kept apart: a null or false result, with the reason
 * for a null one in LastError, and a thrown EOidcDirectoryError. The provider is shared by the
 * suite, and reading its log empties it, so the order of reads matters.
 */
#include "common/oidc/oidc_directory.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/oidc/oidc_connector.h"
#include "support/test_oidc_provider.h"

namespace cv::oidc_directory_test {

using nlohmann::json;
using test::TestOidcProvider;

// One provider for the suite; each test scripts its own paths.
class OidcDirectory : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { provider_ = std::make_unique<TestOidcProvider>(); }
    static void TearDownTestSuite() { provider_.reset(); }
    // Reading the log empties it, so requests left over from an earlier test do not show up in
    // this test's Paths().
    void SetUp() override { provider_->Requests(); }

    // The base address ends in a slash and connectors append relative paths to it, which is why
    // the scripted keys start with "/api/". The progress callback captures the fixture, so the
    // connector must not outlive the test body.
    std::unique_ptr<TOidcConnector> Connector(std::string_view kind) {
        auto connector = MakeOidcConnector(kind, provider_->Http());
        connector->BaseAPI = provider_->Issuer() + "/api/";
        connector->access_token = SecureString("tok-1");
        connector->OnProgress = [this] { ++progress_; };
        return connector;
    }
    // Adds to what is already scripted: a later call replaces the answers for the paths it names
    // and leaves the others in place. The last Auth0 test depends on this.
    static void Script(const json& answers) { provider_->Script(answers); }
    // Empties the log as a side effect, so a second call sees just the requests made since the
    // first. Keep the result if more than one check needs it.
    static std::vector<std::string> Paths() {
        std::vector<std::string> paths;
        for (const json& request : provider_->Requests()) {
            paths.push_back(request["path"].get<std::string>());
        }
        return paths;
    }

    static std::unique_ptr<TestOidcProvider> provider_;
    // GoogleTest builds a new fixture object for each test, so this count starts at 0 although the
    // provider is shared.
    int progress_ = 0;
};

std::unique_ptr<TestOidcProvider> OidcDirectory::provider_;

// The lookups compare addresses, so the result has to be the element in the list and not a copy.
// Case is ignored whichever side has the capitals: "abc" finds "AbC" and "DEF" finds "def".
TEST(OidcDirectoryObjects, FindsByIdWithoutCaseAndStartsEnabled) {
    TOidcGroups groups;
    groups.Add().id = "AbC";
    TOidcGroup& second = groups.Add();
    second.id = "def";
    EXPECT_EQ(groups.FindByObjectId("abc"), &groups[0]);
    EXPECT_EQ(groups.FindByObjectId("DEF"), &second);
    EXPECT_EQ(groups.FindByObjectId("x"), nullptr);
    // The flags start as true, so an answer that leaves them out yields an enabled object.
    EXPECT_TRUE(second.SecurityEnabled);
    EXPECT_TRUE(TOidcUser{}.Enabled);
}

TEST(OidcDirectoryObjects, EncodesValuesAndConfinesLinks) {
    // An id becomes one path segment, so "/" has to turn into %2F or it would split the path. A
    // blank becomes %20 rather than "+", and "~" stays as it is.
    EXPECT_EQ(PercentEncode("auth0|1 a/\"~"), "auth0%7C1%20a%2F%22~");
    // This escapes for the filter language and comes before percent encoding. A quote left bare
    // would end the filter's string early.
    EXPECT_EQ(FilterLiteral(R"(a"b\c)"), R"(a\"b\\c)");
    // The input is a whole query, so "$", "=", "(", "," and "'" keep their meaning here. The "#"
    // is encoded because it would otherwise start a fragment and cut off the rest.
    EXPECT_EQ(EncodeQueryText("$filter=startswith(displayName,'a b')#x"),
              "$filter=startswith(displayName,'a%20b')%23x");
    // Host case, path and query play no part in the comparison, so a next link deeper in the same
    // API passes.
    EXPECT_TRUE(
        SameOrigin("https://Graph.test/v1.0/users?$skiptoken=1", "https://graph.test/v1.0/"));
    // Comparing the two addresses as text up to the end of "graph.test" would let this one
    // through; the host has to match in full.
    EXPECT_FALSE(SameOrigin("https://graph.test.evil/v1.0/", "https://graph.test/v1.0/"));
    EXPECT_FALSE(SameOrigin("https://graph.test:444/v1.0/", "https://graph.test/v1.0/"));
    EXPECT_FALSE(SameOrigin("http://graph.test/v1.0/", "https://graph.test/v1.0/"));
    // Text before "@" is user information, so the host here is evil.test even though the address
    // begins like the directory's.
    EXPECT_FALSE(SameOrigin("https://graph.test@evil.test/", "https://graph.test/"));
    // A relative address has no scheme or host to compare and counts as a different origin.
    EXPECT_FALSE(SameOrigin("users?x", "https://graph.test/"));
}

// A provider kind without a directory answers with null or false rather than an exception. The
// empty log at the end shows that it gives up before sending a request.
TEST_F(OidcDirectory, GenericProviderReadsNoDirectory) {
    auto connector = Connector("OIDC");
    EXPECT_EQ(connector->GetUsers(""), nullptr);
    EXPECT_FALSE(connector->LastError.empty());
    EXPECT_EQ(connector->GetGroup("g"), nullptr);
    TOidcGroup group;
    EXPECT_FALSE(connector->GetMemberUsers(group));
    EXPECT_FALSE(connector->GetMemberOf(group));
    EXPECT_TRUE(Paths().empty());
}

TEST_F(OidcDirectory, PingPagesUsersWithEscapedPrefix) {
    // Two encodings are stacked here. The prefix jo" is first escaped to jo\" and set in quotes,
    // then percent encoded: %22 opens the string, jo%5C%22 is the escaped prefix and the last %22
    // closes it.
    const std::string first = "/api/users?filter=username%20sw%20%22jo%5C%22%22";
    // {base} stands for the provider's own address, so the next links pass the same-origin check.
    // The third page has no link, and that ends the read.
    Script({{"GET " + first,
             {{"body",
               {{"_embedded",
                 {{"users",
                   {{{"id", "u1"},
                     {"username", "jo1"},
                     {"enabled", false},
                     {"name", {{"given", "Jo"}, {"family", "One"}}},
                     {"email", "jo1@example.test"},
                     {"type", "USER"}}}}}},
                {"_links", {{"next", {{"href", "{base}/api/ping-users-2"}}}}}}}}},
            {"GET /api/ping-users-2",
             {{"body",
               {{"_embedded", {{"users", {{{"id", "u2"}}}}}},
                {"_links", {{"next", {{"href", "{base}/api/ping-users-3"}}}}}}}}},
            {"GET /api/ping-users-3", {{"body", {{"_embedded", {{"users", {{{"id", "u3"}}}}}}}}}}});
    auto connector = Connector("PingIdentity");
    const auto users = connector->GetUsers("jo\"");
    ASSERT_NE(users, nullptr) << connector->LastError;
    ASSERT_EQ(users->Count(), 3u);
    // Progress is reported once for a page, not for a user. The two cannot be told apart here with
    // one user on each page, but the Auth0 paging test reads 203 users and counts 3.
    EXPECT_EQ(progress_, 3);
    const TOidcUser& jo = (*users)[0];
    EXPECT_EQ(jo.name, "jo1");
    EXPECT_FALSE(jo.Enabled);
    EXPECT_EQ(jo.FirstName, "Jo");
    EXPECT_EQ(jo.LastName, "One");
    EXPECT_EQ(jo.Email, "jo1@example.test");
    EXPECT_EQ(jo.Type_, "USER");
    // The third user's answer has no "enabled" key, so the default of true remains.
    EXPECT_TRUE((*users)[2].Enabled);
    const json requests = provider_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["path"], first);
    EXPECT_EQ(requests[2]["path"], "/api/ping-users-3");
    // The token and the consistency value have to go out with the follow-up pages too, not just
    // with the first request.
    for (const json& request : requests) {
        EXPECT_EQ(request["authorization"], "Bearer tok-1");
        EXPECT_EQ(request["consistency"], "eventual");
    }
}

TEST_F(OidcDirectory, PingPathsAndErrorRules) {
    // Group requests with a prefix start "?&filter=", while user requests start "?filter=". The
    // keys here have to spell the path as it is sent, since a path without a script is answered
    // with 404.
    Script({{"GET /api/groups?&filter=name%20sw%20%22adm%22",
             {{"status", 403}, {"body", {{"message", "Not allowed here."}}}}},
            {"GET /api/users?", {{"status", 403}, {"reason", "Forbidden"}, {"body", "{}"}}},
            {"GET /api/groups?", {{"body", {{"count", 0}}}}},
            {"GET /api/groups/g%2F1", {{"body", {{"id", "g/1"}, {"name", "Admins"}}}}}});
    auto connector = Connector("PingIdentity");
    EXPECT_EQ(connector->GetGroups("adm"), nullptr);
    // A message in the body wins over the status line. The next answer has an empty object as its
    // body, so the reason and status are put together as "Forbidden (403)".
    EXPECT_EQ(connector->LastError, "Not allowed here.");
    EXPECT_EQ(connector->GetUsers(""), nullptr);
    EXPECT_EQ(connector->LastError, "Forbidden (403)");
    // A list answer without its list is written out.
    EXPECT_EQ(connector->GetGroups(""), nullptr);
    EXPECT_EQ(connector->LastError, R"({"count":0})");
    const auto group = connector->GetGroup("g/1");
    ASSERT_NE(group, nullptr) << connector->LastError;
    EXPECT_EQ(group->name, "Admins");
    EXPECT_EQ(connector->GetUser("nobody"), nullptr);
    EXPECT_EQ(connector->LastError, "Not Found (404)");
    // Index 4 is the fifth request: groups, users, groups, one group, one user. The failed calls
    // count too, because they did reach the provider.
    EXPECT_EQ(Paths()[4], "/api/users/nobody?include=memberOfGroupIDs");
}

TEST_F(OidcDirectory, PingMembershipsReadEveryPageAndRaise) {
    const std::string direct = "/memberOfGroups?expand=group&filter=type%20eq%20%22DIRECT%22";
    // The blank in the id "u 1" becomes %20 in the path. Users and groups inside g1 are asked for
    // with the same filter on memberOfGroups, and the path alone selects which kind comes back.
    Script({{"GET /api/users/u%201" + direct,
             {{"body",
               {{"_embedded", {{"groupMemberships", {{{"id", "g1"}}, {{"id", "g2"}}}}}},
                {"_links", {{"next", {{"href", "{base}/api/ping-mo-2"}}}}}}}}},
            {"GET /api/ping-mo-2",
             {{"body", {{"_embedded", {{"groupMemberships", {{{"id", "g3"}}}}}}}}}},
            {"GET /api/users?filter=memberOfGroups%5Bid%20eq%20%22g1%22%5D",
             {{"body", {{"_embedded", {{"users", {{{"id", "u1"}}}}}}}}}},
            {"GET /api/groups?filter=memberOfGroups%5Bid%20eq%20%22g1%22%5D",
             {{"status", 500}, {"reason", "Server Error"}, {"body", ""}}}});
    auto connector = Connector("PingIdentity");
    TOidcUser user;
    user.id = "u 1";
    // A successful read replaces the old list instead of adding to it, so "old" must be gone
    // afterwards.
    user.MemberOf = {"old"};
    EXPECT_TRUE(connector->GetMemberOf(user));
    EXPECT_EQ(user.MemberOf, (std::vector<std::string>{"g1", "g2", "g3"}));

    TOidcGroup group;
    group.id = "g1";
    group.SubGroups.Add().id = "kept";
    EXPECT_TRUE(connector->GetMemberUsers(group));
    ASSERT_EQ(group.Members.Count(), 1u);
    // A failed membership read throws, unlike GetUsers or GetGroup, which return null. The text is
    // the bare reason, without the "(500)" that LastError would carry.
    try {
        connector->GetSubGroups(group);
        ADD_FAILURE() << "no exception";
    } catch (const EOidcDirectoryError& e) {
        EXPECT_STREQ(e.what(), "Server Error");
    }
    // A failed read leaves both lists as they were.
    EXPECT_EQ(group.Members.Count(), 1u);
    ASSERT_EQ(group.SubGroups.Count(), 1u);
    EXPECT_EQ(group.SubGroups[0].id, "kept");
}

TEST_F(OidcDirectory, NextLinkToAnotherHostIsNotFollowed) {
    // This body holds a next link in both styles, "@odata.nextLink" and "_links". It serves the
    // Ping pass; the Entra pass scripts its own answer in the loop because its request carries a
    // select text and so has another path.
    Script({{"GET /api/groups?",
             {{"body",
               {{"value", json::array()},
                {"_embedded", {{"groups", {{{"id", "g1"}}}}}},
                {"@odata.nextLink", "https://localhost:1/api/steal"},
                {"_links", {{"next", {{"href", "https://localhost:1/api/steal"}}}}}}}}}});
    for (const char* kind : {"PingIdentity", "Entra ID"}) {
        auto connector = Connector(kind);
        if (std::string_view(kind) == "Entra ID") {
            Script({{"GET /api/groups?" + std::string(TEntraOidcConnector::kGroupSelect),
                     {{"body",
                       {{"value", {{{"id", "g1"}}}},
                        {"@odata.nextLink", "https://localhost:1/api/steal"}}}}}});
        }
        // The first page was good and held g1, yet the result is null: a list that could not be
        // read to its end is not handed out in part.
        EXPECT_EQ(connector->GetGroups(""), nullptr) << kind;
        EXPECT_EQ(connector->LastError, "The next page is not on the directory's address.");
        // The count is 1 for both kinds because the previous pass emptied the log. LastError is
        // what shows that the link was refused, since a request to the other host would not be
        // logged here.
        EXPECT_EQ(Paths().size(), 1u);
    }
}

TEST_F(OidcDirectory, EntraScopesSelectionsAndErrors) {
    auto connector = Connector("Entra ID");
    EXPECT_EQ(connector->Scopes, (std::vector<std::string>{"openid", "profile", "offline_access",
                                                           "User.Read", "Directory.Read.All"}));
    // A fresh connector is needed to see the built-in address, because Connector() overwrites
    // BaseAPI.
    EXPECT_EQ(TEntraOidcConnector().BaseAPI, "https://graph.microsoft.com/v1.0/");
    const std::string userSelect(TEntraOidcConnector::kUserSelect);
    const json graphError = {
        {"error",
         {{"code", "Authorization_RequestDenied"}, {"message", "Insufficient privileges."}}}};
    // The caller's query options follow the fixed selection after "&", with the blank encoded. The
    // null department must not make the read of the user fail.
    Script({{"GET /api/users?" + userSelect + "&$filter=startswith(displayName,'a%20b')",
             {{"body",
               {{"value",
                 {{{"id", "u1"},
                   {"displayName", "Ann Bee"},
                   {"givenName", "Ann"},
                   {"surname", "Bee"},
                   {"accountEnabled", false},
                   {"department", nullptr}}}}}}}},
            {"GET /api/users?" + userSelect + "&$top=1", {{"status", 403}, {"body", graphError}}},
            {"GET /api/users/u1?" + userSelect, {{"status", 403}, {"body", graphError}}}});
    const auto users = connector->GetUsers("$filter=startswith(displayName,'a b')");
    ASSERT_NE(users, nullptr) << connector->LastError;
    ASSERT_EQ(users->Count(), 1u);
    EXPECT_EQ((*users)[0].FirstName, "Ann");
    EXPECT_EQ((*users)[0].LastName, "Bee");
    EXPECT_FALSE((*users)[0].Enabled);
    EXPECT_EQ(progress_, 1);
    EXPECT_EQ(connector->GetUsers("$top=1"), nullptr);
    EXPECT_EQ(connector->LastError, "Insufficient privileges.");
    EXPECT_EQ(connector->GetUser("u1"), nullptr);
    // One error body gives two results: the list read takes out the inner message, while the read
    // of a single user reports the whole body as JSON.
    EXPECT_EQ(connector->LastError, graphError.dump());
}

TEST_F(OidcDirectory, EntraMembershipsPageAndKeepOnlyGroups) {
    const std::string groupSelect(TEntraOidcConnector::kGroupSelect);
    // memberOf mixes kinds of objects, so entries are sorted out by "@odata.type" and the role on
    // page one is dropped. Sub groups and member users are asked for by a typed path instead, and
    // their entries need no such mark.
    Script({{"GET /api/users/u1/memberOf",
             {{"body",
               {{"value",
                 {{{"@odata.type", "#microsoft.graph.group"}, {"id", "g1"}},
                  {{"@odata.type", "#microsoft.graph.directoryRole"}, {"id", "role"}}}},
                {"@odata.nextLink", "{base}/api/entra-mo-2"}}}}},
            {"GET /api/entra-mo-2",
             {{"body", {{"value", {{{"@odata.type", "#microsoft.graph.group"}, {"id", "g2"}}}}}}}},
            {"GET /api/groups/g1/members/microsoft.graph.group?" + groupSelect,
             {{"body", {{"value", {{{"id", "g9"}, {"securityEnabled", false}}}}}}}},
            {"GET /api/groups/g1/members/microsoft.graph.user?" +
                 std::string(TEntraOidcConnector::kUserSelect),
             {{"status", 404}, {"reason", "Not Found"}, {"body", ""}}}});
    auto connector = Connector("Entra ID");
    TOidcUser user;
    user.id = "u1";
    EXPECT_TRUE(connector->GetMemberOf(user));
    EXPECT_EQ(user.MemberOf, (std::vector<std::string>{"g1", "g2"}));
    TOidcGroup group;
    group.id = "g1";
    EXPECT_TRUE(connector->GetSubGroups(group));
    ASSERT_EQ(group.SubGroups.Count(), 1u);
    // The answer says false, which has to override the default of true.
    EXPECT_FALSE(group.SubGroups[0].SecurityEnabled);
    // Even a 404 throws here. The sub groups read just before must survive it.
    EXPECT_THROW(connector->GetMemberUsers(group), EOidcDirectoryError);
    EXPECT_EQ(group.SubGroups.Count(), 1u);
}

TEST_F(OidcDirectory, Auth0ReadsUsersOnly) {
    // "user_id" fills the id, and "blocked" is the reverse of Enabled, so true gives a disabled
    // user. In the search, %5C%2A is the escaped star of the prefix and the second %2A is the
    // wildcard added after it.
    Script({{"GET /api/users/auth0%7C123",
             {{"body", {{"user_id", "auth0|123"}, {"name", "Ann"}, {"blocked", true}}}}},
            {"GET /api/users?q=username%3Ajo%5C%2A%2A&search_engine=v3&page=0&per_page=100",
             {{"body", {{{"user_id", "a|1"}, {"given_name", "Jo"}}, {{"user_id", "a|2"}}}}}},
            {"GET /api/users?page=0&per_page=100", {{"body", {{"users", json::array()}}}}},
            {"GET /api/users/gone",
             {{"status", 404}, {"reason", "Not Found"}, {"body", {{"message", "x"}}}}}});
    auto connector = Connector("Auth0");
    const auto user = connector->GetUser("auth0|123");
    ASSERT_NE(user, nullptr) << connector->LastError;
    EXPECT_EQ(user->id, "auth0|123");
    EXPECT_FALSE(user->Enabled);
    // The prefix's own "*" is no wildcard.
    const auto users = connector->GetUsers("jo*");
    ASSERT_NE(users, nullptr) << connector->LastError;
    ASSERT_EQ(users->Count(), 2u);
    EXPECT_EQ((*users)[0].FirstName, "Jo");
    EXPECT_TRUE((*users)[1].Enabled);
    // Two users are fewer than the 100 asked for, so the first page is also the last and progress
    // counts 1.
    EXPECT_EQ(progress_, 1);
    EXPECT_EQ(connector->GetUsers(""), nullptr);
    // A page has to be a bare array. An object with a "users" array inside is refused, even though
    // the request itself succeeded.
    EXPECT_EQ(connector->LastError, "The answer is not a JSON array.");
    EXPECT_EQ(connector->GetUser("gone"), nullptr);
    // The body does contain a message, "x", but this read reports the reason and status instead.
    EXPECT_EQ(connector->LastError, "Not Found (404)");
    TOidcGroup group;
    // The membership calls return false for what this provider lacks, while GetGroups throws.
    // Callers have to be ready for both.
    EXPECT_FALSE(connector->GetMemberOf(group));
    EXPECT_FALSE(connector->GetSubGroups(group));
    try {
        connector->GetGroups("");
        ADD_FAILURE() << "no exception";
    } catch (const EOidcDirectoryError& e) {
        EXPECT_STREQ(e.what(), "Groups are not supported.");
    }
}

TEST_F(OidcDirectory, Auth0ReadsUserPagesUntilOneIsNotFull) {
    // Builds one page of users with consecutive ids: page(200, 3) gives a|200, a|201 and a|202.
    // Starting from an array makes a count of 0 give [] and not null.
    const auto page = [](int first, std::size_t count) {
        json users = json::array();
        for (std::size_t i = 0; i < count; ++i) {
            users.push_back({{"user_id", "a|" + std::to_string(first + static_cast<int>(i))}});
        }
        return users;
    };
    const std::string query = "/api/users?q=username%3Ab%2A&search_engine=v3&page=";
    // A page of 100 is full and leads to another request, and the page of 3 ends the read. No
    // answer carries a link or a total.
    Script({{"GET " + query + "0&per_page=100", {{"body", page(0, 100)}}},
            {"GET " + query + "1&per_page=100", {{"body", page(100, 100)}}},
            {"GET " + query + "2&per_page=100", {{"body", page(200, 3)}}}});
    auto connector = Connector("Auth0");
    const auto users = connector->GetUsers("b");
    ASSERT_NE(users, nullptr) << connector->LastError;
    ASSERT_EQ(users->Count(), 203u);
    // The last index matches the last id, so the pages were joined in order with no user lost or
    // repeated in front of it.
    EXPECT_EQ((*users)[202].id, "a|202");
    EXPECT_EQ(progress_, 3);
    EXPECT_EQ(Paths().size(), 3u);
    // A page that fails fails the whole read.
    Script({{"GET " + query + "1&per_page=100",
             {{"status", 429}, {"reason", "Too Many Requests"}, {"body", json::object()}}}});
    EXPECT_EQ(connector->GetUsers("b"), nullptr);
    EXPECT_EQ(connector->LastError, "Too Many Requests (429)");
}

}  // namespace cv::oidc_directory_test
