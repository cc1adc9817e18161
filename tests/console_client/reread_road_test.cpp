// The one road by which lists are read again: each action's requests on the
// wire, up to the lists read after it (ConsoleClient::FollowChanges, as the
// window runs it after every action), against a scripted server. Every list
// is read once, and only one the account may read. Every request the
// console sends that changes the server's objects says in its row of the
// request table what it leaves stale.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "common/model/alerts.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"
#include "console/client/object_changes.h"
#include "console/models/alerts/alert_actions.h"
#include "console/models/databases/database_actions.h"
#include "console/models/groups/group_actions.h"
#include "console/models/permissions/permissions_view_model.h"
#include "console/models/users/user_actions.h"
#include "support/scripted_requests.h"
#include "support/scripted_server.h"
#include "support/test_certificates.h"
#include "support/yes_prompts.h"

namespace cv::reread_road_test {
namespace {

using test::Peer;
using test::ScriptedServer;

// Answers every request with success and an empty list; refuses the n-th
// request (from 1) when asked.
ScriptedServer::Script Answering(std::size_t refuse) {
    // The count is captured by value because the script runs after this function has returned.
    return [refuse](Peer& peer) {
        peer.Handshake();
        // Counting starts at 1, so the default refuse of 0 matches no request and all are answered
        // with rcOK.
        for (std::size_t n = 1;; ++n) {
            TCSDataPacket packet;
            try {
                packet = peer.Read();
            } catch (const std::exception&) {
                // The test has ended the connection: what was read counts.
                return;
            }
            // The packet just read goes back as the reply with its result and data replaced. With
            // refuse at 2, the first request gets rcOK and the second gets 5.
            packet.dwResult = n == refuse ? 5 : rcOK;
            packet.SetDataText("<ROZazavaInfo/>");
            peer.Write(packet);
        }
    };
}

// One signed-in console on its own server connection. The session is filled by hand, so no sign-in
// request mixes with the codes a test compares.
struct Console {
    explicit Console(std::uint32_t roles, std::size_t refuse = 0)
        : server(Answering(refuse)), client(session, views, idle, clock) {
        TrustSettings trust;
        // The server's certificate comes from the test authority, so the connection is verified
        // against that authority's file.
        trust.caFile = test::SharedCertificates().CACert();
        RefuseCertificates no;
        client.Connect("localhost", server.Port(), trust, no);
        session.loggedIn = true;
        // The roles decide which lists may be read again: a row with srUserAdmin expects no
        // rqGetDatabases where srServerAdmin expects one.
        session.SetRoles(roles);
        // The IDs added here must match the constants below, which the rows hand to the actions.
        for (const char* id : {"U1", "U2"}) {
            session.users.Add().SetID(id);
        }
        session.groups.Add().SetID("G1");
        session.groups.Add().SetID("G2");
        session.alerts.Add().SetID("A1");
        TCRVFileObject& database = session.databases.Add();
        database.SetID("D1");
        // The permission rows act on P1, which hangs under D1. D1 is therefore made the selected
        // database and given an entry in the tree map, even though the tree is empty.
        database.AccessUsers().Add().ID = "P1";
        session.selectedDatabaseId = "D1";
        session.databaseTrees["D1"] = {};
    }
    // Members are built in this order and destroyed in reverse. The client refers to session,
    // views, idle and clock and connects to server, so it must stay below them, and requests must
    // stay below client.
    ConsoleSession session;
    NoViews views;
    NoIdle idle;
    Clock clock;
    ScriptedServer server;
    ConsoleClient client;
    ConsoleRequests requests{client};
    test::RecordingWaitDialog wait{session};
    test::YesPrompts yes;
};

using Codes = std::vector<std::uint32_t>;
// The actions take spans over these vectors, so they are kept at namespace scope, where they
// outlive each call.
const std::vector<std::string> kTwoUsers = {"U1", "U2"};
const std::vector<std::string> kTwoGroups = {"G1", "G2"};
const std::vector<std::string> kOneAlert = {"A1"};
const std::vector<std::string> kOneDatabase = {"D1"};
const std::vector<std::string> kOnePermission = {"P1"};

TEST(RereadRoad, EachActionReadsEveryListItChangedOnce) {
    constexpr std::uint32_t SA = srServerAdmin;
    // One action with its starting conditions and the full list of codes expected on the wire, in
    // order, reads before the change included.
    const struct Row {
        const char* action;
        std::uint32_t roles;
        // Goes into the session's AutoCreatePrivateDB option. With it set, adding a user is
        // expected to read the databases as well.
        bool privateDatabases;
        // Passed to FollowChanges as it stands. The permission rows set it and expect
        // rqGetDatabaseTree as the read that follows.
        bool permissionsShown;
        // Number of the request answered with result 5, counted from 1; 0 refuses none.
        std::size_t refuse;
        std::function<void(Console&)> run;
        Codes sent;
    } rows[] = {
        {"edit one user",
         SA,
         false,
         false,
         0,
         [](Console& c) {
             // The span covers the first element only, so U1 alone is edited and one rqModifyUser
             // is expected.
             UserActions(c.session, c.requests, c.wait, c.yes).Edit({kTwoUsers.data(), 1});
         },
         {rqGetUsers, rqModifyUser, rqGetUsers, rqGetGroups, rqGetServerStatus}},
        {"edit two users",
         SA,
         false,
         false,
         0,
         [](Console& c) { UserActions(c.session, c.requests, c.wait, c.yes).Edit(kTwoUsers); },
         {rqGetUsers, rqModifyUser, rqModifyUser, rqGetUsers, rqGetGroups, rqGetServerStatus}},
        {"a refused edit reads what the server holds",
         SA,
         false,
         false,
         2,
         [](Console& c) {
             // Request 1 is the editor's rqGetUsers and request 2 is the rqModifyUser that gets
             // refused. The same three reads are expected as after an edit that succeeds.
             UserActions(c.session, c.requests, c.wait, c.yes).Edit({kTwoUsers.data(), 1});
         },
         {rqGetUsers, rqModifyUser, rqGetUsers, rqGetGroups, rqGetServerStatus}},
        {"add a user",
         SA,
         false,
         false,
         0,
         [](Console& c) { UserActions(c.session, c.requests, c.wait, c.yes).Add(); },
         {rqAddUser, rqGetUsers, rqGetGroups, rqGetServerStatus}},
        {"add a user who gets a private database",
         SA,
         true,
         false,
         0,
         [](Console& c) { UserActions(c.session, c.requests, c.wait, c.yes).Add(); },
         {rqAddUser, rqGetUsers, rqGetGroups, rqGetDatabases, rqGetServerStatus}},
        {"delete two users",
         SA,
         false,
         false,
         0,
         [](Console& c) { UserActions(c.session, c.requests, c.wait, c.yes).Delete(kTwoUsers); },
         {rqDeleteUser, rqDeleteUser, rqGetUsers, rqGetGroups, rqGetDatabases, rqGetServerStatus}},
        {"an account administrator reads no databases",
         srUserAdmin,
         false,
         true,
         0,
         [](Console& c) { UserActions(c.session, c.requests, c.wait, c.yes).Delete(kTwoUsers); },
         {rqDeleteUser, rqDeleteUser, rqGetUsers, rqGetGroups, rqGetServerStatus}},
        {"disconnect a user",
         SA,
         false,
         false,
         0,
         [](Console& c) {
             // Groups are missing from the expected reads: disconnecting leaves only the users and
             // the server status stale.
             UserActions(c.session, c.requests, c.wait, c.yes).Disconnect({kTwoUsers.data(), 1});
         },
         {rqDisconnectUser, rqGetUsers, rqGetServerStatus}},
        {"synchronise a user",
         SA,
         false,
         false,
         0,
         [](Console& c) {
             // Synchronising can change membership lists but is expected to leave the server
             // status alone, the reverse of disconnecting.
             UserActions(c.session, c.requests, c.wait, c.yes).Synchronize({kTwoUsers.data(), 1});
         },
         {rqSynchronizeUser, rqGetUsers, rqGetGroups}},
        {"edit a group",
         SA,
         false,
         false,
         0,
         [](Console& c) { GroupActions(c.session, c.requests, c.wait, c.yes).Edit("G1"); },
         {rqGetUsers, rqGetGroups, rqModifyGroup, rqGetUsers, rqGetGroups}},
        {"delete two groups",
         SA,
         false,
         false,
         0,
         [](Console& c) { GroupActions(c.session, c.requests, c.wait, c.yes).Delete(kTwoGroups); },
         {rqDeleteGroup, rqDeleteGroup, rqGetUsers, rqGetGroups, rqGetDatabases}},
        {"add an alert",
         SA,
         false,
         false,
         0,
         [](Console& c) { AlertActions(c.session, c.requests, c.wait, c.yes).Add(); },
         {rqAddAlert, rqGetAlerts}},
        {"edit an alert",
         SA,
         false,
         false,
         0,
         [](Console& c) { AlertActions(c.session, c.requests, c.wait, c.yes).Edit("A1"); },
         {rqGetAlerts, rqModifyAlert, rqGetAlerts}},
        {"delete an alert",
         SA,
         false,
         false,
         0,
         [](Console& c) { AlertActions(c.session, c.requests, c.wait, c.yes).Delete(kOneAlert); },
         {rqDeleteAlert, rqGetAlerts}},
        {"delete a database",
         SA,
         false,
         false,
         0,
         [](Console& c) {
             // Deleting a database reads neither users nor groups again, while deleting a user or
             // group as server administrator does read the databases.
             DatabaseActions(c.session, c.requests, c.wait, c.yes).DeleteDatabases(kOneDatabase);
         },
         {rqDeleteDatabase, rqGetDatabases, rqGetServerStatus}},
        {"delete a permission",
         SA,
         false,
         true,
         0,
         [](Console& c) { DeletePermissions(c.session, c.requests, c.yes, kOnePermission); },
         {rqDeletePermissions, rqGetDatabaseTree}},
        {"edit a permission",
         SA,
         false,
         true,
         0,
         [](Console& c) { EditPermission(c.session, c.requests, c.yes, "P1"); },
         {rqGetDatabaseTree, rqModifyPermission, rqGetDatabaseTree}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        // A new console for each row gives it an empty record of codes and unchanged objects, so
        // rows do not depend on their order.
        Console console(row.roles, row.refuse);
        // Set before the action runs, because the requests it sends are judged with this option in
        // force.
        console.session.options.AutoCreatePrivateDB = row.privateDatabases;
        row.run(console);
        console.client.FollowChanges(row.permissionsShown);
        // Nothing is left to read: a second pass sends nothing.
        console.client.FollowChanges(row.permissionsShown);
        // Taken after both passes, so a read sent by the second one would show up as an extra code
        // in the comparison.
        const Codes sent = console.server.Codes();
        EXPECT_EQ(sent, row.sent);
        // An editor reads its list once before it saves, to compare with
        // what it opened on; from the first change on, each list is read
        // once.
        std::multiset<std::uint32_t> reads;
        // ReloadedBy gives 0 for a code that reads no list, so this finds the first change. For
        // "edit one user" the leading rqGetUsers is skipped and counting starts at rqModifyUser.
        const auto firstChange = std::find_if(
            sent.begin(), sent.end(), [](std::uint32_t code) { return ReloadedBy(code) == 0; });
        for (const std::uint32_t code : std::span(firstChange, sent.end())) {
            if (ReloadedBy(code) != 0) {
                reads.insert(code);
            }
        }
        // The set visits each code once while the multiset keeps the number of reads, so a list
        // read three times is reported in one failure and not three.
        for (const std::uint32_t code : std::set(reads.begin(), reads.end())) {
            EXPECT_EQ(reads.count(code), 1u) << "list read more than once: " << code;
        }
    }
}

// The timed re-read of the view shown takes the same road: it reads what
// the view lists with whatever else went stale, each once.
TEST(RereadRoad, ReadingAgainWhatAViewShowsJoinsTheStaleLists) {
    Console console(srServerAdmin);
    // Sent directly and not through an action, this leaves the alerts stale with nothing read yet.
    console.client.Request(rqModifyAlert, "A1", "<Alert/>");
    console.client.ReadAgain(KindsShownBy(ConsoleView::Groups), false);
    // The pass before has already read the stale alerts, so this one is expected to add no code to
    // the four below.
    console.client.ReadAgain(KindsShownBy(ConsoleView::Log), false);
    EXPECT_EQ(console.server.Codes(), (Codes{rqModifyAlert, rqGetUsers, rqGetGroups, rqGetAlerts}));
}

// Every request code console/client sends: those its sources name.
std::set<std::string> CodesSentByTheConsole() {
    // Two steps up from the test data and then down again: root/tests/data leads to
    // root/console/client.
    const std::filesystem::path client =
        std::filesystem::path(CV_TEST_DATA).parent_path().parent_path() / "console" / "client";
    // The capital after rq and the word boundaries keep out names that merely contain these
    // letters. The search is over plain text, so a code named in a comment counts too.
    const std::regex code(R"(\brq[A-Z][A-Za-z0-9]*\b)");
    std::set<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(client)) {
        // A typed call's body is in its area's header when it is one request.
        const std::filesystem::path extension = file.path().extension();
        // Codes that appear in object_changes alone do not count as sent.
        if ((extension != ".cpp" && extension != ".h") || file.path().stem() == "object_changes") {
            continue;
        }
        std::ifstream in(file.path());
        std::stringstream text;
        text << in.rdbuf();
        // The regex iterators point into this string, so it needs a name and must live through the
        // whole loop.
        const std::string source = text.str();
        for (auto it = std::sregex_iterator(source.begin(), source.end(), code);
             it != std::sregex_iterator(); ++it) {
            names.insert(it->str());
        }
    }
    return names;
}

TEST(RereadRoad, EveryChangeTheConsoleSendsSaysWhatItLeavesStale) {
    const std::set<std::string> sent = CodesSentByTheConsole();
    // Guards against a scan that found nothing: with an empty set the loop below would skip each
    // row and check none.
    ASSERT_TRUE(sent.contains("rqModifyUser"));
    std::size_t changes = 0;
    for (const RequestRow& row : kRequestTable) {
        // What the server refuses on a mirror or changes under the storage
        // lock changes its objects.
        const bool changing = row.refusedOnMirror || row.lock == StorageLock::Exclusive;
        // Rows of the table that the console does not send are passed over, since nothing in the
        // console would have to follow them.
        if (!changing || !sent.contains(std::string(row.name))) {
            continue;
        }
        ++changes;
        // An expectation and not an assertion, so one run names all the rows that are silent.
        EXPECT_NE(row.reread, Reread::Unsaid) << row.name << " says nothing of what it changes";
    }
    // A floor on the rows checked, so that the test cannot pass because its filter let too few
    // through.
    EXPECT_GE(changes, 20u);
}

}  // namespace
}  // namespace cv::reread_road_test
