/*
 * Checks that a change to a password database, kept as a record, turns the database before the
 * change into the one after it, and that records which do not fit are refused. A test loads copies
 * of one fixture file and changes one of them, collecting the touched names in DatabaseChanges.
 * MakeChangeRecord then reads the changed copy to build the record, so it must run after the
 * change, and ApplyChangeRecord puts the record on another copy. Content turns a database into
 * text for comparing. Craft writes record bytes by hand, for records that no change would give.
 */
#include "server/store/commit/database_changes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/passfile/passfile.h"
#include "common/passfile/passfile_body.h"
#include "common/passfile/passfile_file.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace cv::database_changes_test {
namespace {

// Items read without times take the time of reading: each gets its own.
void Stamp(TInfo2Item& item) {
    // The three values differ from each other, so a field written or read in the place of another
    // shows up when contents are compared.
    item.SetCDate(45000.5);
    item.Created = 45000.25;
    item.LastAccessed = 45000.75;
}

// A database with a folder "Box" of three entries (one a folder "Inner"
// with an entry), two entries at the top, one item in the recycle bin and
// one template; every item named by its name as fingerprint.
std::string FixtureFile() {
    TPassFile db;
    const auto add = [](TInfo2Items& items, const std::string& name, bool group = false) {
        TInfo2Item& item = items.Add();
        item.ID = name;
        item.FingerPrint = "fp-" + name;
        item.IsGroup = group;
        item.SetPass("secret of " + name);
        Stamp(item);
        return &item;
    };
    // The order of these calls is the order in the lists, and the cases count on it: the top holds
    // Box at 0, t1 at 1 and t2 at 2, and Box holds b1 at 0, Inner at 1 and b2 at 2.
    TInfo2Item* box = add(db.Passwords(), "Box", true);
    add(box->SubItems(), "b1");
    TInfo2Item* inner = add(box->SubItems(), "Inner", true);
    add(inner->SubItems(), "i1");
    add(box->SubItems(), "b2");
    add(db.Passwords(), "t1");
    add(db.Passwords(), "t2");
    TInfo2Item* trashed = add(db.TrashCan(), "old");
    trashed->SourceID = "fp-Box";
    trashed->DeletedBy = "someone";
    TInfo2Item* form = add(db.InfoTemplates(), "form");
    form->IsTemplate = true;
    MemoryStream stream;
    db.SaveToStream(stream, false, TKey256{});
    return std::string(stream.Text());
}

// Every copy reads the same file, times included.
std::unique_ptr<TPassFile> Fixture() {
    // Built on the first call and kept as bytes. Each call reads them into a database of its own,
    // so a test may change one copy without touching another.
    static const std::string file = FixtureFile();
    MemoryStream stream(file);
    return LoadPassFileFromStream(stream, TKey256{});
}

// The database's content as its file holds it (the header says when it was
// written).
std::string Content(TPassFile& db) {
    MemoryStream stream;
    db.SaveToStream(stream, false, TKey256{});
    const std::string_view text = stream.Text();
    // Without a data tag, find gives npos and substr throws, so two outputs that lack it cannot
    // pass as equal.
    return std::string(text.substr(text.find("<data>")));
}

// Throws instead of giving null, so a misspelt name in a case ends the test with that name in the
// message.
TInfo2Item& Item(TPassFile& db, const std::string& name) {
    TInfo2Item* item = db.FindItem("fp-" + name);
    if (item == nullptr) {
        throw Exception("no " + name);
    }
    return *item;
}

TInfo2Item& NewItem(TInfo2Items& items, const std::string& name, bool group = false) {
    TInfo2Item& item = items.Add();
    item.ID = name;
    item.FingerPrint = "fp-" + name;
    item.IsGroup = group;
    Stamp(item);
    // Items in a collection that belongs to no database have no index to go into.
    if (item.Database() != nullptr) {
        item.Database()->AddToIndex(item);
    }
    return item;
}

void Delete(TPassFile& db, const std::string& name) {
    TInfo2Item& item = Item(db, name);
    // The index entry goes first, while the item is still in its collection. After Remove the
    // reference is not used again.
    db.DeleteFromIndex(&item);
    item.Collection()->Remove(&item);
}

struct Case {
    const char* what;
    // Changes the database as a request would and names what it touched.
    std::function<void(TPassFile&, DatabaseChanges&)> change;
};

// Each change, recorded and applied to the database as it was before it,
// gives the database the change made.
TEST(DatabaseChangesTest, ARecordAppliedToTheDatabaseBeforeItGivesTheDatabaseAfterIt) {
    const Case cases[] = {
        {"modify an entry in a folder",
         [](TPassFile& db, DatabaseChanges& c) {
             TInfo2Item& item = Item(db, "i1");
             item.ID = "renamed";
             item.SetPass("new secret");
             // The history version lies below the entry and is not touched by name, so the one
             // Touch of the entry has to carry it into the record.
             TInfo2Item& version = item.HistoryItems().Add();
             version.ID = "i1";
             Stamp(version);
             c.Touch(item.FingerPrint);
         }},
        {"add an entry at the top",
         [](TPassFile& db, DatabaseChanges& c) {
             c.Touch(NewItem(db.Passwords(), "n").FingerPrint);
         }},
        {"add a folder with entries in the middle of a folder",
         [](TPassFile& db, DatabaseChanges& c) {
             TInfo2Item& box = Item(db, "Box");
             // Position 1 puts the folder between b1 and Inner, so Box then reads b1, New, Inner,
             // b2. A record that only appended would give a different order.
             TInfo2Item& folder = box.SubItems().Insert(1);
             folder.ID = "New";
             folder.FingerPrint = "fp-New";
             folder.IsGroup = true;
             Stamp(folder);
             NewItem(folder.SubItems(), "n1");
             NewItem(NewItem(folder.SubItems(), "Deep", true).SubItems(), "n2");
             // The whole tree is named because everything in the folder is new. A folder that only
             // moves, as in later cases, needs just its own name: what it holds is already in the
             // database and goes with it.
             c.TouchTree(folder);
         }},
        {"move an entry into a folder",
         [](TPassFile& db, DatabaseChanges& c) {
             Item(db, "t1").SetCollection(Item(db, "Inner").SubItems());
             c.Touch("fp-t1");
         }},
        {"move a folder with its entries to the top",
         [](TPassFile& db, DatabaseChanges& c) {
             Item(db, "Inner").SetCollection(db.Passwords());
             c.Touch("fp-Inner");
         }},
        {"move a folder to the recycle bin and restore an item from it",
         [](TPassFile& db, DatabaseChanges& c) {
             // In the end the recycle bin holds Inner alone, at position 0, while the database the
             // record is applied to still has "old" there. The record must therefore work when its
             // positions describe the state after both moves.
             Item(db, "Inner").SetCollection(db.TrashCan());
             Item(db, "Inner").DeletedBy = "me";
             Item(db, "old").SetCollection(Item(db, "Box").SubItems());
             c.Touch("fp-Inner");
             c.Touch("fp-old");
         }},
        {"delete an entry",
         [](TPassFile& db, DatabaseChanges& c) {
             Delete(db, "b1");
             // Touch takes a name, so it works after the item is gone. A touched name that the
             // changed database no longer holds goes into the record as a removal.
             c.Touch("fp-b1");
         }},
        {"delete a folder with what is in it",
         [](TPassFile& db, DatabaseChanges& c) {
             Delete(db, "Box");
             c.Touch("fp-Box");
         }},
        {"move an entry out of a folder, then delete the folder",
         [](TPassFile& db, DatabaseChanges& c) {
             // In the database the record is applied to, i1 still lies in Inner inside Box.
             // Removing Box must not take i1 with it, since the expected result has i1 at the top.
             Item(db, "i1").SetCollection(db.Passwords());
             Delete(db, "Box");
             c.Touch("fp-i1");
             c.Touch("fp-Box");
         }},
        {"delete an entry inside a folder that moves",
         [](TPassFile& db, DatabaseChanges& c) {
             Delete(db, "i1");
             Item(db, "Inner").SetCollection(db.Passwords());
             c.Touch("fp-i1");
             c.Touch("fp-Inner");
         }},
        {"reorder the top: first item to the end, a new one first",
         [](TPassFile& db, DatabaseChanges& c) {
             // The top goes from Box, t1, t2 to first, t1, t2, Box. Only the two items that
             // changed place are touched; t1 and t2 stay at 1 and 2 and must come out right
             // without being named.
             auto box = Item(db, "Box").Detach();
             db.Passwords().Adopt(std::move(box));
             db.AddToIndex(Item(db, "Box"));
             TInfo2Item& first = db.Passwords().Insert(0);
             first.ID = "first";
             first.FingerPrint = "fp-first";
             Stamp(first);
             c.Touch("fp-Box");
             c.Touch("fp-first");
         }},
        {"change a template",
         [](TPassFile& db, DatabaseChanges& c) {
             Item(db, "form").ID = "form 2";
             c.Touch("fp-form");
         }},
        {"change a folder and an entry in it, in either order",
         [](TPassFile& db, DatabaseChanges& c) {
             // Touched before it is changed: Touch notes only the name, and the values are read
             // when the record is made, so "b2 changed" is still what the record holds.
             c.Touch("fp-b2");
             Item(db, "b2").ID = "b2 changed";
             Item(db, "Box").ID = "Box changed";
             c.Touch("fp-Box");
         }},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        auto before = Fixture();
        auto after = Fixture();
        DatabaseChanges changes;
        one.change(*after, changes);
        const SecureBytes record = MakeChangeRecord(*after, changes);
        ApplyChangeRecord(*before, record);
        EXPECT_EQ(Content(*before), Content(*after));
        // The index follows: every item is found by its fingerprint.
        for (const TInfo2Items* tree : {&before->Passwords(), &before->TrashCan()}) {
            for (const TInfo2Item& item : *tree) {
                // Compares addresses, not values, so an index still pointing to an item that was
                // replaced fails here.
                EXPECT_EQ(before->FindItem(item.FingerPrint), &item) << item.ID;
            }
        }
    }
}

TEST(DatabaseChangesTest, RecordsAppliedInOrderGiveTheLastState) {
    auto before = Fixture();
    auto after = Fixture();
    std::vector<SecureBytes> records;
    // Each record is made right after its step, because it describes the database at that moment.
    // Made after the last step, the first three would find "n" already gone.
    const auto step = [&](const std::function<void(TPassFile&, DatabaseChanges&)>& change) {
        DatabaseChanges changes;
        change(*after, changes);
        records.push_back(MakeChangeRecord(*after, changes));
    };
    step([](TPassFile& db, DatabaseChanges& c) {
        c.Touch(NewItem(db.Passwords(), "n").FingerPrint);
    });
    step([](TPassFile& db, DatabaseChanges& c) {
        Item(db, "n").SetCollection(Item(db, "Inner").SubItems());
        c.Touch("fp-n");
    });
    step([](TPassFile& db, DatabaseChanges& c) {
        Item(db, "n").ID = "n changed";
        c.Touch("fp-n");
    });
    step([](TPassFile& db, DatabaseChanges& c) {
        // Names only Inner. The entry "n" goes away with it only if the second record really moved
        // it there; otherwise it would be left at the top and the contents would differ.
        Delete(db, "Inner");
        c.Touch("fp-Inner");
    });
    for (const SecureBytes& record : records) {
        ApplyChangeRecord(*before, record);
    }
    EXPECT_EQ(Content(*before), Content(*after));
}

TEST(DatabaseChangesTest, ARecordThatDoesNotFitTheDatabaseIsRefusedAsDamaged) {
    auto made = Fixture();
    DatabaseChanges changes;
    changes.Touch(NewItem(Item(*made, "Inner").SubItems(), "n").FingerPrint);
    const SecureBytes record = MakeChangeRecord(*made, changes);

    auto withoutFolder = Fixture();
    // The record places "n" in Inner, which this copy no longer has, so there is no folder to put
    // it in.
    Delete(*withoutFolder, "Inner");
    EXPECT_THROW(ApplyChangeRecord(*withoutFolder, record), EInvalidFileFormat);

    const std::span<const std::uint8_t> whole(record.data(), record.size());
    // The cuts fall at different parts of the record: nothing at all, inside the four letters at
    // the start, after the count of removals (5 + 4 = 9), and after the tree byte of the one
    // placed item (9 + 4 + 2 + 4 + 1 = 20), before its parent's name.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{3}, std::size_t{9}, std::size_t{20}}) {
        auto db = Fixture();
        EXPECT_THROW(ApplyChangeRecord(*db, whole.first(size)), EInvalidFileFormat) << size;
    }
}

// An item a crafted record places: in a tree (0 passwords, 1 recycle bin,
// 2 templates) or in the folder named parent, with an entry (or a folder)
// of that fingerprint as its values.
struct Placing {
    std::string fingerPrint;
    // Empty for an item at the top of its tree.
    std::string parent;
    std::uint32_t position = 0;
    std::uint8_t tree = 0;
    bool group = false;
};

// A record laid out as MakeChangeRecord lays one out, naming whatever it is
// given: what a damaged or forged journal could hold.
SecureBytes Craft(const std::vector<std::string>& removed, const std::vector<Placing>& placed) {
    SecureBytes record;
    // Low byte first, as in u32 below: 0x12345 becomes 45 23 01 00. A value above 0xFFFF loses its
    // upper part here, so text must be shorter than 65536 bytes to keep its length right.
    const auto u16 = [&record](std::size_t value) {
        record.push_back(static_cast<std::uint8_t>(value));
        record.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    const auto u32 = [&u16](std::size_t value) {
        u16(value & 0xFFFF);
        u16(value >> 16);
    };
    const auto text = [&](std::string_view value) {
        u16(value.size());
        record.insert(record.end(), value.begin(), value.end());
    };
    record.insert(record.end(), {'C', 'V', 'D', 'R', 1});
    u32(removed.size());
    for (const std::string& fingerPrint : removed) {
        text(fingerPrint);
    }
    u32(placed.size());
    TPassFile items;
    for (const Placing& place : placed) {
        text(place.fingerPrint);
        record.push_back(place.tree);
        text(place.parent);
        u32(place.position);
        u16(place.parent.empty() ? 0 : 1);
        // The values lie flat at the top of their tree even when the item belongs in a folder;
        // parent and position stand only in the part written above. A number other than 1 or 2
        // puts the values with the passwords, while the byte in the record stays as given.
        TInfo2Items& tree = place.tree == 1   ? items.TrashCan()
                            : place.tree == 2 ? items.InfoTemplates()
                                              : items.Passwords();
        TInfo2Item& item = tree.Add();
        item.ID = place.fingerPrint;
        item.FingerPrint = place.fingerPrint;
        item.IsGroup = place.group;
        Stamp(item);
    }
    // The body comes last with no length before it, so it runs to the end of the record.
    MemoryStream body;
    body.WriteText("<encrypted>");
    WritePassFileBody(items, body, true);
    body.WriteText("</encrypted>");
    const auto bytes = body.Bytes();
    record.insert(record.end(), bytes.begin(), bytes.end());
    return record;
}

// Records no request makes: each is refused as damage before it changes
// anything, and the database stays whole for the next one.
TEST(DatabaseChangesTest, ARecordNamingAnItemTwiceOrPlacingItAmissChangesNothing) {
    {
        // The crafting itself makes records that apply.
        auto db = Fixture();
        // Inner holds only i1, so position 1 is its end, and t1 moves from 1 to 0, ahead of Box.
        // As this record applies, the refusals below come from what the records name and not from
        // how Craft lays them out.
        ApplyChangeRecord(*db, Craft({"fp-b1"}, {{"fp-n", "fp-Inner", 1}, {"fp-t1", "", 0}}));
        EXPECT_EQ(db->FindItem("fp-b1"), nullptr);
        EXPECT_EQ(Item(*db, "n").ParentItem(), &Item(*db, "Inner"));
        EXPECT_EQ(db->Passwords().IndexOf(&Item(*db, "t1")), 0);
    }
    struct Crafted {
        const char* what;
        std::vector<std::string> removed;
        std::vector<Placing> placed;
    };
    // Some rows spell a fingerprint in another case: FP-BOX means the same folder as fp-Box, so a
    // check for duplicates that compared the bytes would miss them.
    const Crafted cases[] = {
        {"an entry removed and placed", {"fp-t1"}, {{"fp-t1", "", 0}}},
        {"a folder removed and placed, in another case", {"fp-Box"}, {{"FP-BOX", "", 2}}},
        {"an entry removed twice", {"fp-t1", "fp-t1"}, {}},
        {"a folder removed twice, in another case", {"fp-Inner", "FP-INNER"}, {}},
        {"an entry placed twice", {}, {{"fp-t1", "", 0}, {"fp-t1", "", 1}}},
        {"a new entry placed twice", {}, {{"fp-n", "", 0}, {"fp-n", "fp-Box", 0}}},
        {"an entry placed in a folder removed", {"fp-Inner"}, {{"fp-t1", "fp-Inner", 0}}},
        {"a folder placed in itself", {}, {{"fp-Inner", "fp-inner", 0}}},
    };
    for (const Crafted& one : cases) {
        SCOPED_TRACE(one.what);
        auto db = Fixture();
        // Taken before the attempt, so that a record applied in part before the exception shows as
        // a difference.
        const std::string before = Content(*db);
        EXPECT_THROW(ApplyChangeRecord(*db, Craft(one.removed, one.placed)), EInvalidFileFormat);
        EXPECT_EQ(Content(*db), before);
    }
}

// Folders nested one level deeper than a database file holds, as new
// folders placed one in the other or as a folder moved below them, are
// refused: the file could not be written. As deep as it holds is taken.
TEST(DatabaseChangesTest, ARecordNestingFoldersTooDeeplyIsRefused) {
    // chain(3) places fp-1 at the top, fp-2 in fp-1 and fp-3 in fp-2, all folders. A parent stands
    // before what goes into it.
    const auto chain = [](int levels) {
        std::vector<Placing> placed;
        for (int level = 1; level <= levels; ++level) {
            placed.push_back({"fp-" + std::to_string(level),
                              level == 1 ? "" : "fp-" + std::to_string(level - 1), 0, 0, true});
        }
        return placed;
    };
    // Box holds the folder Inner, which holds the entry i1.
    const auto boxBelow = [&](int levels) {
        // Needs at least one level, for back() to have an item. After n levels Box is at n + 1,
        // Inner at n + 2 and i1 at n + 3.
        std::vector<Placing> placed = chain(levels);
        placed.push_back({"fp-Box", placed.back().fingerPrint, 0, 0, true});
        return placed;
    };
    // The limit counts folders, so an entry may lie one level below the deepest of them. Here the
    // last item of the chain becomes an entry at kMaxGroupDepth + 1, where a folder is refused.
    std::vector<Placing> entryDeepest = chain(kMaxGroupDepth + 1);
    entryDeepest.back().group = false;
    struct Deep {
        const char* what;
        std::vector<Placing> placed;
        std::string deepest;  // none: refused
    };
    // With kMaxGroupDepth - 2 folders above Box, Inner lands exactly on the limit and i1 one below
    // it. One more folder pushes Inner over the limit, although the record itself never names
    // Inner.
    const Deep cases[] = {
        {"new folders, an entry in the deepest", entryDeepest, entryDeepest.back().fingerPrint},
        {"new folders, one level too many", chain(kMaxGroupDepth + 1), ""},
        {"a folder moved as deep as it may go", boxBelow(kMaxGroupDepth - 2), "fp-i1"},
        {"a folder moved one level deeper", boxBelow(kMaxGroupDepth - 1), ""},
    };
    for (const Deep& one : cases) {
        SCOPED_TRACE(one.what);
        auto db = Fixture();
        if (one.deepest.empty()) {
            EXPECT_THROW(ApplyChangeRecord(*db, Craft({}, one.placed)), EInvalidFileFormat);
            continue;
        }
        ApplyChangeRecord(*db, Craft({}, one.placed));
        MemoryStream written;
        // Applying without an exception is not enough: the file has to be written and read back
        // with the deepest item still in it.
        db->SaveToStream(written, false, TKey256{});
        const std::string file(written.Text());
        MemoryStream again(file);
        const auto reread = LoadPassFileFromStream(again, TKey256{});
        const TInfo2Item* deepest = reread->FindItem(one.deepest);
        ASSERT_NE(deepest, nullptr);
        // The item itself counts as level 1 and each folder above it adds one, so i1 in the
        // fixture, under Inner and Box, would give 3.
        int level = 1;
        for (const TInfo2Item* p = deepest->ParentItem(); p != nullptr; p = p->ParentItem()) {
            ++level;
        }
        EXPECT_EQ(level, kMaxGroupDepth + 1);
    }
}

}  // namespace
}  // namespace cv::database_changes_test
