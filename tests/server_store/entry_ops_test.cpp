// Deleting entries, recording moves to the recycle bin, and edit locks.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/sync_files.h"
#include "common/model/users.h"
#include "common/passfile/passfile.h"
#include "server/core/audit_log.h"
#include "server/core/text_store.h"
#include "server/store/entry_ops.h"

namespace cv::entry_ops_test {
namespace {

namespace fs = std::filesystem;

// An audit line as the sink saw it.
struct Line {
    // Ops() fills these fields by position, so their order has to match the braces there. Two
    // swapped strings would still compile and only show up as wrong expectations.
    int severity;
    std::uint16_t eventId;
    std::string user, address, database, objectId, objectName, newObject, reason, category, tags;
    int facility;
};

using EventList = std::vector<std::pair<std::uint16_t, std::string>>;

class EntryOps : public ::testing::Test {
  protected:
    // The folder carries the test's name so that tests don't share files, and it is emptied first
    // in case an earlier run ended before TearDown(). The file data has to be set here because
    // db() dereferences it.
    void SetUp() override {
        storage = fs::path(::testing::TempDir()) /
                  ("entry_ops_" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(storage);
        fs::create_directories(storage / "Sales.dbp");
        user.SetID("0F8FAD5B-D9CB-469F-A165-70867728950E");
        user.SetName("jdoe");
        file.SetName("Sales.crvx");
        file.SetFileData(std::make_unique<TPassFile>());
    }
    void TearDown() override { fs::remove_all(storage); }

    // Each call builds a new TEntryOps over the same folder, mirror and lines, so audit lines from
    // several calls in one test add up in order. Only the lock tests pass a timeout and a tick
    // source.
    TEntryOps Ops(TEntryOps::TimeoutSource timeout = {}, TEntryOps::TickSource tick = {}) {
        return TEntryOps(
            [this](const AuditEvent& e) {
                lines.push_back({e.severity, e.eventId, std::string(e.user), std::string(e.address),
                                 std::string(e.database), std::string(e.objectId),
                                 std::string(e.objectName), std::string(e.newObject),
                                 std::string(e.reason), std::string(e.category),
                                 std::string(e.tags), e.facility});
            },
            texts, storage, &mirror, std::move(timeout), std::move(tick));
    }
    TPassFile& db() { return *file.FileData(); }
    // Category and tags are derived from the name, so an audit line shows which entry it was taken
    // from. Tests keep the returned reference while adding further items to the same list, which
    // needs items to stay where they are.
    TInfo2Item& Add(TInfo2Items& items, const std::string& name, bool folder = false) {
        TInfo2Item& item = items.Add();
        item.ID = name;
        item.IsGroup = folder;
        item.Category = "cat " + name;
        item.Tags = "tag " + name;
        return item;
    }
    TInfo2Item& Document(TInfo2Items& items, const std::string& name) {
        TInfo2Item& item = Add(items, name);
        item.SetInfoClass(icDocument);
        return item;
    }
    // Ask for the path before the entry is deleted, since it is built from the item itself.
    fs::path DocumentPath(const TInfo2Item& item) {
        return storage / "Sales.dbp" / item.GetDocumentNameInDB();
    }
    EventList Events() const {
        EventList result;
        for (const Line& line : lines) {
            result.emplace_back(line.eventId, line.objectName);
        }
        return result;
    }

    fs::path storage;
    TextStore texts;
    TSyncFileContainer mirror;
    TCRVUserObject user;
    TCRVFileObject file;
    std::vector<Line> lines;
};

// Children go last to first and the folder goes after them. Four items give six audit lines,
// because each of the two documents adds a 503 for its file before the 306 for its entry; the
// folder itself ends the list with a 406.
TEST_F(EntryOps, DeletesAFolderChildrenLastToFirst) {
    TInfo2Item& folder = Add(db().Passwords(), "Docs", true);
    TInfo2Item& present = Document(folder.SubItems(), "present");
    Add(folder.SubItems(), "login");
    // No file is ever written for this document. Its 503 is still expected with severity 6, so a
    // file that is already gone counts as deleted.
    TInfo2Item& missing = Document(folder.SubItems(), "missing");
    TInfo2Item& kept = Add(db().Passwords(), "kept");
    db().Loaded();
    // The fingerprints are copied because the deletion destroys the items; the references to the
    // folder and its children must not be used after it.
    const std::string folderPrint = folder.FingerPrint;
    const std::string presentPrint = present.FingerPrint;
    const std::string missingPrint = missing.FingerPrint;
    const fs::path presentFile = DocumentPath(present);
    std::ofstream(presentFile) << "content";
    // The mirror's names join folder and document with a backslash, whatever separator the
    // platform's paths use.
    const std::string mirrorName = "Sales.dbp\\" + present.GetDocumentNameInDB();
    mirror.UpdateLocal(mirrorName, sftDatabaseFile);

    Ops().IntDeleteInfoItem(user, file, folder, "cleanup");

    EXPECT_EQ(Events(), (EventList{{503, "Docs\\missing"},
                                   {306, "Docs\\missing"},
                                   {306, "Docs\\login"},
                                   {503, "Docs\\present"},
                                   {306, "Docs\\present"},
                                   {406, "Docs"}}));
    for (const Line& line : lines) {
        EXPECT_EQ(line.severity, 6);
        EXPECT_EQ(line.facility, 1);
        EXPECT_EQ(line.user, "jdoe");
        EXPECT_EQ(line.address, "");
        EXPECT_EQ(line.database, "Sales.crvx");
        EXPECT_EQ(line.newObject, "");
        EXPECT_EQ(line.reason, "cleanup");
    }
    EXPECT_EQ(lines[0].objectId, missingPrint);
    EXPECT_EQ(lines[0].category, "cat missing");
    EXPECT_EQ(lines[0].tags, "tag missing");
    EXPECT_EQ(lines[5].objectId, folderPrint);
    EXPECT_FALSE(fs::exists(presentFile));
    // The mirror keeps its record of the file and marks it deleted; the record itself is not
    // removed.
    EXPECT_EQ(mirror.SyncFileObjects().Find(mirrorName)->FAction, saDeleted);
    ASSERT_EQ(db().Passwords().Count(), 1u);
    // Comparing addresses shows that the remaining entry is the same object and was not moved or
    // rebuilt.
    EXPECT_EQ(&db().Passwords()[0], &kept);
    EXPECT_EQ(db().EntriesCount(), 1u);
    for (const std::string& print : {folderPrint, presentPrint, missingPrint}) {
        EXPECT_EQ(db().FindItem(print), nullptr);
    }
}

TEST_F(EntryOps, FailedDocumentDeletionIsAuditedAndTheEntryStillGoes) {
    TInfo2Item& blocked = Document(db().Passwords(), "blocked");
    TInfo2Item& forged = Document(db().Passwords(), "forged");
    // Taken as a path from Sales.dbp, this leads up to "etc" directly in the storage folder, where
    // a file is put below to show that the deletion leaves it alone.
    forged.FingerPrint = "../etc";
    db().Loaded();
    // A folder in the way of the document's file cannot be removed as a file.
    fs::create_directories(DocumentPath(blocked) / "inner");
    std::ofstream(storage / "etc") << "outside";

    Ops().IntDeleteInfoItem(user, file, forged, "r");
    Ops().IntDeleteInfoItem(user, file, blocked, "r");

    ASSERT_EQ(lines.size(), 4u);
    // Each deletion writes two lines, the failed 503 and then the entry's 306. Indexes 0 and 1
    // belong to "forged", 2 and 3 to "blocked". The failed line has severity 3, a reason other
    // than the caller's, and no category or tags.
    for (const std::size_t failed : {0u, 2u}) {
        EXPECT_EQ(lines[failed].eventId, 503);
        EXPECT_EQ(lines[failed].severity, 3);
        EXPECT_NE(lines[failed].reason, "r");
        EXPECT_FALSE(lines[failed].reason.empty());
        EXPECT_EQ(lines[failed].category, "");
        EXPECT_EQ(lines[failed].tags, "");
        EXPECT_EQ(lines[failed + 1].eventId, 306);
        EXPECT_EQ(lines[failed + 1].severity, 6);
    }
    EXPECT_EQ(lines[1].category, "cat forged");
    EXPECT_EQ(lines[3].category, "cat blocked");
    EXPECT_TRUE(fs::exists(storage / "etc"));
    EXPECT_EQ(db().Passwords().Count(), 0u);
}

// The audit lines have the same ids and order as for a deletion, but the items stay in the list
// and get the user's ID in DeletedBy, so the references remain usable afterwards.
TEST_F(EntryOps, MoveToTrashAuditsAndMarksEveryItem) {
    TInfo2Item& folder = Add(db().Passwords(), "Old", true);
    TInfo2Item& first = Add(folder.SubItems(), "first");
    TInfo2Item& second = Add(folder.SubItems(), "second");
    db().Loaded();

    Ops().IntMoveToTrash(user, file, folder, "tidy");

    EXPECT_EQ(Events(), (EventList{{306, "Old\\second"}, {306, "Old\\first"}, {406, "Old"}}));
    for (const TInfo2Item* item : {&folder, &first, &second}) {
        EXPECT_EQ(item->DeletedBy, user.ID());
    }
    EXPECT_EQ(lines[0].reason, "tidy");
    EXPECT_EQ(db().Passwords().Count(), 1u);  // the caller moves it
}

TEST_F(EntryOps, LockTest) {
    auto other = std::make_shared<TCRVUserObject>();
    other->SetName("bob");
    auto sameAccount = std::make_shared<TCRVUserObject>();
    // Differs from the fixture user's "jdoe" only in case, so the "same account elsewhere" row
    // passes only if names are compared without regard to case.
    sameAccount->SetName("JDOE");
    // The fixture owns the user, so the deleter does nothing; a normal one would free a member
    // that was never allocated by itself.
    auto self = std::shared_ptr<TCRVUserObject>(&user, [](TCRVUserObject*) {});
    // 300000 milliseconds, matching the 5 that the timeout source returns below, which is
    // therefore in minutes.
    constexpr std::uint32_t kFiveMinutes = 5 * 60000;

    enum Holder { none, otherUser, sameObject, sameName };
    struct Case {
        const char* what;
        Holder holder;
        bool holderConnected;
        std::uint32_t lockedAt;
        std::uint32_t elapsed;
        bool locked;
        bool cleared;
    };
    // A lock expires only when more than the timeout has passed: 300000 ms still holds, 300001
    // does not. In the wrap rows, 0xFFFFFF00 + 0x200 gives a tick of 0x100, smaller than lockedAt,
    // yet the unsigned difference is still 512 ms. Comparing the two ticks directly would get
    // these rows wrong.
    const Case cases[] = {
        {"no lock", none, false, 1000, 0, false, false},
        {"fresh", otherUser, true, 1000, 10, true, false},
        {"exactly the timeout", otherUser, true, 1000, kFiveMinutes, true, false},
        {"one millisecond past", otherUser, true, 1000, kFiveMinutes + 1, false, true},
        {"fresh across the wrap", otherUser, true, 0xFFFFFF00u, 0x200, true, false},
        {"stale across the wrap", otherUser, true, 0xFFFFFF00u, kFiveMinutes + 1, false, true},
        {"fresh before the wrap", otherUser, true, 0xFFFFFF00u, 0x10, true, false},
        {"own lock", sameObject, true, 1000, 10, false, false},
        {"same account elsewhere", sameName, true, 1000, 10, false, false},
        {"holder gone", otherUser, false, 1000, 10, false, true},
    };
    for (const Case& c : cases) {
        TInfo2Item entry;
        std::shared_ptr<TCRVUserObject> holder;
        switch (c.holder) {
            case none:
                break;
            case otherUser:
                holder = other;
                break;
            case sameObject:
                holder = self;
                break;
            case sameName:
                holder = sameAccount;
                break;
        }
        if (holder != nullptr) {
            // Set for each case because the holders are shared between cases, and the last one
            // needs "bob" disconnected while his object still exists.
            holder->SetConnected(c.holderConnected);
            entry.LockedClient = holder;
            entry.LockedBy = holder->Name();
        }
        entry.LockedAt = c.lockedAt;
        const std::uint32_t now = c.lockedAt + c.elapsed;  // wraps
        const TEntryOps ops = Ops([] { return 5; }, [now] { return now; });
        // The question also changes the entry: a stale lock, or one whose holder is disconnected,
        // is cleared on the way.
        EXPECT_EQ(ops.IsEntryLockedByOther(entry, user), c.locked) << c.what;
        // The holder objects outlive the loop, so a client that was set can only read as expired
        // here because the call reset it.
        EXPECT_EQ(entry.LockedClient.expired(), holder == nullptr || c.cleared) << c.what;
    }
}

TEST_F(EntryOps, CheckEntryLockNamesTheHolder) {
    auto other = std::make_shared<TCRVUserObject>();
    other->SetName("bob");
    other->SetConnected(true);
    TInfo2Item entry;
    const TEntryOps ops = Ops([] { return 5; }, [] { return 2000u; });
    EXPECT_NO_THROW(ops.CheckEntryLock(entry, user));

    entry.LockedClient = other;
    entry.LockedBy = "bob";
    entry.LockedIP = "10.0.0.2";
    // At tick 2000 the lock is 1000 ms old, well within the five minutes, so it still holds.
    entry.LockedAt = 1000;
    // Caught by hand because the wording is checked too; ADD_FAILURE covers the case where nothing
    // is thrown.
    try {
        ops.CheckEntryLock(entry, user);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Password entry locked by user \"bob\" [10.0.0.2].");
    }
}

}  // namespace
}  // namespace cv::entry_ops_test
