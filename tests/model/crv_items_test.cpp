/*
 * Checks the item model at three levels: a single object with its change flag, XML form and lock,
 * the collections with their look-ups, and the rules for account and group names. Most collection
 * tests fill a collection, look in it once, make one change and look again, so an answer kept from
 * before the change shows up as a failure. Name and id look-ups are held against tables of
 * expected places, directory-id look-ups and IndexOf against a plain walk of the same collection.
 * The change tables work on the base types, and templates run them over concrete collections with
 * a maker function for the right object type.
 */
#include "common/model/crv_items.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/utils.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "support/model_test_util.h"

namespace cv::crv_items_test {
namespace {

using testing_model::LoadXml;
using testing_model::SavedXml;

// Each new item gets an id of its own, so a test that compares whole XML text sets this fixed one
// first.
constexpr const char* kId = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Adds nothing to the base template, so tests on it see the base rules. TCRVGroupObjects, by
// contrast, compares names by a wider rule than ASCII case.
class TPlainItems : public TCRVItemsOf<TCRVItem> {};

TEST(CRVItem, NewItemHasAGuidAndIsUnchanged) {
    TCRVItem item;
    // 36 characters is a GUID written with its four hyphens and without braces: 32 + 4.
    EXPECT_EQ(item.ID().size(), 36u);
    EXPECT_NE(item.ID(), TCRVItem().ID());
    EXPECT_FALSE(item.Changed());
    // These are the values a new item already has. The setters compare before they store, so none
    // of the three calls counts as a change.
    item.SetDescription("");
    item.SetDisabled(false);
    item.SetAuthMode(0);
    EXPECT_FALSE(item.Changed());
    item.SetDescription("x");
    EXPECT_TRUE(item.Changed());
}

TEST(CRVItem, SettersMarkChangedOnlyOnChange) {
    const struct {
        const char* what;
        // A plain function pointer is enough here because none of the lambdas captures anything.
        void (*change)(TCRVItem&);
    } cases[] = {
        {"Disabled", [](TCRVItem& i) { i.SetDisabled(true); }},
        {"Description", [](TCRVItem& i) { i.SetDescription("d"); }},
        {"GUID", [](TCRVItem& i) { i.SetGUID("g"); }},
        {"AzureId", [](TCRVItem& i) { i.SetAzureId("a"); }},
        {"TenantId", [](TCRVItem& i) { i.SetTenantId("t"); }},
        {"AuthMode", [](TCRVItem& i) { i.SetAuthMode(amOidc); }},
    };
    for (const auto& c : cases) {
        TCRVItem item;
        c.change(item);
        EXPECT_TRUE(item.Changed()) << c.what;
        // With the flag cleared, the second call can raise it only if the setter ignores that the
        // value is already there.
        item.SetChanged(false);
        c.change(item);  // the same value again
        EXPECT_FALSE(item.Changed()) << c.what;
    }
    // Name, AdsPath and LastModified can be set without raising the flag. Code that relies on
    // Changed() doesn't learn of a new name this way, though the collections' look-ups do follow
    // it.
    TCRVItem item;
    item.SetName("n");
    item.SetAdsPath("p");
    item.SetLastModified(5);
    EXPECT_FALSE(item.Changed());
}

TEST(CRVItem, XmlFormIsPinned) {
    TCRVItem item;
    item.SetName("Sales & Co");
    item.SetID(kId);
    item.SetIsFolder(true);
    // Numbers are written with a decimal comma whatever the locale: 45678.5 is saved as "45678,5",
    // and ReaderValueForms shows that the reader refuses the form with a dot.
    item.SetLastModified(45678.5);
    item.SetCreated(45000.25);
    item.SetLastAccessed(1);  // not above 1: left out
    item.SetDescription("d");
    item.SetAdsPath("LDAP://dc1/CN=x");
    item.SetGUID("g");
    item.SetAzureId("a");
    item.SetTenantId("t");
    item.SetDisabled(true);
    item.SetAuthMode(amPassword);  // the base form has no AuthMode
    const std::string golden =
        R"(<Item Name="Sales &amp; Co" Id="0F8FAD5B-D9CB-469F-A165-70867728950E" IsFolder="1" )"
        R"(LastModified="45678,5" Created="45000,25" Description="d" AdsPath="LDAP://dc1/CN=x" )"
        R"(AdsGUID="g" AzureId="a" TenantId="t" Disabled="1"/>)";
    EXPECT_EQ(SavedXml(item), golden);

    // Reading the text and saving it again must give the same text, so the reader and the writer
    // agree on each attribute in it, including the escaped "&amp;" in the name.
    TCRVItem copy;
    LoadXml(copy, golden);
    EXPECT_EQ(SavedXml(copy), golden);

    // Name and Id are written even when the name is empty. The other attributes are left out while
    // they hold their default.
    TCRVItem bare;
    bare.SetID(kId);
    EXPECT_EQ(SavedXml(bare), R"(<Item Name="" Id="0F8FAD5B-D9CB-469F-A165-70867728950E"/>)");
}

TEST(CRVItem, SavingEmptiesTheNodeFirst) {
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("Item");
    // A node that is saved into twice must not keep attributes or children from the first time, so
    // both kinds are planted here and must be gone afterwards.
    node.append_attribute("Stale") = "1";
    node.append_child("Old");
    TCRVItem item;
    item.SetID(kId);
    item.SaveToXML(node);
    EXPECT_EQ(testing_model::XmlText(node),
              R"(<Item Name="" Id="0F8FAD5B-D9CB-469F-A165-70867728950E"/>)");
}

TEST(CRVItem, ReaderDefaultsForMissingAttributes) {
    TCRVItem item;
    item.SetName("N");
    item.SetID("I");
    item.SetIsFolder(true);
    item.SetLastModified(5);
    item.SetCreated(6);
    item.SetLastAccessed(7);
    item.SetDisabled(true);
    item.SetDescription("D");
    item.SetAdsPath("P");
    item.SetGUID("G");
    item.SetAzureId("A");
    item.SetTenantId("T");
    // An element with no attributes shows which fields fall back and which stay. IsFolder,
    // Created, LastAccessed and Disabled go back to false or 0, while the texts, the ID and
    // LastModified keep what they had. An object that is read a second time therefore needs
    // ResetForReload first, or old texts shine through.
    LoadXml(item, "<Item/>");

    EXPECT_EQ(item.Name(), "N");
    EXPECT_EQ(item.ID(), "I");
    EXPECT_FALSE(item.IsFolder());
    EXPECT_EQ(item.LastModified(), 5);
    EXPECT_EQ(item.Created(), 0);
    EXPECT_EQ(item.LastAccessed(), 0);
    EXPECT_FALSE(item.Disabled());
    EXPECT_EQ(item.Description(), "D");
    EXPECT_EQ(item.AdsPath(), "P");
    EXPECT_EQ(item.GUID(), "G");
    EXPECT_EQ(item.AzureId(), "A");
    EXPECT_EQ(item.TenantId(), "T");
}

TEST(CRVItem, ReaderValueForms) {
    const struct {
        const char* xml;
        bool disabled;
        double created;
    } cases[] = {
        {R"(<I Disabled="1" Created="45678,5"/>)", true, 45678.5},
        {R"(<I Disabled="TRUE" Created="x"/>)", true, 0},
        {R"(<I Disabled="false" Created="45678.5"/>)", false, 0},  // "." is no such number
        {R"(<I Disabled="0"/>)", false, 0},
    };
    for (const auto& c : cases) {
        TCRVItem item;
        // Starts from the opposite of the expected value, so the case passes only if the reader
        // really sets Disabled, even for a missing or false value.
        item.SetDisabled(!c.disabled);
        LoadXml(item, c.xml);
        EXPECT_EQ(item.Disabled(), c.disabled) << c.xml;
        EXPECT_EQ(item.Created(), c.created) << c.xml;
    }
}

TEST(CRVItem, ABadValueEndsTheBaseReadingSilently) {
    TCRVItem item;
    item.SetDescription("old");
    // "maybe" is no boolean. Reading stops there without an exception: Name was read before it and
    // is new, Description would have come after it and stays "old". The directory attributes of
    // groups behave differently, as their errors reach the caller.
    LoadXml(item, R"(<I Name="new" IsFolder="maybe" Description="new"/>)");
    EXPECT_EQ(item.Name(), "new");
    EXPECT_FALSE(item.IsFolder());
    EXPECT_EQ(item.Description(), "old");
}

TEST(CRVItem, AssignCopiesTheBaseButNotAuthModeOrTheFlag) {
    TCRVItem source;
    source.SetName("n");
    source.SetDescription("d");
    source.SetAuthMode(amOidc);
    source.SetCreated(3);
    TCRVItem dest;
    dest.Assign(source);
    // Assign takes over the ID as well, so the copy stands for the same object and is no new one
    // with a GUID of its own.
    EXPECT_EQ(dest.ID(), source.ID());
    EXPECT_EQ(dest.Name(), "n");
    EXPECT_EQ(dest.Description(), "d");
    EXPECT_EQ(dest.Created(), 3);
    // 0 is the value of a new item: the amOidc of the source is not taken over. TCRVGroupObject
    // does copy it in its own Assign.
    EXPECT_EQ(dest.AuthMode(), 0u);
    // The source is marked as changed by SetDescription, yet the copy is not. A caller that wants
    // the copy saved must set the flag itself.
    EXPECT_FALSE(dest.Changed());
}

TEST(CRVItem, LockIsReentrantAndExcludesOtherThreads) {
    TCRVItem item;
    item.Lock();
    item.Lock();  // the same thread enters again
    // The attempt has to come from another thread, since this one holds the lock and would simply
    // enter a third time.
    auto other = std::async(std::launch::async,
                            [&] { return item.TryLockFor(std::chrono::milliseconds(20)); });
    EXPECT_FALSE(other.get());
    // Each Lock needs its own Unlock. After only one of them the lock would still be held and the
    // second attempt would time out.
    item.Unlock();
    item.Unlock();
    auto later = std::async(std::launch::async, [&] {
        const bool got = item.TryLockFor(std::chrono::milliseconds(1000));
        if (got) {
            // The lock belongs to the thread that took it, so it is given back here, before that
            // thread ends, and not by the test's own thread.
            item.Unlock();
        }
        return got;
    });
    EXPECT_TRUE(later.get());
}

TEST(CRVItems, LookUps) {
    TPlainItems items;
    // The references from Add are used after further calls of Add. That works because the
    // collection holds its objects through shared pointers, so growing doesn't move them.
    TCRVItem& sales = items.Add();
    sales.SetName("Sales");
    sales.SetGUID("guid-1");
    sales.SetAzureId("obj-1");
    sales.SetTenantId("tenant-a");
    // This item has an empty GUID and an empty directory id. Searching for an empty text must not
    // find it, which the "empty" cases below check.
    TCRVItem& unlinked = items.Add();
    unlinked.SetName("Unlinked");
    // The same directory id as that of "Sales" but for case, at another tenant. The search by id
    // alone gives the first of the two, and only the search with a tenant can reach this one.
    TCRVItem& other = items.Add();
    other.SetName("Other");
    other.SetAzureId("OBJ-1");
    other.SetTenantId("tenant-b");

    const std::string lowerId = LowerCaseAscii(sales.ID());
    // The look-ups run while the table is being built, so all of them see the same finished
    // collection.
    const struct {
        const char* what;
        std::shared_ptr<TCRVItem> found;
        const TCRVItem* expected;
    } cases[] = {
        {"name in other case", items.FindByName("SALES"), &sales},
        {"id in lower case", items.FindByID(lowerId), &sales},
        {"unknown id", items.FindByID("nope"), nullptr},
        {"guid", items.FindByGUID("GUID-1"), &sales},
        {"empty guid", items.FindByGUID(""), nullptr},
        {"azure id: the first", items.FindByAzureId("obj-1"), &sales},
        {"empty azure id", items.FindByAzureId(""), nullptr},
        {"azure id at a tenant", items.FindByAzureId("TENANT-B", "obj-1"), &other},
        {"azure id at another tenant", items.FindByAzureId("tenant-c", "obj-1"), nullptr},
        {"empty azure id at a tenant", items.FindByAzureId("", ""), nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.found.get(), c.expected) << c.what;
    }
    EXPECT_EQ(items.GetName(sales.ID()), "Sales");
    // GetName doesn't fail on an id that no item has but gives this fixed text, so its result
    // can't tell a missing item from one with that name.
    EXPECT_EQ(items.GetName("nope"), "<Unknown>");
}

TEST(CRVItems, GetUniqueNameNeverGivesTheBase) {
    const struct {
        std::vector<std::string> names;
        const char* expected;
    } cases[] = {
        {{}, "Group2"},
        {{"Group", "Group2"}, "Group3"},
        {{"group2"}, "Group3"},
        {{"Group3"}, "Group2"},
    };
    // Numbering starts at 2 and takes the first free number, not the one after the highest: with
    // "Group3" alone the answer is "Group2". "group2" blocks "Group2", as case doesn't count. The
    // bare "Group" is not given even for an empty collection.
    for (const auto& c : cases) {
        TPlainItems items;
        for (const std::string& name : c.names) {
            items.Add().SetName(name);
        }
        EXPECT_EQ(items.GetUniqueName("Group"), c.expected);
    }
}

TEST(CRVItems, ItemsHandedOutOutliveTheirRemoval) {
    TPlainItems items;
    items.Add().SetName("a");
    items.Add().SetName("b");
    const std::shared_ptr<TCRVItem> held = items.FindByName("a");
    // Clear drops only the collection's share of the objects. The pointer held here keeps "a"
    // alive, while "b" has no other owner.
    items.Clear();
    EXPECT_EQ(items.Count(), 0u);
    EXPECT_EQ(held->Name(), "a");
    // shared_from_this reaches the same object.
    items.Append(held);
    EXPECT_EQ(items[0].shared_from_this(), held);
    // Remove tells whether the object was in the collection, so the second call for the same
    // object gives false and doesn't throw. Item, on the other hand, throws for an index outside
    // the collection.
    EXPECT_TRUE(items.Remove(held.get()));
    EXPECT_FALSE(items.Remove(held.get()));
    EXPECT_THROW(items.Item(0), Exception);
}

// What each look-up finds after one change to a collection of "alpha"
// (id-a), "beta" (id-b) and "gamma" (id-c) that has been looked in before:
// the index of the object found, or -1.
struct LookUp {
    // Chooses the search: FindByID if true, FindByName if false.
    bool byId;
    std::string text;
    int found;
};
using MakeItem = std::shared_ptr<TCRVItem> (*)(std::string_view name, std::string_view id);
struct IndexedChange {
    const char* what;
    // The collection comes as its base type, so one table serves all collection types. New objects
    // must come from make, which builds the type that the collection at hand holds.
    void (*change)(TCRVItems& items, MakeItem make);
    std::vector<LookUp> lookUps;
};

// Builds a T but returns it as a base pointer, so that Made<T> has the signature of MakeItem for
// each T.
template <class T>
std::shared_ptr<TCRVItem> Made(std::string_view name, std::string_view id) {
    auto item = std::make_shared<T>();
    item->SetName(name);
    item->SetID(id);
    return item;
}

// Most cases check both sides of a change: the new text is found and the old one isn't. Where two
// objects end up with the same name or id, the one earlier in the collection must win, even if it
// got the value later. Places shift too: after Delete(0), "gamma" has moved from 2 to 1, and after
// Insert(0) it is at 3.
const IndexedChange kIndexedChanges[] = {
    {"a name changed in place",
     [](TCRVItems& items, MakeItem) { items[1].SetName("Delta"); },
     {{false, "DELTA", 1}, {false, "beta", -1}, {true, "id-b", 1}}},
    {"an id changed in place",
     [](TCRVItems& items, MakeItem) { items[1].SetID("id-x"); },
     {{true, "ID-X", 1}, {true, "id-b", -1}, {false, "beta", 1}}},
    {"an id changed to a later object's: the first in order",
     [](TCRVItems& items, MakeItem) { items[0].SetID("ID-C"); },
     {{true, "id-c", 0}, {true, "id-a", -1}}},
    {"a name changed to a later object's: the first in order",
     [](TCRVItems& items, MakeItem) { items[0].SetName("GAMMA"); },
     {{false, "gamma", 0}, {false, "alpha", -1}}},
    {"a name and an id set through the published properties",
     [](TCRVItems& items, MakeItem) {
         // Setting a value by property name is another way to change it than calling SetName or
         // SetID, and the look-ups must hear of it all the same.
         items[2].ClassInfo().FindProperty("name")->SetText(items[2], "delta");
         items[2].ClassInfo().FindProperty("ID")->SetText(items[2], "id-x");
     },
     {{false, "delta", 2}, {false, "gamma", -1}, {true, "id-x", 2}, {true, "id-c", -1}}},
    {"a name and an id copied from another object",
     [](TCRVItems& items, MakeItem make) { items[0].Assign(*make("delta", "id-x")); },
     {{false, "delta", 0}, {false, "alpha", -1}, {true, "id-x", 0}, {true, "id-a", -1}}},
    {"a name and an id read from XML",
     [](TCRVItems& items, MakeItem) {
         // A reload in place: the object stays in the collection while it is emptied and read
         // again, so the look-ups must let go of "beta" and "id-b" and take up the new values.
         items[1].ResetForReload();
         LoadXml(items[1], R"(<Item Name="delta" Id="id-x"/>)");
     },
     {{false, "delta", 1}, {false, "beta", -1}, {true, "id-x", 1}, {true, "id-b", -1}}},
    {"a delete",
     [](TCRVItems& items, MakeItem) { items.Delete(0); },
     {{true, "id-a", -1}, {false, "alpha", -1}, {true, "id-c", 1}, {false, "gamma", 1}}},
    {"an object removed and changed after",
     [](TCRVItems& items, MakeItem) {
         // Keeps the object alive after its removal. Its later changes must not bring it back into
         // the look-ups of a collection it has left.
         const std::shared_ptr<TCRVItem> held = items.Item(1);
         items.Delete(1);
         held->SetName("delta");
         held->SetID("id-x");
     },
     {{false, "delta", -1}, {true, "id-x", -1}, {true, "id-b", -1}, {false, "gamma", 1}}},
    {"a replace",
     [](TCRVItems& items, MakeItem make) { items.Replace(1, make("delta", "id-x")); },
     {{false, "delta", 1}, {false, "beta", -1}, {true, "id-x", 1}, {true, "id-b", -1}}},
    {"a replace by an object with a later one's id: the first in order",
     [](TCRVItems& items, MakeItem make) { items.Replace(0, make("delta", "id-c")); },
     {{true, "id-c", 0}, {true, "id-a", -1}, {false, "gamma", 2}}},
    {"an insert before an object with its id: the first in order",
     [](TCRVItems& items, MakeItem make) { items.Insert(0, make("delta", "id-b")); },
     {{true, "id-b", 0}, {false, "delta", 0}, {false, "beta", 2}, {true, "id-c", 3}}},
    {"emptied and filled again",
     [](TCRVItems& items, MakeItem make) {
         // "beta" comes back with another id. Its name must be found at the new place 0, while the
         // "id-b" of the old object must be gone.
         items.Clear();
         items.Append(make("beta", "id-x"));
     },
     {{false, "beta", 0}, {true, "id-x", 0}, {true, "id-b", -1}, {false, "alpha", -1}}},
};

template <class Items, class T>
void CheckIndexedChanges() {
    for (const IndexedChange& c : kIndexedChanges) {
        SCOPED_TRACE(c.what);
        Items items;
        for (const auto& [name, id] :
             {std::pair{"alpha", "id-a"}, std::pair{"beta", "id-b"}, std::pair{"gamma", "id-c"}}) {
            // Made<T> always builds a T, so the cast back from the base pointer gets the real
            // type. The typed Append needs it.
            items.Append(std::static_pointer_cast<T>(Made<T>(name, id)));
        }
        // Looking in before the change matters: a collection that prepares its look-ups on first
        // use would otherwise build them only afterwards and could not be out of date. The name
        // and id texts go to both searches, and "none" adds a miss.
        for (const char* text : {"alpha", "beta", "gamma", "id-a", "id-b", "id-c", "none"}) {
            static_cast<void>(items.FindByName(text));
            static_cast<void>(items.FindByID(text));
        }
        c.change(items, &Made<T>);
        for (const LookUp& look : c.lookUps) {
            SCOPED_TRACE(look.text);
            const std::shared_ptr<TCRVItem> found =
                look.byId ? items.FindByID(look.text) : items.FindByName(look.text);
            // Compares addresses, so an equal object at another place doesn't pass. The index
            // counts in the collection as it is after the change.
            EXPECT_EQ(found.get(), look.found < 0 ? nullptr : &items[look.found]);
        }
    }
}

// Runs the table for both types, because groups compare names by their own rule and so may find
// them in another way than the plain collection.
TEST(CRVItems, LookUpsFollowEveryChange) {
    CheckIndexedChanges<TPlainItems, TCRVItem>();
    CheckIndexedChanges<TCRVGroupObjects, TCRVGroupObject>();
}

// The places IndexOf notes follow every insert, delete, replacement and
// removal: after each step of a long mixed run it finds each item where a
// walk of the collection does, and an item in two places in one of them.
TEST(CRVItems, PlacesFollowEveryInsertDeleteAndReplacement) {
    TPlainItems items;
    std::vector<std::shared_ptr<TCRVItem>> gone;
    for (int i = 0; i < 40; ++i) {
        items.Add();
    }
    // Finds the place by address alone, without IndexOf, and so serves as the independent answer.
    // It gives -1 for an object that isn't there.
    const auto walk = [&items](const TCRVItem* item) {
        std::ptrdiff_t at = 0;
        for (const TCRVItem& each : items) {
            if (&each == item) {
                return at;
            }
            ++at;
        }
        return std::ptrdiff_t{-1};
    };
    // A fixed seed makes each run take the same steps, so a failure at a given step can be
    // repeated.
    unsigned seed = 12345;
    // A small linear congruential generator, where unsigned overflow wraps as intended. The lowest
    // bits of such a generator repeat quickly, so the shift drops eight of them. The argument is
    // the divisor and must be above 0.
    const auto next = [&seed](std::size_t below) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::size_t>((seed >> 8) % below);
    };
    for (int step = 0; step < 400; ++step) {
        switch (next(5)) {
            case 0:
                // Count() + 1 places are possible, as an insert may also go behind the last item.
                items.Insert(next(items.Count() + 1), std::make_shared<TCRVItem>());
                break;
            case 1:
                // The removed objects stay in this list to the end. If they were freed, a new item
                // could get the same address, and IndexOf would rightly find it where the check
                // below expects -1.
                gone.push_back(items.Item(next(items.Count())));
                // The place comes from the walk, so that a wrong answer of IndexOf can't steer the
                // run and hide itself.
                items.Delete(walk(gone.back().get()));
                break;
            case 2:
                gone.push_back(items.Item(next(items.Count())));
                items.Replace(walk(gone.back().get()), std::make_shared<TCRVItem>());
                break;
            case 3:
                gone.push_back(items.Item(next(items.Count())));
                EXPECT_TRUE(items.Remove(gone.back().get()));
                break;
            default:
                items.Add();
                break;
        }
        // Goes through the whole collection after each step, because one insert or delete moves
        // all the items behind it.
        for (std::size_t i = 0; i < items.Count(); ++i) {
            ASSERT_EQ(items.IndexOf(&items[i]), static_cast<std::ptrdiff_t>(i)) << step;
        }
        // Until something has been removed this asks for nullptr, which must give -1 as well.
        ASSERT_EQ(items.IndexOf(gone.empty() ? nullptr : gone.back().get()), -1) << step;
    }
    // The item is now at place 3 and at the end. Deleting place 3 must leave it known at the other
    // one, which has itself moved down by one to Count() - 1.
    const auto twice = items.Item(3);
    items.Append(twice);
    items.Delete(3);
    EXPECT_EQ(items.IndexOf(twice.get()), static_cast<std::ptrdiff_t>(items.Count() - 1));
}

// An object held by two collections is found in each after it changes, and
// one that outlives a collection no longer tells it of its changes.
TEST(CRVItems, AnObjectInTwoCollectionsTellsEach) {
    // Held by pointer so that this collection can be destroyed in mid-test, before the object that
    // it shares with the other one.
    auto first = std::make_unique<TPlainItems>();
    TPlainItems second;
    const auto item = std::make_shared<TCRVItem>();
    item->SetName("alpha");
    first->Append(item);
    second.Append(item);
    // Appended twice on purpose: the object then has two places in one collection, and the checks
    // further down take them away one after the other.
    second.Append(item);
    EXPECT_EQ(first->FindByName("alpha"), item);
    EXPECT_EQ(second.FindByName("alpha"), item);
    item->SetName("beta");
    EXPECT_EQ(first->FindByName("beta"), item);
    EXPECT_EQ(second.FindByName("beta"), item);
    EXPECT_EQ(first->FindByName("alpha"), nullptr);
    // From here on the object must no longer reach the destroyed collection. The next line changes
    // it, which would touch freed memory if the tie had not been cut.
    first.reset();
    item->SetID("id-x");
    EXPECT_EQ(second.FindByID("id-x"), item);
    // In one place of two still.
    second.Delete(0);
    // One of the two places is gone, but the object is still in the collection. The tie may be cut
    // only with the last place, so this change must still be followed.
    item->SetName("gamma");
    EXPECT_EQ(second.FindByName("gamma"), item);
    second.Clear();
    item->SetName("delta");
    EXPECT_EQ(second.FindByName("delta"), nullptr);
}

// What FindByAzureId(tenant, id) found when it walked the collection: the
// first object whose directory id and tenant are these but for ASCII case,
// never one for an empty id.
const TCRVItem* WalkedTo(const TCRVItems& items, std::string_view tenant, std::string_view id) {
    if (id.empty()) {
        return nullptr;
    }
    for (const TCRVItem& item : items) {
        // An empty tenant is compared like any other text: a search for ("", "obj-3") finds the
        // object that has this id and no tenant. Only an empty id rules a match out.
        if (SameText(item.AzureId(), id) && SameText(item.TenantId(), tenant)) {
            return &item;
        }
    }
    return nullptr;
}

// Every tenant and directory id a change below brings or takes, in other
// cases too; "t-" with "aobj-1" is "t-a" with "obj-1" run together.
void ExpectDirectoryLookUpsWalk(const TCRVItems& items) {
    // Seven tenants by seven ids make 49 searches per call. The pair "t-" and "aobj-1" would give
    // the same text as "t-a" and "obj-1" if the two parts were joined with nothing between them,
    // and it must find nothing.
    for (const char* tenant : {"t-a", "T-A", "t-b", "t-c", "t-n", "", "t-"}) {
        for (const char* id : {"obj-1", "OBJ-1", "obj-2", "obj-3", "new-1", "aobj-1", ""}) {
            SCOPED_TRACE(std::string(tenant) + " / " + id);
            // Compares addresses. Where the walk finds nothing, both sides are null, so misses are
            // checked just as strictly as hits.
            EXPECT_EQ(items.FindByAzureId(tenant, id).get(), WalkedTo(items, tenant, id));
        }
    }
}

using MakeLinked = std::shared_ptr<TCRVItem> (*)(std::string_view tenant, std::string_view id);

// The counterpart of Made for directory links: builds a T with only the tenant and the id set and
// hands it out as a base pointer, to fit MakeLinked.
template <class T>
std::shared_ptr<TCRVItem> Linked(std::string_view tenant, std::string_view id) {
    auto item = std::make_shared<T>();
    item->SetTenantId(tenant);
    item->SetAzureId(id);
    return item;
}

// One change to a collection looked in before it, of objects linked to
// (t-a, obj-1), (t-b, obj-1), (t-a, obj-2), nothing, and (no tenant, obj-3).
const struct DirectoryChange {
    const char* what;
    void (*change)(TCRVItems& items, MakeLinked make);
} kDirectoryChanges[] = {
    {"an object linked after it came",
     [](TCRVItems& items, MakeLinked) {
         // The object had no link at all. After this first line it has a tenant but still no id
         // and can't be found yet; the second line must bring it in under both values.
         items[3].SetTenantId("t-n");
         items[3].SetAzureId("new-1");
     }},
    {"a directory id renamed", [](TCRVItems& items, MakeLinked) { items[0].SetAzureId("new-1"); }},
    {"a directory id renamed to a later object's: the first in order",
     [](TCRVItems& items, MakeLinked) { items[0].SetAzureId("OBJ-2"); }},
    {"a directory id renamed to an earlier object's: the first in order",
     [](TCRVItems& items, MakeLinked) { items[2].SetAzureId("obj-1"); }},
    {"a directory id emptied", [](TCRVItems& items, MakeLinked) { items[1].SetAzureId(""); }},
    {"a tenant changed to another object's",
     [](TCRVItems& items, MakeLinked) { items[1].SetTenantId("T-A"); }},
    {"a tenant emptied", [](TCRVItems& items, MakeLinked) { items[0].SetTenantId(""); }},
    {"a tenant and a directory id set through the published properties",
     [](TCRVItems& items, MakeLinked) {
         // The same change as through the setters, but by property name, with the two values set
         // one after the other.
         items[2].ClassInfo().FindProperty("TenantId")->SetText(items[2], "t-n");
         items[2].ClassInfo().FindProperty("AzureId")->SetText(items[2], "new-1");
     }},
    {"links copied from another object",
     [](TCRVItems& items, MakeLinked make) { items[4].Assign(*make("t-b", "new-1")); }},
    {"no links copied over an object's",
     [](TCRVItems& items, MakeLinked make) { items[0].Assign(*make("", "")); }},
    {"links read from XML over the object's",
     [](TCRVItems& items, MakeLinked) {
         items[1].ResetForReload();
         LoadXml(items[1], R"(<Item Name="b" AzureId="new-1" TenantId="t-n"/>)");
     }},
    {"no links read from XML",
     [](TCRVItems& items, MakeLinked) {
         // The element names no link, and plain reading keeps the texts of attributes that are
         // missing. So it is the reset that has to take the old link away, from the object and
         // from the look-ups alike.
         items[0].ResetForReload();
         LoadXml(items[0], R"(<Item Name="a"/>)");
     }},
    {"a delete", [](TCRVItems& items, MakeLinked) { items.Delete(0); }},
    {"an object removed and linked after",
     [](TCRVItems& items, MakeLinked) {
         // Holding the object lets it be linked after it has left the collection. "new-1" must
         // then be found nowhere.
         const std::shared_ptr<TCRVItem> held = items.Item(1);
         items.Delete(1);
         held->SetAzureId("new-1");
     }},
    {"a replace",
     [](TCRVItems& items, MakeLinked make) { items.Replace(2, make("t-b", "new-1")); }},
    {"an insert before an object with its links: the first in order",
     [](TCRVItems& items, MakeLinked make) { items.Insert(1, make("T-B", "OBJ-1")); }},
    {"emptied and filled again",
     [](TCRVItems& items, MakeLinked make) {
         items.Clear();
         items.Append(make("t-c", "obj-3"));
     }},
};

template <class Items, class T>
void CheckDirectoryChanges() {
    for (const DirectoryChange& c : kDirectoryChanges) {
        SCOPED_TRACE(c.what);
        Items items;
        for (const auto& [tenant, id] :
             {std::pair{"t-a", "obj-1"}, std::pair{"t-b", "obj-1"}, std::pair{"t-a", "obj-2"},
              std::pair{"", ""}, std::pair{"", "obj-3"}}) {
            items.Append(std::static_pointer_cast<T>(Linked<T>(tenant, id)));
        }
        // Checks the starting state and at the same time makes the collection look up each pair
        // once, so that the change below meets look-ups already in use.
        ExpectDirectoryLookUpsWalk(items);
        c.change(items, &Linked<T>);
        ExpectDirectoryLookUpsWalk(items);
    }
}

TEST(CRVItems, DirectoryIdLookUpsFindWhatAWalkFindsAfterEveryChange) {
    CheckDirectoryChanges<TCRVUserObjects, TCRVUserObject>();
    CheckDirectoryChanges<TCRVGroupObjects, TCRVGroupObject>();
}

// Settings read over settings looked in before: the accounts and groups
// found are those read, by their links as read.
TEST(CRVItems, DirectoryIdLookUpsFollowALoad) {
    // The saved settings differ from those in place in both links: the account has another tenant
    // under the same id, the group another id under the same tenant.
    TCRVServerSettingsStorage saved;
    saved.Users().Append(
        std::static_pointer_cast<TCRVUserObject>(Linked<TCRVUserObject>("t-b", "obj-1")));
    saved.Groups().Append(
        std::static_pointer_cast<TCRVGroupObject>(Linked<TCRVGroupObject>("t-a", "new-1")));
    MemoryStream stream;
    saved.SaveToStream(stream);

    TCRVServerSettingsStorage loaded;
    loaded.Users().Append(
        std::static_pointer_cast<TCRVUserObject>(Linked<TCRVUserObject>("t-a", "obj-1")));
    loaded.Groups().Append(
        std::static_pointer_cast<TCRVGroupObject>(Linked<TCRVGroupObject>("t-a", "obj-2")));
    // Searches the old accounts and groups first, so that answers kept from them would show after
    // the load.
    ExpectDirectoryLookUpsWalk(loaded.Users());
    ExpectDirectoryLookUpsWalk(loaded.Groups());
    // Reading goes on from the stream's position, so it has to return to the start of what was
    // just written.
    stream.SetPosition(0);
    loaded.LoadFromStream(stream);
    // One account, not two: loading replaces what was there and doesn't add to it. This is an
    // ASSERT because the checks after it make no sense otherwise.
    ASSERT_EQ(loaded.Users().Count(), 1u);
    EXPECT_NE(loaded.Users().FindByAzureId("T-B", "OBJ-1"), nullptr);
    EXPECT_NE(loaded.Groups().FindByAzureId("t-a", "new-1"), nullptr);
    ExpectDirectoryLookUpsWalk(loaded.Users());
    ExpectDirectoryLookUpsWalk(loaded.Groups());
}

TEST(CrvAdObject, DnAndDomain) {
    const struct {
        const char* dn;
        const char* adsPath;
        const char* expectedDn;
        const char* domain;
    } cases[] = {
        {"", "LDAP://dc1/CN=x,DC=corp,DC=com", "CN=x,DC=corp,DC=com", "CORP.COM"},
        {"", "WINNT://CORP/jsmith", "jsmith", "CORP"},
        {"", "WINNT://CORP", "CORP", ""},
        {"DC=corp,OU=x", "", "DC=corp,OU=x", "CORP."},
        {"CN=John,OU=Sales,DC=corp,DC=example,DC=com", "WINNT://OTHER/x",
         "CN=John,OU=Sales,DC=corp,DC=example,DC=com", "CORP.EXAMPLE.COM"},
        {"CN=x, DC= corp ,DC=com", "", "CN=x, DC= corp ,DC=com", "CORP.COM"},
        {"", "no-slash", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        TCRVGroupObject object;
        object.SetDN(c.dn);
        object.SetAdsPath(c.adsPath);
        EXPECT_EQ(object.DN(), c.expectedDn) << c.dn << " | " << c.adsPath;
        EXPECT_EQ(object.GetDomain(), c.domain) << c.dn << " | " << c.adsPath;
        // Reading DN does not change what GetDomain works on.
        EXPECT_EQ(object.GetDomain(), c.domain) << c.dn << " | " << c.adsPath;
    }
}

TEST(CrvAdObject, ReaderDefaultsAndMembership) {
    TCRVGroupObject object;
    // Of the fields set here only the DN outlasts an element without attributes. Email, AdsSync,
    // Department and AuthMode go back to their defaults.
    object.SetDN("CN=kept");
    object.SetEmail("e@x");
    object.SetAdsSync(true);
    object.SetDepartment("dep");
    object.SetAuthMode(amWindows);
    object.AddMemberOf("G1");
    // The list read replaces "G1" and isn't added to it. The element's own name doesn't count, so
    // the X with an Id is taken; its "b" comes first, and the later "B" is dropped as the same
    // entry.
    LoadXml(object, R"(<Group><MemberOfGroups><Group/><X Id="b"/><Group Id="A"/>)"
                    R"(<Group Id="B"/></MemberOfGroups></Group>)");
    EXPECT_EQ(object.StoredDN(), "CN=kept");
    EXPECT_EQ(object.Email(), "");
    EXPECT_FALSE(object.AdsSync());
    EXPECT_EQ(object.Department(), "");
    EXPECT_EQ(object.AuthMode(), 0u);
    // Children without "Id" add nothing; "b" and "B" are one line; sorted.
    EXPECT_EQ(object.MemberOfGroups(), (std::vector<std::string>{"A", "b"}));

    // An element without MemberOfGroups empties the list, where a missing DN would leave the old
    // one in place.
    LoadXml(object, "<Group/>");
    EXPECT_TRUE(object.MemberOfGroups().empty());

    // Errors in the directory attributes reach the caller.
    EXPECT_THROW(LoadXml(object, R"(<Group AuthMode="x"/>)"), EConvertError);
}

TEST(CrvAdObject, AReloadReadsAsANewObjectWouldEvenWhenItFails) {
    const char* const elements[] = {
        R"(<Group Id="g" Name="n" Description="d" DN="CN=n" Email="e" Department="x" )"
        R"(AuthMode="2"><MemberOfGroups><Group Id="b"/><Group Id="A"/></MemberOfGroups></Group>)",
        R"(<Group Id="g"/>)",
        // The membership kept for its room must not survive a failed read.
        R"(<Group Id="g" Name="n" AuthMode="x"/>)",
    };
    for (const char* element : elements) {
        TCRVGroupObject reloaded;
        reloaded.SetID("g");
        // Fills the object with the richest element first, so that anything the reset forgets
        // differs from the fresh object after the second read.
        LoadXml(reloaded, elements[0]);
        reloaded.Admins().push_back("admin");
        reloaded.ResetForReload();
        TCRVGroupObject fresh(TCRVItem::TIdFromXml{});
        const auto load = [&](TCRVGroupObject& object) {
            // The failure itself is expected for the element with AuthMode="x". What counts is the
            // state it leaves behind, so the exception is dropped and both objects are compared as
            // they stand.
            try {
                LoadXml(object, element);
            } catch (const EConvertError&) {
            }
            // The flag isn't part of the XML, so it is added to the text, and one comparison
            // covers both.
            return SavedXml(object) + (object.Changed() ? " changed" : "");
        };
        EXPECT_EQ(load(reloaded), load(fresh)) << element;
        EXPECT_EQ(reloaded.MemberOfGroups(), fresh.MemberOfGroups()) << element;
    }
}

TEST(CrvAdObject, AssignCopiesMembershipAndAuthModeButNotDepartment) {
    TCRVGroupObject source;
    source.AddMemberOf("g");
    source.SetEmail("e");
    source.SetAdsSync(true);
    source.SetDN("CN=x");
    source.SetDepartment("dep");
    // The base Assign leaves AuthMode out. This type brings it along, so the value must arrive
    // here.
    source.SetAuthMode(amEntraId);
    TCRVGroupObject dest;
    dest.Assign(source);
    EXPECT_EQ(dest.MemberOfGroups(), source.MemberOfGroups());
    EXPECT_EQ(dest.Email(), "e");
    EXPECT_TRUE(dest.AdsSync());
    EXPECT_EQ(dest.StoredDN(), "CN=x");
    EXPECT_EQ(dest.AuthMode(), amEntraId);
    EXPECT_EQ(dest.Department(), "");
}

TEST(CrvAdObject, NamesThatWouldPassForAnothersAreRefused) {
    // Each shows as a name it is not, or as no name at all.
    const struct {
        const char* what;
        // A std::string, since one name holds a NUL and needs its length given: "ann", the NUL and
        // "x" make 5. Several literals below are split before "ann" because a hex escape takes in
        // all the hex digits that follow it, and "a" is one.
        std::string name;
    } refused[] = {
        {"a NUL", std::string("ann\0x", 5)},
        {"a tab", "ann\tx"},
        {"DEL", "ann\x7f"},
        {"a C1 control", "ann\xc2\x85x"},
        {"a blank at the end", "ann "},
        {"a blank at the start", " ann"},
        {"a no-break space at the end", "ann\xc2\xa0"},
        {"an en quad at the start",
         "\xe2\x80\x80"
         "ann"},
        {"a narrow no-break space at the end", "ann\xe2\x80\xaf"},
        {"an ideographic space at the end", "ann\xe3\x80\x80"},
        {"an ogham space mark at the start",
         "\xe1\x9a\x80"
         "ann"},
        {"a line separator", "ann\xe2\x80\xa8x"},
        {"a paragraph separator", "ann\xe2\x80\xa9x"},
        {"a right-to-left override", "ann\xe2\x80\xaex"},
        {"a left-to-right embedding",
         "\xe2\x80\xaa"
         "ann"},
        {"a first-strong isolate", "ann\xe2\x81\xa8x"},
        {"a pop directional isolate", "ann\xe2\x81\xa9"},
        {"a zero-width space", "an\xe2\x80\x8bn"},
        {"a zero-width joiner", "an\xe2\x80\x8dn"},
        {"a right-to-left mark", "ann\xe2\x80\x8f"},
        {"a byte order mark",
         "\xef\xbb\xbf"
         "ann"},
        {"a soft hyphen", "an\xc2\xadn"},
        {"a word joiner", "an\xe2\x81\xa0n"},
        {"an Arabic letter mark", "ann\xd8\x9c"},
        {"a tag character", "ann\xf3\xa0\x80\x81"},
        {"an interlinear annotation", "ann\xef\xbf\xb9"},
        {"a byte that is not UTF-8", "ann\xff"},
        {"a cut sequence", "ann\xe2\x80"},
        {"an encoded surrogate", "ann\xed\xa0\x80"},
        // Characters that show as nothing, or nothing yet.
        {"a Hangul filler", "ann\xe3\x85\xa4"},
        {"a Hangul choseong filler alone", "\xe1\x85\x9f"},
        {"a halfwidth Hangul filler at the end", "ann\xef\xbe\xa0"},
        {"a combining grapheme joiner", "an\xcd\x8fn"},
        {"a variation selector at the end", "ann\xef\xb8\x8f"},
        {"a blank Braille pattern at the end", "ann\xe2\xa0\x80"},
        {"a blank Braille pattern at the start",
         "\xe2\xa0\x80"
         "ann"},
        {"the noncharacter U+FFFF", "ann\xef\xbf\xbf"},
        {"the noncharacter U+FDD0", "an\xef\xb7\x90n"},
        {"the noncharacter U+1FFFE", "ann\xf0\x9f\xbf\xbe"},
        {"an unassigned code point", "ann\xcd\xb8"},
        // Marks that sit on no letter, or on one twice.
        {"a combining acute first",
         "\xcc\x81"
         "ann"},
        {"a combining acute after a blank", "ann \xcc\x81"},
        {"a combining acute on a composed acute", "ren\xc3\xa9\xcc\x81"},
        {"the same mark twice", "rene\xcc\x81\xcc\x81"},
        // Letters of another script that pass for Latin ones.
        {"a Cyrillic a among Latin letters", "iv\xd0\xb0n"},
        {"a Greek omicron among Latin letters", "J\xce\xbfhn"},
    };
    for (const auto& c : refused) {
        try {
            RequireAdObjectName(c.name);
            // Reached only if the name was accepted. An exception of another type isn't caught
            // here and fails the test too.
            ADD_FAILURE() << c.what;
        } catch (const EOSError& e) {
            // The same code comes for each of these names, so a caller can't tell from it which
            // rule was broken.
            EXPECT_EQ(e.Code(), 87u) << c.what;
        }
    }
    // What names hold in any script, with blanks inside.
    for (const std::string name :
         {"ann", "Ann Lee", "ann\xc2\xa0lee", "Zo\xc3\xab", "\xd0\x90\xd0\xbd\xd0\xbd",
          "\xe5\xb1\xb1\xe7\x94\xb0 \xe5\xa4\xaa\xe9\x83\x8e", "\xd8\xb9\xd9\x84\xd9\x8a",
          "ann\xf0\x9f\x98\x80", "",
          // Decomposed letters, marks on letters of other scripts, and the
          // scripts a Japanese or Korean name mixes.
          "Jose\xcc\x81", "Zoe\xcc\x88", "\xe0\xa4\x85\xe0\xa4\xa8\xe0\xa4\xbf\xe0\xa4\xb2",
          "\xe7\x94\xb0\xe4\xb8\xad\xe3\x81\x95\xe3\x82\x93",
          "\xea\xb9\x80\xeb\xaf\xbc\xec\x88\x98", "\xce\x95\xce\xbb\xce\xad\xce\xbd\xce\xb7",
          "Ren\xc3\xa9"
          "e 2"}) {
        // The empty name passes, so a caller that needs a name must check for that itself. A
        // no-break space passes between words, though it is refused at either end.
        EXPECT_NO_THROW(RequireAdObjectName(name)) << name;
    }
}

TEST(CrvAdObject, NamesCompareAsTheyRead) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"ann", "ANN", true},
        {"Jos\xc3\xa9", "JOSE\xcc\x81", true},  // composed and decomposed
        {"\xc3\x85sa", "\xc3\xa5sa", true},     // Å and å
        {"\xe2\x84\xab"
         "sa",
         "\xc3\xa5sa", true},  // the Angstrom sign
        {"\xe2\x84\xaa"
         "im",
         "kim", true},  // the Kelvin sign
        {"Stra\xc3\x9f"
         "e",
         "STRASSE", true},  // full case folding
        {"\xd0\x90\xd0\xbd\xd0\xbd\xd0\xb0", "\xd0\xb0\xd0\xbd\xd0\xbd\xd0\xb0",
         true},  // Анна, анна
        {"Zo\xc3\xab", "Zoe", false},
        {"ann", "anne", false},
        {"iv\xd0\xb0n", "ivan", false},  // refused as a name, and not found by it
        {"ann\xff", "ANN\xff", true},    // no UTF-8: ASCII case only
        {"ann\xff", "ann\xfe", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameObjectName(c.a, c.b), c.same) << c.a << " / " << c.b;
        // Two names must have equal folded keys exactly when SameObjectName calls them the same.
        // If the two rules drifted apart, a search by key would miss names that compare as equal,
        // or find others.
        EXPECT_EQ(ObjectNameKeysOf(c.a).folded == ObjectNameKeysOf(c.b).folded, c.same)
            << c.a << " / " << c.b;
    }
    // Looking up an account or a group by name goes by the same rule;
    // other collections keep comparing ASCII case only.
    TCRVGroupObjects groups;
    groups.Add().SetName("Jos\xc3\xa9");
    groups.Add().SetName("\xc3\x85sa");
    EXPECT_EQ(groups.FindByName("JOSE\xcc\x81"), groups.Item(0));
    EXPECT_EQ(groups.FindByName("\xc3\xa5SA"), groups.Item(1));
    EXPECT_EQ(groups.FindByName("Jose"), nullptr);
    // The unique name goes by the same rule as the search: "Åsa" is there, so the number 2 is
    // added. Once "ÅSA2" exists as well, the next answer ends in 3, although the two differ in a
    // letter outside ASCII.
    EXPECT_EQ(groups.GetUniqueName("\xc3\xa5sa"), "\xc3\xa5sa2");
    groups.Add().SetName("\xc3\x85SA2");
    EXPECT_EQ(groups.GetUniqueName("\xc3\xa5sa"), "\xc3\xa5sa3");
    // Names kept from before the rule that read alike: each still finds
    // itself.
    groups.Add().SetName("Jose\xcc\x81");
    // Items 0 and 3 are the same name, once composed and once decomposed. A spelling that matches
    // but for ASCII case wins over an earlier item that matches only after folding, so this finds
    // item 3 and the next line item 0.
    EXPECT_EQ(groups.FindByName("jose\xcc\x81"), groups.Item(3));
    EXPECT_EQ(groups.FindByName("jos\xc3\xa9"), groups.Item(0));
}

// The look-up follows the collection as names change, come and go.
TEST(CrvAdObject, NameLookUpFollowsChanges) {
    TCRVGroupObjects groups;
    for (const char* name : {"sales", "ceo", "hr"}) {
        groups.Add().SetName(name);
    }
    // Three Cyrillic letters that look like the Latin "ceo". FindNameTaken goes by looks and finds
    // the Latin name for them, while FindByName keeps such names apart.
    const std::string cyrillicCeo = "\xd1\x81\xd0\xb5\xd0\xbe";
    // The second argument is the id of an object to pass over, and the empty text here excepts
    // none. A caller renaming an object gives that object's own id, so that it doesn't collide
    // with itself.
    EXPECT_EQ(groups.FindNameTaken(cyrillicCeo, ""), groups.Item(1));
    groups.Delete(0);
    // "ceo" has moved from 1 to 0 with the delete, so the answer must be the object's new place.
    EXPECT_EQ(groups.FindNameTaken(cyrillicCeo, ""), groups.Item(0));
    EXPECT_EQ(groups.FindByName("HR"), groups.Item(1));
    groups[0].SetName("cfo");
    // With the rename to "cfo" nothing in the collection looks like "ceo" any more, so the name is
    // free until the Add below takes it again.
    EXPECT_EQ(groups.FindNameTaken(cyrillicCeo, ""), nullptr);
    EXPECT_EQ(groups.FindByName("\uFF23\uFF26\uFF2F"), groups.Item(0));  // fullwidth
    groups.Add().SetName("CEO");
    EXPECT_EQ(groups.FindNameTaken(cyrillicCeo, ""), groups.Item(2));
    // Another object that reads alike is found past the one excepted.
    groups.Add().SetName("\xd1\x81\xd0\xb5\xd0\xbe");
    EXPECT_EQ(groups.FindNameTaken("ceo", groups[2].ID()), groups.Item(3));
    groups.Delete(3);
    // Only the excepted object itself still reads as "ceo", and that doesn't count as taken.
    EXPECT_EQ(groups.FindNameTaken("ceo", groups[2].ID()), nullptr);
}

}  // namespace
}  // namespace cv::crv_items_test
