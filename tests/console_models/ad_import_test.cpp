// The Active Directory wizard's logic over an in-memory directory with
// Active Directory's shape: paths and settings of the sign-in page, the
// explorer and the search, the import of users, groups and memberships, and
// the not-found list.

#include "console/models/imports/ad_import.h"

#include <gtest/gtest.h>

#include <memory>

#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "platform/machine_settings.h"
#include "support/ad_world.h"
#include "support/fake_ad_directories.h"
#include "support/scripted_requests.h"
#include "support/temp_folder.h"

namespace cv::ad_import_test {
namespace {

using test::AdTestGuid;
using test::AdWorld;

// The GUID of the numbered test object as hex text, the form in which accounts of the session hold
// it. Key(1) is alice, Key(3) the account with the hostile name, Key(10) Sales and Key(11) Ops.
std::string Key(unsigned n) {
    return OctetStringToHex(AdTestGuid(n));
}

using FakeFactory = test::FakeAdDirectories;

AdWorld SmallDomain() {
    return test::CycleDomain();
}

// Sets the path alone; the other settings keep their defaults, so a test states just what it
// changes.
AdSettings SettingsFor(std::string path) {
    AdSettings settings;
    settings.path = std::move(path);
    return settings;
}

TEST(AdConnection, PathsAndTheServerTheyName) {
    struct Case {
        const char* typed;
        int catalog;
        const char* rootServer;
        const char* rootDn;
    };
    // A text without a slash is a server unless it has the form of a distinguished name, as
    // "server1" and the first case show. Only the first slash after the scheme separates the
    // server, so the one in "OU=a/b" stays in the name. Blanks around the text are dropped.
    const Case cases[] = {
        {"DC=mydomain,DC=com", 0, "LDAP://", "DC=mydomain,DC=com"},
        {"server1/DC=mydomain,DC=com", 0, "LDAP://server1/", "DC=mydomain,DC=com"},
        {"server1", 0, "LDAP://server1/", ""},
        {"", 1, "GC://", ""},
        // The server part is taken after the scheme, not from the raw text.
        {"LDAP://server1/DC=x", 0, "LDAP://server1/", "DC=x"},
        {"  GC://dc1:3269/OU=a/b,DC=x ", 1, "GC://dc1:3269/", "OU=a/b,DC=x"},
    };
    for (const Case& c : cases) {
        const AdTarget target = ResolveAdTarget(c.typed, c.catalog);
        EXPECT_EQ(target.rootServer, c.rootServer) << c.typed;
        EXPECT_EQ(target.rootDn, c.rootDn) << c.typed;
    }
    AdSettings settings = SettingsFor("");
    // The host is the server of the path without its port. When the path names no server, the DC
    // parts are joined with dots and other parts left out: "OU=x,DC=corp,DC=test" gives
    // "corp.test".
    EXPECT_EQ(AdBindOptions(settings, ResolveAdTarget("dc1.corp.test:636/DC=corp", 0), "").host,
              "dc1.corp.test");
    EXPECT_EQ(AdBindOptions(settings, ResolveAdTarget("OU=x,DC=corp,DC=test", 0), "").host,
              "corp.test");
    // The code follows the text as eight hex digits, which the connection tests below use to tell
    // failures apart.
    EXPECT_EQ(AdErrorText("Refused.", 0x8007052E), "Refused. 8007052E");
}

TEST(AdConnection, HistoryAndSettingsSurviveTheFile) {
    std::vector<std::string> items;
    // Eleven entries for a list that keeps ten: the newest is in front and "DC=d1", the oldest,
    // has dropped out.
    for (int i = 1; i <= 11; ++i) {
        PushHistory(items, "DC=d" + std::to_string(i));
    }
    EXPECT_EQ(items.size(), 10u);
    EXPECT_EQ(items.front(), "DC=d11");
    EXPECT_EQ(items.back(), "DC=d2");
    // An entry already in the list is moved to the front, and the count stays at ten.
    PushHistory(items, "DC=d5");
    EXPECT_EQ(items.front(), "DC=d5");
    EXPECT_EQ(items.size(), 10u);

    // The history is kept as one text separated by commas, and directory paths contain commas
    // themselves. Entries with a comma, a blank or a quote are therefore quoted, with inner quotes
    // doubled, so that splitting gives back the same entries.
    const std::vector<std::string> odd = {"plain", "DC=a,DC=b", "with blank", "say \"hi\""};
    EXPECT_EQ(JoinHistory(odd), "plain,\"DC=a,DC=b\",\"with blank\",\"say \"\"hi\"\"\"");
    EXPECT_EQ(SplitHistory(JoinHistory(odd)), odd);

    test::TempFolder folder;
    const MachineSettingsStore registry(folder.Path() / "registry.ini");
    AdSettings saved;
    saved.history = odd;
    saved.path = "server1/DC=a,DC=b";
    saved.catalog = 1;
    saved.userName = "reader";
    saved.useThisAccount = true;
    saved.scanDeleted = false;
    saved.searchMode = true;
    saved.caFile = "/etc/corp/directory-ca.pem";
    SaveAdSettings(registry, saved);
    // Neither recursive nor useSsl was set in saved; the two arguments supply them, which the last
    // two expectations check.
    const AdSettings read = LoadAdSettings(registry, true, true);
    EXPECT_EQ(read.history, odd);
    EXPECT_EQ(read.path, saved.path);
    EXPECT_EQ(read.catalog, 1);
    EXPECT_EQ(read.userName, "reader");
    EXPECT_TRUE(read.useThisAccount);
    EXPECT_FALSE(read.scanDeleted);
    EXPECT_TRUE(read.searchMode);
    EXPECT_EQ(read.caFile, saved.caFile);
    EXPECT_TRUE(read.recursive) << "set when a conversion waits";
    EXPECT_TRUE(read.useSsl) << "the session's choice";
}

TEST(AdConnection, ConnectsOnlyProtectedAndSaysWhyNot) {
    const AdWorld world = SmallDomain();
    FakeFactory factory(world);

    // A named account without TLS. ConnectAd must refuse this by itself, before it asks the
    // factory for a directory; factory.last still being null proves that the password went
    // nowhere.
    AdSettings clear = SettingsFor("DC=corp,DC=test");
    clear.useThisAccount = true;
    clear.userName = "reader";
    try {
        ConnectAd(factory, clear, "secret");
        // FAIL records the failure and returns from the test. It does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "a password without TLS was sent";
    } catch (const Exception& error) {
        // The zero code marks a refusal that did not come with a directory's error number.
        EXPECT_TRUE(std::string(error.what()).ends_with(" 00000000")) << error.what();
    }
    EXPECT_EQ(factory.last, nullptr);

    // The same settings with only TLS switched on now connect, so the missing protection was the
    // sole reason for the refusal.
    clear.useSsl = true;
    const AdConnection withTls = ConnectAd(factory, clear, "secret");
    EXPECT_TRUE(factory.asked.useTls);
    EXPECT_EQ(factory.asked.user, "reader");

    // No path: the default naming context, which can be browsed.
    const AdConnection empty = ConnectAd(factory, SettingsFor(""), "");
    EXPECT_EQ(empty.root.dn, "DC=corp,DC=test");
    EXPECT_TRUE(factory.asked.user.empty()) << "Kerberos";

    try {
        // A path that cannot be opened is reported while connecting, with the directory's code,
        // and not later when the tree is read.
        ConnectAd(factory, SettingsFor("CN=nobody,DC=corp,DC=test"), "");
        FAIL();
    } catch (const Exception& error) {
        EXPECT_TRUE(std::string(error.what()).ends_with(" 80072030")) << error.what();
    }
}

// A directory's refusal is worded in the console's language from the key it
// names; an error without one keeps its own text.
TEST(AdConnection, DirectoryFailuresAreWordedInTheConsolesLanguage) {
    const EDirectory untrusted("dirUntrustedCertificate", {"ldaps://dc1:636"});
    EXPECT_EQ(DirectoryErrorText(untrusted), untrusted.what());
    EXPECT_NE(std::string(untrusted.what()).find("certificate is not trusted"), std::string::npos);
    // The language outlives the test, so it is set back before the expectations. The French text
    // has to be taken into a string in between, because the wording is chosen when
    // DirectoryErrorText is called.
    SetConsoleLanguage(TextLanguage::French);
    const std::string french = DirectoryErrorText(untrusted);
    SetConsoleLanguage(TextLanguage::English);
    EXPECT_TRUE(french.starts_with("Le certificat de l'annuaire n'est pas approuvé")) << french;
    EXPECT_NE(french.find("ldaps://dc1:636"), std::string::npos) << french;
    EXPECT_EQ(DirectoryErrorText(EDirectory("as it was")), "as it was");
}

using test::ExplorerSubtree;

// A connected wizard for one test. The order of the members matters: the factory is built from
// world and the wait dialog from session, so each must follow what it uses. The constructor
// connects at once; a test that then adds objects to world connects again, as the not-found test
// does.
struct Wizard {
    AdWorld world = SmallDomain();
    FakeFactory factory{world};
    ConsoleSession session;
    test::RecordingWaitDialog wait{session};
    AdConnection connection;

    explicit Wizard(std::string path = "dc1/DC=corp,DC=test") {
        connection = ConnectAd(factory, SettingsFor(std::move(path)), "");
    }
    // Gives the index of the node in Nodes(), where 0 is the root.
    int NodeNamed(const AdExplorer& explorer, std::string_view name) const {
        return test::ExplorerNode(explorer, name);
    }
};

TEST(AdExplorer, TreeCutsGroupCyclesAndStartsKnownObjectsChecked) {
    Wizard w;
    TCRVUserObject& known = w.session.users.Add();
    // The account has alice's GUID and no name, so the explorer can recognise her by the GUID
    // alone.
    known.SetGUID(Key(1));
    AdExplorer explorer(w.connection, w.session, w.wait);
    // Build and Expand return the text of an error, so an empty string means success.
    ASSERT_EQ(explorer.Build(false), "");
    const int users = w.NodeNamed(explorer, "CN=Users");
    ASSERT_GT(users, 0);
    ASSERT_EQ(explorer.Expand(users, false), "");

    std::vector<std::string> names;
    for (const int child : explorer.Nodes()[users].children) {
        names.push_back(explorer.Nodes()[child].name + " " + explorer.Nodes()[child].objClass);
    }
    // No computer, no deleted objects.
    EXPECT_EQ(names,
              (std::vector<std::string>{"CN=reader user", "CN=alice user", "CN=bob user",
                                        "CN=x*)(|(cn* user", "CN=Sales group", "CN=Ops group"}));
    const int alice = w.NodeNamed(explorer, "CN=alice");
    // The checks start from what the server knows: alice is linked and checked, and CN=Users is
    // mixed because only one of its six children is.
    EXPECT_EQ(explorer.Nodes()[alice].check, AdCheck::Checked);
    EXPECT_EQ(explorer.Nodes()[users].check, AdCheck::Mixed);
    EXPECT_EQ(explorer.Nodes()[0].check, AdCheck::Unchecked) << "the root is never changed";
    EXPECT_TRUE(explorer.Nodes()[w.NodeNamed(explorer, "CN=bob")].disabled);

    // Sales holds Ops, which holds Sales again: one level, then the branch ends.
    const int sales = w.NodeNamed(explorer, "CN=Sales");
    explorer.Expand(sales, true);
    // Ops stands below Sales and lists its own user, but not Sales again, since Sales is already
    // above it on the same branch. Without that cut the expansion would never end.
    EXPECT_EQ(ExplorerSubtree(explorer, sales),
              (std::vector<std::string>{"CN=Sales", "CN=alice", "CN=Ops", "CN=x*)(|(cn*"}));

    // The filter is matched as plain text, although it looks like a piece of LDAP syntax. Matching
    // nodes stay visible together with the nodes above them: the account is found directly under
    // CN=Users and again under Ops, which keeps Ops and Sales in view while alice and bob
    // disappear.
    explorer.ApplyFilter("(|(");
    std::vector<std::string> shown;
    for (const AdNode& node : explorer.Nodes()) {
        if (node.visible) {
            shown.push_back(node.name);
        }
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"DC=corp", "CN=Users", "CN=x*)(|(cn*", "CN=Sales",
                                               "CN=Ops", "CN=x*)(|(cn*"}));

    // A check is passed down to the children, but CN=Users remains mixed because bob, among
    // others, is still unchecked.
    explorer.SetChecked(sales, true);
    for (const int child : explorer.Nodes()[sales].children) {
        EXPECT_EQ(explorer.Nodes()[child].check, AdCheck::Checked);
    }
    EXPECT_EQ(explorer.Nodes()[users].check, AdCheck::Mixed);
    // Clearing CN=Users clears the whole branch, including alice, who was checked from the start.
    explorer.SetChecked(users, false);
    EXPECT_EQ(explorer.Nodes()[0].check, AdCheck::Unchecked);
    EXPECT_FALSE(explorer.AnyChecked());
}

TEST(AdExplorer, AttributesAndAFailedRead) {
    Wizard w;
    AdExplorer explorer(w.connection, w.session, w.wait);
    explorer.Build(false);
    explorer.Expand(w.NodeNamed(explorer, "CN=Users"), false);
    const auto rows = explorer.Attributes(w.NodeNamed(explorer, "CN=alice"));
    // A missing attribute gives "-", so the expectation fails with a readable value.
    const auto find = [&](std::string_view name) {
        for (const auto& [n, v] : rows) {
            if (n == name) {
                return v;
            }
        }
        return std::string("-");
    };
    EXPECT_EQ(find("objectGUID"), Key(1));
    EXPECT_EQ(find("userAccountControl"), "512");
    // Several values are joined with a comma, and the directory's TRUE and FALSE are shown as True
    // and False.
    EXPECT_EQ(AdAttributeText({"isDeleted", {"TRUE", "FALSE"}}), "True, False");
    // factory.last is the directory behind the explorer's connection. Once it is cut off,
    // Attributes does not throw but returns a single row whose value is the error text.
    w.factory.last->SetReachable(false);
    const auto failed = explorer.Attributes(1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].second, "Can't contact LDAP server");
}

TEST(AdSearch, FiltersEscapeWhatIsTypedAndListPeopleOnly) {
    struct Case {
        const char* objClass;
        const char* name;
        const char* description;
        const char* filter;
    };
    // Blanks are treated differently in the two fields: " jo" keeps its leading blank in the name,
    // while the description " a\b " is trimmed. A field of blanks counts as empty, which leaves
    // the name as a bare * and drops the description part. Typed characters with a meaning in
    // filters become a backslash and two hex digits, such as \2a for *, so only the wildcards
    // added by AdSearchFilter work as such.
    const Case cases[] = {
        {"user", "", "", "(&(cn=*)(&(objectCategory=person)(objectClass=user)))"},
        {"user", " jo", "", "(&(cn=* jo*)(&(objectCategory=person)(objectClass=user)))"},
        {"group", "   ", "  ", "(&(cn=*)(objectClass=group))"},
        {"group", "*)(cn=*", " a\\b ",
         "(&(description=*a\\5cb*)(&(cn=*\\2a\\29\\28cn=\\2a*)(objectClass=group)))"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AdSearchFilter(c.objClass, c.name, c.description), c.filter) << c.name;
    }
    // The length is given because a plain string literal would end at the zero character and the
    // test would search for "x" alone.
    EXPECT_EQ(AdSearchFilter("user", std::string_view("x\0y", 3), ""),
              "(&(cn=*x\\00y*)(&(objectCategory=person)(objectClass=user)))");

    Wizard w;
    // Links Ops by its GUID, which is why that row alone comes back checked.
    w.session.groups.Add().SetGUID(Key(11));
    // The two flags ask for people and for groups. The filter for people also demands
    // objectCategory=person, and the reader account, listed as a user by the explorer, is not
    // among the results.
    const auto rows = SearchAd(w.connection, w.session, w.wait, "", "", true, true);
    std::vector<std::string> found;
    for (const AdSearchRow& row : rows) {
        found.push_back(row.name + (row.checked ? " +" : "") + (row.disabled ? " off" : ""));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"Sales", "Ops +", "alice", "bob off", "x*)(|(cn*"}));
    // The hostile name finds exactly the account that holds it.
    const auto carol = SearchAd(w.connection, w.session, w.wait, "*)(|(", "", true, false);
    ASSERT_EQ(carol.size(), 1u);
    EXPECT_EQ(carol[0].name, test::kHostileName);
    // As a wildcard "x*c" would find it; typed, it is three characters.
    EXPECT_TRUE(SearchAd(w.connection, w.session, w.wait, "x*c", "", true, false).empty());
}

TEST(AdImport, SearchModeImportsNestedGroupsOnceWithTheirMemberships) {
    Wizard w;
    // A membership made by hand on the server stays; Ops is linked already.
    TCRVGroupObject& hand = w.session.groups.Add();
    hand.SetID("G-HAND");
    TCRVGroupObject& ops = w.session.groups.Add();
    ops.SetID("G-OPS");
    ops.SetGUID(Key(11));
    ops.SetAdsSync(true);
    TCRVUserObject& alice = w.session.users.Add();
    alice.SetID("U-ALICE");
    alice.SetGUID(Key(1));
    alice.MemberOfGroups() = {"G-HAND", "G-OPS"};

    const auto rows = SearchAd(w.connection, w.session, w.wait, "Sales", "", false, true);
    ASSERT_EQ(rows.size(), 1u);
    std::vector<AdSearchRow> picked = rows;
    // Only Sales is ticked. Everything else that is imported must be reached through its members.
    picked[0].checked = true;
    AdImportSource source(w.connection);
    const auto records = SearchRecords(picked, source, w.wait);

    // Records each request as a line and enters added accounts in the session with ids made from
    // their names, such as "S-Sales", so later steps of the run can find them.
    test::ScriptedRequests script(&w.session);
    test::ScriptedImportRequests requests(script);
    ImportRun run(w.session, requests, w.wait, source);
    const ImportOutcome outcome = run.Run(records, true, {});
    EXPECT_TRUE(outcome.error.empty()) << outcome.error;
    // Sales is new, alice and Ops are changed because the session has their GUIDs, and the last
    // user is reached through Ops. Ops leads back to Sales, which must not be requested a second
    // time.
    EXPECT_EQ(script.Lines(), (std::vector<std::string>{"AddGroup Sales", "ModifyUser U-ALICE",
                                                        "ModifyGroup G-OPS", "AddUser x*)(|(cn*"}));
    const auto sales = w.session.groups.FindByGUID(Key(10));
    ASSERT_NE(sales, nullptr);
    EXPECT_EQ(sales->ID(), "S-Sales");
    EXPECT_EQ(sales->MemberOfGroups(), std::vector<std::string>{"G-OPS"});
    // Alice is not a member of Ops in the directory, so the linked G-OPS is taken away and the new
    // Sales added, while G-HAND is left alone. The reference was taken before the run added an
    // account, so the list must not move its elements when it grows.
    EXPECT_EQ(alice.MemberOfGroups(), (std::vector<std::string>{"G-HAND", "S-Sales"}));
    EXPECT_EQ(alice.Sam(), "CORP\\alice");
    EXPECT_EQ(alice.AdsPath(), "LDAP://dc1/CN=alice,CN=Users,DC=corp,DC=test");
    // Both bits of the mask must be set; the comparison says nothing about the others.
    EXPECT_EQ(alice.AuthMode() & 6u, 6u);
    const auto carol = w.session.users.FindByGUID(Key(3));
    ASSERT_NE(carol, nullptr);
    EXPECT_TRUE(carol->WinAuth());
    EXPECT_TRUE(carol->CannotChangePass());
    EXPECT_EQ(carol->MemberOfGroups(), std::vector<std::string>{"G-OPS"});
}

TEST(AdImport, ExplorerModeOpensCheckedGroupsAndSurvivesUntranslatableNames) {
    Wizard w;
    // Without the domain's crossRef no account has a down-level name.
    w.factory.last->Erase("CN=CORP,CN=Partitions,CN=Configuration,DC=corp,DC=test");
    AdExplorer explorer(w.connection, w.session, w.wait);
    explorer.Build(false);
    explorer.Expand(w.NodeNamed(explorer, "CN=Users"), false);
    // Ops is checked without having been expanded, so ExplorerRecords has to open it to find its
    // members.
    explorer.SetChecked(w.NodeNamed(explorer, "CN=Ops"), true);
    explorer.SetChecked(w.NodeNamed(explorer, "CN=bob"), true);
    AdImportSource source(w.connection);
    const auto records = ExplorerRecords(explorer, source, w.wait);
    std::vector<std::string> names;
    for (const ImportRecord& r : records) {
        names.push_back(r.name);
    }
    // Ops opened, and Sales under it: their members come too; groups first.
    EXPECT_EQ(names, (std::vector<std::string>{"CN=Ops", "CN=Sales", "CN=bob", "CN=alice",
                                               "CN=x*)(|(cn*"}));

    test::ScriptedRequests script(&w.session);
    test::ScriptedImportRequests requests(script);
    ImportRun run(w.session, requests, w.wait, source);
    run.Run(records, false, {});
    // Bob has no request because his account is disabled. Ops gets a second one at the end: its
    // membership in Sales can be written only once Sales has an id.
    EXPECT_EQ(script.Lines(),
              (std::vector<std::string>{"AddGroup Ops", "AddGroup Sales", "AddUser alice",
                                        "AddUser x*)(|(cn*", "ModifyGroup S-Ops"}));
    ASSERT_EQ(run.Rows().size(), 5u);
    // The rows keep the order of the records, so index 2 is bob and index 3 alice. The first 25
    // characters are exactly the expected sentence; more text may follow it.
    EXPECT_EQ(run.Rows()[2].status.substr(0, 25), "Skipped disabled account.");
    // A name that cannot be translated is noted in the status but does not stop the account from
    // being added.
    EXPECT_TRUE(run.Rows()[3].status.starts_with("Successfully added. (The down-level name"))
        << run.Rows()[3].status;
    // Ops was added before Sales existed; each names the other by the server's id.
    EXPECT_EQ(w.session.groups.FindByGUID(Key(10))->MemberOfGroups(),
              std::vector<std::string>{"S-Ops"});
    EXPECT_EQ(w.session.groups.FindByGUID(Key(11))->MemberOfGroups(),
              std::vector<std::string>{"S-Sales"});
}

TEST(AdNotFound, DeletedLinkedAccountsAreListedAndSorted) {
    Wizard w;
    w.world.AddDeleted("gone-user", 50);
    w.world.AddDeleted("gone-group", 51, true);
    w.world.AddDeleted("other", 52);
    // The constructor connected before the deleted objects were added, so the connection is made
    // again from the changed world.
    w.connection = ConnectAd(w.factory, SettingsFor("dc1/DC=corp,DC=test"), "");
    const auto keys = DeletedObjectKeys(w.connection);
    EXPECT_EQ(keys.size(), 3u);
    // The container is asked for by its well-known GUID together with the domain's name, and the
    // path keeps the server typed by the user.
    EXPECT_EQ(w.factory.last->Paths().back(),
              "LDAP://dc1/<WKGUID=18E2EA80684F11D2B9AA00C04F79F805,DC=corp,DC=test>");

    const auto account = [&](bool group, std::string id, std::string name, unsigned guid,
                             bool linked) {
        // The casts bring users and groups to their common base, as both branches of the
        // conditional must have one type to yield a reference.
        TCrvAdObject& a = group ? static_cast<TCrvAdObject&>(w.session.groups.Add())
                                : static_cast<TCrvAdObject&>(w.session.users.Add());
        a.SetID(id);
        a.SetName(name);
        a.SetGUID(Key(guid));
        a.SetAdsSync(linked);
    };
    account(false, "U1", "zed", 50, true);
    account(false, "U2", "amy", 52, true);
    // Shares its GUID with amy but is not linked, so it must not be listed. Alice, two rows down,
    // is the opposite case: linked, but not among the deleted objects.
    account(false, "U3", "hand", 52, false);
    account(true, "G1", "team", 51, true);
    account(false, "U4", "alice", 1, true);
    auto entries = ListNotFound(w.session, keys, NotFoundAction::Disable);
    // Sorts by column 0, the name; 1 is ascending and -1 descending. Groups come before users
    // whatever their names, so "team" stands ahead of "amy", and the descending order turns that
    // round too, with "zed" first and "team" last.
    SortNotFound(entries, w.session, 0, 1);
    std::vector<std::string> order;
    for (const NotFoundEntry& e : entries) {
        order.push_back(NotFoundText(w.session, e, 0) + "/" + NotFoundText(w.session, e, 4));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"team/Disable", "amy/Disable", "zed/Disable"}));
    SortNotFound(entries, w.session, 0, -1);
    EXPECT_EQ(NotFoundText(w.session, entries.front(), 0), "zed");
    EXPECT_EQ(NotFoundText(w.session, entries.back(), 0), "team");

    // A server without the container offers nothing, silently.
    w.factory.last->SetReachable(false);
    EXPECT_TRUE(DeletedObjectKeys(w.connection).empty());
}

}  // namespace
}  // namespace cv::ad_import_test
