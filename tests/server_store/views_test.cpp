/*
 * Pins down the XML written from the settings storage: accounts, groups, databases, sign-in
 * providers, server status and server options. Two fixtures supply the data. ViewsTest builds a
 * small tree of groups and accounts with different roles, to which the tests add permissions,
 * connections or providers; StatusViewsTest fills settings and status values instead. A test then
 * calls a writer on a pugixml document and reads the nodes back, or compares the saved text byte
 * by byte where order and escaping matter. Expected lists follow the order in which the objects
 * were added to the storage.
 */
#include "server/store/views.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/passfile/passfile.h"
#include "platform/event_log.h"
#include "platform/text.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/store/cert_storage.h"
#include "server/store/status_views.h"

namespace cv::views_test {
namespace {

// Returns the names in document order, so comparisons also check the order. A list element that is
// missing is a null node in pugixml and has no children; it gives the same empty result as an
// empty list.
std::vector<std::string> Names(const pugi::xml_node& list, const char* element) {
    std::vector<std::string> names;
    for (const pugi::xml_node child : list.children(element)) {
        names.emplace_back(child.attribute("Name").value());
    }
    return names;
}

// Users, groups and databases with the role and membership shapes the filters
// must tell apart:
//   Parent (administered by GroupAdmin) <- Child <- Grandchild
//   Parent <- Cut (disabled) <- BelowCut;  Other;  DbTeam <- DbTeamParent
class ViewsTest : public ::testing::Test {
  protected:
    // A group must be added after the groups it belongs to, and an account after its groups, since
    // the parent's name is turned into an ID at once. The order of these calls is also the order
    // the role test expects in its lists, so moving a line here changes the expected results
    // there.
    ViewsTest() : serverLog_(eventLog_, "/nonexistent") {
        AddGroup("Parent", {});
        AddGroup("Child", {"Parent"});
        AddGroup("Grandchild", {"Child"});
        AddGroup("Cut", {"Parent"}).SetDisabled(true);
        AddGroup("BelowCut", {"Cut"});
        AddGroup("Other", {});
        AddGroup("DbTeamParent", {});
        AddGroup("DbTeam", {"DbTeamParent"});

        AddUser("ServerAdmin", srServerAdmin, {});
        AddUser("UserAdmin", srUserAdmin, {});
        AddUser("GroupAdmin", srGroupAdmin, {});
        AddUser("LogReader", srLogReader, {});
        // A direct member of DbTeam and, through it, only an indirect one of DbTeamParent. The
        // database test needs both distances to show that a permission of the nearer group counts
        // and one of the farther group does not.
        AddUser("DbAdmin", srDBAdmin, {"DbTeam"});
        AddUser("NoRole", 0, {});
        AddUser("InParent", 0, {"Parent"});
        AddUser("InGrandchild", 0, {"Grandchild"});
        AddUser("BelowCutUser", 0, {"BelowCut"});
        AddUser("InOther", 0, {"Other"});
        // Administrator lines compare without letter case.
        Group("Parent").Admins().push_back(LowerCaseAscii(User("GroupAdmin").ID()));
    }

    TCRVGroupObject& AddGroup(const std::string& name, const std::vector<std::string>& memberOf) {
        TCRVGroupObject& group = storage_.Groups().Add();
        group.SetName(name);
        for (const auto& parent : memberOf) {
            group.AddMemberOf(Group(parent).ID());
        }
        return group;
    }
    TCRVUserObject& AddUser(const std::string& name, std::uint32_t roles,
                            const std::vector<std::string>& memberOf) {
        TCRVUserObject& user = storage_.Users().Add();
        user.SetName(name);
        user.SetServerRoles(roles);
        // The secrets are built from the account's name, so they differ between accounts and a hit
        // in a view's text points to its owner. They also contain more than the bare name, which
        // the views do write and which would otherwise count as a hit.
        user.SetPassword("Pw-" + name + "-7f3a");
        user.SetPassHash(PassHashOf("Pw-" + name + "-7f3a"));
        user.SetTwoFactorSecret("TOTPSECRET" + UpperCaseAscii(name));
        user.SetAccessToken("access-token-of-" + name);
        for (const auto& group : memberOf) {
            user.AddMemberOf(Group(group).ID());
        }
        return user;
    }
    // Both look-ups dereference the result directly, so the name must already be stored.
    TCRVGroupObject& Group(const std::string& name) { return *storage_.Groups().FindByName(name); }
    TCRVUserObject& User(const std::string& name) { return *storage_.Users().FindByName(name); }

    TCRVFileObject& AddDatabase(const std::string& name) {
        TCRVFileObject& database = storage_.FileObjects().Add();
        database.SetName(name);
        // Starts from an empty access list, so that the permissions in a test are exactly the ones
        // it adds through Permit.
        database.AccessUsers().Clear();
        return database;
    }
    // Adds one more entry at each call and does not merge with an earlier one for the same holder.
    // Allowed and denied rights are separate masks, so an entry may deny a right without allowing
    // anything, as the one for Denied.crvx does.
    static void Permit(TCRVFileObject& database, const std::string& holderId, std::uint32_t allow,
                       std::uint32_t deny = 0) {
        TCRVAccessRights& rights = database.AccessUsers().Add();
        rights.UserID = holderId;
        rights.Attr = allow;
        rights.AttrDeny = deny;
    }

    // The order of these members matters: serverLog_ is constructed from eventLog_ and views_ from
    // serverLog_, and C++ initialises members in the order of their declaration.
    MemoryEventLog eventLog_;
    ServerLog serverLog_;
    TCRVServerSettingsStorage storage_;
    std::vector<TServerViews::TConnectedAccount> connected_;
    // The callback returns a copy of connected_ as it is at the moment of the call, so a test can
    // set the connections after the fixture has been built.
    TServerViews views_{serverLog_, [this] { return connected_; }};
};

// Writes both lists once for each requester and compares names and order. The requester's role
// selects the rows; for GroupAdmin the groups it administers decide as well.
TEST_F(ViewsTest, RolesDecideWhichUsersAndGroupsAreListed) {
    const std::vector<std::string> allUsers = {
        "ServerAdmin", "UserAdmin", "GroupAdmin",   "LogReader",    "DbAdmin",
        "NoRole",      "InParent",  "InGrandchild", "BelowCutUser", "InOther"};
    const std::vector<std::string> allGroups = {"Parent",   "Child", "Grandchild",   "Cut",
                                                "BelowCut", "Other", "DbTeamParent", "DbTeam"};
    struct Case {
        const char* requester;
        std::vector<std::string> users;
        std::vector<std::string> groups;
    };
    // LogReader and DbAdmin still see their own account, while NoRole does not even see itself.
    // DbAdmin gets no group although it is a member of DbTeam: membership alone does not list a
    // group.
    const Case cases[] = {
        {"ServerAdmin", allUsers, allGroups},
        {"UserAdmin", allUsers, allGroups},
        // Itself, and through Parent what lies below it; the disabled Cut
        // ends the chain, though Cut itself is a member of Parent.
        {"GroupAdmin",
         {"GroupAdmin", "InParent", "InGrandchild"},
         {"Parent", "Child", "Grandchild", "Cut"}},
        {"LogReader", {"LogReader"}, {}},
        {"DbAdmin", {"DbAdmin"}, {}},
        {"NoRole", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requester);
        // A new document for each requester, otherwise child("Users") would return the list
        // written for the first one.
        const auto document = NewServerInfoDocument();
        const pugi::xml_node root = document->document_element();
        views_.WriteUsersXml(root, storage_, User(c.requester));
        views_.WriteGroupsXml(root, storage_, User(c.requester));
        EXPECT_EQ(Names(root.child("Users"), "User"), c.users);
        EXPECT_EQ(Names(root.child("Groups"), "Group"), c.groups);
    }
}

// Writes the views for each account in turn, because the rows depend on the requester, and
// searches the text of the whole document for known secret values. A new secret field needs a
// value here and an entry in the list below, or the test says nothing about it.
TEST_F(ViewsTest, NoViewCarriesASecret) {
    TAzureTenant& tenant = storage_.AzureTenants().Add();
    tenant.SetTenantId("tenant-1");
    tenant.SetClientId("client-1");
    tenant.SetClientSecret("tenant-client-secret-91");
    tenant.SetAccessToken("tenant-access-token-92");
    tenant.SetRefreshToken("tenant-refresh-token-93");
    TOidcProvider& provider = storage_.OidcProviders().Add();
    provider.FClientId = "oidc-client";
    provider.FClientSecret = "oidc-client-secret-94";
    TCRVFileObject& database = AddDatabase("Db.crvx");
    database.SetKey(storage_.AdminKey());
    // Read and grant together put the database on DbAdmin's own list, so its element is part of
    // the searched text for that requester too, not just for ServerAdmin.
    Permit(database, User("DbAdmin").ID(), arRead | arGrant);

    // These must match the values set above letter for letter. If one were changed in one place
    // only, the search would look for a text that exists nowhere and would succeed without
    // checking anything.
    std::vector<std::string> secrets = {"tenant-client-secret-91", "tenant-access-token-92",
                                        "tenant-refresh-token-93", "oidc-client-secret-94"};
    // Takes the password in each form the account can return, hash, stored form and plain text,
    // since a view could carry one of them without the others.
    for (const TCRVUserObject& user : storage_.Users()) {
        secrets.emplace_back(user.PassHash());
        secrets.emplace_back(user.StoredPassword());
        secrets.emplace_back(user.GetPassword());
        secrets.emplace_back(user.TwoFactorSecret());
        secrets.emplace_back(user.AccessToken());
    }
    for (const TCRVUserObject& requester : storage_.Users()) {
        const auto document = NewServerInfoDocument();
        const pugi::xml_node root = document->document_element();
        views_.WriteUsersXml(root, storage_, requester);
        views_.WriteGroupsXml(root, storage_, requester);
        views_.WriteDatabasesXml(root, storage_, &requester);
        TServerViews::WritePoliciesXml(root, storage_);
        TServerViews::WriteAlertsXml(root, storage_);
        TServerViews::WriteTenantsXml(root, storage_);
        // Both forms are written, since the console form has attributes that the form before
        // sign-in lacks.
        TServerViews::WriteOidcProvidersXml(root, storage_, TOidcProviderView::Console);
        TServerViews::WriteOidcProvidersXml(root, storage_, TOidcProviderView::PreSignIn);
        const std::string text = ServerInfoText(*document);
        // Proves that the tenant and the provider were really written. Without it, the search for
        // secrets would also succeed on a document in which their elements are missing.
        ASSERT_NE(text.find("tenant-1"), std::string::npos);
        ASSERT_NE(text.find("oidc-client"), std::string::npos);
        for (const std::string& secret : secrets) {
            // An empty string is found at position 0 of every text, so an empty secret would look
            // like a leak. Stopping here shows the real cause, which is test data that was not
            // set.
            ASSERT_FALSE(secret.empty());
            EXPECT_EQ(text.find(secret), std::string::npos) << requester.Name() << ": " << secret;
        }
        // Looks for parts of field names instead of values, so an attribute for a secret is
        // noticed even when it is written empty or masked. The search heeds letter case, which is
        // why the lower-case "secret" in the test values does not disturb it. Names of test
        // accounts and groups must not contain these words.
        EXPECT_EQ(text.find("PassHash"), std::string::npos);
        EXPECT_EQ(text.find("Secret"), std::string::npos);
        EXPECT_EQ(text.find("Token"), std::string::npos);
    }
}

TEST_F(ViewsTest, DatabasesListedForTheRequesterOwnAndDirectGroupPermissions) {
    const std::string own = User("DbAdmin").ID();
    const std::string team = Group("DbTeam").ID();
    const std::string inherited = Group("DbTeamParent").ID();
    // The holder's ID is stored in lower case, so this database is listed only if IDs are compared
    // without letter case.
    Permit(AddDatabase("Own.crvx"), LowerCaseAscii(own), arRead | arGrant | arOpenDatabase);
    Permit(AddDatabase("Team.crvx"), team, arRead | arGrant);
    Permit(AddDatabase("Inherited.crvx"), inherited, arRead | arGrant);
    // Neither entry is enough alone: the account's own has read, the team's has grant. The
    // database is listed because the rights of both are combined.
    TCRVFileObject& split = AddDatabase("Split.crvx");
    Permit(split, own, arRead);
    Permit(split, team, arGrant);
    TCRVFileObject& denied = AddDatabase("Denied.crvx");
    Permit(denied, own, arRead | arGrant);
    // The denial comes from the group while the account's own entry allows the same right. The
    // database is missing from DbAdmin's list, so a denial in one entry wins over a permission in
    // another.
    Permit(denied, team, 0, arGrant);
    // Read and modify without grant do not list a database, so arGrant is the right that decides
    // here.
    Permit(AddDatabase("ReadOnly.crvx"), own, arRead | arModify);
    TCRVFileObject& expired = AddDatabase("Expired.crvx");
    Permit(expired, own, arRead | arGrant);
    // The expiry date set on the entry does not take the database off the list: DbAdmin is still
    // expected to see Expired.crvx.
    expired.AccessUsers()[0].ExpiryDate = 2.0;
    Permit(AddDatabase("Folder"), own, arRead | arGrant);
    // Folders share the collection with databases but have no place in this view. The name is
    // missing even from the list written without a requester, although DbAdmin holds read and
    // grant on it.
    storage_.FileObjects().FindByName("Folder")->SetIsFolder(true);

    const std::vector<std::string> all = {"Own.crvx",    "Team.crvx",   "Inherited.crvx",
                                          "Split.crvx",  "Denied.crvx", "ReadOnly.crvx",
                                          "Expired.crvx"};
    struct Case {
        const TCRVUserObject* requester;
        std::vector<std::string> databases;
    };
    // A null requester means no filter at all. ServerAdmin gets the same full list without a
    // single permission of its own, while UserAdmin, who sees all accounts and groups, gets no
    // database.
    const Case cases[] = {
        {nullptr, all},
        {&User("ServerAdmin"), all},
        {&User("DbAdmin"), {"Own.crvx", "Team.crvx", "Split.crvx", "Expired.crvx"}},
        {&User("UserAdmin"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requester == nullptr ? "none" : c.requester->Name());
        pugi::xml_document document;
        views_.WriteDatabasesXml(document, storage_, c.requester);
        const pugi::xml_node list = document.child("PasswordFiles");
        // Also checked for UserAdmin: the list element and its attribute are written even when no
        // database is in it.
        EXPECT_STREQ(list.attribute("IsFolder").value(), "true");
        EXPECT_EQ(Names(list, "FileObject"), c.databases);
    }

    // Each listed database carries all its permissions.
    pugi::xml_document document;
    views_.WriteDatabasesXml(document, storage_, &User("DbAdmin"));
    const pugi::xml_node splitNode =
        document.child("PasswordFiles").find_child_by_attribute("Name", "Split.crvx");
    EXPECT_EQ(Names(splitNode.child("AccessRights"), "Client").size(), 2u);
    // Leaving a database off the list is an ordinary result and puts nothing in the event log.
    EXPECT_TRUE(eventLog_.Entries().empty());
}

TEST_F(ViewsTest, DatabasesViewCountsTheEntriesOfALoadedDatabase) {
    TCRVFileObject& database = AddDatabase("Loaded.crvx");
    auto data = std::make_unique<TPassFile>();
    data->Passwords().Add();
    data->Passwords().Add();
    data->Loaded();
    // Hands the file data over to the database, so the entries and the call of Loaded() have to
    // come before this line and data must not be used after it.
    database.SetFileData(std::move(data));

    pugi::xml_document document;
    views_.WriteDatabasesXml(document, storage_, nullptr);
    EXPECT_STREQ(
        document.child("PasswordFiles").child("FileObject").attribute("EntriesCount").value(), "2");
    EXPECT_EQ(database.EntriesCount(), 2);
}

TEST_F(ViewsTest, ConnectedComesFromTheLiveConnectionsOnly) {
    // The account's own flag is stale: only the connections count.
    User("InOther").SetConnected(true);
    User("InOther").SetCurrentIP("192.0.2.9");
    connected_ = {{LowerCaseAscii(User("InParent").ID()), "10.0.0.1"},
                  {User("InParent").ID(), "10.0.0.2"},
                  {User("NoRole").ID(), ""}};

    const auto document = NewServerInfoDocument();
    views_.WriteUsersXml(document->document_element(), storage_, User("ServerAdmin"));
    const pugi::xml_node users = document->document_element().child("Users");
    std::map<std::string, std::string> connected;
    for (const pugi::xml_node user : users.children("User")) {
        // An account without a connection has no Connected attribute at all instead of one that
        // says "false". InOther must therefore be missing from the map although its own flag is
        // set.
        if (user.attribute("Connected")) {
            EXPECT_STREQ(user.attribute("Connected").value(), "true");
            connected[user.attribute("Name").value()] = user.attribute("CurrentIP").value();
        }
    }
    EXPECT_EQ(connected,
              (std::map<std::string, std::string>{{"InParent", "10.0.0.2"}, {"NoRole", ""}}));
    // Connections add attributes and do not filter: all ten accounts of the fixture are still
    // listed.
    EXPECT_EQ(Names(users, "User").size(), 10u);
    // The accounts themselves are not changed by a view.
    EXPECT_FALSE(User("InParent").Connected());
    EXPECT_TRUE(User("InOther").Connected());
}

TEST_F(ViewsTest, OidcProvidersBeforeSignInCarryOnlyPublicFields) {
    TOidcProvider& provider = storage_.OidcProviders().Add();
    // The optional texts are filled because an empty one is left out of the element: the second
    // provider in OidcProviderListBytes has no ClientId or DisplayName attribute. A field left
    // empty here would be missing from the names compared below.
    provider.FDisplayName = "corp";
    provider.FDiscoveryEndpoint = "https://idp.example/.well-known/openid-configuration";
    provider.FClientId = "cid";
    provider.FClientSecret = "csecret";
    provider.FRedirectURI = "http://127.0.0.1/cb";
    provider.FBaseAPI = "https://idp.example/api";
    provider.FLastAccessed = 46000.5;

    // Collects the attribute names as a set, so this test checks which fields are present and not
    // their order. OidcProviderListBytes checks the order.
    const auto attributes = [&](TOidcProviderView view) {
        pugi::xml_document document;
        TServerViews::WriteOidcProvidersXml(document, storage_, view);
        std::set<std::string> names;
        for (const pugi::xml_attribute a :
             document.child("OidcProviders").child("OidcProvider").attributes()) {
            names.insert(a.name());
        }
        return names;
    };
    // Id, ProviderName, ResponseTypes and Scopes are expected although the test sets none of them.
    // The client secret is set above and belongs to neither form.
    const std::set<std::string> publicFields = {
        "Id",          "ProviderName", "DiscoveryEndpoint", "ClientId",
        "DisplayName", "RedirectURI",  "ResponseTypes",     "Scopes"};
    EXPECT_EQ(attributes(TOidcProviderView::PreSignIn), publicFields);
    std::set<std::string> console = publicFields;
    // The console form is the public one plus these four, so a field added to the public form is
    // expected in both.
    console.insert({"LastAccessed", "UserIdClaim", "UserNameClaim", "BaseAPI"});
    EXPECT_EQ(attributes(TOidcProviderView::Console), console);

    pugi::xml_document document;
    TServerViews::WriteOidcProvidersXml(document, storage_, TOidcProviderView::Console);
    const pugi::xml_node node = document.child("OidcProviders").child("OidcProvider");
    // Each scope is followed by CR LF, the last one included. The three scopes are the defaults of
    // a new provider.
    EXPECT_STREQ(node.attribute("Scopes").value(), "openid\r\nprofile\r\noffline_access\r\n");
    EXPECT_STREQ(node.attribute("ResponseTypes").value(), "3");
    // Numbers with a fraction are written with a decimal comma: 46000.5 becomes 46000,5.
    EXPECT_STREQ(node.attribute("LastAccessed").value(), "46000,5");
}

// Clients read the provider lists as written today, attribute order included.
TEST_F(ViewsTest, OidcProviderListBytes) {
    TOidcProvider& provider = storage_.OidcProviders().Add();
    // The comparison covers every byte, so both providers get a fixed Id.
    provider.FId = "{7A0C}";
    provider.FDisplayName = "corp & co";
    provider.FClientId = "cid";
    provider.FClientSecret = "csecret";
    provider.FLastAccessed = 46000.5;
    provider.FScopes = {"openid"};
    // Only the three lowest bits reach the text: 0xFF is written as 7, while the provider left at
    // its default shows 3.
    provider.FResponseTypes = 0xFF;
    // Leaves most fields at their defaults to show which attributes are then omitted and which are
    // still written. LastAccessed is among the omitted ones, the two claim names are not.
    TOidcProvider& bare = storage_.OidcProviders().Add();
    bare.FId = "{7A0D}";
    bare.FProviderName = "Entra";

    std::string written;
    for (const TOidcProviderView view :
         {TOidcProviderView::Console, TOidcProviderView::PreSignIn}) {
        pugi::xml_document document;
        TServerViews::WriteOidcProvidersXml(document, storage_, view);
        std::ostringstream out;
        // Raw format adds no indentation or line breaks, so the bytes depend on the content alone.
        // The line end appended below separates the console form from the one before sign-in.
        document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
        written += out.str() + "\n";
    }
    // Line ends inside an attribute appear as &#13;&#10;. XML parsers turn a literal line break in
    // an attribute into a space, so the references are what keeps the scopes on separate lines for
    // the reader.
    EXPECT_EQ(
        written,
        "<OidcProviders><OidcProvider Id=\"{7A0C}\" ProviderName=\"OIDC\" ClientId=\"cid\" "
        "DisplayName=\"corp &amp; co\" LastAccessed=\"46000,5\" UserIdClaim=\"sub\" "
        "UserNameClaim=\"sub\" ResponseTypes=\"7\" Scopes=\"openid&#13;&#10;\"/><OidcProvider "
        "Id=\"{7A0D}\" ProviderName=\"Entra\" UserIdClaim=\"sub\" UserNameClaim=\"sub\" "
        "ResponseTypes=\"3\" "
        "Scopes=\"openid&#13;&#10;profile&#13;&#10;offline_access&#13;&#10;\"/></"
        "OidcProviders>\n<OidcProviders><OidcProvider Id=\"{7A0C}\" ProviderName=\"OIDC\" "
        "ClientId=\"cid\" DisplayName=\"corp &amp; co\" ResponseTypes=\"7\" "
        "Scopes=\"openid&#13;&#10;\"/><OidcProvider Id=\"{7A0D}\" ProviderName=\"Entra\" "
        "ResponseTypes=\"3\" "
        "Scopes=\"openid&#13;&#10;profile&#13;&#10;offline_access&#13;&#10;\"/></OidcProviders>\n");
}

// An ID is looked up among the accounts without regard to letter case, then among the groups. An
// ID that belongs to neither gives a fixed text, so the caller still has something to show.
TEST_F(ViewsTest, HolderNameIsTheUserElseTheGroup) {
    EXPECT_EQ(TServerViews::GetHolderName(storage_, LowerCaseAscii(User("InOther").ID())),
              "InOther");
    EXPECT_EQ(TServerViews::GetHolderName(storage_, Group("Child").ID()), "Child");
    EXPECT_EQ(TServerViews::GetHolderName(storage_, "00000000-0000-0000-0000-000000000000"),
              "<Undefined>");
}

}  // namespace
}  // namespace cv::views_test

// ---- The status and options views.

namespace cv::views_test {
namespace {

// Includes children of each node type. A stray text node has an empty name in pugixml and would
// show up as an extra "" in the comparison.
std::vector<std::string> ChildNames(const pugi::xml_node& node) {
    std::vector<std::string> names;
    for (const pugi::xml_node child : node.children()) {
        names.emplace_back(child.name());
    }
    return names;
}

// Keeps the order of the document, so that comparing with a vector fixes the order of the
// attributes as well as their presence.
std::vector<std::string> AttributeNames(const pugi::xml_node& node) {
    std::vector<std::string> names;
    for (const pugi::xml_attribute attribute : node.attributes()) {
        names.emplace_back(attribute.name());
    }
    return names;
}

std::string SavedText(const pugi::xml_document& document) {
    std::ostringstream out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

// Holds the sources the status and options writers read: settings, storage, certificate data and
// the status values passed in by the caller. The values set here appear in the expected texts of
// several tests, so a change affects all of those.
class StatusViewsTest : public ::testing::Test {
  protected:
    // The base folder shows up again in the default paths of the options reply, for example
    // /opt/cv/Logs/ and /opt/cv/Backups/.
    StatusViewsTest() : settings_("/opt/cv/") {
        settings_.ServerName = "vault01";
        settings_.PortNumber = 25019;
        settings_.MirrorRole = 2;
        settings_.SpnList = {"ROZazava/vault01:25019", "ROZazava/vault01.corp.example:25019"};
        status_.version = "18.2.3";
        status_.startedAt = 46000.5;
        status_.logFileName = "/opt/cv/Logs/audit.log";
        status_.address = "192.0.2.10";
    }

    // The document parsed back as the console reads it, line ends kept.
    pugi::xml_document Reparsed(const pugi::xml_document& written) {
        pugi::xml_document document;
        // By default pugixml turns CR LF into a single LF while loading. The flag is taken out
        // because the SSPI targets are compared with their CR LF ends.
        const auto result = document.load_string(SavedText(written).c_str(),
                                                 pugi::parse_default & ~pugi::parse_eol);
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns a document.
        EXPECT_TRUE(result) << result.description();
        return document;
    }

    TServerSettings settings_;
    TCRVServerSettingsStorage storage_;
    TCertStorageContainer certificates_;
    ServerStatusValues status_;
};

TEST_F(StatusViewsTest, ServerInfoElementsAttributesAndValues) {
    TCRVUserObject& signedIn = storage_.Users().Add();
    signedIn.SetName("SignedIn");
    signedIn.SetConnected(true);
    TCRVUserObject& console = storage_.Users().Add();
    console.SetName("AtTheConsole");
    console.SetConnected(true);
    // Marks the account as signed in through the control panel. It is connected, yet it does not
    // count as active: of three known accounts only SignedIn makes up the expected "1".
    console.SetControlPanel(true);
    storage_.Users().Add().SetName("Away");
    storage_.FileObjects().Add().SetName("Finance");
    storage_.FileObjects().Add().SetName("Team");
    TCRVFileObject& folder = storage_.FileObjects().Add();
    folder.SetName("Archive");
    // A folder does not count as a file, so the expected total is 2 for three stored objects.
    folder.SetIsFolder(true);

    pugi::xml_document written;
    WriteServerInfoXml(written, settings_, storage_, status_);
    const pugi::xml_document document = Reparsed(written);
    const pugi::xml_node info = document.child("ServerInfo");
    EXPECT_EQ(ChildNames(info),
              (std::vector<std::string>{"Warnings", "Clients", "Server", "Files", "SSPITargets"}));
    // Comes first because a missing element is a null node whose first child is null too; the next
    // check alone could not tell a missing Warnings from an empty one.
    ASSERT_TRUE(info.child("Warnings"));
    EXPECT_FALSE(info.child("Warnings").first_child());

    const pugi::xml_node clients = info.child("Clients");
    EXPECT_EQ(AttributeNames(clients), (std::vector<std::string>{"Active", "Known"}));
    EXPECT_STREQ(clients.attribute("Active").value(), "1");
    EXPECT_STREQ(clients.attribute("Known").value(), "3");

    const pugi::xml_node server = info.child("Server");
    EXPECT_EQ(AttributeNames(server),
              (std::vector<std::string>{"Name", "Version", "Paused", "StartedAt", "LogFileName",
                                        "Port", "Address", "MirrorRole", "MirrorStatus"}));
    EXPECT_STREQ(server.attribute("Name").value(), "vault01");
    EXPECT_STREQ(server.attribute("Version").value(), "18.2.3");
    EXPECT_STREQ(server.attribute("Paused").value(), "false");
    EXPECT_STREQ(server.attribute("StartedAt").value(), "46000,5");
    EXPECT_STREQ(server.attribute("LogFileName").value(), "/opt/cv/Logs/audit.log");
    EXPECT_STREQ(server.attribute("Port").value(), "25019");
    EXPECT_STREQ(server.attribute("Address").value(), "192.0.2.10");
    EXPECT_STREQ(server.attribute("MirrorRole").value(), "2");
    // An absent attribute would also read as "". The list of names above is what proves that
    // MirrorStatus is written.
    EXPECT_STREQ(server.attribute("MirrorStatus").value(), "");

    EXPECT_STREQ(info.child("Files").attribute("Total").value(), "2");
    // One target per line in the order of SpnList, with CR LF after the last one too.
    EXPECT_STREQ(info.child("SSPITargets").text().get(),
                 "ROZazava/vault01:25019\r\nROZazava/vault01.corp.example:25019\r\n");
}

TEST_F(StatusViewsTest, ServerInfoWarningsOnePerLineAndPausedTrue) {
    // The text before the equals sign is not split off: the complete line becomes the content of
    // one warning element, and the order is kept.
    status_.warnings = {"Backup=No backup for 7 days", "Licence=Expires soon"};
    status_.paused = true;
    pugi::xml_document document;
    WriteServerInfoXml(document, settings_, storage_, status_);
    const pugi::xml_node info = document.child("ServerInfo");
    std::vector<std::string> lines;
    for (const pugi::xml_node warning : info.child("Warnings").children()) {
        EXPECT_STREQ(warning.name(), "warning");
        lines.emplace_back(warning.text().get());
    }
    EXPECT_EQ(lines, status_.warnings);
    EXPECT_STREQ(info.child("Server").attribute("Paused").value(), "true");
}

TEST_F(StatusViewsTest, ServerOptionsElementsAndAttributesInOrder) {
    pugi::xml_document document;
    WriteServerOptionsXml(document, settings_, storage_, certificates_);
    const pugi::xml_node options = document.child("ServerOptions");
    EXPECT_EQ(ChildNames(options), (std::vector<std::string>{"Server", "LogFile", "Backup",
                                                             "SMTPSettings", "SSL", "REST"}));
    // The map sorts its keys, which does no harm because the elements are fetched by name; their
    // order is checked just above. The order within each vector does count. A new option has to be
    // added here and in the expected text of ServerOptionsReplyBytes.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"Server",
         {"Language",
          "PortNumber",
          "PortSrvMan",
          "PortREST",
          "IPv",
          "StorageDir",
          "DisconnectMode",
          "FailedLogins",
          "IpLoginAttempts",
          "IpLoginInterval",
          "IpUnblockAfter",
          "AutoSyncAD",
          "AutoSyncIntervalAD",
          "ADSyncAction",
          "ADprotocol",
          "ServerName",
          "AutoSyncAzure",
          "AutoSyncIntervalAzure",
          "AzureSyncAction",
          "UseSSLforLDAP",
          "AutoDisconnectClients",
          "CloseDBbyDisconnect",
          "AutoDisconnectClientsInterval",
          "UseCredentials",
          "UseSingleSignOn",
          "UseAzureTokens",
          "UseOidcTokens",
          "TwoFactorEnabled",
          "TwoFactorMode",
          "TwoFactorTokenExpiry",
          "TwoFactorCodeExpiry",
          "SupportWindows",
          "SupportWindowsCE",
          "SupportMobile",
          "SupportAndroid",
          "SupportIOS",
          "SupportMacOS",
          "SupportWebClient",
          "LockEntryTimeout",
          "KeepAlive",
          "KeepAliveTime",
          "KeepAliveInterval",
          "AutoCreatePrivateDB",
          "AutoDeletePrivateDB",
          "SSPIPackage",
          "SSPITarget"}},
        {"LogFile",
         {"LogFileFolder", "UseNewLogFile", "MaxLogSize", "LogKeepLast", "SysLog", "SysLogProtocol",
          "SysLogFormat", "SysLogAddress", "SysLogPort"}},
        {"Backup",
         {"BackupsFolder", "AutoBackup", "BackupRegular", "BackupHours", "BackupFrom", "BackupTo",
          "BackupLog", "LimitNumberBackups", "DeleteOldBackups"}},
        {"SMTPSettings",
         {"SMTPServer", "SMTPAccount", "SMTPPassword", "SenderEMail", "SenderName", "SMTPPort",
          "AuthenticationType", "UseTLS", "SSLVersion", "UseSSL"}},
        {"SSL", {"SSLCertFile", "SSLKeyFile", "SSLCAFile", "SSLKeyFilePassword"}},
        {"REST",
         {"AccessOrigin", "SSLCertFileREST", "SSLKeyFileREST", "SSLCAFileREST",
          "SSLKeyFilePasswordREST"}},
    };
    for (const auto& [element, attributes] : expected) {
        // A missing element yields an empty list of names, so it fails here with its name in the
        // message.
        EXPECT_EQ(AttributeNames(options.child(element.c_str())), attributes) << element;
    }
}

TEST_F(StatusViewsTest, ServerOptionsValueForms) {
    // An empty address is still written, as an empty attribute, unlike the empty texts of a
    // sign-in provider, which are left out.
    settings_.SysLogAddress.clear();
    settings_.BackupFrom = 0.25;
    // 20 / 24 has no finite decimal form and so shows the rounding: fifteen digits after the
    // comma, 0,833333333333333.
    settings_.BackupTo = 20.0 / 24;
    // The settings and the storage both hold a limit for failed logins. The different values show
    // which one is reported: the 9 of the settings, not the 4 of the storage.
    settings_.UserFailedLogins = 9;
    storage_.FailedLogins = 4;
    settings_.KeepAlive = false;
    settings_.AutoSyncInterval = 120;
    storage_.TwoFactorEnabled = true;
    storage_.SMTPSettings().SetSMTPPort(587);
    // Has no slash at the end, unlike the default folder, and must come back just as it was set.
    settings_.LogFileFolder = "/opt/cv/Logs";

    pugi::xml_document document;
    WriteServerOptionsXml(document, settings_, storage_, certificates_);
    const pugi::xml_node options = document.child("ServerOptions");
    const pugi::xml_node server = options.child("Server");
    const pugi::xml_node log = options.child("LogFile");
    const pugi::xml_node backup = options.child("Backup");

    // Reading a missing attribute also gives "", so its presence is checked before its value.
    ASSERT_TRUE(log.attribute("SysLogAddress"));
    EXPECT_STREQ(log.attribute("SysLogAddress").value(), "");
    EXPECT_STREQ(log.attribute("LogFileFolder").value(), "/opt/cv/Logs");
    EXPECT_STREQ(backup.attribute("BackupFrom").value(), "0,25");
    EXPECT_STREQ(backup.attribute("BackupTo").value(), "0,833333333333333");
    EXPECT_STREQ(server.attribute("FailedLogins").value(), "9");
    EXPECT_STREQ(server.attribute("KeepAlive").value(), "false");
    EXPECT_STREQ(server.attribute("TwoFactorEnabled").value(), "true");
    EXPECT_STREQ(server.attribute("AutoSyncIntervalAD").value(), "120");
    EXPECT_STREQ(server.attribute("ServerName").value(), "vault01");
    EXPECT_STREQ(options.child("SMTPSettings").attribute("SMTPPort").value(), "587");
    EXPECT_STREQ(options.child("SMTPSettings").attribute("UseSSL").value(), "false");
}

// Consoles and stored replies read this reply as it is written today: every
// byte, attribute order included, stays as it is.
TEST_F(StatusViewsTest, ServerOptionsReplyBytes) {
    // Tests the escaping in an attribute: < and & are replaced, while > stays as it is, giving
    // vault&lt;01>&amp;.
    settings_.ServerName = "vault<01>&";
    // 0.3 has no exact binary form; the reply must show 0,3 and not the long run of digits behind
    // it.
    settings_.BackupFrom = 0.3;
    settings_.SSPITarget = "HTTP/vault01";
    // Only the two CA files get a path. The certificate and key files stay at their defaults,
    // which the reply shows as the bare base folder /opt/cv/.
    settings_.SSLCAFile = "/opt/cv/ca.pem";
    settings_.SSLCAFileREST = "/opt/cv/ca-rest.pem";
    storage_.ADSyncAction = 2;
    storage_.SMTPSettings().SetSMTPPassword("smtp-secret-5d1e");
    storage_.SMTPSettings().SetSMTPServer("mail.example");
    certificates_.SSLKeyFilePasswordREST = "rest-key-secret-77b2";
    pugi::xml_document document;
    WriteServerOptionsXml(document, settings_, storage_, certificates_);
    // Apart from the values set in this test and in the fixture, the text consists of defaults.
    // Changing a default in the settings, the storage or the certificate data therefore fails this
    // test as well. The two passwords set above appear as asterisks, while the SSL key password,
    // which is not set, stays empty.
    EXPECT_EQ(
        SavedText(document),
        "<ServerOptions><Server Language=\"1\" PortNumber=\"25019\" PortSrvMan=\"25018\" "
        "PortREST=\"8714\" IPv=\"0\" StorageDir=\"/opt/cv/Data/DB/\" DisconnectMode=\"1\" "
        "FailedLogins=\"7\" IpLoginAttempts=\"10\" IpLoginInterval=\"5\" IpUnblockAfter=\"30\" "
        "AutoSyncAD=\"false\" AutoSyncIntervalAD=\"240\" ADSyncAction=\"2\" ADprotocol=\"0\" "
        "ServerName=\"vault&lt;01>&amp;\" AutoSyncAzure=\"false\" AutoSyncIntervalAzure=\"280\" "
        "AzureSyncAction=\"0\" UseSSLforLDAP=\"false\" AutoDisconnectClients=\"false\" "
        "CloseDBbyDisconnect=\"false\" AutoDisconnectClientsInterval=\"60\" "
        "UseCredentials=\"true\" UseSingleSignOn=\"false\" UseAzureTokens=\"true\" "
        "UseOidcTokens=\"true\" TwoFactorEnabled=\"false\" TwoFactorMode=\"0\" "
        "TwoFactorTokenExpiry=\"480\" TwoFactorCodeExpiry=\"10\" SupportWindows=\"true\" "
        "SupportWindowsCE=\"true\" SupportMobile=\"true\" SupportAndroid=\"true\" "
        "SupportIOS=\"true\" SupportMacOS=\"true\" SupportWebClient=\"false\" "
        "LockEntryTimeout=\"5\" KeepAlive=\"true\" KeepAliveTime=\"1800\" KeepAliveInterval=\"60\" "
        "AutoCreatePrivateDB=\"false\" AutoDeletePrivateDB=\"false\" SSPIPackage=\"1\" "
        "SSPITarget=\"HTTP/vault01\"/><LogFile LogFileFolder=\"/opt/cv/Logs/\" UseNewLogFile=\"0\" "
        "MaxLogSize=\"20480\" LogKeepLast=\"0\" SysLog=\"false\" SysLogProtocol=\"0\" "
        "SysLogFormat=\"0\" SysLogAddress=\"127.0.0.1\" SysLogPort=\"514\"/><Backup "
        "BackupsFolder=\"/opt/cv/Backups/\" AutoBackup=\"true\" BackupRegular=\"1\" "
        "BackupHours=\"4\" BackupFrom=\"0,3\" BackupTo=\"0,833333333333333\" "
        "BackupLog=\"backup.log\" LimitNumberBackups=\"0\" DeleteOldBackups=\"0\"/><SMTPSettings "
        "SMTPServer=\"mail.example\" SMTPAccount=\"\" SMTPPassword=\"********\" SenderEMail=\"\" "
        "SenderName=\"\" SMTPPort=\"25\" AuthenticationType=\"0\" UseTLS=\"0\" SSLVersion=\"3\" "
        "UseSSL=\"false\"/><SSL SSLCertFile=\"/opt/cv/\" SSLKeyFile=\"/opt/cv/\" "
        "SSLCAFile=\"/opt/cv/ca.pem\" SSLKeyFilePassword=\"\"/><REST AccessOrigin=\"\" "
        "SSLCertFileREST=\"/opt/cv/\" SSLKeyFileREST=\"/opt/cv/\" "
        "SSLCAFileREST=\"/opt/cv/ca-rest.pem\" "
        "SSLKeyFilePasswordREST=\"********\"/></ServerOptions>");
}

// Writes the reply before and after passwords are stored. An unset password gives an empty
// attribute and a stored one the placeholder, so the reader can tell whether one exists without
// learning it.
TEST_F(StatusViewsTest, StoredPasswordsTravelAsThePlaceholderOnly) {
    pugi::xml_document empty;
    WriteServerOptionsXml(empty, settings_, storage_, certificates_);
    const pugi::xml_node none = empty.child("ServerOptions");
    EXPECT_STREQ(none.child("SMTPSettings").attribute("SMTPPassword").value(), "");
    EXPECT_STREQ(none.child("SSL").attribute("SSLKeyFilePassword").value(), "");
    EXPECT_STREQ(none.child("REST").attribute("SSLKeyFilePasswordREST").value(), "");

    storage_.SMTPSettings().SetSMTPPassword("smtp-secret-5d1e");
    certificates_.SSLKeyFilePassword = "key-secret-0a9c";
    certificates_.SSLKeyFilePasswordREST = "rest-key-secret-77b2";
    // The storage's own copies of the key-file passwords are not the source.
    storage_.SSLKeyFilePassword = "old-key-secret-3c3c";
    // A new document, so that child("ServerOptions") cannot return the reply written before the
    // passwords were set.
    pugi::xml_document stored;
    WriteServerOptionsXml(stored, settings_, storage_, certificates_);
    const pugi::xml_node options = stored.child("ServerOptions");
    EXPECT_EQ(options.child("SMTPSettings").attribute("SMTPPassword").value(), kSecretPlaceholder);
    EXPECT_EQ(options.child("SSL").attribute("SSLKeyFilePassword").value(), kSecretPlaceholder);
    EXPECT_EQ(options.child("REST").attribute("SSLKeyFilePasswordREST").value(),
              kSecretPlaceholder);
    // Searches the complete reply, as a password might turn up in another attribute than its own.
    // The storage's older copy is included, so it must not appear anywhere either.
    const std::string text = SavedText(stored);
    for (const char* secret :
         {"smtp-secret-5d1e", "key-secret-0a9c", "rest-key-secret-77b2", "old-key-secret-3c3c"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
}  // namespace cv::views_test
