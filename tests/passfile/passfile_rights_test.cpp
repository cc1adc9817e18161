/*
 * Checks how a password database merges permission records into the effective rights of one user,
 * and what those rights then allow. A table of cases feeds records into the merge and compares the
 * resulting rights word, allow and deny lists and read flag. A fixture with a small tree takes the
 * same "fingerprint=rights" lines further, through included folders, pruning, seals, read-only
 * mode and the reset at the end of a scope. The last test covers the search by window title, where
 * a seal also hides an entry.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/passfile/access_rights.h"
#include "common/passfile/passfile.h"

namespace cv::passfile_rights_test {
namespace {

constexpr const char* kUser = "USER-1";
// TDateTime counts days, with the time of day as the fraction, so this is a noon and kNow + 1 is
// exactly one day later.
constexpr TDateTime kNow = 45000.5;

// Describes one permission record. The default issuer differs from kUser, because records issued
// by the user are skipped in the merge, and a date of 0 sets no limit.
struct Perm {
    std::string issuer = "ADMIN";
    std::uint32_t attr = 0;
    std::uint32_t attrDeny = 0;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    TDateTime validFrom = 0;
    TDateTime expiry = 0;

    Perm Issuer(std::string v) const { return With(&Perm::issuer, std::move(v)); }
    Perm Attr(std::uint32_t v) const { return With(&Perm::attr, v); }
    Perm AttrDeny(std::uint32_t v) const { return With(&Perm::attrDeny, v); }
    Perm Allow(std::vector<std::string> v) const { return With(&Perm::allow, std::move(v)); }
    Perm Deny(std::vector<std::string> v) const { return With(&Perm::deny, std::move(v)); }
    Perm ValidFrom(TDateTime v) const { return With(&Perm::validFrom, v); }
    Perm Expiry(TDateTime v) const { return With(&Perm::expiry, v); }

  private:
    template <class M, class V>
    Perm With(M Perm::*member, V value) const {
        // Changing a copy lets calls be chained on a temporary, as in
        // Perm().Attr(1).Allow({"A=1"}), and leaves the starting record as it was.
        Perm copy = *this;
        copy.*member = std::move(value);
        return copy;
    }
};

// Appends to the records already there and keeps their order, so a test that reuses a database has
// to clear the old ones first.
void AddPermissions(TPassFile& db, const std::vector<Perm>& perms) {
    for (const Perm& p : perms) {
        TCRVAccessRights& r = db.AccessPermissions().Add();
        r.Issuer = p.issuer;
        r.Attr = p.attr;
        r.AttrDeny = p.attrDeny;
        r.ItemAllowRights = p.allow;
        r.ItemDenyRights = p.deny;
        r.ValidFrom = p.validFrom;
        r.ExpiryDate = p.expiry;
    }
}

struct MergeCase {
    const char* what;
    std::vector<Perm> perms;
    std::uint32_t rights;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, UpdateAccessRightsMergesWhatCounts) {
    const MergeCase& c = GetParam();
    TPassFile db;
    db.UserID = kUser;
    // This leftover must be gone after the merge: none of the cases expects it, not even those
    // where no record counts, so the list is rebuilt and not extended.
    db.AccessAllow = {"STALE=1"};
    AddPermissions(db, c.perms);
    db.UpdateAccessRights(kNow);
    EXPECT_EQ(db.AccessRights, c.rights) << c.what;
    EXPECT_EQ(db.AccessAllow, c.allow) << c.what;
    EXPECT_EQ(db.AccessDeny, c.deny) << c.what;
    EXPECT_EQ(db.CanRead, (c.rights & arRead) != 0) << c.what;
}

// Names are matched without regard to case and keep their first spelling: FP=1 and fp=2 give FP=3.
// In "deny wins", 0xFFFF without bit 0x2 leaves 0xFFFD, and the denied values 8 and 2 join to
// A=10. A value is parsed only when its name occurs again, so "B= 2" and "C=junk" stay as written.
// -2 is read as 0xFFFFFFFE, and ORed with 4294967295 it gives 4294967295 again. If records exist
// but none counts, the rights are 0, not the full default.
INSTANTIATE_TEST_SUITE_P(
    PassFileRights, MergeTable,
    ::testing::Values(
        MergeCase{"values of one name are ORed",
                  {Perm().Attr(0x2001).Allow({"FP=1"}), Perm().Attr(0x2).Allow({"fp=2"})},
                  0x2003,
                  {"FP=3"},
                  {}},
        MergeCase{"a value that is no number counts as 0",
                  {Perm().Allow({"FP=x"}), Perm().Allow({"FP=4"})},
                  0,
                  {"FP=4"},
                  {}},
        MergeCase{"new names are appended as they are",
                  {Perm().Allow({"A=1", "B= 2"}), Perm().Allow({"C=junk"})},
                  0,
                  {"A=1", "B= 2", "C=junk"},
                  {}},
        MergeCase{"deny wins",
                  {Perm().Attr(0xFFFF).AttrDeny(0x2).Deny({"A=8"}), Perm().Deny({"a=2"})},
                  0xFFFD,
                  {},
                  {"A=10"}},
        MergeCase{"unsigned words keep their bits",
                  {Perm().Allow({"A=4294967295"}), Perm().Allow({"A=-2"})},
                  0,
                  {"A=4294967295"},
                  {}},
        MergeCase{"the user's own permissions count for nothing",
                  {Perm().Issuer("user-1").Attr(0x1).Allow({"A=1"}), Perm().Attr(0x2000)},
                  0x2000,
                  {},
                  {}},
        MergeCase{"not yet valid", {Perm().Attr(0x1).ValidFrom(kNow + 1)}, 0, {}, {}},
        MergeCase{"expired", {Perm().Attr(0x1).Expiry(kNow - 1)}, 0, {}, {}},
        MergeCase{"an expiry of 1.0 or less never comes",
                  {Perm().Attr(0x1).ValidFrom(1.0).Expiry(1.0)},
                  0x1,
                  {},
                  {}}));

// With no records at all, the rights and the allow list stay as they are, and just the Can flags
// are derived again from AccessRights.
TEST(PassFileRights, WithoutPermissionsOnlyTheFlagsFollow) {
    TPassFile db;
    db.AccessAllow = {"A=1"};
    db.UpdateAccessRights(kNow);
    EXPECT_EQ(db.AccessRights, 0xFFFFFFFFu);
    EXPECT_TRUE(db.CanShare && db.CanSeal && db.CanSecondPass);
    EXPECT_EQ(db.AccessAllow, std::vector<std::string>{"A=1"});

    db.AccessRights = arRead | arAddonSuggest | arSeal;
    db.UpdateAccessRights(kNow);
    EXPECT_TRUE(db.CanRead && db.CanAddonSuggest && db.CanSeal);
    EXPECT_FALSE(db.CanModify || db.CanDelete || db.CanInsert || db.CanShare || db.CanSecondPass ||
                 db.CanAddonFill);
}

// A { B { e1 }, e2 }, C { e3 }, e4
class PassFileTree : public ::testing::Test {
  protected:
    // The pointers kept here are used after further Add calls on the same lists, so the tests rely
    // on items keeping their address when a list grows.
    void SetUp() override {
        a = &Group(db.Passwords(), "A");
        b = &Group(a->SubItems(), "B");
        e1 = &b->SubItems().Add();
        e2 = &a->SubItems().Add();
        c = &Group(db.Passwords(), "C");
        e3 = &c->SubItems().Add();
        e4 = &db.Passwords().Add();
        db.Loaded();
        db.UserID = kUser;
    }
    static TInfo2Item& Group(TInfo2Items& items, const char* name) {
        TInfo2Item& g = items.Add();
        g.IsGroup = true;
        g.ID = name;
        return g;
    }
    // Builds an allow or deny line for an item. The key is the fingerprint and the rights are
    // written in decimal, the form the merge reads.
    std::string Line(const TInfo2Item* item, std::uint32_t rights) const {
        return item->FingerPrint + "=" + std::to_string(rights);
    }

    TPassFile db;
    TInfo2Item* a = nullptr;
    TInfo2Item* b = nullptr;
    TInfo2Item* c = nullptr;
    TInfo2Item* e1 = nullptr;
    TInfo2Item* e2 = nullptr;
    TInfo2Item* e3 = nullptr;
    TInfo2Item* e4 = nullptr;
};

TEST_F(PassFileTree, IncludedFoldersLeadToWhatMayBeRead) {
    // e1 may be read, so it is listed first, followed by its parents b and a. The later line for b
    // adds no duplicate. The lines for e3 and e4 carry no arRead, and UNKNOWN matches no item, so
    // these add nothing.
    db.AccessAllow = {Line(e1, arRead), Line(e3, arOpenDatabase), Line(e4, arModify), "UNKNOWN=1",
                      Line(b, arRead)};
    db.AccessDeny = {Line(e3, arOpenDatabase)};
    db.UpdateIncludedFolders();
    EXPECT_EQ(db.AccessInclude,
              (std::vector<std::string>{e1->FingerPrint, b->FingerPrint, a->FingerPrint}));
}

TEST_F(PassFileTree, ApplyAccessRightsPrunesWhatMayNotBeUsed) {
    AddPermissions(db, {Perm().Attr(arOpenDatabase).Allow({Line(e1, arOpenDatabase | arRead)})});
    // Without the policy nothing is computed or removed.
    EXPECT_TRUE(db.ApplyAccessRights(kNow));
    EXPECT_EQ(db.AccessRights, 0xFFFFFFFFu);

    db.AccessPolicy = true;
    db.AccessLimitTime = kNow + 1;
    // Copied beforehand, because pruning removes e4 from the tree and its fingerprint could no
    // longer be read through the pointer.
    const std::string e4Key = e4->FingerPrint;
    ASSERT_TRUE(db.ApplyAccessRights(kNow));
    EXPECT_EQ(db.AccessRights, arOpenDatabase);
    // C and e4 are gone from the top level, and e2 from A. Folders A and B have no line of their
    // own but stay because they lead to e1.
    ASSERT_EQ(db.Passwords().Count(), 1u);
    ASSERT_EQ(a->SubItems().Count(), 1u);
    EXPECT_EQ(&a->SubItems()[0], b);
    EXPECT_EQ(&b->SubItems()[0], e1);
    EXPECT_EQ(e1->AccessAllowFlag, arOpenDatabase | arRead);
    // Folders are counted too: A, B and e1 make 3.
    EXPECT_EQ(db.EntriesCount(), 3u);
    EXPECT_EQ(db.FindItem(e4Key), nullptr);
}

TEST_F(PassFileTree, ApplyAccessRightsRefusesWithoutChanges) {
    struct Refusal {
        const char* what;
        std::uint32_t attr;
        TDateTime limit;
        TDateTime reference;
        bool answer;
    };
    // The order matters: both refusals must leave the three top-level items in place, while the
    // last case succeeds and empties the tree, since no item may be read. A reference time of 0
    // switches off the check of the time limit.
    for (const Refusal& r : {Refusal{"no right to use the database", arRead, 0, kNow, false},
                             Refusal{"use has expired", arOpenDatabase, kNow - 1, kNow, false},
                             Refusal{"no reference time", arOpenDatabase, kNow - 1, 0, true}}) {
        // Attributes are ORed over the records, so one left from the previous case would add its
        // rights to this one.
        db.AccessPermissions().Clear();
        AddPermissions(db, {Perm().Attr(r.attr)});
        db.AccessPolicy = true;
        db.AccessLimitTime = r.limit;
        EXPECT_EQ(db.ApplyAccessRights(r.reference), r.answer) << r.what;
        EXPECT_EQ(db.Passwords().Count(), r.answer ? 0u : 3u) << r.what;
    }
}

TEST_F(PassFileTree, ActiveSeal) {
    struct SealCase {
        const char* what;
        std::vector<std::pair<std::uint8_t, const TInfo2Item*>> seals;  // status, where
        std::string issuer;
        TDateTime expiry;
        int expected;  // index of the permission, -1 for none
    };
    // A seal on a folder also covers what lies below it, so one on A or B reaches e1, but one on C
    // does not. In "the first in order", record 0 has status 0 and is passed over, and record 1 on
    // B wins over the later one on e1 itself.
    const std::vector<SealCase> cases = {
        {"waiting for approval on the grandparent", {{2, a}}, "ADMIN", 0, 0},
        {"broken", {{4, e1}}, "ADMIN", 0, -1},
        {"no seal", {{0, e1}}, "ADMIN", 0, -1},
        {"issued by the user", {{1, e1}}, "user-1", 0, -1},
        {"expired", {{1, e1}}, "ADMIN", 2.0, -1},
        {"the first in order", {{0, e1}, {3, b}, {1, e1}}, "ADMIN", 0, 1},
        {"another branch", {{1, c}}, "ADMIN", 0, -1},
    };
    db.AccessPolicy = true;
    for (const SealCase& sc : cases) {
        db.AccessPermissions().Clear();
        for (const auto& [status, where] : sc.seals) {
            TCRVAccessRights& p = db.AccessPermissions().Add();
            p.Issuer = sc.issuer;
            p.ExpiryDate = sc.expiry;
            p.SealStatus = status;
            // The rights value is 0 on purpose: it is enough that the line names the item.
            p.ItemAllowRights = {Line(where, 0)};
        }
        const TCRVAccessRights* seal = db.GetActiveSeal(*e1);
        // The result is compared by address, so it must be the stored record itself and not an
        // equal copy.
        const TCRVAccessRights* expected =
            sc.expected < 0 ? nullptr
                            : &db.AccessPermissions()[static_cast<std::size_t>(sc.expected)];
        EXPECT_EQ(seal, expected) << sc.what;
    }
    db.AccessPolicy = false;
    EXPECT_EQ(db.GetActiveSeal(*e1), nullptr);
}

TEST_F(PassFileTree, ReadOnlyAndTheAccessScope) {
    AddPermissions(db, {Perm().Attr(0xFFFFFFFF)});
    db.SetReadOnly();
    // Bits 1 to 3 (0xE) are cleared, in the stored records as well, so a later merge cannot bring
    // them back.
    EXPECT_EQ(db.AccessRights, 0xFFFFFFF1u);
    EXPECT_EQ(db.AccessPermissions()[0].Attr, 0xFFFFFFF1u);
    EXPECT_TRUE(db.CanModify);  // not recomputed here

    try {
        const TAccessStateScope scope(db);
        EXPECT_EQ(db.AccessPermissions().Count(), 0u);
        AddPermissions(db, {Perm().Attr(arOpenDatabase).Allow({Line(e1, arRead)})});
        db.AccessPolicy = true;
        db.UserID = kUser;
        db.UpdateAccessRights(kNow);
        db.UpdateIncludedFolders();
        db.ClientType = 7;
        db.AccessLimitHours = 2;
        e2->AccessDenyFlag = arRead;
        db.TrashCan().Add().AccessAllowFlag = arRead;
        // Leaving by an exception shows that the destructor does the reset during unwinding,
        // without a call at the end of the block.
        throw std::runtime_error("the request failed");
    } catch (const std::runtime_error&) {
    }
    // The scope ends in the defaults, not in the state before it: the rights were 0xFFFFFFF1, the
    // user was set and one record existed. The flags on single items, including those in the trash
    // can, are cleared too.
    EXPECT_FALSE(db.AccessPolicy);
    EXPECT_EQ(db.AccessRights, 0xFFFFFFFFu);
    EXPECT_TRUE(db.CanRead && db.CanModify);
    EXPECT_TRUE(db.UserID.empty() && db.AccessAllow.empty() && db.AccessInclude.empty());
    EXPECT_EQ(db.AccessPermissions().Count(), 0u);
    EXPECT_EQ(db.ClientType, 0u);
    EXPECT_EQ(db.AccessLimitHours, 0);
    EXPECT_EQ(e2->AccessDenyFlag, 0u);
    EXPECT_EQ(db.TrashCan()[0].AccessAllowFlag, 0u);
}

TEST(PassFileRights, FindEntriesByTitle) {
    TPassFile many;
    for (int i = 0; i < 100; ++i) {
        many.Passwords().Add().WndTitle = "Mail";
    }
    // The search stops at 41 hits although all 100 entries match.
    EXPECT_EQ(many.FindEntriesByTitle("Inbox - MAIL - Browser").size(), 41u);

    TPassFile db;
    auto add = [&db](TInfo2Items& items, const char* title) -> TInfo2Item& {
        TInfo2Item& item = items.Add();
        item.WndTitle = title;
        return item;
    };
    TInfo2Item& group = add(db.Passwords(), "Banking");
    group.IsGroup = true;
    TInfo2Item& portal = add(group.SubItems(), "Online BANKING portal");
    TInfo2Item& word = add(db.Passwords(), "bank");
    add(db.Passwords(), "").ID = "no title";
    add(db.Passwords(), "Mail");
    add(db.Passwords(), "Banking (old)").EDate = 2.0;
    TInfo2Item& sealed = add(db.Passwords(), "Banking");
    db.AccessPolicy = true;
    TCRVAccessRights& seal = db.AccessPermissions().Add();
    seal.SealStatus = ssSealed;
    seal.ItemAllowRights = {sealed.FingerPrint + "=1"};
    // Titles match in either direction and without regard to case: "Online BANKING portal"
    // contains the text, and "bank" is contained in it. The group itself, the empty title, the
    // expired entry and the sealed one are left out, but entries inside the group are searched.
    EXPECT_EQ(db.FindEntriesByTitle("banking"), (TInfo2ItemArray{&portal, &word}));
    EXPECT_TRUE(db.FindEntriesByTitle("").empty());
}

}  // namespace
}  // namespace cv::passfile_rights_test
