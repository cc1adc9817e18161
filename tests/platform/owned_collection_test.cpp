/*
 * Checks a collection that owns its items, gives each one links to itself and to its owner, and
 * keeps their indexes right as the order changes. Test items add one to a shared counter in their
 * destructor, which tells a freed item from one that only moved. The first test changes one
 * collection in place; the second passes items between two collections through a unique_ptr. After
 * a change, the joined names show the order and a helper rereads the links.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/owned_collection.h"

namespace cv::owned_collection_test {
namespace {

// Breaks a circle: the base of TField names the entry type, and the entry holds a collection of
// TField.
struct TEntry;

// The counter is borrowed and written in the destructor, so it must outlive the item; the tests
// declare it before their collections.
struct TField : TCollectionItem<TEntry> {
    TField(std::string n, int* counter) : name(std::move(n)), destroyed(counter) {}
    ~TField() override { ++*destroyed; }
    std::string name;
    int* destroyed;
};

struct TTanField final : TField {
    using TField::TField;
    int tan = 7;
};

struct TEntry {
    TOwnedCollection<TEntry, TField> fields{this};
};

std::string Names(const TOwnedCollection<TEntry, TField>& fields) {
    std::string names;
    for (const TField& f : fields) {
        names += f.name;
    }
    return names;
}

// Every item must know its collection, owner and current place.
void ExpectBackPointers(TEntry& entry) {
    for (std::size_t i = 0; i < entry.fields.Count(); ++i) {
        const TField& f = entry.fields[i];
        EXPECT_EQ(f.Owner(), &entry);
        EXPECT_EQ(f.Collection(), &entry.fields);
        EXPECT_EQ(f.Index(), i);
        EXPECT_EQ(entry.fields.IndexOf(&f), static_cast<std::ptrdiff_t>(i));
    }
}

TEST(OwnedCollection, KeepsBackPointersThroughChanges) {
    int destroyed = 0;
    {
        TEntry entry;
        entry.fields.Add("b", &destroyed);
        entry.fields.Add("c", &destroyed);
        TTanField& tan = entry.fields.Insert<TTanField>(0, "a", &destroyed);
        EXPECT_EQ(tan.tan, 7);
        EXPECT_EQ(Names(entry.fields), "abc");
        ExpectBackPointers(entry);

        // The target is the place after the move: "abc" without "a" is "bc", and place 2 there is
        // the end, which gives "bca".
        entry.fields.Move(0, 2);
        EXPECT_EQ(Names(entry.fields), "bca");
        ExpectBackPointers(entry);
        entry.fields.Move(2, 0);
        EXPECT_EQ(Names(entry.fields), "abc");

        entry.fields.Remove(&entry.fields[1]);  // freeing an item removes it
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(Names(entry.fields), "ac");
        ExpectBackPointers(entry);

        entry.fields.Delete(0);
        EXPECT_EQ(destroyed, 2);
        ExpectBackPointers(entry);

        // Only "c" is left, so place 1 is already out of range. The later total of 4 also shows
        // that the refused Insert destroyed no "x".
        EXPECT_THROW(entry.fields[1], Exception);
        EXPECT_THROW(entry.fields.Delete(1), Exception);
        EXPECT_THROW(entry.fields.Insert(2, "x", &destroyed), Exception);
        EXPECT_THROW(entry.fields.Move(0, 1), Exception);

        TEntry other;
        TField& foreign = other.fields.Add("z", &destroyed);
        EXPECT_EQ(entry.fields.IndexOf(&foreign), -1);
        EXPECT_THROW(entry.fields.Remove(&foreign), Exception);
        EXPECT_EQ(foreign.Owner(), &other);
    }
    EXPECT_EQ(destroyed, 4);  // "c" and "z" went with their collections

    TOwnedCollection<TEntry, TField> loose;
    TField& f = loose.Add("x", &destroyed);
    EXPECT_EQ(f.Owner(), nullptr);
    loose.Clear();
    EXPECT_EQ(loose.Count(), 0u);
    EXPECT_EQ(destroyed, 5);
}

TEST(OwnedCollection, MovesItemsBetweenCollectionsWithoutDestroyingThem) {
    int destroyed = 0;
    TEntry from;
    TEntry to;
    from.fields.Add("a", &destroyed);
    from.fields.Add("b", &destroyed);
    to.fields.Add("c", &destroyed);

    std::unique_ptr<TField> a = from.fields.Extract(0);
    EXPECT_EQ(a->Collection(), nullptr);
    EXPECT_EQ(Names(from.fields), "b");
    ExpectBackPointers(from);

    TField& moved = to.fields.Adopt(0, std::move(a));
    EXPECT_EQ(Names(to.fields), "ac");
    EXPECT_EQ(moved.Owner(), &to);
    ExpectBackPointers(to);
    EXPECT_EQ(destroyed, 0);

    // A refused adoption leaves the item with the caller.
    auto stray = std::make_unique<TField>("s", &destroyed);
    // std::move alone moves nothing. A by-value parameter would leave stray null even after the
    // throw, so Adopt has to take a reference and check the index before it takes the item.
    EXPECT_THROW(from.fields.Adopt(5, std::move(stray)), Exception);
    ASSERT_NE(stray, nullptr);
    EXPECT_EQ(stray->name, "s");
    EXPECT_THROW(from.fields.Extract(3), Exception);
}

}  // namespace
}  // namespace cv::owned_collection_test
