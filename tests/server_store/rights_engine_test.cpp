// The console's rights figures against the server's effective rights on one
// fixture: where the rule is the same they agree, and the table of departures
// says where the console's screens differ on purpose.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/policies.h"
#include "common/model/rights_engine.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/passfile.h"
#include "platform/datetime.h"
#include "server/store/effective_rights.h"

namespace cv::rights_engine_test {
namespace {

constexpr std::uint32_t R = arRead;
constexpr std::uint32_t M = arModify;
constexpr std::uint32_t I = arInsert;
constexpr std::uint32_t D = arDelete;
constexpr std::uint32_t O = arOpenDatabase;
constexpr std::uint32_t X = arExport;
constexpr std::uint32_t H = arShare;

// Users Ann (in Staff, Staff in Everyone; and in the disabled group Old) and
// Bob (only in Old, which is in Everyone). The database:
//   Team { Keys { Router, Mail }, Wiki }, Bank
// Permissions:
//   Ann: O|M|X, lines Keys=R, Router=O|I; valid to today (inactive from
//        today's start, as the server applies dates) a second one R|D
//   Staff: I, deny lines Team=M, Mail=I (the entry's own deny of another
//        right: the folder's deny still reaches it)
//   Everyone: R, allow line Wiki=O|H, valid from yesterday
//   Old (disabled): D, line Bank=O|R
// The default policy forces export off and printing on.
class RightsEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        // A new policy forces rights on: leave all but two unset.
        for (auto v = static_cast<std::size_t>(TPolicyValue::DictionaryCheck);
             v <= static_cast<std::size_t>(TPolicyValue::AllowSecondPass); ++v) {
            policy.SetValue(static_cast<TPolicyValue>(v), TVariant());
        }
        policy.SetValue(TPolicyValue::AllowExport, TVariant(false));
        policy.SetValue(TPolicyValue::AllowPrint, TVariant(true));
        Group("Staff", {"Everyone"});
        Group("Everyone", {});
        Group("Old", {"Everyone"}).SetDisabled(true);
        ann = &User("Ann", {"Staff", "Old"});
        bob = &User("Bob", {"Old"});

        auto data = std::make_unique<TPassFile>();
        TInfo2Item& team = Item(data->Passwords(), "Team", true);
        TInfo2Item& keys = Item(team.SubItems(), "Keys", true);
        Item(keys.SubItems(), "Router", false);
        Item(keys.SubItems(), "Mail", false);
        Item(team.SubItems(), "Wiki", false);
        Item(data->Passwords(), "Bank", false);
        data->Loaded();
        file.SetFileData(std::move(data));

        Permission("Ann", O | M | X).ItemAllowRights = {Line("Keys", R), Line("Router", O | I)};
        Permission("Ann", R | D).ExpiryDate = kToday;
        TCRVAccessRights& staff = Permission("Staff", I);
        staff.ItemDenyRights = {Line("Team", M), Line("Mail", I)};
        TCRVAccessRights& everyone = Permission("Everyone", R);
        everyone.ItemAllowRights = {Line("Wiki", O | H)};
        everyone.ValidFrom = kToday - 1;
        Permission("Old", D).ItemAllowRights = {Line("Bank", O | R)};
    }

    TCRVGroupObject& Group(const std::string& id, std::vector<std::string> memberOf) {
        TCRVGroupObject& group = groups.Add();
        group.SetID(id);
        group.MemberOfGroups() = std::move(memberOf);
        return group;
    }
    TCRVUserObject& User(const std::string& id, std::vector<std::string> memberOf) {
        TCRVUserObject& user = users.Add();
        user.SetID(id);
        user.MemberOfGroups() = std::move(memberOf);
        return user;
    }
    TInfo2Item& Item(TInfo2Items& items, const std::string& name, bool folder) {
        TInfo2Item& item = items.Add();
        item.ID = name;
        item.IsGroup = folder;
        print[name] = item.FingerPrint;
        return item;
    }
    TCRVAccessRights& Permission(const std::string& principal, std::uint32_t attr) {
        TCRVAccessRights& p = file.AccessUsers().Add();
        p.UserID = principal;
        p.Attr = attr;
        return p;
    }
    std::string Line(const std::string& name, std::uint32_t rights) {
        return print[name] + "=" + std::to_string(rights);
    }
    const TInfo2Item* Entry(const std::string& name) {
        return name.empty() ? nullptr : file.FileData()->FindItem(print[name]);
    }
    // The console's figure, walking down from the top as its trees do.
    std::uint32_t Console(ConsoleRightsScreen screen, const TCrvAdObject* who,
                          const std::string& name) {
        const ConsoleRights rights(screen, who, file, groups, policy, kNow);
        const TInfo2Item* entry = Entry(name);
        if (entry == nullptr) {
            return rights.OnDatabase();
        }
        std::vector<const TInfo2Item*> chain;
        for (const TInfo2Item* up = entry->ParentItem(); up != nullptr; up = up->ParentItem()) {
            chain.insert(chain.begin(), up);
        }
        DatabaseRights::Inherited inherited = rights.Top();
        for (const TInfo2Item* folder : chain) {
            inherited = rights.Below(folder->FingerPrint, inherited);
        }
        return rights.OnEntry(entry->FingerPrint, inherited);
    }

    const TDateTime kToday = EncodeDate(2026, 3, 10);
    const TDateTime kNow = kToday + 0.5;
    TCRVPolicyObject policy;
    TCRVGroupObjects groups;
    TCRVUserObjects users;
    TCRVUserObject* ann = nullptr;
    TCRVUserObject* bob = nullptr;
    TCRVFileObject file;
    std::map<std::string, std::string> print;
};

TEST_F(RightsEngine, ConsoleAgreesWithTheServerWhereTheRuleIsTheSame) {
    struct Case {
        const char* who;
        const char* entry;  // "" for the database
        std::uint32_t expected;
    };
    const std::uint32_t printing = arPrint;
    const Case cases[] = {
        // Own, Staff and Everyone (through Staff); export off by policy,
        // printing on; the permission valid to today no longer counts.
        {"Ann", "", O | M | I | R | printing},
        // The folder line replaces nothing below Keys but Router's own line;
        // Team's deny of Modify reaches every entry under it.
        {"Ann", "Team", O | I | R | printing},
        {"Ann", "Router", O | I | R | printing},
        // Mail's own deny of Insert does not lift Team's deny of Modify.
        {"Ann", "Mail", O | R | printing},
        {"Ann", "Wiki", O | I | R | H | printing},
        // The disabled group Old gives nothing, not its line on Bank either.
        {"Ann", "Bank", O | M | I | R | printing},
        // Bob reaches Everyone only through the disabled Old: only the policy.
        {"Bob", "", printing},
        {"Bob", "Bank", printing},
    };
    for (const Case& c : cases) {
        const TCRVUserObject* who = users.FindByID(c.who).get();
        const std::uint32_t server =
            GetEffectiveRights(who, file, Entry(c.entry), groups, policy, kNow);
        EXPECT_EQ(server, c.expected) << c.who << " " << c.entry;
        EXPECT_EQ(Console(ConsoleRightsScreen::Editor, who, c.entry), server)
            << c.who << " " << c.entry;
        EXPECT_EQ(Console(ConsoleRightsScreen::PermissionsView, who, c.entry), server)
            << c.who << " " << c.entry;
    }
    // A group as principal: what its members get from it and the groups above.
    EXPECT_EQ(Console(ConsoleRightsScreen::Editor, groups.FindByID("Staff").get(), ""),
              I | R | printing);
}

TEST_F(RightsEngine, WhereTheConsoleDepartsOnPurpose) {
    ann->SetDisabled(true);
    struct Case {
        const char* what;
        ConsoleRightsScreen screen;
        const TCrvAdObject* who;
        const char* entry;
        std::uint32_t server;
        std::uint32_t console;
    };
    const std::uint32_t printing = arPrint;
    const Case cases[] = {
        // Nothing selected: the view starts from every bit, the editor from none.
        {"view, no principal", ConsoleRightsScreen::PermissionsView, nullptr, "", 0,
         ~std::uint32_t{X}},
        {"editor, no principal", ConsoleRightsScreen::Editor, nullptr, "", 0, printing},
        // A disabled user keeps what the policy forces on, never access.
        {"disabled user", ConsoleRightsScreen::Editor, ann, "", 0, printing},
        {"disabled user, entry", ConsoleRightsScreen::PermissionsView, ann, "Wiki", 0, printing},
    };
    for (const Case& c : cases) {
        const auto* user = dynamic_cast<const TCRVUserObject*>(c.who);
        EXPECT_EQ(GetEffectiveRights(user, file, Entry(c.entry), groups, policy, kNow), c.server)
            << c.what;
        EXPECT_EQ(Console(c.screen, c.who, c.entry), c.console) << c.what;
    }
    // Without access to an entry, the view drops sharing, sealing and the
    // second password that the server and the editor leave.
    ann->SetDisabled(false);
    file.AccessUsers()[0].ItemAllowRights = {Line("Router", I | H | arSeal)};
    file.AccessUsers()[3].ItemAllowRights = {};
    file.AccessUsers()[3].Attr = 0;  // Everyone gives no Read: no access below
    const std::uint32_t server =
        GetEffectiveRights(ann, file, Entry("Router"), groups, policy, kNow);
    EXPECT_EQ(server, I | H | arSeal | printing);
    EXPECT_EQ(Console(ConsoleRightsScreen::Editor, ann, "Router"), server);
    EXPECT_EQ(Console(ConsoleRightsScreen::PermissionsView, ann, "Router"), I | printing);
}

}  // namespace
}  // namespace cv::rights_engine_test
