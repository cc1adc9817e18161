// The reply dispatcher and the loaders without a connection: replies made
// here, a recording view sink, and the session's model afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/passfile/builtin_keys.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/client_texts.h"
#include "console/client/reply_dispatcher.h"
#include "console/client/reply_loaders.h"
#include "console/client/reply_readers.h"
#include "platform/datetime.h"

namespace cv::reply_dispatcher_test {
namespace {

// Feeds hand-made packets to a ReplyDispatcher and checks what comes out: the calls the views
// received, the session's contents, and the exception for a refused or unreadable reply. Reply
// builds a packet, Fixture supplies list documents with known memberships, and Run passes the
// packet on. RecordingViews writes down calls in order, so a test that compares them must clear
// the record before the step it looks at. The session lives for a whole test, which makes many
// steps depend on the ones before them.
class RecordingViews final : public ViewSink {
  public:
    void Clear(ConsoleView view) override { calls.push_back("clear " + Name(view)); }
    void Populate(ConsoleView view) override { calls.push_back("populate " + Name(view)); }
    void RefreshStatus() override { calls.emplace_back("status"); }
    void BuildNavigation() override { calls.emplace_back("navigation"); }
    void CancelModalDialogs() override { calls.emplace_back("cancel dialogs"); }
    void ObjectsChanged() override { calls.emplace_back("changed"); }

    // The enum's number is the index, so the names must stand in the order of ConsoleView and
    // cover each of its values. For example, the view with number 1 is written as "users".
    static std::string Name(ConsoleView view) {
        static const char* const kNames[] = {"databases", "users",       "groups",    "alerts",
                                             "log",       "permissions", "dashboard", "reports"};
        return kNames[static_cast<int>(view)];
    }
    // The separator goes in front of each call but the first, so "changed" and "status" give
    // "changed, status", and no calls give an empty text. One string compares both the calls and
    // their order.
    std::string Joined() const {
        std::string text;
        for (const std::string& call : calls) {
            text += (text.empty() ? "" : ", ") + call;
        }
        return text;
    }
    std::vector<std::string> calls;
};

// A time that does not move lets a test compare a value that defaulted to "now" exactly.
class FixedClock final : public Clock {
  public:
    TDateTime Now() const override { return EncodeDateTime(2026, 3, 1, 9, 30, 0, 0); }
};

// The defaults make a successful reply with nothing in it. The result stands before the second
// data block, so a test that needs only a refusal can leave that block out.
TCSDataPacket Reply(std::uint32_t code, std::string_view text = {}, std::string_view data = {},
                    std::uint32_t result = rcOK, std::string_view data2 = {}) {
    TCSDataPacket packet;
    packet.dwRequestType = code;
    packet.dwResult = result;
    packet.SetText(text);
    packet.SetDataText(data);
    packet.SetData2Text(data2);
    return packet;
}

// The raw format leaves out indentation and line breaks. pugixml still writes its XML declaration
// in front, which is harmless here because the texts compared with each other are all made by this
// function.
std::string Text(const pugi::xml_document& document) {
    std::ostringstream out;
    document.save(out, "", pugi::format_raw);
    return out.str();
}

// An empty list document as the server's replies carry them.
std::unique_ptr<pugi::xml_document> ListDocument() {
    // Nodes are only handles into their document, so the caller has to keep the returned pointer
    // for as long as it uses the root element.
    auto document = std::make_unique<pugi::xml_document>();
    document->append_child("ROZazavaInfo");
    return document;
}

// Three users and three groups: u1 in g1 and g2, u2 in g2, u3 in none; g2
// is nested in g1, g3 in g1 and in itself.
struct Fixture {
    // The three collections are local and end with the constructor; what stays is their XML and
    // the identifiers.
    Fixture() {
        const auto document = ListDocument();
        pugi::xml_node root = document->document_element();
        TCRVGroupObjects groups;
        for (const char* name : {"g1", "g2", "g3"}) {
            groups.Add().SetName(name);
        }
        // No identifier is set here; each object has its own once it is added. Tests therefore
        // take them from these members instead of writing them out.
        g1 = groups[0].ID();
        g2 = groups[1].ID();
        g3 = groups[2].ID();
        groups[1].AddMemberOf(g1);
        groups[2].AddMemberOf(g1);
        // The group that names itself as its parent is there for the members check: a group must
        // not be listed among its own members.
        groups[2].AddMemberOf(g3);
        TCRVUserObjects users;
        for (const char* name : {"u1", "u2", "u3"}) {
            users.Add().SetName(name);
        }
        u1 = users[0].ID();
        u2 = users[1].ID();
        u3 = users[2].ID();
        users[0].AddMemberOf(g1);
        users[0].AddMemberOf(g2);
        users[1].AddMemberOf(g2);
        TCRVFileObjects databases;
        databases.Add().SetName("Finance.crvf");
        databases.Add().SetName("Team.crvf");
        databaseId = databases[0].ID();
        // All three lists go into one document. It serves as an all-information reply, and also as
        // a databases reply in which the other two sections have to be ignored.
        databases.SaveToXML(root);
        users.SaveToXML(root);
        groups.SaveToXML(root);
        text = Text(*document);
        // A document with one section shows that a reply for one list does not depend on the
        // others being present.
        usersOnly = ListDocument();
        users.SaveToXML(usersOnly->document_element());
        groupsOnly = ListDocument();
        groups.SaveToXML(groupsOnly->document_element());
    }
    std::string g1, g2, g3, u1, u2, u3, databaseId;
    std::string text;
    std::unique_ptr<pugi::xml_document> usersOnly;
    std::unique_ptr<pugi::xml_document> groupsOnly;
};

class Dispatch : public ::testing::Test {
  protected:
    // ProcessDataPacket needs a packet it can name, and a temporary from Reply is none. Taking the
    // packet by value gives it one.
    void Run(TCSDataPacket packet) { dispatcher_.ProcessDataPacket(packet); }

    ConsoleSession session_;
    RecordingViews views_;
    FixedClock clock_;
    // Declared last because it is built from the three members above it.
    ReplyDispatcher dispatcher_{session_, views_, clock_};
};

TEST_F(Dispatch, TableOfRequestCodes) {
    const Fixture fixture;
    const std::string mirrorJson =
        R"({"mirror_role":"2","principal_address":"10.0.0.1","principal_port":"25018",)"
        R"("mirror_address":"10.0.0.2","mirror_port":"25019"})";
    struct Row {
        std::uint32_t code;
        std::string text;
        std::string data;
        std::string views;
    };
    // The rows share one session and add to it, which is what the counts after the loop rely on.
    // The databases are read before a tree is asked for by identifier. An identifier that matches
    // no database, and a code the table does not know, both end quietly with the status refresh.
    const Row rows[] = {
        {rqAddUser, "", "", "changed, status"},
        {rqDeleteUser, "", "", "changed, status"},
        {rqAddGroup, "", "", "changed, status"},
        {rqDeleteGroup, "", "", "changed, status"},
        {rqAddAlert, "", "", "changed, status"},
        {rqDeleteAlert, "", "", "changed, status"},
        {rqUploadDatabase, "", "", "changed, status"},
        {rqGetUsers, "", Text(*fixture.usersOnly),
         "clear users, populate users, populate permissions, status"},
        {rqGetGroups, "", Text(*fixture.groupsOnly),
         "clear groups, populate groups, populate permissions, status"},
        {rqGetDatabases, "", fixture.text,
         "clear databases, populate databases, populate permissions, status"},
        {rqGetAlerts, "", "<ROZazavaInfo><Alerts/></ROZazavaInfo>", "populate alerts, status"},
        {rqGetPolicies, "", "<ROZazavaInfo><Policies><Policy/></Policies></ROZazavaInfo>",
         "populate permissions, status"},
        {rqGetServerStatus, "", "<ROZazavaInfo/>", "populate dashboard, status"},
        {rqGetLogFileName, "audit.log", "", "populate log, status"},
        {rqGetDatabaseTree, fixture.databaseId, "tree", "populate permissions, status"},
        {rqGetDatabaseProperties, "unknown", "", "status"},
        {rqPauseServer, "", "", "changed, status"},
        {rqLoginServerManager, "my-id", "70", "status"},
        {rqGetMirrorSettings, "linked", mirrorJson, "status"},
        {rqCreateServerCertificate, "", R"({"cert":"x"})", "status"},
        {0x18999, "", "", "status"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // Only the record of calls starts afresh for each row; the session keeps what earlier rows
        // loaded.
        views_.calls.clear();
        Run(Reply(row.code, row.text, row.data));
        EXPECT_EQ(views_.Joined(), row.views);
    }
    EXPECT_EQ(session_.users.Count(), 3u);
    EXPECT_EQ(session_.groups.Count(), 3u);
    // The reply for the databases also carried users and groups, and the counts of those have not
    // doubled.
    EXPECT_EQ(session_.databases.Count(), 2u);
    EXPECT_EQ(session_.policies.Count(), 1u);
    EXPECT_EQ(session_.serverInfo.logFileName, "audit.log");
    // at() throws for a missing key, so the entry is asserted first.
    ASSERT_TRUE(session_.databaseTrees.contains(fixture.databaseId));
    const SecureBytes& tree = session_.databaseTrees.at(fixture.databaseId);
    EXPECT_EQ(std::string(tree.begin(), tree.end()), "tree");
    // The replies of single requests (pause, sign-in, mirroring, certificates)
    // are read by their typed calls, whose table checks what they take.
    EXPECT_FALSE(session_.paused);
    EXPECT_TRUE(session_.myId.empty());
}

// What a change leaves stale is what its list's next reply clears, kind by
// kind; a refused change is read again too (the list may be why it was
// refused). Each database keeps the tree its own last reply carried.
TEST_F(Dispatch, ChangesStayStaleUntilTheirListIsReadAgainAndTreesStayPerDatabase) {
    using namespace object_kind;
    const Fixture fixture;
    // Both databases must be in the session before their trees arrive, and the second identifier
    // is read from the loaded list.
    Run(Reply(rqGetDatabases, "", fixture.text));
    const std::string finance = fixture.databaseId;
    const std::string team = session_.databases[1].ID();
    struct Step {
        std::uint32_t code;
        std::string text;
        std::string data;
        ObjectKinds stale;
    };
    // The dashboard counts the accounts: it stays stale until the server's
    // status is read again.
    const Step steps[] = {
        {rqAddUser, "", "", kUsers | kGroups | kServer},
        {rqGetUsers, "", Text(*fixture.usersOnly), kGroups | kServer},
        {rqSetDefaultPolicy, "", "", kGroups | kPolicies | kServer},
        {rqGetGroups, "", Text(*fixture.groupsOnly), kPolicies | kServer},
        {rqGetPolicies, "", "<ROZazavaInfo/>", kServer},
        {rqModifyDatabase, "", "", kDatabases | kPermissions | kServer},
        {rqGetDatabaseTree, finance, "finance-1", kDatabases | kServer},
        {rqAddPermission, "", "", kDatabases | kPermissions | kServer},
        {rqGetDatabaseTree, team, "team-1", kDatabases | kServer},
        {rqGetDatabaseTree, finance, "finance-2", kDatabases | kServer},
        {rqGetAllInfo, "", fixture.text, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.code);
        Run(Reply(step.code, step.text, step.data));
        EXPECT_EQ(session_.staleKinds, step.stale);
    }
    const auto tree = [&](const std::string& id) {
        // at() makes a missing tree fail the test, where the index operator would quietly add an
        // empty one.
        const SecureBytes& bytes = session_.databaseTrees.at(id);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(tree(finance), "finance-2");
    EXPECT_EQ(tree(team), "team-1");
    // The last step left no marks, so the three expected below come from the refused change alone.
    // They must be set before the exception leaves the dispatcher.
    EXPECT_THROW(Run(Reply(rqModifyUser, "", "", 5)), EServerRefused);
    EXPECT_EQ(session_.staleKinds, kUsers | kGroups | kServer);
    // A new account's private database only where the server makes one.
    session_.options.AutoCreatePrivateDB = true;
    // The same request marked no databases in the first step above; the option is the only
    // difference.
    Run(Reply(rqAddUser));
    EXPECT_EQ(session_.staleKinds, kUsers | kGroups | kDatabases | kServer);
    // This leaves further marks behind, so that ClearAll has something to reset.
    Run(Reply(rqDeletePermissions));
    ClearAll(session_, views_);
    EXPECT_EQ(session_.staleKinds, 0);
    EXPECT_TRUE(session_.databaseTrees.empty());
}

TEST_F(Dispatch, ResultCodesBeforeTheRequestRow) {
    // 49 counts as success; the single sign-on's typed call reads the token.
    EXPECT_NO_THROW(Run(Reply(rqSspiContinueServerManager, "", "token", rcSspiContinue)));
    EXPECT_FALSE(session_.loggedIn);
    // The reply's text is the account's identifier and its data the roles as a number: "id-7"
    // becomes myId, and "2" makes the account an administrator.
    session_.SignedIn(ReadSignedInAccount(Reply(rqSspiContinueServerManager, "id-7", "2")));
    EXPECT_TRUE(session_.isAdmin);

    struct Row {
        std::uint32_t result;
        std::string text;
        std::string data;
        std::string data2;
        std::string message;
        bool trustOffered;
    };
    // For a wrong code, the data says whether trusting the device is offered. Only a clear no
    // withdraws it: "0" and "FALSE" do, while an empty or unreadable value leaves the offer on.
    // When the second factor is not activated, the message comes from the second data block and
    // the text is ignored.
    const Row rows[] = {
        {rcTwoFactorBadCode, "Wrong code.", "", "", "Wrong code.", true},
        {rcTwoFactorBadCode, "Wrong code.", "0", "", "Wrong code.", false},
        {rcTwoFactorBadCode, "Wrong code.", "FALSE", "", "Wrong code.", false},
        {rcTwoFactorBadCode, "Wrong code.", "junk", "", "Wrong code.", true},
        {rcTwoFactorNotActivated, "ignored", "PNG", "SECRET", "SECRET", false},
        // A refusal without a text still says something.
        {rcPaused, "", "", "", "The server refused the request (result 5).", false},
        {rcError, "Access is denied.", "", "", "Access is denied.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        // Reset for each row, so that an offer left by the row before cannot pass for this row's
        // result.
        session_.trustDeviceOffered = false;
        try {
            Run(Reply(rqLoginServerManager, row.text, row.data, row.result, row.data2));
            // Without this line a reply that raised nothing would skip the checks in the handler
            // and pass.
            ADD_FAILURE() << "no exception";
        } catch (const EServerRefused& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
            EXPECT_EQ(e.Result(), row.result);
        }
        EXPECT_EQ(session_.trustDeviceOffered, row.trustOffered);
        EXPECT_EQ(session_.lastServerResult, row.result);
    }
    // Two refusals with empty data came after the row that carried these bytes, and they did not
    // overwrite them.
    EXPECT_EQ(std::string(session_.lastServerData.begin(), session_.lastServerData.end()), "PNG");

    // Passkey options stay in memory for the ceremony.
    EXPECT_THROW(
        Run(Reply(rqLoginServerManager, "", R"({"challenge":"x"})", rcTwoFactorFido2Assertion)),
        EServerRefused);
    // The options arrive with a refusal, so they have to be stored before the exception is raised.
    EXPECT_EQ(std::string(session_.startFido2.begin(), session_.startFido2.end()),
              R"({"challenge":"x"})");
    EXPECT_EQ(session_.startFido2Kind, rcTwoFactorFido2Assertion);
    // The roles of the refused replies were not taken.
    EXPECT_EQ(session_.myId, "id-7");
}

// The users view shows who is signed in; the object form the list is read
// with leaves that out.
TEST_F(Dispatch, UsersListCarriesTheConnectionState) {
    // User b carries neither attribute, which must read as not connected.
    Run(Reply(
        rqGetUsers, "",
        R"(<ROZazavaInfo><Users><User Id="a" Name="a" Connected="true" CurrentIP="10.0.0.1"/>)"
        R"(<User Id="b" Name="b"/></Users></ROZazavaInfo>)"));
    ASSERT_EQ(session_.users.Count(), 2U);
    EXPECT_TRUE(session_.users[0].Connected());
    EXPECT_EQ(session_.users[0].CurrentIP(), "10.0.0.1");
    EXPECT_FALSE(session_.users[1].Connected());
}

// The failures a person reads follow the console's language, which the
// console hands on; English is only where that language starts.
TEST_F(Dispatch, FailuresSpeakTheLanguageHandedOn) {
    // The language is not part of the session but is shared by the whole process. The messages are
    // therefore only collected here and compared after English is set again, so that a failed
    // check cannot leave German behind for the tests that follow.
    SetClientTextLanguage(TextLanguage::German);
    std::string refused;
    std::string list;
    try {
        Run(Reply(rqLoginServerManager, "", "", rcPaused));
    } catch (const EServerRefused& e) {
        refused = e.what();
    }
    try {
        // The elements are left open, so the document cannot be parsed.
        Run(Reply(rqGetGroups, "", "<ROZazavaInfo><Groups>"));
    } catch (const Exception& e) {
        list = e.what();
    }
    SetClientTextLanguage(TextLanguage::English);
    EXPECT_EQ(refused, "Der Server hat die Anfrage abgelehnt (Ergebnis 5).");
    // rfind with position 0 matches only at the start of the text. What follows the first line is
    // the detail of the error and is not fixed here.
    EXPECT_EQ(list.rfind("Fehler beim Erstellen der Gruppenliste.\r\n", 0), 0u) << list;
}

TEST_F(Dispatch, ListFailuresNameTheListAndLeaveTheModel) {
    // The temporary Fixture lives until the end of this statement, long enough for its document to
    // be turned into text. The three users loaded here are what the failures below must not touch.
    Run(Reply(rqGetUsers, "", Text(*Fixture().usersOnly)));
    struct Row {
        std::uint32_t code;
        const char* text;
    };
    for (const Row& row : {Row{rqGetUsers, "Error generating clients list.\r\n"},
                           Row{rqGetGroups, "Error generating groups list.\r\n"},
                           Row{rqGetDatabases, "Error generating databases list.\r\n"},
                           Row{rqGetAlerts, "Error creating the notification list.\r\n"},
                           Row{rqGetPolicies, "Error generating policy tree.\r\n"}}) {
        try {
            // One broken document serves all the codes, as it fails in parsing, before any section
            // is looked for. The wording therefore depends on the request code alone.
            Run(Reply(row.code, "", "<ROZazavaInfo><Users>"));
            ADD_FAILURE() << row.code;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(row.text, 0), 0u) << e.what();
        }
    }
    // The users reply was among those that failed, so its list must be left as it was, not emptied
    // first.
    EXPECT_EQ(session_.users.Count(), 3u);

    // A peer key that cannot be used fails the negotiation or the exchange
    // after it, with the key error text either way.
    try {
        // Either of the two calls may be the one that raises, which is why both stand in the same
        // block.
        const auto agreement = ReadTransportOffer(Reply(rqNegotiateTransport, "0", "not a key"));
        DeriveTransportKey(*agreement);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error generating shared key:\r\n", 0), 0u);
    }
    const TKey256 builtin = BuiltinKey();
    // The session still holds the built-in key it started with, all 32 bytes of it.
    EXPECT_TRUE(std::equal(builtin.data(), builtin.data() + 32, session_.transportKey.data()));

    // Mirror settings: the members before a missing one are kept.
    MirrorSettingsValues mirror;
    // The values are written straight into the caller's object as they are read. The role is
    // taken, the next member is missing and raises, and the role stays.
    EXPECT_ANY_THROW(
        ReadMirrorSettings(Reply(rqGetMirrorSettings, "", R"({"mirror_role":"1"})"), mirror));
    EXPECT_EQ(mirror.mirrorRole, 1);
}

TEST_F(Dispatch, AllInfoLoadsEverySectionInOrder) {
    const Fixture fixture;
    const auto document = GetXmlDocument(fixture.text);
    pugi::xml_node root = document->document_element();
    // The section is put in front of the lists the fixture wrote, while the ones added further
    // down go behind them.
    pugi::xml_node info = root.prepend_child("ServerInfo");
    pugi::xml_node warnings = info.append_child("Warnings");
    warnings.append_child("warning").text().set("Backup=never");
    warnings.append_child("warning").text().set("Cert=expiring");
    pugi::xml_node server = info.append_child("Server");
    server.append_attribute("Name") = "vault";
    server.append_attribute("Paused") = "true";
    // The number is written with a decimal comma and has to be read as 46082.5 whatever the
    // machine's locale. TDateTime counts days, so the half is noon.
    server.append_attribute("StartedAt") = "46082,5";
    // Only the number of known clients is given; the missing count of active ones must read as 0.
    info.append_child("Clients").append_attribute("Known") = "3";
    info.append_child("SSPITargets").text().set("HTTP/a\r\nHTTP/b");
    pugi::xml_node options = root.append_child("ServerOptions").append_child("Server");
    options.append_attribute("PortNumber") = "4711";
    root.append_child("Policies").append_child("Policy");
    root.append_child("OidcProviders")
        .append_child("OidcProvider")
        .append_attribute("DisplayName") = "Corp";

    Run(Reply(rqGetAllInfo, "", Text(*document)));
    // A reply for a single list refreshes the permissions view each time. Here that happens once,
    // after the databases, users and groups are in place, and the status comes last.
    EXPECT_EQ(views_.Joined(),
              "clear databases, populate databases, clear users, populate users, clear groups, "
              "populate groups, populate alerts, populate reports, populate permissions, status");
    EXPECT_EQ(session_.serverInfo.warnings,
              (std::vector<std::string>{"Backup=never", "Cert=expiring"}));
    EXPECT_EQ(session_.serverName, "vault");
    EXPECT_TRUE(session_.paused);
    EXPECT_EQ(session_.serverInfo.startedAt, 46082.5);
    EXPECT_EQ(session_.serverInfo.totalUsers, 3);
    EXPECT_EQ(session_.serverInfo.activeUsers, 0);
    // One text holds both targets, split at the line break.
    EXPECT_EQ(session_.sspiTargets, (std::vector<std::string>{"HTTP/a", "HTTP/b"}));
    EXPECT_EQ(session_.options.PortNumber, 4711);
    // An absent SSPIPackage reads as 0.
    EXPECT_EQ(session_.options.SSPIPackage, 0);
    ASSERT_EQ(session_.oidcProviders.Count(), 1u);
    EXPECT_EQ(session_.oidcProviders[0].FDisplayName, "Corp");

    // Members: users in the users' order, then nested groups; never itself.
    const auto members = [&](const std::string& id) {
        // Nothing is checked for null here, so the identifier must be one that was loaded.
        return session_.groups.FindByID(id)->Members();
    };
    // Only direct members count. u2 belongs to g2, which is nested in g1, and yet u2 is not listed
    // under g1. g3 has no member but itself and so comes out empty.
    EXPECT_EQ(members(fixture.g1), (std::vector<std::string>{fixture.u1, fixture.g2, fixture.g3}));
    EXPECT_EQ(members(fixture.g2), (std::vector<std::string>{fixture.u1, fixture.u2}));
    EXPECT_TRUE(members(fixture.g3).empty());
    // Groups read with no users known list only nested groups.
    session_.users.Clear();
    Run(Reply(rqGetGroups, "", Text(*fixture.groupsOnly)));
    EXPECT_EQ(members(fixture.g1), (std::vector<std::string>{fixture.g2, fixture.g3}));
}

TEST_F(Dispatch, LoadersKeepOrClearWhatTheirSectionSays) {
    // A second clock object can stand in for the dispatcher's own, because both return the same
    // fixed time.
    const FixedClock clock;
    // A missing "StartedAt" reads as now; a missing "PasswordFiles" empties.
    Run(Reply(rqGetDatabases, "", Fixture().text));
    ASSERT_EQ(session_.databases.Count(), 2u);
    // The databases are emptied by a missing section, unlike the sign-in providers below, for
    // which a missing section means no change.
    Run(Reply(rqGetAllInfo, "", "<ROZazavaInfo><ServerInfo><Server/></ServerInfo></ROZazavaInfo>"));
    EXPECT_EQ(session_.serverInfo.startedAt, clock.Now());
    EXPECT_EQ(session_.databases.Count(), 0u);

    // Providers: kept without the element, emptied by an empty one.
    const char* withProvider =
        "<ROZazavaInfo><OidcProviders><OidcProvider Id=\"p\" Scopes=\"openid\"/>"
        "</OidcProviders></ROZazavaInfo>";
    Run(Reply(rqGetAllInfo, "", withProvider));
    ASSERT_EQ(session_.oidcProviders.Count(), 1u);
    Run(Reply(rqGetAllInfo, "", "<ROZazavaInfo/>"));
    EXPECT_EQ(session_.oidcProviders.Count(), 1u);
    Run(Reply(rqGetAllInfo, "", "<ROZazavaInfo><OidcProviders/></ROZazavaInfo>"));
    EXPECT_EQ(session_.oidcProviders.Count(), 0u);

    // A database that cannot be read is left out, not shown half-read.
    Run(Reply(rqGetDatabases, "",
              "<ROZazavaInfo><PasswordFiles><FileObject Name=\"a\" IsFolder=\"maybe\"/>"
              "<FileObject Name=\"b\"/></PasswordFiles></ROZazavaInfo>"));
    // The value "maybe" is no boolean, so the first object is dropped while the one after it is
    // still read.
    ASSERT_EQ(session_.databases.Count(), 1u);
    EXPECT_EQ(session_.databases[0].Name(), "b");
}

// What a user, group or database reads as: its object form with the
// secrets, and what that form leaves out.
template <class T>
std::string Described(const T& item) {
    // The text is meant for comparing two objects: whatever differs in their saved form, or in the
    // states added behind it, makes the texts differ.
    pugi::xml_document document;
    item.SaveToXML(document.append_child("Item"));
    std::string text = Text(document) + (item.Changed() ? " changed" : "");
    // The branch is left out at compile time for other types, so they need not have a Connected
    // method. The same goes for the permissions below.
    if constexpr (std::is_same_v<T, TCRVUserObject>) {
        text += item.Connected() ? " connected" : "";
    }
    if constexpr (std::is_same_v<T, TCRVFileObject>) {
        text += " permissions " + std::to_string(item.AccessUsers().Count());
    }
    return text;
}

template <class Collection>
std::vector<std::string> DescribedAll(const Collection& items) {
    // The order is kept, so comparing two such lists also finds objects that are equal but stand
    // in different places.
    std::vector<std::string> all;
    for (const auto& item : items) {
        all.push_back(Described(item));
    }
    return all;
}

template <class Collection>
auto Held(const Collection& items) {
    // Item(0) is never called: decltype only asks for its type, so an empty collection is fine.
    std::vector<decltype(items.Item(0))> held;
    for (std::size_t i = 0; i < items.Count(); ++i) {
        // The shared pointers keep dropped objects alive into the next round. Otherwise a new
        // object could be placed at a freed address and be mistaken for the old one.
        held.push_back(items.Item(i));
    }
    return held;
}

TEST_F(Dispatch, RefreshReadsIntoTheObjectsOfTheSameIdAsIfTheyWereNew) {
    // Each list is loaded over the one before it. Every object must then
    // read as one made for its element would, an identifier seen before
    // keeps its object, and the objects of identifiers gone are dropped.
    const struct {
        const char* users;
        const char* groups;
        const char* databases;
    } lists[] = {
        {R"(<User Id="a" Name="a" Description="d" DN="CN=a" Email="a@x" FullName="A" )"
         R"(Connected="true" CurrentIP="10.0.0.1" IP="10.0.0.9" ServerRoles="8">)"
         R"(<MemberOfGroups><Group Id="g2"/><Group Id="g1"/></MemberOfGroups></User>)"
         R"(<User Id="b" Name="b" Disabled="1" AuthMode="2"/><User Id="c" Name="c"/>)",
         R"(<Group Id="g1" Name="g1" Description="d"><Admins><Group Id="a"/></Admins></Group>)"
         R"(<Group Id="g2" Name="g2"><MemberOfGroups><Group Id="g1"/></MemberOfGroups></Group>)",
         R"(<FileObject Id="f" Name="f" Size="9" EntriesCount="3" KeyType="1">)"
         R"(<AccessRights><Client Id="a"/></AccessRights></FileObject>)"},
        // The same identifiers in the same order, every field changed or gone.
        {R"(<User Id="a" Name="a2"><MemberOfGroups><Group Id="g1"/></MemberOfGroups></User>)"
         R"(<User Id="b" Name="b"/><User Id="c" Name="c" Email="c@x" NeedVerifyIP="1"/>)",
         R"(<Group Id="g1" Name="g1"/><Group Id="g2" Name="g2"/>)",
         R"(<FileObject Id="f" Name="f"/>)"},
        // Reordered, one gone, one new, one twice.
        {R"(<User Id="c" Name="c"/><User Id="d" Name="d"/><User Id="a" Name="a"/>)"
         R"(<User Id="c" Name="c again"/>)",
         R"(<Group Id="g2" Name="g2"><MemberOfGroups><Group Id="g1"/></MemberOfGroups></Group>)"
         R"(<Group Id="g3" Name="g3"/>)",
         R"(<FileObject Id="e" Name="e"/><FileObject Id="f" Name="f"/>)"},
        // Nothing left.
        {"", "", ""},
    };
    // Held as a view or a dialog may hold them.
    std::vector<std::shared_ptr<TCRVUserObject>> users;
    // These hold the objects of the previous round. They are empty in the first one, so no object
    // may count as reused there.
    std::vector<std::shared_ptr<TCRVGroupObject>> groups;
    std::vector<std::shared_ptr<TCRVFileObject>> databases;
    for (const auto& list : lists) {
        const std::string text = std::string("<ROZazavaInfo><PasswordFiles>") + list.databases +
                                 "</PasswordFiles><Users>" + list.users + "</Users><Groups>" +
                                 list.groups + "</Groups></ROZazavaInfo>";
        Run(Reply(rqGetAllInfo, "", text));
        // A session that has seen nothing before is the yardstick: reading over old objects must
        // give the same result as reading into new ones. A field the new reply leaves out, such as
        // the e-mail address of user a in the second list, must not survive.
        ConsoleSession fresh;
        ReplyDispatcher freshDispatcher(fresh, views_, clock_);
        TCSDataPacket packet = Reply(rqGetAllInfo, "", text);
        freshDispatcher.ProcessDataPacket(packet);
        EXPECT_EQ(DescribedAll(session_.users), DescribedAll(fresh.users)) << list.users;
        EXPECT_EQ(DescribedAll(session_.groups), DescribedAll(fresh.groups)) << list.groups;
        EXPECT_EQ(DescribedAll(session_.databases), DescribedAll(fresh.databases))
            << list.databases;
        for (std::size_t i = 0; i < fresh.groups.Count(); ++i) {
            // Members are derived from users and groups after loading, so they are compared apart
            // from the objects' saved form.
            EXPECT_EQ(session_.groups[i].Members(), fresh.groups[i].Members()) << list.groups;
        }

        const auto checkIdentity = [](const auto& before, const auto& now, const char* what) {
            for (std::size_t i = 0; i < now.Count(); ++i) {
                // Looks for the same identifier earlier in the new list, as only its first
                // appearance may take over the old object.
                bool seenEarlier = false;
                for (std::size_t j = 0; j < i; ++j) {
                    seenEarlier = seenEarlier || now[j].ID() == now[i].ID();
                }
                // Finds the object that had this identifier in the previous round, if there was
                // one.
                const auto old = std::find_if(before.begin(), before.end(), [&](const auto& item) {
                    return item->ID() == now[i].ID();
                });
                // Compares addresses, not contents, since the question is whether it is the very
                // same object.
                const bool reused =
                    std::any_of(before.begin(), before.end(),
                                [&](const auto& item) { return item.get() == &now[i]; });
                // In the third list the users are c, d, a and c again. The first c and a must be
                // the old objects, d is new, and the second c must get an object of its own;
                // otherwise two places in the list would share one.
                EXPECT_EQ(reused, old != before.end() && !seenEarlier)
                    << what << " " << now[i].ID();
            }
        };
        checkIdentity(users, session_.users, list.users);
        checkIdentity(groups, session_.groups, list.groups);
        checkIdentity(databases, session_.databases, list.databases);
        // Replaced only after the identity checks, which need the previous round's objects.
        users = Held(session_.users);
        groups = Held(session_.groups);
        databases = Held(session_.databases);
    }
}

TEST_F(Dispatch, OptionsThatDoNotConvertLeaveTheCopyWhole) {
    session_.options.SMTPServer = "old.example";
    session_.options.SMTPAccount = "old";
    session_.options.SSLCertFile = "old.crt";
    // The empty SMTPPort is no number. The values around it are good, one before it, one after it
    // and one in another element, and still none of them may be taken: the options change as a
    // whole or not at all.
    Run(Reply(rqGetAllInfo, "",
              "<ROZazavaInfo><ServerOptions><SMTPSettings SMTPServer=\"new.example\" "
              "SMTPPort=\"\" SMTPAccount=\"new\"/><SSL SSLCertFile=\"new.crt\"/>"
              "</ServerOptions></ROZazavaInfo>"));
    EXPECT_EQ(session_.options.SMTPServer, "old.example");
    EXPECT_EQ(session_.options.SMTPAccount, "old");
    EXPECT_EQ(session_.options.SSLCertFile, "old.crt");
    // The reply itself is not refused. The failure is kept as a text that names the field.
    EXPECT_NE(session_.optionsError.find("SMTPPort"), std::string::npos) << session_.optionsError;
}

TEST_F(Dispatch, ClearAllEmptiesTheModelAndTheSignInsSecrets) {
    Run(Reply(rqGetAllInfo, "", Fixture().text));
    // The fixture's document has no tenants, providers or open databases, so these are added by
    // hand to give ClearAll something to empty.
    session_.tenants.Add().SetAccessToken("token");
    session_.oidcProviders.Add();
    session_.openDatabases["db"] = SecureString("key");
    // The value has six bits set, and the six role flags checked below must all be off afterwards.
    session_.SetRoles(0x7E);
    session_.startFido2 = SecureBytes{1, 2};
    // Loading the model has already recorded calls, which must not mix with those of ClearAll.
    views_.calls.clear();
    ClearAll(session_, views_);
    EXPECT_EQ(views_.Joined(),
              "clear databases, clear users, clear groups, clear alerts, clear log, "
              "clear permissions, clear dashboard, navigation");
    // The counts are unsigned, so a sum of 0 shows each of these collections to be empty. When it
    // fails, it does not tell which one was not.
    EXPECT_EQ(session_.users.Count() + session_.groups.Count() + session_.databases.Count() +
                  session_.alerts.Count() + session_.policies.Count() + session_.tenants.Count() +
                  session_.oidcProviders.Count() + session_.openDatabases.size(),
              0u);
    EXPECT_FALSE(session_.isAdmin || session_.isDBAdmin || session_.isUserAdmin ||
                 session_.isADOperator || session_.isLogReader || session_.isGroupAdmin);
    EXPECT_TRUE(session_.startFido2.empty());
}

}  // namespace
}  // namespace cv::reply_dispatcher_test
