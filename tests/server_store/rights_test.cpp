// Effective rights and the export filter over one small fixture.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/wire/request_codes.h"
#include "platform/datetime.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "server/store/effective_rights.h"
#include "server/store/entry_ops.h"

namespace cv::rights_test {
namespace {

constexpr const char* kUser = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* kOther = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
constexpr const char* kGA = "11111111-0000-0000-0000-00000000000A";
constexpr const char* kGB = "11111111-0000-0000-0000-00000000000B";
constexpr const char* kOff = "11111111-0000-0000-0000-0000000000FF";

constexpr std::uint32_t R = arRead;
constexpr std::uint32_t M = arModify;
constexpr std::uint32_t I = arInsert;
constexpr std::uint32_t D = arDelete;
constexpr std::uint32_t P = arPrint;
constexpr std::uint32_t O = arOpenDatabase;

// User U is in group A and in the disabled group Off; A is in B. User V is
// disabled. The database:
//   F1 { F2 { E1, E2 }, E3 }, E4, F3 { E5, E6 }; recycle bin T1, T2, T3
// Permissions, in this order:
//   U (letters in another case; dates 1.0 and 0.5 mean none): O|M|Export,
//       lines F1=R, E2=O|I, T3=O, E6=R
//   B (valid from now-1 to now+10): I, deny P, lines e3=D (lower case);
//       deny lines F2=M, E3=O
//   A: nothing, a seal waiting for approval on E5=R
//   Off (disabled group): R|D, line E4=O|R
//   U (expired at now-2): R|D
// The default policy forces printing on and export off and leaves the rest.
class Rights : public ::testing::Test {
  protected:
    void SetUp() override {
        settings = std::make_shared<TCRVServerSettingsStorage>();
        SetServerSettings(settings);
        const auto policy = settings->DefaultPolicy();
        for (auto v = static_cast<std::size_t>(TPolicyValue::DictionaryCheck);
             v <= static_cast<std::size_t>(TPolicyValue::AllowSecondPass); ++v) {
            policy->SetValue(static_cast<TPolicyValue>(v), TVariant());
        }
        policy->SetValue(TPolicyValue::AllowPrint, TVariant(true));
        policy->SetValue(TPolicyValue::AllowExport, TVariant(false));

        AddGroup(kGA, {kGB});
        AddGroup(kGB, {});
        AddGroup(kOff, {}).SetDisabled(true);
        user = &settings->Users().Add();
        user->SetID(kUser);
        user->SetName("jdoe");
        user->MemberOfGroups() = {kGA, kOff};
        disabled = &settings->Users().Add();
        disabled->SetID(kOther);
        disabled->SetName("mallory");
        disabled->MemberOfGroups() = {kGA};
        disabled->SetDisabled(true);

        auto data = std::make_unique<TPassFile>();
        TInfo2Item& f1 = Folder(data->Passwords(), "F1");
        TInfo2Item& f2 = Folder(f1.SubItems(), "F2");
        Entry(f2.SubItems(), "E1");
        Entry(f2.SubItems(), "E2");
        Entry(f1.SubItems(), "E3");
        Entry(data->Passwords(), "E4");
        TInfo2Item& f3 = Folder(data->Passwords(), "F3");
        Entry(f3.SubItems(), "E5");
        Entry(f3.SubItems(), "E6");
        Entry(data->TrashCan(), "T1").DeletedBy = LowerCaseAscii(kUser);
        Entry(data->TrashCan(), "T2").DeletedBy = kOther;
        Entry(data->TrashCan(), "T3").DeletedBy = kOther;
        data->Loaded();
        file.SetName("Sales.crvx");
        file.SetFileData(std::move(data));

        TCRVAccessRights& own = Permission(LowerCaseAscii(kUser), O | M | arExport);
        own.ItemAllowRights = {Line("F1", R), Line("E2", O | I), Line("T3", O), Line("E6", R)};
        own.ValidFrom = 1.0;
        own.ExpiryDate = 0.5;
        TCRVAccessRights& b = Permission(kGB, I);
        b.AttrDeny = P;
        b.ItemAllowRights = {LowerCaseAscii(print["E3"]) + "=" + std::to_string(D)};
        b.ItemDenyRights = {Line("F2", M), Line("E3", O)};
        b.ValidFrom = kNow - 1;
        b.ExpiryDate = kNow + 10;
        TCRVAccessRights& seal = Permission(kGA, 0);
        seal.SealStatus = ssWaitingApproval;
        seal.ItemAllowRights = {Line("E5", R)};
        Permission(kOff, R | D).ItemAllowRights = {Line("E4", O | R)};
        Permission(kUser, R | D).ExpiryDate = kNow - 2;
    }
    void TearDown() override { SetServerSettings(nullptr); }

    TCRVGroupObject& AddGroup(const char* id, std::vector<std::string> memberOf) {
        TCRVGroupObject& group = settings->Groups().Add();
        group.SetID(id);
        group.MemberOfGroups() = std::move(memberOf);
        return group;
    }
    TInfo2Item& Entry(TInfo2Items& items, const std::string& name) {
        TInfo2Item& item = items.Add();
        item.ID = name;
        item.SetComment("about " + name);
        item.SetPass("pw " + name);
        print[name] = item.FingerPrint;
        return item;
    }
    TInfo2Item& Folder(TInfo2Items& items, const std::string& name) {
        TInfo2Item& item = Entry(items, name);
        item.IsGroup = true;
        return item;
    }
    TCRVAccessRights& Permission(const std::string& userID, std::uint32_t attr) {
        TCRVAccessRights& p = file.AccessUsers().Add();
        p.UserID = userID;
        p.Attr = attr;
        return p;
    }
    std::string Line(const std::string& name, std::uint32_t rights) {
        return print[name] + "=" + std::to_string(rights);
    }
    TPassFile& db() { return *file.FileData(); }
    const TInfo2Item* Item(const std::string& name) {
        return name.empty() ? nullptr : db().FindItem(print[name]);
    }

    // The entries and folders in the copy written for the user: 'W' whole,
    // 'B' without the protected values.
    std::map<std::string, char> Exported(std::uint32_t clientType) {
        const TAccessStateScope scope(db());
        user->SetRightsOnFile(file, kNow);
        db().ClientType = clientType;
        const DatabaseRights rights(*settings, user, file, kNow);
        db().OnExportItemEvent = TExportFilter(rights);
        MemoryStream stream;
        db().SaveToStream(stream, false, TKey256());
        stream.SetPosition(0);
        const auto copy = LoadPassFileFromStream(stream, TKey256());
        std::map<std::string, char> sent;
        auto collect = [&](auto& self, const TInfo2Items& items) -> void {
            for (const TInfo2Item& item : items) {
                const bool whole = item.GetComment() == "about " + item.ID;
                EXPECT_EQ(item.GetPass(), whole && !item.IsGroup ? "pw " + item.ID : "") << item.ID;
                sent[item.ID] = whole ? 'W' : 'B';
                self(self, item.SubItems());
            }
        };
        collect(collect, copy->Passwords());
        collect(collect, copy->TrashCan());
        return sent;
    }

    const TDateTime kNow = EncodeDateTime(2026, 3, 10, 12, 0, 0, 0);
    std::shared_ptr<TCRVServerSettingsStorage> settings;
    TCRVUserObject* user = nullptr;
    TCRVUserObject* disabled = nullptr;
    TCRVFileObject file;
    std::map<std::string, std::string> print;
};

TEST_F(Rights, EffectiveRights) {
    struct Case {
        const char* what;
        bool disabledUser;
        const char* entry;  // "" for the database
        double dayOffset;
        std::uint32_t expected;
    };
    const Case cases[] = {
        // Own (other letter case), group B two levels up; the disabled group,
        // the expired permission and export (policy) do not count; printing
        // is forced on by the policy, then denied by B.
        {"database", false, "", 0, O | M | I},
        {"no read: no open on entries", false, "E4", 0, M | I},
        {"folder line, entry deny from another permission", false, "E1", 0, R | I},
        {"own line hides the folder's, re-grants open", false, "E2", 0, O | I},
        {"lines of two permissions combined", false, "E3", 0, R | M | I | D},
        {"line of a permission that only seals", false, "E5", 0, R | M | I},
        // B not yet valid, the expired permission still valid.
        {"database three days earlier", false, "", -3, O | M | R | D | P},
        {"entry three days earlier", false, "E2", -3, O | M | R | D | P | I},
        // B and the old permission expired.
        {"database later", false, "", 11, O | M | P},
        {"entry later", false, "E1", 11, R | M | P},
        {"disabled user, database", true, "", 0, 0},
        {"disabled user, entry", true, "E3", 0, 0},
    };
    for (const Case& c : cases) {
        const TCRVUserObject* who = c.disabledUser ? disabled : user;
        EXPECT_EQ(GetEffectiveRights(*settings, who, file, Item(c.entry), kNow + c.dayOffset),
                  c.expected)
            << c.what;
    }
    EXPECT_EQ(GetEffectiveRights(*settings, nullptr, file, nullptr, kNow), 0u);
}

// A search works the rights out once per folder, walking down: every entry
// and folder gets what it gets when asked alone, whatever is valid when.
TEST_F(Rights, RightsWorkedOutPerFolderMatchEachEntryAlone) {
    for (const double dayOffset : {-3.0, 0.0, 11.0}) {
        const TDateTime when = kNow + dayOffset;
        const DatabaseRights rights(*settings, user, file, when);
        EXPECT_EQ(rights.OnDatabase(), GetEffectiveRights(*settings, user, file, nullptr, when));
        int compared = 0;
        auto walk = [&](auto& self, const TInfo2Items& items,
                        const DatabaseRights::Inherited& inherited) -> void {
            for (const TInfo2Item& item : items) {
                EXPECT_EQ(rights.OnEntry(item, inherited),
                          GetEffectiveRights(*settings, user, file, &item, when))
                    << item.ID << " at day " << dayOffset;
                ++compared;
                self(self, item.SubItems(), rights.Below(item, inherited));
            }
        };
        walk(walk, db().Passwords(), rights.Below(nullptr));
        // Starting below a folder inherits what the folders above it name.
        const TInfo2Item& f2 = *Item("F2");
        walk(walk, f2.SubItems(), rights.Below(&f2));
        EXPECT_EQ(compared, 9 + 2);
    }
}

TEST_F(Rights, EffectiveRightsWithoutPolicyUseANewPolicysValues) {
    settings->Policies().Clear();
    // A new policy forces 0x10FF0 on: printing among them, denied by B.
    EXPECT_EQ(GetEffectiveRights(*settings, user, file, nullptr, kNow), O | M | I | (0x10FF0 & ~P));
    EXPECT_EQ(settings->Policies().Count(), 0u);  // nothing added
}

TEST_F(Rights, ItemRightsLines) {
    const std::vector<std::string> lines = {"a=5", "b=-1",         "c=x",         "A=7",
                                            "d",   "e=4294967295", "f=4294967296"};
    EXPECT_EQ(ItemRightsOf(lines, "A"), 5u);  // the first line of the name
    EXPECT_EQ(ItemRightsOf(lines, "b"), 0xFFFFFFFFu);
    EXPECT_EQ(ItemRightsOf(lines, "c"), 0u);
    EXPECT_EQ(ItemRightsOf(lines, "d"), 0u);
    EXPECT_EQ(ItemRightsOf(lines, "e"), 0xFFFFFFFFu);
    EXPECT_EQ(ItemRightsOf(lines, "f"), 0u);
    EXPECT_EQ(ItemRightsOf(lines, "g"), 0u);
}

TEST_F(Rights, ExportFilterOfTheMixedFixture) {
    // Without read at database level only E2 and T3 are seen, by their own
    // lines with open and no read; F1 and F2 go out as the way to E2. The
    // seal on E5 changes nothing: E5 is not seen (read without open).
    const std::map<std::string, char> expected = {
        {"F1", 'B'}, {"F2", 'B'}, {"E2", 'B'}, {"T3", 'B'}};
    for (const std::uint32_t clientType : {rqLoginWindows, rqLoginServerManager}) {
        EXPECT_EQ(Exported(clientType), expected) << std::hex << clientType;
    }
}

// The copy written for a user holds each item as far as the server's own
// rights on it say: whole when the user may read it, without its protected
// values when it may only see it, else not at all (a folder it may not see
// goes out bare when something below it does). Each row replaces the user's
// permissions with one of its own.
//   F1 { F2 { E1, E2 }, E3 }, E4, F3 { E5, E6 }; recycle bin T1 (deleted by
//   the user), T2, T3
TEST_F(Rights, ExportFollowsTheEffectiveRightsOfEachItem) {
    constexpr std::uint32_t OR = O | R;
    struct ItemLine {
        const char* item;
        std::uint32_t rights;
    };
    struct Case {
        const char* what;
        std::uint32_t attr;
        std::uint32_t attrDeny;
        std::vector<ItemLine> allow;
        std::vector<ItemLine> deny;
        std::map<std::string, char> expected;
        std::uint32_t clientType = rqLoginServerManager;
        bool recycleBinRight = false;
        const char* sealed = nullptr;  // an entry under a seal waiting for approval
    };
    const std::map<std::string, char> allWhole = {
        {"F1", 'W'}, {"F2", 'W'}, {"E1", 'W'}, {"E2", 'W'}, {"E3", 'W'},
        {"E4", 'W'}, {"F3", 'W'}, {"E5", 'W'}, {"E6", 'W'}, {"T1", 'W'}};
    const auto but = [&](std::map<std::string, char> changes, std::vector<std::string> gone) {
        std::map<std::string, char> result = allWhole;
        for (const auto& [name, scope] : changes) {
            result[name] = scope;
        }
        for (const std::string& name : gone) {
            result.erase(name);
        }
        return result;
    };
    const Case cases[] = {
        {"open and read on the database", OR, 0, {}, {}, allWhole},
        {"open denied on the database", OR, O, {}, {}, {}},
        {"no read on the database", O, 0, {}, {}, {}},
        {"an item deny of read alone", OR, 0, {}, {{"E4", R}}, but({{"E4", 'B'}}, {})},
        {"a database deny of read, a folder allow of open and read",
         OR,
         R,
         {{"F3", OR}},
         {},
         {{"F1", 'B'},
          {"F2", 'B'},
          {"E1", 'B'},
          {"E2", 'B'},
          {"E3", 'B'},
          {"E4", 'B'},
          {"F3", 'B'},
          {"E5", 'B'},
          {"E6", 'B'},
          {"T1", 'B'}}},
        {"an item allow of open alone, no read on the database",
         O,
         0,
         {{"E4", O}},
         {},
         {{"E4", 'B'}}},
        {"an item allow of read alone, no read on the database", O, 0, {{"E4", R}}, {}, {}},
        {"a folder deny of open, an allow of read inside it",
         OR,
         0,
         {{"E5", R}},
         {{"F3", O}},
         but({}, {"F3", "E5", "E6"})},
        {"a folder not seen on the way to an entry that is",
         O,
         0,
         {{"E2", OR}},
         {},
         {{"F1", 'B'}, {"F2", 'B'}, {"E2", 'W'}}},
        // A deny line of an entry's own does not lift what a folder above
        // it denies.
        {"a folder deny of open over an entry's own deny line",
         OR,
         0,
         {},
         {{"F1", O}, {"E2", I}},
         but({}, {"F1", "F2", "E1", "E2", "E3"})},
        {"the recycle bin right",
         OR,
         0,
         {},
         {},
         but({{"T2", 'W'}, {"T3", 'W'}}, {}),
         rqLoginServerManager,
         true},
        {"a sealed entry to a client that does not decide seals",
         OR,
         0,
         {},
         {},
         but({}, {"E5"}),
         rqLoginAndroid,
         false,
         "E5"},
        {"a sealed entry to one that does", OR, 0, {}, {}, allWhole, rqLoginWindows, false, "E5"},
    };
    const auto lines = [&](const std::vector<ItemLine>& given) {
        std::vector<std::string> result;
        for (const ItemLine& line : given) {
            result.push_back(Line(line.item, line.rights));
        }
        return result;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file.AccessUsers().Clear();
        TCRVAccessRights& own = Permission(kUser, c.attr);
        own.AttrDeny = c.attrDeny;
        own.ItemAllowRights = lines(c.allow);
        own.ItemDenyRights = lines(c.deny);
        if (c.sealed != nullptr) {
            TCRVAccessRights& seal = Permission(kUser, 0);
            seal.SealStatus = ssWaitingApproval;
            seal.ItemAllowRights = {Line(c.sealed, OR)};
        }
        user->SetRoleServerAdmin(c.recycleBinRight);
        const std::map<std::string, char> sent = Exported(c.clientType);
        EXPECT_EQ(sent, c.expected);

        // Outside the recycle bin and seals, the server's rights on each
        // item decide alone.
        std::set<std::string> onTheWay;
        for (const auto& [name, scope] : sent) {
            for (const TInfo2Item* above = Item(name)->ParentItem(); above != nullptr;
                 above = above->ParentItem()) {
                onTheWay.insert(above->ID);
            }
        }
        for (const char* name : {"F1", "F2", "E1", "E2", "E3", "E4", "F3", "E6"}) {
            const std::uint32_t rights =
                GetEffectiveRights(*settings, user, file, Item(name), kNow);
            const auto found = sent.find(name);
            const char scope = found != sent.end() ? found->second : '-';
            const char expected = MayReadEntry(rights)                             ? 'W'
                                  : MaySeeEntry(rights) || onTheWay.contains(name) ? 'B'
                                                                                   : '-';
            EXPECT_EQ(scope, expected) << name << " with rights " << std::hex << rights;
        }
    }
}

}  // namespace
}  // namespace cv::rights_test
