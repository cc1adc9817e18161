#include "server/store/database_changes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace cv::database_changes_test {
namespace {

// Items read without times take the time of reading: each gets its own.
void Stamp(TInfo2Item& item) {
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
    return std::string(text.substr(text.find("<data>")));
}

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
    if (item.Database() != nullptr) {
        item.Database()->AddToIndex(item);
    }
    return item;
}

void Delete(TPassFile& db, const std::string& name) {
    TInfo2Item& item = Item(db, name);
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
             TInfo2Item& folder = box.SubItems().Insert(1);
             folder.ID = "New";
             folder.FingerPrint = "fp-New";
             folder.IsGroup = true;
             Stamp(folder);
             NewItem(folder.SubItems(), "n1");
             NewItem(NewItem(folder.SubItems(), "Deep", true).SubItems(), "n2");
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
             Item(db, "Inner").SetCollection(db.TrashCan());
             Item(db, "Inner").DeletedBy = "me";
             Item(db, "old").SetCollection(Item(db, "Box").SubItems());
             c.Touch("fp-Inner");
             c.Touch("fp-old");
         }},
        {"delete an entry",
         [](TPassFile& db, DatabaseChanges& c) {
             Delete(db, "b1");
             c.Touch("fp-b1");
         }},
        {"delete a folder with what is in it",
         [](TPassFile& db, DatabaseChanges& c) {
             Delete(db, "Box");
             c.Touch("fp-Box");
         }},
        {"move an entry out of a folder, then delete the folder",
         [](TPassFile& db, DatabaseChanges& c) {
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
                EXPECT_EQ(before->FindItem(item.FingerPrint), &item) << item.ID;
            }
        }
    }
}

TEST(DatabaseChangesTest, RecordsAppliedInOrderGiveTheLastState) {
    auto before = Fixture();
    auto after = Fixture();
    std::vector<SecureBytes> records;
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
    Delete(*withoutFolder, "Inner");
    EXPECT_THROW(ApplyChangeRecord(*withoutFolder, record), EInvalidFileFormat);

    const std::span<const std::uint8_t> whole(record.data(), record.size());
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{3}, std::size_t{9}, std::size_t{20}}) {
        auto db = Fixture();
        EXPECT_THROW(ApplyChangeRecord(*db, whole.first(size)), EInvalidFileFormat) << size;
    }
}

}  // namespace
}  // namespace cv::database_changes_test
