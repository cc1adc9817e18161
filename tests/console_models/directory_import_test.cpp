// The shared import run against a scripted server: what it sends per object,
// the ids it takes from the server, the membership rule, the member walk,
// Cancel and refusals, and the not-found actions.

#include "console/models/imports/directory_import.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "console/client/console_session.h"
#include "support/scripted_requests.h"

namespace cv::directory_import_test {
namespace {

using test::RecordingWaitDialog;
using test::ScriptedImportRequests;
using test::ScriptedRequests;

// A source keyed by the accounts' GUID, as a directory that links through it.
class KeyedSource final : public ImportSource {
  public:
    // Members by the key of their group. Lists may name each other in a circle, which the member
    // walk has to survive.
    std::map<std::string, std::vector<ImportRecord>> members;

    std::shared_ptr<TCRVUserObject> FindUser(const TCRVUserObjects& users,
                                             std::string_view key) const override {
        return users.FindByGUID(key);
    }
    std::shared_ptr<TCRVGroupObject> FindGroup(const TCRVGroupObjects& groups,
                                               std::string_view key) const override {
        return groups.FindByGUID(key);
    }
    std::string KeyOf(const TCrvAdObject& account) const override { return account.GUID(); }
    // Decides which memberships the import may take away. Both the link flag and a GUID are
    // needed, so a group that has a GUID but is not linked stays under manual control.
    bool Owns(const TCRVGroupObject& group) const override {
        return group.AdsSync() && !group.GUID().empty();
    }
    void ApplyUser(const ImportRecord& record, TCRVUserObject& user, bool isNew) override {
        Apply(record, user);
        user.SetDisabled(record.disabled);
        // Set on new accounts only, so that an update leaves the sign-in setting of an existing
        // user as it is.
        if (isNew) {
            user.SetWinAuth(true);
        }
    }
    void ApplyGroup(const ImportRecord& record, TCRVGroupObject& group, bool) override {
        Apply(record, group);
    }
    std::vector<ImportRecord> Members(const ImportRecord& group) override {
        // Uses find because indexing would add an empty entry for each group asked about; a group
        // without an entry simply has no members.
        const auto it = members.find(group.key);
        return it == members.end() ? std::vector<ImportRecord>{} : it->second;
    }

  private:
    // Writing the GUID and the link flag is what lets FindByGUID and Owns recognise the account
    // afterwards, both later in the same run and in the next one.
    static void Apply(const ImportRecord& record, TCrvAdObject& account) {
        account.SetName(record.name);
        account.SetGUID(record.key);
        account.SetAdsSync(true);
        account.SetDescription("from " + record.key);
    }
};

// Leaving memberOf out means that it could not be read, which differs from an empty list, meaning
// that the account is in no group.
ImportRecord User(std::string key, std::optional<std::vector<std::string>> memberOf = {},
                  bool disabled = false) {
    ImportRecord r;
    r.key = key;
    r.name = "u-" + key;
    r.typeText = "user";
    r.disabled = disabled;
    r.memberOf = std::move(memberOf);
    return r;
}

ImportRecord Group(std::string key, std::optional<std::vector<std::string>> memberOf = {}) {
    ImportRecord r = User(std::move(key), std::move(memberOf));
    r.isGroup = true;
    // Reads r.key because the parameter key has been moved from by now.
    r.name = "g-" + r.key;
    r.typeText = "group";
    return r;
}

// Members are initialised in the order they are declared, and each takes references to those
// before it, so the session must stay first and the run last.
struct Fixture {
    ConsoleSession session;
    ScriptedRequests script{&session};
    ScriptedImportRequests requests{script};
    RecordingWaitDialog wait{session};
    KeyedSource source;
    ImportRun run{session, requests, wait, source};

    // The linked argument sets the flag that KeyedSource::Owns looks at; the GUID is the key by
    // which records name this group.
    TCRVGroupObject& ServerGroup(std::string id, std::string guid, bool linked) {
        TCRVGroupObject& g = session.groups.Add();
        g.SetID(id);
        g.SetName("name-" + id);
        g.SetGUID(guid);
        g.SetAdsSync(linked);
        return g;
    }
    TCRVUserObject& ServerUser(std::string id, std::string guid) {
        TCRVUserObject& u = session.users.Add();
        u.SetID(id);
        u.SetName("name-" + id);
        u.SetGUID(guid);
        u.SetAdsSync(true);
        return u;
    }
    // One line per result row as "name: status", in the order in which the run added the rows.
    std::vector<std::string> Statuses() const {
        std::vector<std::string> s;
        for (const ImportRow& row : run.Rows()) {
            s.push_back(row.name + ": " + row.status);
        }
        return s;
    }
};

using Lines = std::vector<std::string>;

TEST(DirectoryImport, GroupsGoFirstAndLaterRequestsNameTheServersIds) {
    Fixture f;
    f.ServerGroup("G-OLD", "old", true);
    // The user stands first in the list although the run has to send it after both groups, since
    // its request needs the id that the server gives to g1.
    const std::vector<ImportRecord> records = {User("u1", std::vector<std::string>{"g1", "old"}),
                                               Group("g1", std::vector<std::string>{"g2"}),
                                               Group("g2")};
    const ImportOutcome outcome = f.run.Run(records, false, {});

    // g1 was added before g2 existed, and is sent again once g2 has its id.
    EXPECT_EQ(f.script.Lines(),
              (Lines{"AddGroup g-g1", "AddGroup g-g2", "AddUser u-u1", "ModifyGroup S-g-g1"}));
    // Every request is marked as part of a batch, including the repeated one for g1.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(f.script.sent()[i].batch, 1) << i;
    }
    EXPECT_EQ(f.session.refreshTag, 0);
    EXPECT_EQ(f.session.groups.FindByGUID("g1")->ID(), "S-g-g1");
    // The record named the group by its key "g2"; what is stored is the id the server returned for
    // it.
    EXPECT_EQ(f.session.groups.FindByGUID("g1")->MemberOfGroups(), (Lines{"S-g-g2"}));
    EXPECT_NE(f.script.sent()[3].data.find("S-g-g2"), std::string::npos);
    // Both keys were turned into ids, one of a group known before the run and one of a group added
    // by it. The result does not keep the record's order.
    EXPECT_EQ(f.session.users.FindByGUID("u1")->MemberOfGroups(), (Lines{"G-OLD", "S-g-g1"}));
    EXPECT_NE(f.script.sent()[2].data.find("S-g-g1"), std::string::npos);
    // Four requests but three objects: sending g1 again adds neither to the count nor to the rows.
    EXPECT_EQ(outcome.written, 3u);
    EXPECT_EQ(outcome.read, 3u);
    EXPECT_EQ(f.Statuses(), (Lines{"g-g1: Successfully added.", "g-g2: Successfully added.",
                                   "u-u1: Successfully added."}));
    // Each wait dialog that was opened has been closed again.
    EXPECT_EQ(f.wait.Depth(), 0);
}

// Only memberships of groups present on the server and linked to this
// source belong to the directory; an unreadable memberOf changes nothing.
TEST(DirectoryImport, MemberOfDropsOnlyLinkedGroupsThatExist) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> memberOf;
        Lines expected;
    };
    // The user starts in G-LINKED, G-HAND and G-GONE. An empty list removes G-LINKED only, since
    // G-HAND is not linked and G-GONE is not among the server's groups. With "linked2" named, G-L2
    // is added at the end, and the key that matches no group is passed over.
    const Case cases[] = {
        {"directory says none", std::vector<std::string>{}, {"G-HAND", "G-GONE"}},
        {"directory names one",
         std::vector<std::string>{"linked2", "unknown-key"},
         {"G-HAND", "G-GONE", "G-L2"}},
        {"memberOf unreadable", std::nullopt, {"G-LINKED", "G-HAND", "G-GONE"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.ServerGroup("G-LINKED", "linked", true);
        f.ServerGroup("G-L2", "linked2", true);
        f.ServerGroup("G-HAND", "hand", false);
        f.ServerUser("U1", "u1").MemberOfGroups() = {"G-LINKED", "G-HAND", "G-GONE"};
        const std::vector<ImportRecord> records = {User("u1", c.memberOf)};
        f.run.Run(records, false, {});
        // The update is sent in every case, even where the memberships stay as they were.
        EXPECT_EQ(f.script.Lines(), (Lines{"ModifyUser U1"})) << c.name;
        EXPECT_EQ(f.session.users.FindByID("U1")->MemberOfGroups(), c.expected) << c.name;
    }
}

TEST(DirectoryImport, DisabledAndRepeatedObjects) {
    Fixture f;
    f.ServerUser("U1", "known");
    // Disabling reaches an account that exists, but a disabled one is not created. Keys are
    // compared without regard to letter case, so "TWICE" repeats "twice" and gets neither a
    // request nor a row.
    const std::vector<ImportRecord> records = {User("known", {}, true), User("new-off", {}, true),
                                               User("twice"), User("TWICE")};
    f.run.Run(records, false, {});
    EXPECT_EQ(f.script.Lines(), (Lines{"ModifyUser U1", "AddUser u-twice"}));
    EXPECT_TRUE(f.session.users.FindByID("U1")->Disabled());
    EXPECT_EQ(f.Statuses(),
              (Lines{"u-known: Successfully updated.", "u-new-off: Skipped disabled account.",
                     "u-twice: Successfully added."}));
}

TEST(DirectoryImport, MemberWalkEndsOnGroupsThatContainEachOther) {
    Fixture f;
    // a and b contain each other, and so do b and c, while x is listed twice. A walk that did not
    // remember the groups it had opened would never end.
    f.source.members["a"] = {Group("b"), User("x")};
    f.source.members["b"] = {Group("a"), Group("c"), User("x")};
    f.source.members["c"] = {Group("b"), User("y")};
    const std::vector<ImportRecord> records = {Group("a"), User("y")};
    // The second argument switches the member walk on.
    const ImportOutcome outcome = f.run.Run(records, true, {});
    // Groups still go first. Among the users y precedes x because it was selected directly, while
    // x was found by the walk.
    EXPECT_EQ(f.script.Lines(), (Lines{"AddGroup g-a", "AddGroup g-b", "AddGroup g-c",
                                       "AddUser u-y", "AddUser u-x"}));
    // Counts each record as it is read, repeats included: 2 selected, then 2 from a, 3 from b and
    // 2 from c make 9, although only five objects are sent.
    EXPECT_EQ(outcome.read, 2u + 2 + 3 + 2);
}

TEST(DirectoryImport, CancelStopsBetweenObjectsAndKeepsWhatWasSent) {
    Fixture f;
    // The first update lets u1 through; the second one cancels before u2 is sent.
    f.wait.CancelAtUpdate(2);
    // U9 exists and is due for deletion, so an open entry and no delete request prove that
    // cancelling skips these actions too.
    NotFoundEntry entry{false, "U9", NotFoundAction::Delete};
    f.ServerUser("U9", "gone");
    const std::vector<ImportRecord> records = {User("u1"), User("u2"), User("u3")};
    const ImportOutcome outcome = f.run.Run(records, false, {&entry, 1});
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(f.script.Lines(), (Lines{"AddUser u-u1"}));
    EXPECT_FALSE(entry.done);
}

TEST(DirectoryImport, ARefusalEndsTheRunInItsRow) {
    Fixture f;
    // The second request is the one for u2. It still appears among the sent lines, because the
    // script records refused calls as well.
    f.script.FailCall(2, "The name exists.");
    NotFoundEntry entry{false, "U9", NotFoundAction::Delete};
    f.ServerUser("U9", "gone");
    const std::vector<ImportRecord> records = {User("u1"), User("u2"), User("u3")};
    const ImportOutcome outcome = f.run.Run(records, false, {&entry, 1});
    EXPECT_EQ(outcome.error, "The name exists.");
    EXPECT_EQ(f.script.Lines(), (Lines{"AddUser u-u1", "AddUser u-u2"}));
    // The server's message becomes the status of the refused row, and u3, which was never reached,
    // has no row.
    EXPECT_EQ(f.Statuses(), (Lines{"u-u1: Successfully added.", "u-u2: The name exists."}));
    // The refused account is not taken into the console's copy.
    EXPECT_EQ(f.session.users.FindByGUID("u2"), nullptr);
    EXPECT_FALSE(entry.done);
}

TEST(DirectoryImport, NotFoundActionsActOnceByIdAndSpareThisRunsObjects) {
    Fixture f;
    f.ServerUser("U-OFF", "off").SetDisabled(true);
    f.ServerUser("U-ON", "on");
    f.ServerUser("U-BACK", "back");
    f.ServerGroup("G-DEL", "gdel", true);
    f.ServerUser("U-KEEP", "keep");
    std::vector<NotFoundEntry> entries = {
        {false, "U-KEEP", NotFoundAction::Ignore}, {false, "U-VANISHED", NotFoundAction::Delete},
        {false, "U-BACK", NotFoundAction::Delete}, {true, "G-DEL", NotFoundAction::Delete},
        {false, "U-ON", NotFoundAction::Disable},  {false, "U-OFF", NotFoundAction::Disable},
    };
    // The deletes are U-VANISHED, U-BACK and G-DEL. Whether their objects still exist plays no
    // part in the count.
    EXPECT_EQ(CountDeletes(entries), 3u);
    const std::vector<ImportRecord> records = {User("back")};
    // Going backwards, U-OFF is already disabled and needs no request, U-ON is disabled, G-DEL is
    // deleted, U-BACK is spared because this run has just updated it, U-VANISHED is no longer
    // there, and U-KEEP is ignored.
    f.run.Run(records, false, entries);
    // From the last entry to the first; deletes carry no data.
    EXPECT_EQ(f.script.Lines(),
              (Lines{"ModifyUser U-BACK", "ModifyUser U-ON", "DeleteGroup G-DEL"}));
    EXPECT_EQ(f.script.sent()[2].data, "");
    EXPECT_NE(f.script.sent()[1].data.find("Disabled=\"1\""), std::string::npos)
        << f.script.sent()[1].data;
    EXPECT_EQ(f.Statuses(), (Lines{"u-back: Successfully updated.", "name-U-ON: User disabled.",
                                   "name-G-DEL: Group deleted."}));
    EXPECT_EQ(f.session.groups.FindByID("G-DEL"), nullptr);
    // Deletes that sent nothing are settled as well, so none is left to count.
    EXPECT_EQ(CountDeletes(entries), 0u);

    // Back and Next: a second run finds every entry done.
    f.script.Clear();
    f.run.Run({}, false, entries);
    EXPECT_EQ(f.script.Lines(), Lines{});
}

TEST(DirectoryImport, ARefusedNotFoundActionStopsTheActionsOnly) {
    Fixture f;
    f.ServerUser("U1", "a");
    f.ServerUser("U2", "b");
    // Entries run from last to first, so the first call is the delete of U2, and U1 is never
    // tried.
    f.script.FailCall(1, "Access denied.");
    std::vector<NotFoundEntry> entries = {{false, "U1", NotFoundAction::Delete},
                                          {false, "U2", NotFoundAction::Delete}};
    const ImportOutcome outcome = f.run.Run({}, false, entries);
    // Kept apart from outcome.error, which is for refusals while importing objects.
    EXPECT_EQ(outcome.notFoundError, "Access denied.");
    EXPECT_TRUE(outcome.error.empty());
    EXPECT_EQ(f.script.Lines(), (Lines{"DeleteUser U2"}));
    EXPECT_EQ(f.Statuses(), (Lines{"name-U2: Access denied."}));
    // A refused entry stays open.
    EXPECT_FALSE(entries[1].done);
}

}  // namespace
}  // namespace cv::directory_import_test
