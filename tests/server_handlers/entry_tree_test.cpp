// Deleting, trashing, restoring and moving items of one small database: the
// per-id answers of the list requests, the rights they take, and moves that
// would break the tree.

#include "server/handlers/entry_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/passfile.h"
#include "common/wire/request_codes.h"
#include "platform/syserror.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_kit.h"
#include "support/failure_of.h"
#include "support/handler_test_env.h"
#include "support/hosted_database.h"

namespace cv::entry_tree_test {
namespace {

using test::FailureOf;

// Team.crvx:  F { S { X }, A }, E0..E11.  alice may do everything; bob may
// do everything but delete.
class EntryTree : public ::testing::Test {
  protected:
    void SetUp() override {
        alice = AddUser("alice");
        bob = AddUser("bob");
        auto data = std::make_unique<TPassFile>();
        TInfo2Item& f = data->Passwords().Add();
        f.ID = "F";
        f.IsGroup = true;
        TInfo2Item& s = f.SubItems().Add();
        s.ID = "S";
        s.IsGroup = true;
        s.SubItems().Add().ID = "X";
        f.SubItems().Add().ID = "A";
        // Twelve entries let a list fall on either side of the alert's threshold: eleven deletions
        // raise it and ten do not.
        for (int i = 0; i < 12; ++i) {
            data->Passwords().Add().ID = "E" + std::to_string(i);
        }
        // Called once the tree is complete and before the data goes to the file object, so the
        // handlers get a tree that has finished loading.
        data->Loaded();
        file = std::make_shared<TCRVFileObject>();
        file->SetName("Team.crvx");
        file->SetFileData(std::move(data));
        // The two grants differ only in arDelete, so where bob is refused and alice is not, that
        // right is the reason.
        test::Permit(*file, *alice, arOpenDatabase | arRead | arModify | arInsert | arDelete);
        test::Permit(*file, *bob, arOpenDatabase | arRead | arModify | arInsert);
        env.Storage().FileObjects().Append(file);
    }
    // Add() hands back a reference, but the fixture and EntryAsker need shared ownership, so the
    // user is looked up again by its id.
    std::shared_ptr<TCRVUserObject> AddUser(const char* name) {
        TCRVUserObject& user = env.Storage().Users().Add();
        user.SetName(name);
        user.SetConnected(true);
        return env.Storage().Users().FindByID(user.ID());
    }
    TPassFile& Db() { return *file->FileData(); }
    // Walks the tree one path part at a time, matching on ID. For F\S\X, start goes 0, 2, 4: F and
    // S are found and entered, then no separator is left and X is returned. Each part must exist,
    // since the result of Find is used unchecked. The search starts at Passwords(), so an item in
    // the recycle bin cannot be reached this way.
    TInfo2Item& Item(const std::string& path) {
        TInfo2Items* items = &Db().Passwords();
        TInfo2Item* item = nullptr;
        std::size_t start = 0;
        while (true) {
            const std::size_t end = path.find('\\', start);
            item = items->Find(path.substr(start, end - start));
            if (end == std::string::npos) {
                return *item;
            }
            items = &item->SubItems();
            start = end + 1;
        }
    }
    // Requests name items by fingerprint, not by ID. Read it before the item is trashed or
    // deleted, because Item finds live entries only.
    std::string Id(const std::string& path) { return Item(path).FingerPrint; }
    EntryAsker As(const std::shared_ptr<TCRVUserObject>& user) { return {user, "127.0.0.9"}; }

    // Passes the database name in lower case although it is stored as Team.crvx, so each list
    // deletion also relies on the name lookup ignoring case.
    EntryListResult List(const std::shared_ptr<TCRVUserObject>& user, const std::string& ids,
                         bool toTrash) {
        AuditFields audit;
        return handlers.DeleteEntries(As(user), "team.crvx", "tidy", ids, rqDeleteEntries, toTrash,
                                      audit);
    }
    // Gives the failure text of the move, or an empty string when it went through.
    std::string Move(const std::shared_ptr<TCRVUserObject>& user, const std::string& target,
                     const std::string& item) {
        AuditFields audit;
        return FailureOf([&] { handlers.MoveEntry(As(user), "Team.crvx", target, item, audit); });
    }
    std::size_t Multiple() const {
        std::size_t count = 0;
        for (const auto& alert : env.RaisedAlerts()) {
            count += alert.kind == taMultipleDeletion ? 1 : 0;
        }
        return count;
    }

    // Order matters: members are initialised as declared, and kit and handlers are built from env.
    test::HandlerTestEnv env;
    HandlerKit kit{env.env};
    std::uint32_t tick = 1000;
    // The clock reads tick through this at each call. No test advances it, so the deletions of a
    // test fall on the same tick.
    EntryTreeHandlers handlers{env.env, kit, [this] { return tick; }};
    std::shared_ptr<TCRVUserObject> alice;
    std::shared_ptr<TCRVUserObject> bob;
    std::shared_ptr<TCRVFileObject> file;
};

TEST_F(EntryTree, OneBadIdOfTwelveFailsAloneAndTheRestIsDeleted) {
    env.WatchAlerts({taMultipleDeletion});
    std::string ids;
    std::string expected;
    // Position 5 carries an unknown id in the middle of the list, which shows that the handler
    // goes on after a failure. Expected collects the other eleven in request order, each ended by
    // CR LF, which is the form of result.done.
    for (int i = 0; i < 12; ++i) {
        const std::string id = i == 5 ? std::string("no-such-id") : Id("E" + std::to_string(i));
        ids += id + "\r\n";
        if (i != 5) {
            expected += id + "\r\n";
        }
    }
    const EntryListResult result = List(alice, ids, false);
    EXPECT_EQ(result.failures, "no-such-id=" + SysErrorMessage(kErrEntryNotFound));
    EXPECT_EQ(result.done, expected);
    EXPECT_EQ(Db().Passwords().Count(), 2u);  // F and E5
    EXPECT_TRUE(file->FileModified());
    // One alert for the whole request, not one for each of the eleven deleted entries.
    EXPECT_EQ(Multiple(), 1u);
}

TEST_F(EntryTree, TenDeletionsAndBlankLinesRaiseNoManyDeletionsAlert) {
    env.WatchAlerts({taMultipleDeletion});
    std::string ids;
    for (int i = 0; i < 10; ++i) {
        // Each id is followed by an empty line, so ten ids make twenty lines. Counting lines
        // instead of deletions would pass the threshold, and treating a blank line as an id would
        // fill failures.
        ids += Id("E" + std::to_string(i)) + "\r\n\r\n";
    }
    const EntryListResult result = List(alice, ids, false);
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(Multiple(), 0u);
}

TEST_F(EntryTree, DeletingNeedsTheRightOnEveryItemAlsoInTheRecycleBin) {
    const std::string e0 = Id("E0");
    // A failure on an item that exists is labelled with its path, here E0, while an id that
    // matches nothing is echoed as it was sent.
    const std::string path = "E0=" + SysErrorMessage(kErrAccessDenied);
    EXPECT_EQ(List(bob, e0, true).failures, path);
    EXPECT_EQ(List(alice, e0, true).done, e0 + "\r\n");
    ASSERT_EQ(Db().TrashCan().Count(), 1u);
    EXPECT_EQ(Db().TrashCan()[0].DeletedBy, alice->ID());
    // Purging the bin takes the delete right as well.
    EXPECT_FALSE(List(bob, e0, false).failures.empty());
    // The same fingerprint finds the entry in the bin, and with toTrash false it is removed for
    // good.
    EXPECT_TRUE(List(alice, e0, false).failures.empty());
    EXPECT_EQ(Db().TrashCan().Count(), 0u);
}

TEST_F(EntryTree, RestoreGoesBackToTheFolderOrTheTopWhenItIsGone) {
    const std::string a = Id("F\\A");
    const std::string x = Id("F\\S\\X");
    // A bare line feed separates ids as well as CR LF does. A comes from F and X from F\S, so the
    // two restores below have different source folders.
    List(alice, a + "\n" + x, true);
    AuditFields audit;
    EntryListResult restored = handlers.RestoreFromTrash(As(alice), "Team.crvx", a, audit);
    EXPECT_EQ(restored.done, a + "\r\n");
    EXPECT_EQ(Item("F\\A").FingerPrint, a);
    // The note of the source folder is cleared on restore.
    EXPECT_TRUE(Item("F\\A").SourceID.empty());
    // X already lies in the bin, so it survives the deletion of the folder it came from.
    handlers.DeleteFolder(As(alice), "Team.crvx", "gone", Id("F\\S"), audit);
    // E1 was never trashed. It fails alone, and X is still restored, to the top level because S is
    // gone.
    restored = handlers.RestoreFromTrash(As(alice), "Team.crvx", x + "\n" + Id("E1"), audit);
    EXPECT_EQ(restored.done, x + "\r\n");
    EXPECT_EQ(restored.failures, "E1=" + SysErrorMessage(kErrEntryNotFound));
    EXPECT_EQ(Item("X").FingerPrint, x);
}

// Every deletion's audit line names the address its request came from: one
// entry, a folder with what it holds, a list into the recycle bin and one out
// of it for good.
TEST_F(EntryTree, DeletionsAreAuditedWithTheAddress) {
    AuditFields audit;
    const std::size_t before = env.AuditLines().size();
    handlers.DeleteEntry(As(alice), "Team.crvx", "", Id("E0"), rqDeleteEntry, audit);
    handlers.DeleteFolder(As(alice), "Team.crvx", "", Id("F\\S"), audit);
    // Kept in a variable because the second list needs it after E1 has left the live tree.
    const std::string e1 = Id("E1");
    List(alice, e1 + "\r\n" + Id("F"), true);
    List(alice, e1, false);
    const std::vector<std::string> lines = env.AuditLines();
    // Seven lines are the least expected: one for E0, two for S and X, three for E1, F and A (S is
    // gone by then), and one for purging E1.
    ASSERT_GE(lines.size(), before + 7);
    for (std::size_t i = before; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(" ip=\"127.0.0.9\""), std::string::npos) << lines[i];
    }
}

TEST_F(EntryTree, SingleDeletesRefuseFoldersAndLockedContent) {
    AuditFields audit;
    // A folder's id is refused by the single-entry delete, so F is still there for the steps
    // below.
    EXPECT_EQ(FailureOf([&] {
                  handlers.DeleteEntry(As(alice), "Team.crvx", "", Id("F"), rqDeleteEntry, audit);
              }),
              SysErrorMessage(22));
    // The caller's own lock stops a folder delete, not a list delete.
    Item("F\\S\\X").LockedBy = "alice";
    EXPECT_EQ(FailureOf([&] { handlers.DeleteFolder(As(alice), "Team.crvx", "", Id("F"), audit); }),
              env.env.texts.Text("IDS_178"));
    EXPECT_TRUE(List(alice, Id("F"), false).failures.empty());
    // Of thirteen top-level items only F went, taking S, the locked X and A with it.
    EXPECT_EQ(Db().Passwords().Count(), 12u);
}

TEST_F(EntryTree, MovesThatWouldBreakTheTreeChangeNothing) {
    // Fingerprints stay the same when items move, so f and s remain usable throughout.
    const std::string f = Id("F");
    const std::string s = Id("F\\S");
    const std::string cannot = SysErrorMessage(1003);
    const struct {
        std::string target;
        std::string item;
        std::string failure;
    } cases[] = {
        {f, f, cannot},           // into itself
        {s, f, cannot},           // into its own sub-folder
        {f, Id("F\\A"), cannot},  // where it lies
        {"", Id("E0"), cannot},   // the top level, where it lies
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Move(alice, c.target, c.item), c.failure) << c.item;
    }
    // Bob may insert and modify, so the refusal shows that moving an item also takes the delete
    // right.
    EXPECT_EQ(Move(bob, s, Id("E0")), SysErrorMessage(kErrAccessDenied));
    // Checked before the first successful move, to show that the refused ones left S under F.
    EXPECT_EQ(Item("F\\S").FullPath(), "F\\S");
    EXPECT_EQ(Move(alice, s, Id("E0")), "");
    EXPECT_EQ(Item("F\\S\\E0").ParentItem(), &Item("F\\S"));
    // A target id that matches nothing means the top level, as an empty one does, so A ends up
    // without a parent.
    EXPECT_EQ(Move(alice, "no-such-id", Id("F\\A")), "");
    EXPECT_EQ(Item("A").ParentItem(), nullptr);
    // The recycle bin is neither a source nor a target of moves.
    List(alice, Id("E1"), true);
    // Alice holds every right used here, so both refusals come from the bin itself.
    EXPECT_EQ(Move(alice, "", Db().TrashCan()[0].FingerPrint), cannot);
    EXPECT_EQ(Move(alice, Db().TrashCan()[0].FingerPrint, Id("E2")), cannot);
}

TEST_F(EntryTree, RenameIgnoresLocksAndRefusesPathSeparators) {
    Item("F").LockedBy = "someone";
    AuditFields audit;
    handlers.RenameFolder(As(alice), "Team.crvx", "G", Id("F"), audit);
    // The audit fields keep the old name beside the new one.
    EXPECT_EQ(audit.objectName, "F");
    EXPECT_EQ(audit.newObject, "G");
    // The folder is found as G now. A backslash separates the parts of a path, so a name holding
    // one could not be told from two levels.
    EXPECT_EQ(
        FailureOf([&] { handlers.RenameFolder(As(alice), "Team.crvx", "a\\b", Id("G"), audit); }),
        SysErrorMessage(kErrInvalidData));
}

}  // namespace
}  // namespace cv::entry_tree_test
