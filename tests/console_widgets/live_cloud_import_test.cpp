// The Entra ID import wizard against the real server program and the test
// provider standing in for the identity platform and Graph: a sign-in in the
// browser, a search over several pages, an import of users, groups and
// memberships that a second console sees, and a read that fails on its last
// page, which sends nothing. With CV_SCREENSHOT_DIR set, the cards are saved
// as pictures.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "common/oidc/graph_connector.h"
#include "console/client/console_requests.h"
#include "console/models/imports/directory_import.h"
#include "console/widgets/imports/cloud_import_dialog.h"
#include "console_widgets/live_console.h"
#include "platform/text.h"
#include "support/curl_browser.h"
#include "support/scripted_requests.h"
#include "support/temp_folder.h"
#include "support/test_oidc_provider.h"

namespace cv::live_cloud_import_test {
namespace {

using nlohmann::json;

// The tenant id the scripted organization reply gives. The sign-in has to end with this id, and
// the later lookups pair it with a directory object id to find what was imported.
constexpr std::string_view kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";

// Builds the key of a scripted reply: the method, the "/api" that ScriptTenant's caller puts into
// the connector's GraphAddress, and the path as given. V1("users?p=2") becomes "GET
// /api/v1.0/users?p=2". Nothing is trimmed, so a path that starts with a slash yields two in a
// row.
std::string V1(std::string_view path) {
    return "GET /api/v1.0/" + std::string(path);
}

// Wraps the records in the reply shape of a Graph list. A next path becomes the link to the
// following page and has to equal the path of another scripted key: "users?p=2" here is answered
// by the entry V1("users?p=2"). With an empty next the link is left out, which marks the last
// page.
json Page(json values, std::string_view next = {}) {
    json page = {{"value", std::move(values)}};
    if (!next.empty()) {
        page["@odata.nextLink"] = "{base}/api/v1.0/" + std::string(next);
    }
    return page;
}

json User(std::string_view id, std::string_view name, bool enabled = true) {
    return {{"id", id},
            {"displayName", std::string(name) + " Example"},
            {"userPrincipalName", std::string(name) + "@contoso.test"},
            {"userType", "Member"},
            {"accountEnabled", enabled},
            {"department", "Sales"},
            {"mail", std::string(name) + "@contoso.test"}};
}

// The tenant: "Staff" holds "Sales", which holds ann and bob; cid is only
// listed. The user list comes in three pages.
void ScriptTenant(const test::TestOidcProvider& provider) {
    // The keys use the connector's own select constants, so a change to the fields it asks for
    // changes the script along with it.
    const std::string users = "users?" + std::string(TCVGraphConnector::kUserSelect);
    const std::string groups = "groups?" + std::string(TCVGraphConnector::kGroupSelect);
    // Key for one kind of member of a group. Users and nested groups are separate requests with
    // different select lists, so a group needs an entry for both kinds, even when one of the
    // replies is empty.
    const auto members = [](std::string_view group, std::string_view kind) {
        return V1("groups/" + std::string(group) + "/members/microsoft.graph." + std::string(kind) +
                  "?" +
                  std::string(kind == "user" ? TCVGraphConnector::kUserSelect
                                             : TCVGraphConnector::kGroupSelect));
    };
    // Some replies are split so that a skipped page shows up in the result. ann and bob are
    // members of Sales on two pages, and Staff reaches them through Sales alone. bob's own groups
    // start with Sales, name Staff on the second page and end with an empty third page, which
    // still has to be requested because the second one links to it.
    provider.Script(
        {{V1("organization"),
          {{"body", {{"value", {{{"id", kTenant}, {"displayName", "Contoso Test"}}}}}}}},
         {V1("/directory/deletedItems/microsoft.graph.group?"), {{"body", Page(json::array())}}},
         {V1("/directory/deletedItems/microsoft.graph.user?"), {{"body", Page(json::array())}}},
         {V1(users), {{"body", Page({User("u-ann", "ann")}, "users?p=2")}}},
         {V1("users?p=2"), {{"body", Page({User("u-bob", "bob")}, "users?p=3")}}},
         {V1("users?p=3"), {{"body", Page({User("u-cid", "cid"), User("u-off", "off", false)})}}},
         {V1(groups),
          {{"body",
            Page({{{"id", "g-staff"}, {"displayName", "Staff"}, {"securityEnabled", true}},
                  {{"id", "g-sales"}, {"displayName", "Sales"}, {"securityEnabled", true}}})}}},
         {members("g-staff", "group"),
          {{"body", Page({{{"id", "g-sales"}, {"displayName", "Sales"}}})}}},
         {members("g-staff", "user"), {{"body", Page(json::array())}}},
         {members("g-sales", "group"), {{"body", Page(json::array())}}},
         {members("g-sales", "user"), {{"body", Page({User("u-ann", "ann")}, "m?p=2")}}},
         {V1("m?p=2"), {{"body", Page({User("u-bob", "bob")})}}},
         {V1("groups/g-staff/memberOf"), {{"body", Page(json::array())}}},
         {V1("groups/g-sales/memberOf"), {{"body", Page({{{"id", "g-staff"}}})}}},
         {V1("users/u-ann/memberOf"), {{"body", Page({{{"id", "g-sales"}}})}}},
         {V1("users/u-bob/memberOf"), {{"body", Page({{{"id", "g-sales"}}}, "bob-groups?p=2")}}},
         {V1("bob-groups?p=2"), {{"body", Page({{{"id", "g-staff"}}}, "bob-groups?p=3")}}},
         {V1("bob-groups?p=3"), {{"body", Page(json::array())}}},
         {V1("users/u-cid/memberOf"), {{"body", Page(json::array())}}},
         {V1("users/u-off/memberOf"), {{"body", Page(json::array())}}}});
}

// Looks at the object's own list of group ids and does not follow a group to its parents. A user
// in Sales therefore counts as being in Staff only when Staff is in the user's own list too. The
// ids are the server's, not the directory's, so the group must come from the loaded session.
bool InGroup(const TCrvAdObject& object, const TCRVGroupObject& group) {
    return std::any_of(object.MemberOfGroups().begin(), object.MemberOfGroups().end(),
                       [&](const std::string& id) { return SameText(id, group.ID()); });
}

// Ticks the rows of these names.
void Tick(QTreeWidget* list, std::initializer_list<std::string_view> names) {
    // Goes through the top-level rows and compares the whole text of the first column. A name
    // without a row is passed over silently, so the tests check the row count before they tick.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        for (const std::string_view name : names) {
            if (item->text(0).toStdString() == name) {
                item->setCheckState(0, Qt::Checked);
            }
        }
    }
}

class LiveCloudImport : public test::LiveConsole {};

// Runs the import twice in one dialog. The second run goes back to the Search card and ticks
// nothing anew, so it depends on the ticks of the first.
TEST_F(LiveCloudImport, ImportsUsersGroupsAndMembershipsOverPagesAndAFailingPageSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    test::TestOidcProvider provider;
    ScriptTenant(provider);
    test::ConsoleWindow console;
    ASSERT_NO_THROW(console.SignIn(port_));
    ConsoleClient& client = console.window.Client();
    ConsoleSession& session = console.session;
    ASSERT_NO_THROW(client.GetAllInfo());

    ConsoleRequests serverRequests(client);
    // The dialog gets the counting wrapper instead of the plain requests. The wrapper passes them
    // on to the server, and its counter later shows whether the failed run sent anything.
    test::CountingImportRequests requests(serverRequests);
    test::ScriptedIdentityRequests identity;
    test::RecordingWaitDialog wait(session);
    test::CurlBrowser browser(provider.CaFile());
    const CloudImportServices services{session,         requests,  identity,          wait,
                                       browser,         "console", provider.Issuer(), {},
                                       provider.Http(), nullptr};
    TCVGraphConnector graph(provider.Http());
    // Both addresses must point at the test provider before the dialog signs in. The "/api" suffix
    // is the same prefix that V1 puts into the script's keys.
    graph.IdentityAddress = provider.Issuer();
    graph.GraphAddress = provider.Issuer() + "/api";
    EntraImportLogic logic(session, identity, graph, browser, "console");
    // The same logic is passed twice, once as the general import logic and once as the Entra one.
    // The test for the other provider passes null as the second.
    CloudImportDialog dialog(logic, &logic, services);
    dialog.resize(960, 600);
    dialog.show();
    test::KeepPicture(&dialog, "cloud_import_1_login.png");

    // A new tenant: the sign-in in the browser, then the Search card.
    dialog.NewItem();
    // NewItem has finished the sign-in by the time it returns, so the card can be checked at once.
    // If the sign-in failed, the connector's error is printed.
    ASSERT_EQ(dialog.Card(), CloudCard::Search) << graph.LastError;
    EXPECT_EQ(logic.TenantId(), kTenant);
    // Has to be ticked before the search so that groups are listed too. The six rows are four
    // users from three pages (ann, bob, cid, off) and two groups.
    dialog.GroupsBox()->setChecked(true);
    dialog.Search();
    ASSERT_EQ(dialog.SearchList()->topLevelItemCount(), 6);
    // Sales, ann and bob stay unticked on purpose: the import has to find them by following the
    // members of Staff.
    Tick(dialog.SearchList(), {"cid Example", "off Example", "Staff"});
    test::KeepPicture(&dialog, "cloud_import_2_search.png");
    EXPECT_EQ(dialog.NextButton()->text(), "Import");
    dialog.Next();
    ASSERT_EQ(dialog.Card(), CloudCard::Progress);
    test::KeepPicture(&dialog, "cloud_import_3_results.png");
    EXPECT_TRUE(dialog.LastError().isEmpty()) << dialog.LastError().toStdString();
    QTreeWidget* results = dialog.ResultList();
    // Three ticked rows plus the three objects found through Staff make six.
    ASSERT_EQ(results->topLevelItemCount(), 6);
    std::vector<std::string> statuses;
    // Joins the name in column 0 with the status in column 4, so that one comparison covers both
    // the order and the outcome.
    for (int i = 0; i < results->topLevelItemCount(); ++i) {
        statuses.push_back(results->topLevelItem(i)->text(0).toStdString() + ": " +
                           results->topLevelItem(i)->text(4).toStdString());
    }
    // Groups come first, with Staff ahead of the Sales it contains, then the ticked users, then
    // the users found as members. The disabled account keeps a row of its own with the reason
    // instead of vanishing.
    EXPECT_EQ(statuses,
              (std::vector<std::string>{
                  "Staff: Successfully added.", "Sales: Successfully added.",
                  "cid Example: Successfully added.", "off Example: Skipped disabled account.",
                  "ann Example: Successfully added.", "bob Example: Successfully added."}));

    // What the server holds, read back.
    ASSERT_NO_THROW(client.GetAllInfo());
    const auto staff = session.groups.FindByAzureId(kTenant, "g-staff");
    const auto sales = session.groups.FindByAzureId(kTenant, "g-sales");
    ASSERT_NE(staff, nullptr);
    ASSERT_NE(sales, nullptr);
    EXPECT_EQ(staff->Name(), "Staff");
    EXPECT_EQ(staff->AuthMode(), amEntraId);
    // The member comes first and the containing group second: Sales is in Staff.
    EXPECT_TRUE(InGroup(*sales, *staff));
    const auto bob = session.users.FindByAzureId(kTenant, "u-bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->Name(), "bob@contoso.test");
    EXPECT_EQ(bob->AzureUpn(), "bob@contoso.test");
    // bob's groups came over three pages.
    EXPECT_TRUE(InGroup(*bob, *sales));
    // Staff is named on the second page of bob's groups and nowhere on the first. An import that
    // stopped after one page would pass the check for Sales and fail here.
    EXPECT_TRUE(InGroup(*bob, *staff));
    EXPECT_EQ(session.users.FindByAzureId(kTenant, "u-off"), nullptr);
    ASSERT_NE(session.users.FindByAzureId(kTenant, "u-cid"), nullptr);

    // Again, with the last page of bob's groups failing: the read ends the
    // import before the first request, so nothing on the server changes.
    const std::uint64_t sentBefore = requests.sent;
    // Replaces the reply for this one key. The earlier pages must keep answering, or the read
    // would fail before it got to the page under test.
    provider.Script({{V1("bob-groups?p=3"),
                      {{"status", 503}, {"body", {{"error", {{"message", "Try later."}}}}}}}});
    dialog.Back();
    ASSERT_EQ(dialog.Card(), CloudCard::Search);
    dialog.Next();
    ASSERT_EQ(dialog.Card(), CloudCard::Progress);
    // The text is the message inside the provider's error body, so the user sees the provider's
    // own reason.
    EXPECT_TRUE(dialog.LastError().contains("Try later.")) << dialog.LastError().toStdString();
    // The rows of the first run must be gone, or they would look like the outcome of this one.
    EXPECT_EQ(dialog.ResultList()->topLevelItemCount(), 0);
    EXPECT_TRUE(dialog.OutcomeLabel()->text().startsWith("Nothing was imported"));
    test::KeepPicture(&dialog, "cloud_import_4_failed_read.png");
    EXPECT_EQ(requests.sent, sentBefore);
    dialog.close();
}

// A PingIdentity provider: users over two pages, a group whose members come
// over two pages; each user is linked to the provider and put in the group.
TEST_F(LiveCloudImport, ImportsAProvidersUsersAndGroupOverPages) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    test::TestOidcProvider provider;
    // The percent signs encode the filter type eq "DIRECT". The keys need the encoded form, as
    // that is how the query appears in the request.
    const std::string direct = "/memberOfGroups?expand=group&filter=type%20eq%20%22DIRECT%22";
    const auto person = [](std::string_view id, std::string_view name) {
        return json{{"id", id},
                    {"username", name},
                    {"email", std::string(name) + "@ping.test"},
                    {"name", {{"given", name}, {"family", "Ping"}}}};
    };
    // The list sits under _embedded and the link to the next page under _links, unlike the Graph
    // replies above, so Page cannot be used here.
    const auto users = [](json list, std::string_view next = {}) {
        json page = {{"_embedded", {{"users", std::move(list)}}}};
        if (!next.empty()) {
            page["_links"] = {{"next", {{"href", "{base}/api/" + std::string(next)}}}};
        }
        return page;
    };
    const json inTeam = {{"_embedded", {{"groupMemberships", {{{"id", "g1"}}}}}}};
    const json none = {{"_embedded", {{"groupMemberships", json::array()}}}};
    // ann and bob are each delivered twice, once by the full user list and once as members of g1,
    // both times over two pages. The three result rows at the end show that each is imported once.
    provider.Script(
        {{"GET /api/users?", {{"body", users({person("p1", "ann")}, "users?page=2")}}},
         {"GET /api/users?page=2", {{"body", users({person("p2", "bob")})}}},
         {"GET /api/groups?",
          {{"body", {{"_embedded", {{"groups", {{{"id", "g1"}, {"name", "Team"}}}}}}}}}},
         {"GET /api/groups?filter=memberOfGroups%5Bid%20eq%20%22g1%22%5D",
          {{"body", {{"_embedded", {{"groups", json::array()}}}}}}},
         {"GET /api/users?filter=memberOfGroups%5Bid%20eq%20%22g1%22%5D",
          {{"body", users({person("p1", "ann")}, "members?page=2")}}},
         {"GET /api/members?page=2", {{"body", users({person("p2", "bob")})}}},
         {"GET /api/users/p1" + direct, {{"body", inTeam}}},
         {"GET /api/users/p2" + direct, {{"body", inTeam}}},
         {"GET /api/groups/g1" + direct, {{"body", none}}}});
    test::ConsoleWindow console;
    ASSERT_NO_THROW(console.SignIn(port_));
    ConsoleClient& client = console.window.Client();
    ConsoleSession& session = console.session;
    // Held by the test as well as by the session, because its FId is needed for the lookups after
    // the session has been reloaded.
    auto record = std::make_shared<TOidcProvider>();
    record->FProviderName = "PingIdentity";
    record->FDisplayName = "Ping";
    record->FDiscoveryEndpoint = provider.DiscoveryEndpoint();
    record->FClientId = "service";
    // Includes characters with a meaning of their own in a form body, such as + and &, which would
    // be altered if they were sent there unescaped.
    record->FClientSecret = SecureString("s3cret+&=%/x");
    record->FBaseAPI = provider.Issuer() + "/api/";
    // Puts the provider into this console's session before the import logic is built on it.
    session.oidcProviders.Append(record);

    ConsoleRequests requests(client);
    test::ScriptedIdentityRequests identity;
    test::RecordingWaitDialog wait(session);
    test::CurlBrowser browser(provider.CaFile());
    test::TempFolder folder("cv_cloudlive");
    const CloudImportServices services{session,         requests, identity, wait,
                                       browser,         "",       "",       folder / "cache",
                                       provider.Http(), nullptr};
    OidcImportLogic logic(session, identity, folder / "cache", provider.Http());
    CloudImportDialog dialog(logic, nullptr, services);
    dialog.resize(960, 600);
    dialog.show();
    dialog.Next();
    ASSERT_EQ(dialog.Card(), CloudCard::Search) << dialog.LastError().toStdString();
    dialog.GroupsBox()->setChecked(true);
    dialog.Search();
    ASSERT_EQ(dialog.SearchList()->topLevelItemCount(), 3);
    // Only the group is ticked, so both users must come in through its members.
    Tick(dialog.SearchList(), {"Team"});
    dialog.Next();
    ASSERT_EQ(dialog.Card(), CloudCard::Progress);
    EXPECT_TRUE(dialog.LastError().isEmpty()) << dialog.LastError().toStdString();
    test::KeepPicture(&dialog, "cloud_import_5_oidc_results.png");
    EXPECT_EQ(dialog.ResultList()->topLevelItemCount(), 3);

    ASSERT_NO_THROW(client.GetAllInfo());
    // For such a provider its FId takes the place that the tenant id has in the Entra test.
    const auto team = session.groups.FindByAzureId(record->FId, "g1");
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(team->AuthMode(), amOidc);
    for (const char* id : {"p1", "p2"}) {
        const auto user = session.users.FindByAzureId(record->FId, id);
        ASSERT_NE(user, nullptr) << id;
        EXPECT_EQ(user->Upn(), user->Name() + "@ping.test");
        EXPECT_EQ(user->FullName(), user->Name() + " Ping");
        // A bit test, unlike the exact comparison for the group, so a user may have other sign-in
        // modes set as well.
        EXPECT_NE(user->AuthMode() & amOidc, 0u);
        EXPECT_TRUE(InGroup(*user, *team)) << id;
    }
    dialog.close();
}

}  // namespace
}  // namespace cv::live_cloud_import_test
