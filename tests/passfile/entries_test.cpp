/*
 * Builds small databases in memory and checks how their entry trees are filled, searched, counted,
 * copied and freed. Entries sit in nested collections, and each collection takes its defaults and
 * rights from its owner, which is a database, a group or nobody. A fingerprint identifies an
 * entry: the database looks it up in an index that callers fill by hand, then falls back to
 * searching the trees. Freeing or moving an entry must keep that index in step, or it would lead
 * to entries that are gone.
 */
#include "common/passfile/entries.h"

#include <gtest/gtest.h>

#include <string>

#include "common/passfile/kdf.h"
#include "common/passfile/passfile.h"
#include "common/passfile/second_key_cache.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"

namespace cv::entries_test {
namespace {

// A new entry takes its Hash from the owner of the collection at the moment of Add: the database
// at the top level, the group below it. A collection without an owner gives an empty one.
TEST(Info2Items, AddGivesFingerprintsAndTheSecondPasswordOfItsPlace) {
    TPassFile db;
    db.Hash = "db-verifier";
    TInfo2Item& top = db.Passwords().Add();
    TInfo2Item& next = db.Passwords().Add();
    EXPECT_EQ(top.FingerPrint.size(), 36u);
    EXPECT_NE(top.FingerPrint, next.FingerPrint);
    EXPECT_EQ(top.Hash, "db-verifier");
    top.IsGroup = true;
    top.Hash = "group-verifier";
    EXPECT_EQ(top.SubItems().Add().Hash, "group-verifier");
    TInfo2Items loose;
    EXPECT_EQ(loose.Add().Hash, "");
    EXPECT_EQ(db.EntriesCount(), 0u);  // not indexed by itself

    TInfo2Item& first = db.Passwords().Insert(0);
    EXPECT_EQ(db.Passwords().IndexOf(&first), 0);
    // Three entries exist by now, so index 9 lies beyond the end and is refused rather than moved
    // to the last place.
    EXPECT_THROW(db.Passwords().Insert(9), Exception);
}

TEST(Info2Items, FindsByNameDateAndFingerprint) {
    TPassFile db;
    TInfo2Items& top = db.Passwords();
    TInfo2Item& g1 = top.Add();
    g1.IsGroup = true;
    g1.ID = "Group";
    TInfo2Item& g2 = g1.SubItems().Add();
    g2.IsGroup = true;
    TInfo2Item& g3 = g2.SubItems().Add();
    g3.IsGroup = true;
    TInfo2Item& deep = g3.SubItems().Add();
    deep.ID = "Deep";
    TInfo2Item& later = top.Add();
    later.ID = "Mail";
    later.SetCDate(45000.5);
    deep.AddToHistory(deep.HistoryItems());
    // The history version gets a fingerprint of its own, so that a search that wrongly went into
    // histories would find it.
    deep.HistoryItems()[0].FingerPrint = "ONLY-IN-HISTORY";

    EXPECT_EQ(top.Find("mail"), &later);
    EXPECT_EQ(top.Find("deep"), nullptr);  // this level only
    // Dates count in days, so a millisecond is 1 / 86400000. A difference of 0.4 ms still matches
    // and one of 2 ms does not, which absorbs the rounding of floating-point dates.
    EXPECT_EQ(top.FindByDate(45000.5 + 0.4 / 86400000), &later);
    EXPECT_EQ(top.FindByDate(45000.5 + 2.0 / 86400000), nullptr);

    // Fingerprints match regardless of case. The flag decides on the depth: with true the search
    // gets down through three groups to the entry, with false it stays on the top level.
    std::string lower = deep.FingerPrint;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(top.FindByFinger(lower, true), &deep);
    EXPECT_EQ(top.FindByFinger(lower, false), nullptr);
    EXPECT_EQ(top.FindByFinger("ONLY-IN-HISTORY", true), nullptr);

    // Shared fingerprints: the first met depth first.
    later.FingerPrint = deep.FingerPrint;
    // The first group comes before the other holder of this fingerprint, and its whole subtree is
    // searched first, so the deeper entry wins.
    EXPECT_EQ(top.FindByFinger(deep.FingerPrint, true), &deep);
}

TEST(Info2Items, CountsTheTreeAndNamesItself) {
    TPassFile db;
    TInfo2Items& top = db.Passwords();
    for (int g = 0; g < 2; ++g) {
        TInfo2Item& group = top.Add();
        group.IsGroup = true;
        group.ID = "G" + std::to_string(g);
        for (int e = 0; e < 3; ++e) {
            group.SubItems().Add();
        }
    }
    top[1].SubItems()[2].SetInfoClass(icDocument);
    // The counts are stored values, brought up to date by this call. It walks the whole tree: 2
    // groups with 3 entries each give 6 items, and the document counts among those 6 as well.
    top.UpdateItemsCount();
    EXPECT_EQ(top.GroupsCount(), 2);
    EXPECT_EQ(top.ItemsCount(), 6);
    EXPECT_EQ(top.DocumentsCount(), 1);
    EXPECT_EQ(top[0].SubItems().GroupsCount(), 0);  // sub-collections keep theirs

    // A top-level collection has a fixed name and ignores SetID. The collection inside a group has
    // no name of its own: it reads and writes the ID of the group.
    EXPECT_EQ(top.GetID(), "TInfo2Items");
    top.SetID("renamed");
    EXPECT_EQ(top.GetID(), "TInfo2Items");
    EXPECT_EQ(top[0].SubItems().GetID(), "G0");
    top[0].SubItems().SetID("Renamed");
    EXPECT_EQ(top[0].ID, "Renamed");
}

// Without an owner everything is allowed, and at the top level the database's flags decide. Inside
// the group its own flags count: the answers there are the reverse of the database's false and
// true.
TEST(Info2Items, InsertAndModifyRightsOfALevel) {
    TInfo2Items loose;
    EXPECT_TRUE(loose.CanInsert());
    TPassFile db;
    db.CanInsert = false;
    db.CanModify = true;
    EXPECT_FALSE(db.Passwords().CanInsert());
    EXPECT_TRUE(db.Passwords().CanModify());
    TInfo2Item& group = db.Passwords().Add();
    group.IsGroup = true;
    group.AccessAllowFlag = 0x4;
    group.AccessDenyFlag = 0x2;
    EXPECT_TRUE(group.SubItems().CanInsert());
    EXPECT_FALSE(group.SubItems().CanModify());
}

TEST(Info2Items, AssignCopiesItemsWithTheirFingerprints) {
    TInfo2Items source;
    TInfo2Item& group = source.Add();
    group.IsGroup = true;
    group.SubItems().Add().ID = "inner";
    TPassFile db;
    db.Passwords().Add();
    // Assign replaces the entry added before, hence a count of 1. The copies keep their
    // fingerprints, but at every depth checked here they belong to the new database, not to the
    // source.
    db.Passwords().Assign(source);
    ASSERT_EQ(db.Passwords().Count(), 1u);
    EXPECT_EQ(db.Passwords()[0].FingerPrint, group.FingerPrint);
    EXPECT_EQ(db.Passwords()[0].SubItems()[0].ID, "inner");
    EXPECT_EQ(db.Passwords()[0].SubItems()[0].Database(), &db);

    TInfo2Item replacement;
    replacement.ID = "set";
    // The entry at this place takes over the replacement as a whole, so the former sub-items go
    // away too.
    db.Passwords().SetItems(0, replacement);
    EXPECT_EQ(db.Passwords()[0].ID, "set");
    EXPECT_EQ(db.Passwords()[0].SubItems().Count(), 0u);
}

TEST(PassFile, FindItemUsesTheIndexThenSearches) {
    TPassFile db;
    EXPECT_TRUE(db.TrashCan().IsTrash());
    EXPECT_TRUE(db.InfoTemplates().IsTemplates());
    EXPECT_FALSE(db.Passwords().IsTrash());
    TInfo2Item& group = db.Passwords().Add();
    group.IsGroup = true;
    TInfo2Item& entry = group.SubItems().Add();
    TInfo2Item& binned = db.TrashCan().Add();
    TInfo2Item& tmpl = db.InfoTemplates().Add();

    EXPECT_EQ(db.FindItem(entry.FingerPrint), &entry);  // by the search
    EXPECT_EQ(db.FindItem(binned.FingerPrint), &binned);
    EXPECT_EQ(db.FindItem(tmpl.FingerPrint), &tmpl);
    EXPECT_EQ(db.FindItem("none"), nullptr);

    db.AddToIndex(entry);
    EXPECT_EQ(db.EntriesCount(), 1u);
    // Indexing the same entry twice leaves a single key.
    db.AddToIndex(entry);
    EXPECT_EQ(db.EntriesCount(), 1u);
    // The index answers first: a key renamed behind its back still leads to it.
    const std::string key = entry.FingerPrint;
    entry.FingerPrint = "RENAMED";
    EXPECT_EQ(db.FindItem(key), &entry);
    // The old fingerprint is put back because the last check searches the tree for it once the
    // index is empty.
    entry.FingerPrint = key;

    TInfo2Item loose;
    db.AddToIndex(loose);  // not of this database: refused
    EXPECT_EQ(db.EntriesCount(), 1u);

    db.DeleteFromIndex(&entry);
    db.DeleteFromIndex(nullptr);
    EXPECT_EQ(db.EntriesCount(), 0u);
    EXPECT_EQ(db.FindItem(key), &entry);  // still found by the search
}

TEST(PassFile, FreedEntriesLeaveTheIndex) {
    TPassFile db;
    TInfo2Item& group = db.Passwords().Add();
    group.IsGroup = true;
    TInfo2Item& child = group.SubItems().Add();
    db.AddToIndex(group);
    db.AddToIndex(child);

    // A history version shares the fingerprint; freeing it keeps the key.
    child.AddToHistory(child.HistoryItems());
    // Only the history version is freed. Its fingerprint is also the key of the living entry, so
    // removal must compare the indexed object and not just the key.
    child.HistoryItems().Clear();
    EXPECT_EQ(db.EntriesCount(), 2u);
    EXPECT_EQ(db.FindItem(child.FingerPrint), &child);

    // An entry indexed under a fingerprint it has since lost.
    TInfo2Item& renamed = db.Passwords().Add();
    db.AddToIndex(renamed);
    renamed.FingerPrint = "SOMETHING-ELSE";
    // The index still holds this entry under its former fingerprint. Looking up the current one
    // would miss it and leave a key to a freed entry, so the count must fall back from 3 to 2.
    db.Passwords().Remove(&renamed);
    EXPECT_EQ(db.EntriesCount(), 2u);

    // A copy under the same fingerprint does not take the key with it.
    TInfo2Item& copy = db.Passwords().Add();
    child.CopyPropsTo(copy);
    db.Passwords().Remove(&copy);
    EXPECT_EQ(db.FindItem(child.FingerPrint), &child);

    // Freeing a group frees its sub-items' keys too.
    const std::string childKey = child.FingerPrint;
    db.Passwords().Remove(&group);
    EXPECT_EQ(db.EntriesCount(), 0u);
    EXPECT_EQ(db.FindItem(childKey), nullptr);

    // Moving out of the database leaves its index as well.
    TPassFile other;
    TInfo2Item& moved = db.Passwords().Add();
    db.AddToIndex(moved);
    // The move keeps the object itself, so the reference stays usable, and it drops the key from
    // the old database. The new index gets its key through AddToIndex.
    moved.SetCollection(other.Passwords());
    EXPECT_EQ(db.EntriesCount(), 0u);
    other.AddToIndex(moved);
    EXPECT_EQ(other.EntriesCount(), 1u);
}

TEST(PassFile, DatabaseSecondPassword) {
    TSecondKeyCache cache;
    // CheckSecondKey and GetPass take no cache argument, so this scope is what makes the cache
    // known to them. It has to live until the last value is read.
    const TSecondKeyCacheScope scope(cache);
    TPassFile db;
    // With an empty Hash no second password is set, so anything is accepted and nothing is cached.
    // Once Hash is set, only the matching password passes, and its key is cached under the
    // verifier.
    EXPECT_TRUE(db.CheckSecondKey("anything"));
    EXPECT_EQ(cache.Count(), 0u);
    const TSecondKey second = MakeSecondKey("db second");
    db.Hash = second.Verifier;
    EXPECT_FALSE(db.CheckSecondKey("wrong"));
    EXPECT_TRUE(db.CheckSecondKey("db second"));
    EXPECT_TRUE(cache.Contains(second.Verifier));

    // New entries share it, and the cached key reads their values.
    TInfo2Item& entry = db.Passwords().Add();
    entry.SetPass("shared");
    EXPECT_TRUE(entry.CanReadPass());
    EXPECT_EQ(entry.GetPass(), "shared");
}

TEST(PassFile, SealsOnlyWithAccessPolicy) {
    TPassFile db;
    TInfo2Item& entry = db.Passwords().Add();
    TCRVAccessRights& seal = db.AccessPermissions().Add();
    seal.SealStatus = ssSealed;
    // The row ties the seal to one entry by its fingerprint. It has no effect until AccessPolicy
    // is switched on, after which the same entry reports 1 and can no longer be read.
    seal.ItemAllowRights = {entry.FingerPrint + "=1"};
    EXPECT_EQ(entry.GetSealStatus(), 0);
    EXPECT_TRUE(entry.CanRead(true));
    db.AccessPolicy = true;
    EXPECT_EQ(entry.GetSealStatus(), 1);
    EXPECT_FALSE(entry.CanRead(true));
    TInfo2Item loose;
    EXPECT_EQ(loose.GetSealStatus(), 0);
}

}  // namespace
}  // namespace cv::entries_test
