/*
 * Checks the in-memory password database model: the values of a fresh TPassFile, access to its
 * members by property name, and the operations that complete, trim, clear, copy and sort it. The
 * tests build entries directly in the password, bin and template collections, run one operation
 * and read the public members back. Loaded() is the step that matters most: it sets the
 * fingerprint, adds the standard template, trims the bin and builds the index that EntriesCount()
 * reports. Entries added after it are still found by FindItem(), but not counted.
 */
#include "common/passfile/passfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/passfile/kdf.h"
#include "common/passfile/second_key_cache.h"
#include "common/passfile/utils.h"
#include "platform/datetime.h"
#include "platform/safe_write.h"

namespace cv::passfile_test {
namespace {

TEST(PassFileModel, Defaults) {
    const TDateTime before = Now();
    TPassFile db;
    // TDateTime counts days, so 1.0 / 86400 allows one second of slack below the time taken before
    // construction.
    EXPECT_GE(db.LastModified, before - 1.0 / 86400);
    EXPECT_LE(db.LastModified, Now());
    EXPECT_EQ(db.MaxHistory, 7);
    EXPECT_EQ(db.RecycleKeepNumber, 1000);
    EXPECT_EQ(db.InfoClasses, 0x7FFFFFFFu);
    EXPECT_EQ(db.AccessRights, 0xFFFFFFFFu);
    EXPECT_EQ(db.ImageIndex, -1);
    EXPECT_TRUE(db.KeepHistory);
    EXPECT_EQ(db.KDFIterations, 0);
    EXPECT_EQ(db.EncType, etAES_ECB);
    EXPECT_EQ(db.KDFType, kdfLMD);
    EXPECT_EQ(db.AuthType, atPasswordOnly);
    EXPECT_EQ(db.BackupLocation, flLocal);
    EXPECT_TRUE(db.PolicyForce && db.DictionaryCheck && db.PolicyIncludeAtLeast);
    EXPECT_EQ(db.PolicyMinLength, 10);
    EXPECT_EQ(db.PolicyMinGroups, 3);
    EXPECT_EQ(db.PolicySelectedGroups, 15);
    EXPECT_FALSE(db.MustUseSecondPass);
    EXPECT_FALSE(db.AccessPolicy);
    EXPECT_TRUE(db.CanRead && db.CanModify && db.CanDelete && db.CanInsert && db.CanSecondPass &&
                db.CanAddonFill && db.CanAddonSuggest);
    EXPECT_FALSE(db.CanShare || db.CanSeal || db.CanRecycleBin || db.Modified || db.NeedConversion);
    EXPECT_TRUE(db.FingerPrint.empty());
    EXPECT_TRUE(db.TrashCan().IsTrash());
    EXPECT_TRUE(db.InfoTemplates().IsTemplates());
    EXPECT_FALSE(db.Passwords().IsTrash() || db.Passwords().IsTemplates());
    EXPECT_EQ(db.Passwords().Database(), &db);
    EXPECT_EQ(db.TrashCan().Database(), &db);
    EXPECT_EQ(db.InfoTemplates().Database(), &db);
}

TEST(PassFileModel, PublishedProperties) {
    TPassFile db;
    const TClassInfo& info = db.ClassInfo();
    std::vector<std::string> names;
    for (const TPropInfo* p : info.Properties()) {
        names.push_back(p->Name());
    }
    ASSERT_GE(names.size(), 12u);
    EXPECT_EQ(names[0], "Passwords");
    EXPECT_EQ(names[11], "AccessPermissions");
    EXPECT_EQ(names[12], "FingerPrint");

    // The legacy reader fills a database through these.
    info.FindProperty("recyclekeepnumber")->SetOrd(db, 5);
    EXPECT_EQ(db.RecycleKeepNumber, 5);
    // A signed value is accepted for this unsigned 32-bit field: -2 becomes 2^32 - 2, which is
    // 0xFFFFFFFE.
    info.FindProperty("AccessRights")->SetOrd(db, -2);
    EXPECT_EQ(db.AccessRights, 0xFFFFFFFEu);
    info.FindProperty("KDFType")->SetOrd(db, 1);
    EXPECT_EQ(db.KDFType, kdfPBKDF2);
    info.FindProperty("SitesToIgnore")->Lines(db) = {"b", "a"};
    EXPECT_EQ(db.SitesToIgnore().size(), 2u);
    info.FindProperty("Passwords")->AddItem(db);
    EXPECT_EQ(db.Passwords().Count(), 1u);
    // CanRead can be found by name like the others, but is marked as not stored, so a writer
    // leaves it out.
    EXPECT_FALSE(info.FindProperty("CanRead")->IsStored(db));
    EXPECT_TRUE(info.FindProperty("MaxHistory")->IsDefault(db));
}

// The cast to unsigned char is needed because std::tolower has undefined behaviour for negative
// values, which a plain char may hold.
std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The returned reference points into the collection, which keeps ownership, so it must not outlive
// the database.
TInfo2Item& AddGroup(TInfo2Items& items, const std::string& name) {
    TInfo2Item& group = items.Add();
    group.IsGroup = true;
    group.ID = name;
    return group;
}

TEST(PassFileModel, LoadedCompletesAReadDatabase) {
    TPassFile db;
    db.Templates = {"<TAB>"};
    TInfo2Item& group = AddGroup(db.Passwords(), "G");
    TInfo2Item& member = group.SubItems().Add();
    member.AddToHistory(member.HistoryItems());  // versions are not indexed
    db.TrashCan().Add();
    db.InfoTemplates().Add();
    db.Loaded();
    EXPECT_EQ(db.FingerPrint.size(), 36u);
    // The standard sequence goes in front of the templates already there, unlike in
    // UpdateTemplates().
    EXPECT_EQ(db.Templates, (std::vector<std::string>{"<USER><TAB><PASS><ENTER>", "<TAB>"}));
    // The four are the group, the member inside it, the bin entry and the info template.
    EXPECT_EQ(db.EntriesCount(), 4u);
    EXPECT_FALSE(db.Modified);

    // The index compares exactly; other letter case is found by the search.
    const std::string lower = Lower(member.FingerPrint);
    // Without a letter that changes case, the next lookup would match the index exactly and prove
    // nothing about the search.
    ASSERT_NE(lower, member.FingerPrint);
    EXPECT_EQ(db.FindItem(lower), &member);
    // This entry comes after Loaded(), so the index lacks it; finding it does not add it either,
    // and the count stays at 4.
    TInfo2Item& unindexed = db.Passwords().Add();
    EXPECT_EQ(db.FindItem(unindexed.FingerPrint), &unindexed);
    EXPECT_EQ(db.EntriesCount(), 4u);

    // A second load keeps the fingerprint and the template in other case.
    const std::string fingerPrint = db.FingerPrint;
    db.Templates = {"<user><tab><pass><enter>"};
    db.Loaded();
    EXPECT_EQ(db.FingerPrint, fingerPrint);
    EXPECT_EQ(db.Templates.size(), 1u);

    // UpdateTemplates appends instead, and adds the entries' own sequences once.
    db.Templates = {"<TAB>"};
    member.Template = "<PASS>";
    unindexed.Template = "<pass>";
    db.TrashCan()[0].Template = "<ENTER>";  // the bin is not asked
    // The entries are walked with their children: "<PASS>" comes from the member nested in the
    // group. The "<pass>" of the other entry differs in case alone and counts as the same
    // sequence.
    db.UpdateTemplates();
    EXPECT_EQ(db.Templates,
              (std::vector<std::string>{"<TAB>", "<USER><TAB><PASS><ENTER>", "<PASS>"}));
}

// The counts are of top-level bin entries; the one child each of them gets is left out here.
struct RecycleCase {
    std::int32_t keep;
    std::size_t items;
    std::size_t left;
};

class RecycleBin : public ::testing::TestWithParam<RecycleCase> {};

TEST_P(RecycleBin, LoadedTrimsTheOldest) {
    const RecycleCase& c = GetParam();
    TPassFile db;
    db.RecycleKeepNumber = c.keep;
    std::vector<std::string> fingerPrints;
    for (std::size_t i = 0; i < c.items; ++i) {
        TInfo2Item& item = AddGroup(db.TrashCan(), "bin " + std::to_string(i));
        item.SubItems().Add();
        fingerPrints.push_back(item.FingerPrint);
    }
    db.Loaded();
    ASSERT_EQ(db.TrashCan().Count(), c.left);
    // Trimming changes the database, so Loaded() reports it as modified just when something was
    // dropped.
    EXPECT_EQ(db.Modified, c.left < c.items);
    for (std::size_t i = 0; i < c.items; ++i) {
        // Entries are added oldest first, so the survivors are the last ones: with 5 items and 2
        // left, indexes 3 and 4 stay and 0 to 2 must no longer be found, even through the index.
        const bool kept = i >= c.items - c.left;
        EXPECT_EQ(db.FindItem(fingerPrints[i]) != nullptr, kept) << i;
    }
    EXPECT_EQ(db.EntriesCount(), 2 * c.left);
}

INSTANTIATE_TEST_SUITE_P(PassFileModel, RecycleBin,
                         ::testing::Values(RecycleCase{2, 5, 2}, RecycleCase{5, 5, 5},
                                           // 0 or less from a file keeps everything
                                           RecycleCase{0, 3, 3}, RecycleCase{-4, 3, 3}));

TEST(PassFileModel, CopiesClearsAndSorts) {
    TPassFile db;
    db.Hash = "h";
    db.Comments = "c";
    db.Hint = "i";
    db.MaxHistory = 3;
    TPassFile copy;
    db.CopyPropsTo(copy);
    EXPECT_EQ(copy.Hash + copy.Comments + copy.Hint, "hci");
    // Settings such as the history limit are not carried over: the source has 3, the copy keeps
    // its default of 7.
    EXPECT_EQ(copy.MaxHistory, 7);

    db.ImageCustom = true;
    db.ImageIndex = 4;
    db.IconItems().Add();
    TInfo2Item& group = AddGroup(db.Passwords(), "b");
    group.ImageCustom = true;
    group.ImageIndex = 2;
    TInfo2Item& cert = group.SubItems().Add();
    cert.ID = "c";
    cert.SetInfoClass(icCertificate);
    cert.Attachments().Add();
    TInfo2Item& plain = db.Passwords().Add();
    plain.ID = "a";
    plain.Attachments().Add();
    plain.AddToHistory(plain.HistoryItems());
    TInfo2Item& binned = db.TrashCan().Add();
    binned.Attachments().Add();
    binned.AddToHistory(binned.HistoryItems());

    // These calls reach nested entries but not the bin, so the binned entry keeps its attachment
    // and version. A certificate entry keeps its attachment as well.
    db.ClearAttachments();
    db.ClearHistory();
    db.ClearIcons();
    EXPECT_EQ(cert.Attachments().Count(), 1u);
    EXPECT_EQ(plain.Attachments().Count(), 0u);
    EXPECT_EQ(plain.HistoryItems().Count(), 0u);
    EXPECT_EQ(binned.Attachments().Count(), 1u);
    EXPECT_EQ(binned.HistoryItems().Count(), 1u);
    EXPECT_FALSE(db.ImageCustom || group.ImageCustom);
    EXPECT_EQ(db.ImageIndex, -1);
    EXPECT_EQ(group.ImageIndex, -1);
    EXPECT_EQ(db.IconItems().Count(), 0u);

    // By the names "b", "c", "a"; the fingerprint without an entry stays.
    db.Favorites = {group.FingerPrint, "MISSING", cert.FingerPrint, plain.FingerPrint};
    // Just the positions whose fingerprints resolve take part: "a", "b", "c" fill places 0, 2 and
    // 3, while "MISSING" holds place 1.
    db.SortFavorites(true);
    EXPECT_EQ(db.Favorites, (std::vector<std::string>{plain.FingerPrint, "MISSING",
                                                      group.FingerPrint, cert.FingerPrint}));
    db.SortFavorites(false);
    EXPECT_EQ(db.Favorites, (std::vector<std::string>{cert.FingerPrint, "MISSING",
                                                      group.FingerPrint, plain.FingerPrint}));

    db.SetCategories({"Web", "bank", "web"});
    // Both duplicates and order ignore case: "web" is dropped in favour of the earlier "Web", and
    // "bank" sorts before it although 'W' precedes 'b' in ASCII.
    EXPECT_EQ(db.Categories(), (std::vector<std::string>{"bank", "Web"}));
    EXPECT_FALSE(db.AddCategory("BANK"));
    EXPECT_TRUE(db.AddSiteToIgnore("x.example"));
}
}  // namespace
}  // namespace cv::passfile_test
