// The permission editor's rules as tables: the database matrix's click
// cascades by policy and role, what storing keeps, the entry matrix with its
// folder denies, and the seal page; then the permissions view's rows and
// flows.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/passfile/access_rights.h"
#include "common/wire/database_tree.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_session.h"
#include "console/client/reply_dispatcher.h"
#include "console/models/common/console_dates.h"
#include "console/models/permissions/permission_dialogs.h"
#include "console/models/permissions/permission_editor.h"
#include "console/models/permissions/permission_rights.h"
#include "console/models/permissions/permissions_view_model.h"
#include "console/models/permissions/right_origins.h"
#include "platform/datetime.h"
#include "support/scripted_requests.h"

namespace cv::permission_editor_test {
namespace {

constexpr const char* kMe = "ME";
constexpr const char* kTree =
    "<passwordfile><data><passwords>"
    "<group name=\"Team\" fingerprint=\"F1\">"
    "<group name=\"Keys\" fingerprint=\"F2\"><item><description>Router</description>"
    "<fingerprint>E1</fingerprint></item><item><description>Mail</description>"
    "<fingerprint>E2</fingerprint></item></group>"
    "<item><description>Wiki</description><fingerprint>E3</fingerprint></item></group>"
    "<item><description>Bank</description><type>1</type><username>ann</username>"
    "<url>https://bank</url><fingerprint>E4</fingerprint></item>"
    "</passwords></data></passwordfile>";

struct Prompts final : PermissionEditorPrompts {
    void GrantWarning() override { ++warnings; }
    ApproverAnswer AddWithoutEmail(std::string_view name, bool several) override {
        asked.push_back(std::string(name) + (several ? "+" : ""));
        const ApproverAnswer a = answers.empty() ? ApproverAnswer::No : answers.front();
        if (!answers.empty()) {
            answers.erase(answers.begin());
        }
        return a;
    }
    bool ConfirmDeleteApprovers() override { return true; }
    int warnings = 0;
    std::vector<std::string> asked;
    std::vector<ApproverAnswer> answers;
};

// Ann (user, in Staff); Staff (group); the database Sales with a permission
// P1 for Ann issued by me. The policy leaves every right to the permissions.
class PermissionEditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session.myId = kMe;
        session.loggedIn = true;
        session.SetRoles(0);
        session.isAdmin = true;
        session.isDBAdmin = true;
        TCRVPolicyObject& policy = session.policies.Add();
        for (std::size_t v = 0; v < kPolicyValueCount; ++v) {
            policy.SetValue(static_cast<TPolicyValue>(v), TVariant());
        }
        TCRVUserObject& me = session.users.Add();
        me.SetID(kMe);
        me.SetName("me");
        TCRVUserObject& ann = session.users.Add();
        ann.SetID("ANN");
        ann.SetName("Ann");
        ann.MemberOfGroups() = {"STAFF"};
        TCRVGroupObject& staff = session.groups.Add();
        staff.SetID("STAFF");
        staff.SetName("Staff");
        database = &session.databases.Add();
        database->SetID("DB");
        database->SetName("Sales.crvx");
        session.selectedDatabaseId = "DB";
        permission = &database->AccessUsers().Add();
        permission->ID = "P1";
        permission->UserID = "ANN";
        permission->Attr = 0;
        permission->Issuer = kMe;
        tree = DecodeDatabaseTree(kTree);
    }
    PermissionEditor& Open(bool isNew = false) {
        editor.emplace(session, *database, permission->ID, isNew, &tree, prompts, kNow);
        return *editor;
    }
    const EntryNode& Node(const char* fp) { return *tree.Find(fp); }

    const TDateTime kNow = EncodeDate(2026, 3, 10) + 0.5;
    ConsoleSession session;
    TCRVFileObject* database = nullptr;
    TCRVAccessRights* permission = nullptr;
    EntryTree tree;
    Prompts prompts;
    std::optional<PermissionEditor> editor;
};

// A click: row, 'A'llow or 'D'eny, checked or not.
struct Click {
    int row;
    char box;
    bool on;
};

TEST_F(PermissionEditorTest, DatabaseMatrixClickCascades) {
    constexpr std::uint32_t kAll = RowMask(kDatabaseRightBits);
    struct Case {
        const char* what;
        std::uint32_t attr, deny;
        bool admin;
        std::vector<Click> clicks;
        std::uint32_t wantAttr, wantDeny;
        int warnings;
    };
    const Case cases[] = {
        {"read ticks access", 0, 0, true, {{1, 'A', true}}, 0x2001, 0, 0},
        // Modify without Read: Access ticked, Modify unticked again.
        {"modify needs read", 0, 0, true, {{2, 'A', true}}, 0x2000, 0, 0},
        {"unticking read drops modify", 0x2003, 0, true, {{1, 'A', false}}, 0x2000, 0, 0},
        // Grant ticks every Allow and unticks those rows' Deny; warns once.
        {"grant ticks everything", 0, 0x200, true, {{15, 'A', true}}, kAll, 0, 1},
        {"grant warns once",
         0,
         0,
         true,
         {{15, 'A', true}, {15, 'A', false}, {15, 'A', true}},
         kAll,
         0,
         1},
        {"unticking grant changes nothing else",
         kAll,
         0,
         true,
         {{15, 'A', false}},
         kAll & ~0x1000u,
         0,
         0},
        // Unticking Access unticks every other Allow, Grant included; bits
        // without a row stay.
        {"access off", kAll | 0x810, 0, true, {{0, 'A', false}}, 0x810, 0, 0},
        {"deny unticks allow", 0x2005, 0, true, {{2, 'D', true}, {2, 'A', true}}, 0x2007, 0, 0},
        {"deny of a ticked right", 0x2005, 0, true, {{2, 'D', true}}, 0x2005, 0x2, 0},
        {"deny unticks its allow", 0x2005, 0, true, {{3, 'D', true}}, 0x2001, 0x4, 0},
        // A database administrator cannot tick Grant (nor deny it) and keeps
        // a stored Grant.
        {"db admin and grant",
         0x3001,
         0,
         false,
         {{15, 'A', false}, {15, 'D', true}, {1, 'A', false}},
         0x3000,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        permission->Attr = c.attr;
        permission->AttrDeny = c.deny;
        session.isAdmin = c.admin;
        prompts.warnings = 0;
        PermissionEditor& e = Open();
        EXPECT_EQ(e.Rights().AllowEnabled(15), c.admin);
        EXPECT_EQ(e.Rights().DenyEnabled(15), c.admin);
        for (const Click& k : c.clicks) {
            // What the widget does with a person's click on an enabled box.
            const bool enabled =
                k.box == 'A' ? e.Rights().AllowEnabled(k.row) : e.Rights().DenyEnabled(k.row);
            if (!enabled) {
                continue;
            }
            if (k.box == 'A') {
                e.Rights().SetAllowChecked(k.row, k.on);
            } else {
                e.Rights().SetDenyChecked(k.row, k.on);
            }
        }
        TCRVAccessRights out;
        e.Store(out);
        EXPECT_EQ(out.Attr, c.wantAttr);
        EXPECT_EQ(out.AttrDeny, c.wantDeny);
        EXPECT_EQ(prompts.warnings, c.warnings);
    }
}

TEST_F(PermissionEditorTest, PolicyAndTheAdministratorsPermissionKeepWhatIsStored) {
    // Export forbidden by the policy: an empty, disabled Allow box, whose
    // stored bit survives OK; its Deny box stays usable.
    session.policies[0].SetValue(TPolicyValue::AllowExport, TVariant(false));
    permission->Attr = 0x2201;
    PermissionEditor& e = Open();
    EXPECT_FALSE(e.Rights().AllowEnabled(9));
    EXPECT_FALSE(e.Rights().AllowChecked(9));
    EXPECT_TRUE(e.Rights().DenyEnabled(9));
    e.Rights().SetAllowChecked(3, true);
    TCRVAccessRights out;
    e.Store(out);
    EXPECT_EQ(out.Attr, 0x2205u);
    e.Rights().SetDenyChecked(9, true);
    e.Store(out);
    EXPECT_EQ(out.AttrDeny, 0x200u);

    // The built-in administrator's permission: the whole matrix is disabled.
    permission->UserID = std::string(AdminUserID);
    permission->Attr = 0xFFFFFFFF;
    PermissionEditor& admin = Open();
    EXPECT_FALSE(admin.Rights().Enabled());
    for (int row = 0; row < admin.Rights().Count(); ++row) {
        EXPECT_FALSE(admin.Rights().AllowEnabled(row) || admin.Rights().DenyEnabled(row));
    }
    admin.Store(out);
    EXPECT_EQ(out.Attr, 0xFFFFFFFFu);
}

TEST_F(PermissionEditorTest, EffectiveRightsAndTheirColours) {
    // Staff already has Read through another permission: a new permission
    // for Ann shows it as soon as she is chosen.
    TCRVAccessRights& staff = database->AccessUsers().Add();
    staff.UserID = "STAFF";
    staff.Attr = 0x2001;
    permission->UserID.clear();
    PermissionEditor& e = Open(true);
    EXPECT_FALSE(e.CanConfirm());
    EXPECT_EQ(e.Caption(), "Sales.crvx");
    EXPECT_EQ(e.Rights().At(1).tone, MatrixTone::Inactive);
    EXPECT_EQ(e.MinimumDay(), EncodeDate(2026, 3, 10));
    e.ChoosePrincipal(session.users.FindByID("ANN"));
    EXPECT_EQ(e.Caption(), "Sales.crvx - Permissions for Ann");
    EXPECT_EQ(e.EffectiveOnDatabase(), 0x2001u);
    EXPECT_EQ(e.Rights().At(1).tone, MatrixTone::Granted);
    EXPECT_EQ(e.Rights().At(2).tone, MatrixTone::Refused);
    e.Rights().SetAllowChecked(1, true);
    e.Rights().SetAllowChecked(2, true);  // Modify, bold and green
    EXPECT_EQ(e.Rights().At(2).tone, MatrixTone::Granted);
    EXPECT_TRUE(e.Rights().At(2).bold);
    // Valid to today: inactive from today's start, so only Staff counts.
    e.SetExpiry(true, kNow);
    EXPECT_EQ(e.EffectiveOnDatabase(), 0x2001u);
    e.SetExpiry(false, kNow);
    EXPECT_EQ(e.EffectiveOnDatabase(), 0x2003u);
    TCRVAccessRights out;
    e.Store(out);
    EXPECT_EQ(out.UserID, "ANN");
    EXPECT_EQ(out.ExpiryDate, 0);
}

TEST_F(PermissionEditorTest, EntryMatrixLinesAndFolderDenies) {
    permission->Attr = 0x2001;
    permission->ItemAllowRights = {"E1=1", "E2=2", "F1=2"};
    permission->ItemDenyRights = {"E2=4", "E1=2"};
    PermissionEditor& e = Open();
    CheckMatrixModel& m = e.EntryRights();
    for (int row = 0; row < m.Count(); ++row) {
        EXPECT_FALSE(m.AllowEnabled(row));  // nothing selected yet
    }
    // Read alone on an entry stores 8193 (Read ticks Access); nothing ticked
    // removes the line.
    e.SelectEntry(&Node("E4"));
    m.SetAllowChecked(1, true);
    EXPECT_EQ(e.Permission().ItemAllowRights.back(), "E4=8193");
    m.SetAllowChecked(0, false);
    EXPECT_EQ(e.Permission().ItemAllowRights, (std::vector<std::string>{"E1=1", "E2=2", "F1=2"}));

    // Denying Modify on Keys: the lines below lose Modify, a line left 0
    // goes, a deny line below that only repeats it goes too.
    e.SelectEntry(&Node("F2"));
    m.SetDenyChecked(2, true);
    EXPECT_EQ(e.Permission().ItemAllowRights, (std::vector<std::string>{"F1=2", "E1=1"}));
    EXPECT_EQ(e.Permission().ItemDenyRights, (std::vector<std::string>{"E2=4", "F2=2"}));
    e.SelectEntry(&Node("E2"));
    EXPECT_FALSE(m.AllowEnabled(2) || m.DenyEnabled(2));
    EXPECT_TRUE(m.AllowEnabled(1));
    // Mail denies Insert of its own; the folder's deny of Modify still holds
    // (the server applies the same rule).
    EXPECT_EQ(e.EffectiveOnEntry(Node("E2")), 0x2001u);
    EXPECT_TRUE(e.HasOwnLine(Node("E2")));
    EXPECT_FALSE(e.HasOwnLine(Node("E3")));

    // The nearest line wins: Router's own Read, not Team's Modify.
    EXPECT_EQ(e.EffectiveOnEntry(Node("E1")), 0x2001u);
    EXPECT_EQ(e.EffectiveOnEntry(Node("E3")), 0x2003u);

    // Denying Access on Team ticks every Deny box and clears every line
    // below; below it the whole matrix is disabled.
    e.SelectEntry(&Node("F1"));
    m.SetDenyChecked(0, true);
    for (int row = 0; row < m.Count(); ++row) {
        EXPECT_TRUE(m.DenyChecked(row) && !m.AllowChecked(row)) << row;
    }
    EXPECT_EQ(e.Permission().ItemAllowRights, std::vector<std::string>{});
    EXPECT_EQ(e.Permission().ItemDenyRights,
              std::vector<std::string>{"F1=" + std::to_string(RowMask(kEntryRightBits))});
    e.SelectEntry(&Node("E1"));
    for (int row = 0; row < m.Count(); ++row) {
        EXPECT_FALSE(m.AllowEnabled(row) || m.DenyEnabled(row)) << row;
    }
    EXPECT_EQ(e.EffectiveOnEntry(Node("E1")), 0u);
    EXPECT_EQ(EntryRightsText(e.EffectiveOnEntry(Node("E4"))), "XR------");
}

TEST_F(PermissionEditorTest, SealAndApprovers) {
    PermissionEditor& e = Open();
    ASSERT_TRUE(e.CanChangeSeal());  // I issued it, for a user
    e.ChangeSealStatus(ssSealed);
    e.ChangeSealStatus(ssWaitingApproval);
    e.ChangeSealStatus(ssSealed);
    EXPECT_EQ(e.Permission().Approvers, std::vector<std::string>{kMe});

    // Without e-mail: No for the first, Yes for the second; the one with an
    // address is added without a question.
    const auto user = [&](const char* id, const char* email) {
        TCRVUserObject& u = session.users.Add();
        u.SetID(id);
        u.SetName(id);
        u.SetEmail(email);
        return session.users.FindByID(id);
    };
    const std::vector<std::shared_ptr<TCrvAdObject>> picked = {user("U1", ""), user("U2", "b@x"),
                                                               user("U3", "")};
    prompts.answers = {ApproverAnswer::No, ApproverAnswer::Yes};
    e.AddApprovers(picked);
    EXPECT_EQ(prompts.asked, (std::vector<std::string>{"U1+", "U3+"}));
    EXPECT_EQ(e.Permission().Approvers, (std::vector<std::string>{kMe, "U2", "U3"}));
    e.DeleteApprovers({"u2"});
    EXPECT_EQ(e.Permission().Approvers, (std::vector<std::string>{kMe, "U3"}));

    // Someone else's permission, or one for a group: no seal changes.
    permission->Issuer = "OTHER";
    EXPECT_FALSE(Open().CanChangeSeal());
    permission->Issuer = kMe;
    permission->UserID = "STAFF";
    EXPECT_FALSE(Open().CanChangeSeal());
}

TEST_F(PermissionEditorTest, SealStatusFormAndEffectiveRightsRows) {
    permission->SealStatus = ssSealed;
    SealStatusForm form(session, *permission);
    EXPECT_EQ(form.chosen, 1);
    EXPECT_FALSE(form.OkEnabled());
    form.chosen = 4;
    EXPECT_TRUE(form.OkEnabled());
    EXPECT_EQ(form.issuer, "me");
    EXPECT_EQ(form.principal, "Ann");
    EXPECT_EQ(form.timeSpan, "");
    permission->ExpiryDate = EncodeDate(2026, 3, 31);
    permission->Issuer = "GONE";
    permission->SealStatus = 7;
    const SealStatusForm later(session, *permission);
    EXPECT_EQ(later.timeSpan, "Valid to " + ConsoleDate(EncodeDate(2026, 3, 31)));
    EXPECT_EQ(later.issuer, "<Undefined>");
    EXPECT_EQ(later.chosen, -1);
    EXPECT_FALSE(later.OkEnabled());

    const auto rows = EffectiveRightsRows(false, 0x2001);
    ASSERT_EQ(rows.size(), 16u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].ticked, i < 2) << i;
    }
    EXPECT_EQ(EffectiveRightsRows(true, 0)[0].text, "Access to entries");
    EXPECT_EQ(rows[14].text, "Protect entries with a second password.");
    // Every row follows the language, the second-password row too.
    SetConsoleLanguage(TextLanguage::German);
    const std::string german = EffectiveRightsRows(false, 0)[14].text;
    SetConsoleLanguage(TextLanguage::English);
    EXPECT_EQ(german, "Einträge mit einem zweiten Passwort schützen.");
}

TEST_F(PermissionEditorTest, ViewRowsRightsAndFlows) {
    session.policies[0].SetValue(TPolicyValue::AllowPrint, TVariant(true));
    permission->Attr = 0x2003;
    permission->AttrDeny = 0x1;
    TCRVAccessRights& orphan = database->AccessUsers().Add();
    orphan.UserID = "NOBODY";
    const std::vector<ListRow> rows = PermissionRows(session, *database);
    ASSERT_EQ(rows.size(), 1u);  // the orphan is not listed
    EXPECT_EQ(rows[0].cells[0], "Ann");
    EXPECT_EQ(rows[0].cells[3], PermissionRightsText(session, *permission));
    EXPECT_EQ(rows[0].cells[5], "me");

    // Nothing selected: every right the policy leaves, access included.
    const PermissionsViewRights none(session, "DB", "", kNow);
    EXPECT_EQ(none.OnDatabase(), 0xFFFFFFFFu);
    EXPECT_EQ(none.TabCaption(), "Effective rights");
    const PermissionsViewRights ann(session, "DB", "P1", kNow);
    EXPECT_EQ(ann.OnDatabase(), 0x2102u);
    EXPECT_EQ(ann.TabCaption(), "Effective rights for Ann");
    // Read is allowed and denied: the entry keeps access, not Read.
    EXPECT_EQ(ann.OnEntry(Node("E4")), 0x2102u);

    struct Editing final : PermissionViewPrompts {
        bool EditPermission(const TCRVFileObject&, TCRVAccessRights& p, bool isNew,
                            const EntryTree&) override {
            newOnes += isNew ? 1 : 0;
            issuer = p.Issuer;
            p.UserID = "ANN";
            return ok;
        }
        bool ConfirmDeletePermissions(std::span<const std::string> names) override {
            named.assign(names.begin(), names.end());
            return ok;
        }
        bool ok = false;
        std::vector<std::string> named;
        int newOnes = 0;
        std::string issuer;
    } editing;
    test::ScriptedRequests script(&session);
    test::ScriptedPermissionRequests requests(script);
    // The database's tree is held already: the flows ask for none first.
    const std::string held = kTree;
    session.databaseTrees["DB"].assign(held.begin(), held.end());
    const std::size_t before = database->AccessUsers().Count();
    EXPECT_FALSE(NewPermission(session, requests, editing, kNow));
    EXPECT_EQ(database->AccessUsers().Count(), before);
    EXPECT_EQ(editing.issuer, kMe);
    EXPECT_FALSE(DeletePermissions(session, requests, editing, {"P1"}));
    // The question names whose permission goes.
    EXPECT_EQ(editing.named, std::vector<std::string>{"Ann"});
    editing.ok = true;
    EXPECT_TRUE(NewPermission(session, requests, editing, kNow));
    EXPECT_TRUE(EditPermission(session, requests, editing, "P1"));
    EXPECT_TRUE(DeletePermissions(session, requests, editing, {"P1", "P2", "P3"}));
    EXPECT_EQ(script.Lines(),
              (std::vector<std::string>{"AddPermission DB", "Refresh 6", "ModifyPermission DB",
                                        "DeletePermissions DB P1 P2 P3"}));
    EXPECT_EQ(session.staleKinds, object_kind::kPermissions);
    EXPECT_NE(script.sent()[0].data.find("\"Issuer\":\"ME\""), std::string::npos);
    // A refused request, and an editor cancelled after it changed the
    // permission in place, leave the tree to be read again after the action;
    // the save reads the server's copy first, to compare.
    script.Clear();
    script.FailCall(2, "denied");
    session.staleKinds = 0;
    EXPECT_THROW(EditPermission(session, requests, editing, "P1"), EServerRefused);
    EXPECT_EQ(script.Lines(), (std::vector<std::string>{"Refresh 6", "ModifyPermission DB"}));
    EXPECT_EQ(session.staleKinds, object_kind::kPermissions);
    session.staleKinds = 0;
    editing.ok = false;
    EXPECT_FALSE(EditPermission(session, requests, editing, "P1"));
    EXPECT_EQ(session.staleKinds, object_kind::kPermissions);
    editing.ok = true;
    // No database selected: New has nothing to add to.
    session.selectedDatabaseId.clear();
    EXPECT_FALSE(NewPermission(session, requests, editing, kNow));
}

TEST_F(PermissionEditorTest, EachRightSaysWhereItsStateComesFrom) {
    // Ann reads and modifies by her permission, Staff lets her insert and
    // takes modify away; the policy gives Print and forbids Export.
    session.policies[0].SetValue(TPolicyValue::AllowPrint, TVariant(true));
    session.policies[0].SetValue(TPolicyValue::AllowExport, TVariant(false));
    permission->Attr = 0x2003;
    TCRVAccessRights& staff = database->AccessUsers().Add();
    staff.UserID = "STAFF";
    staff.Attr = 0x4;
    staff.AttrDeny = 0x2;
    const CheckMatrixModel& m = Open().Rights();
    struct Row {
        int row;
        MatrixTone tone;
        bool ticked;
        const char* note;
        const char* aside;
    };
    const Row rows[] = {
        {0, MatrixTone::Granted, true, "In force: given by this permission.", ""},
        {2, MatrixTone::Refused, true, "Not in force: denied by group \"Staff\".",
         "denied by group \"Staff\""},
        {3, MatrixTone::Granted, false, "In force: given by group \"Staff\".", "group \"Staff\""},
        {4, MatrixTone::Refused, false, "Not in force: nothing gives it.", ""},
        {8, MatrixTone::Granted, false, "In force: given by the server policy.",
         "the server policy"},
        {9, MatrixTone::Refused, false, "Not in force: the server policy forbids it.", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(m.At(r.row).tone, r.tone);
        EXPECT_EQ(m.AllowChecked(r.row), r.ticked);
        EXPECT_EQ(m.At(r.row).note, r.note);
        EXPECT_EQ(m.At(r.row).aside, r.aside);
    }
    // What the list shows for the stored permission is what the rows call
    // given by this permission or the policy, less its own denies.
    TCRVAccessRights stored;
    editor->Store(stored);
    EXPECT_EQ(PermissionRightsText(session, stored), "RM-----P-------");

    // Without access nothing counts, and the rows say why.
    editor->Rights().SetAllowChecked(0, false);
    EXPECT_EQ(m.At(8).tone, MatrixTone::Refused);
    EXPECT_EQ(m.At(8).note,
              "Not in force: given by the server policy, but nothing gives access to the "
              "database.");
    EXPECT_EQ(m.At(8).aside, "");
}

// The effective-rights panel and the editor's entry tree say what gives or
// takes each right, draw a deny apart from a right never given, and mark
// what a seal holds back from the principal; both read the same words.
TEST_F(PermissionEditorTest, RightsShowTheirOriginDenyAndSeal) {
    constexpr const char* kDb = nullptr;
    struct Cell {
        const char* entry;  // null: the database row
        std::uint32_t bit;
        const char* text;
        const char* note;
    };
    struct Case {
        const char* what;
        std::function<void()> shape;
        std::vector<Cell> cells;
        const char* entry;         // an entry of the editor's tree ...
        const char* editorRights;  // ... and its Rights column
        const char* sealed;        // the start of the line under the trees
    };
    const auto staff = [&](std::uint32_t attr, std::uint32_t deny) {
        TCRVAccessRights& p = database->AccessUsers().Add();
        p.UserID = "STAFF";
        p.Attr = attr;
        p.AttrDeny = deny;
    };
    const Case cases[] = {
        {"the user's own permission, the policy giving and forbidding",
         [&] {
             permission->Attr = 0x2003;
             session.policies[0].SetValue(TPolicyValue::AllowPrint, TVariant(true));
             session.policies[0].SetValue(TPolicyValue::AllowExport, TVariant(false));
         },
         {{kDb, arRead, "\u2713 P", "In force: given by this permission."},
          {kDb, arInsert, "", "Not in force: nothing gives it."},
          {kDb, arPrint, "\u2713 S", "In force: given by the server policy."},
          {kDb, arExport, "\u2717 S", "Not in force: the server policy forbids it."},
          {"E1", arModify, "\u2713 P", "In force: given by this permission."}},
         "E1",
         "XRM-----",
         ""},
        {"a group's permission",
         [&] { staff(0x2005, 0); },
         {{kDb, arInsert, "\u2713 G", "In force: given by group \"Staff\"."},
          {kDb, arModify, "", "Not in force: nothing gives it."},
          {"E4", arInsert, "\u2713 G", "In force: given by group \"Staff\"."}},
         "E4",
         "XR-I----",
         ""},
        {"a deny at database level",
         [&] {
             permission->Attr = 0x2003;
             staff(0, arModify);
         },
         {{kDb, arModify, "\u2717 G", "Not in force: denied by group \"Staff\"."},
          {"E4", arModify, "\u2717 G", "Not in force: denied by group \"Staff\"."}},
         "E4",
         "XR------  denies --M-----",
         ""},
        {"a deny on a folder",
         [&] {
             permission->Attr = 0x2003;
             permission->ItemDenyRights = {"F1=2"};
         },
         {{"E1", arModify, "\u2717 E",
           "Not in force: denied by this permission on \"Team\" (folder)."},
          {"E4", arModify, "\u2713 P", "In force: given by this permission."},
          {kDb, arModify, "\u2713 P", "In force: given by this permission."}},
         "E1",
         "XR------  denies --M-----",
         ""},
        {"a deny of access on a folder",
         [&] {
             permission->Attr = 0x2003;
             permission->ItemDenyRights = {"F2=" + std::to_string(RowMask(kEntryRightBits))};
         },
         {{"E2", arOpenDatabase, "\u2717 E",
           "Not in force: denied by this permission on \"Keys\" (folder)."},
          {"E3", arOpenDatabase, "\u2713 P", "In force: given by this permission."}},
         "E2",
         "--------  denies XRMIDHLN",
         ""},
        {"an entry's line over its folder's",
         [&] {
             permission->ItemAllowRights = {"F1=8195", "E3=8193"};
         },
         {{"E3", arRead, "\u2713 E", "In force: given by this permission on \"Wiki\"."},
          {"E3", arModify, "", "Not in force: nothing gives it."},
          {"E1", arModify, "\u2713 E", "In force: given by this permission on \"Team\" (folder)."},
          {kDb, arRead, "", "Not in force: nothing gives it."}},
         "E3",
         "XR------",
         ""},
        {"a sealed folder",
         [&] {
             permission->Attr = 0x2001;
             permission->ItemAllowRights = {"F2=8193"};
             permission->SealStatus = ssSealed;
         },
         {{"E1", arRead, "\u2713 PE",
           "In force: given by this permission, this permission on \"Keys\" (folder)."}},
         "E1",
         "XR------  sealed",
         "For Ann a seal holds back \"Keys\" (folder). The Windows and macOS clients show "
         "these locked"},
        {"a seal never holds the one who set it",
         [&] {
             permission->Attr = 0x2001;
             permission->ItemAllowRights = {"F2=8193"};
             permission->SealStatus = ssSealed;
             permission->Issuer = "ANN";
         },
         {},
         "E1",
         "XR------",
         ""},
    };
    const std::vector<std::string> captions = EntryRightCaptions();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the fixture's shape: P1 alone, giving nothing.
        while (database->AccessUsers().Count() > 1) {
            database->AccessUsers().Delete(database->AccessUsers().Count() - 1);
        }
        permission = database->AccessUsers().FindByFingerPrint("P1");
        permission->Attr = permission->AttrDeny = 0;
        permission->ItemAllowRights.clear();
        permission->ItemDenyRights.clear();
        permission->SealStatus = ssNone;
        permission->Issuer = kMe;
        session.policies[0].SetValue(TPolicyValue::AllowPrint, TVariant());
        session.policies[0].SetValue(TPolicyValue::AllowExport, TVariant());
        c.shape();
        const PermissionsViewRights view(session, "DB", "P1", kNow);
        for (const Cell& cell : c.cells) {
            SCOPED_TRACE(std::string(cell.entry != nullptr ? cell.entry : "database") + " " +
                         std::to_string(cell.bit));
            const RightReason reason =
                view.Explain(cell.entry != nullptr ? &Node(cell.entry) : nullptr, cell.bit);
            EXPECT_EQ(RightCellText(reason), cell.text);
            EXPECT_EQ(reason.note, cell.note);
            if (cell.entry == nullptr) {
                continue;
            }
            // The editor's tree says the same of the same right.
            const std::vector<EntryRowText> rows = Open().ExplainEntries({&Node(cell.entry)});
            const auto row = std::find(kEntryRightBits.begin(), kEntryRightBits.end(), cell.bit);
            ASSERT_NE(row, kEntryRightBits.end());
            const std::string line =
                captions[static_cast<std::size_t>(row - kEntryRightBits.begin())] + ": " +
                cell.note;
            EXPECT_NE(rows[0].tip.find(line), std::string::npos) << rows[0].tip;
        }
        const std::vector<EntryRowText> rows = Open().ExplainEntries({&Node(c.entry)});
        EXPECT_EQ(rows[0].rights, c.editorRights);
        const std::string sealed = view.SealSummary(tree);
        EXPECT_EQ(sealed.substr(0, std::string(c.sealed).size()), c.sealed);
        EXPECT_EQ(editor->SealSummary(), sealed);
        EXPECT_EQ(sealed.empty(), view.SealNote(Node(c.entry)).empty());
        EXPECT_EQ(rows[0].seal, view.SealNote(Node(c.entry)));
        if (!sealed.empty()) {
            EXPECT_EQ(rows[0].seal.substr(0, 43), "Sealed by this permission (status: Sealed).");
            EXPECT_NE(rows[0].seal.find("Mobile and all other clients do not receive it"),
                      std::string::npos);
            // Everything below a sealed folder is sealed, and named once.
            EXPECT_FALSE(view.SealNote(Node("E2")).empty());
            EXPECT_TRUE(view.SealNote(Node("E3")).empty());
        }
    }
}

TEST_F(PermissionEditorTest, TheSealPageSaysWhatASealCoversAndWhyItIsLocked) {
    EXPECT_EQ(Open().SealCoverage(),
              "This seal covers no entries or folders: a seal acts only on the entries and "
              "folders the page \"Entries and folders\" sets for this permission.");
    EXPECT_EQ(editor->SealLockedReason(), "");

    permission->ItemAllowRights = {"F2=8193", "e4=1"};
    permission->ItemDenyRights = {"E4=2", "GONE=1"};
    EXPECT_EQ(Open().SealCoverage(),
              "This seal covers \"Keys\" (folder), \"Bank\", 1 no longer in the database.");

    struct Case {
        const char* what;
        bool isNew;
        const char* principal;
        const char* issuer;
        const char* reason;
    };
    const Case cases[] = {
        {"new", true, "ANN", kMe,
         "Save the permission first: its seal can be changed once the server holds it."},
        {"group", false, "STAFF", kMe, "Only a permission for a user can be sealed."},
        {"not mine", false, "ANN", "ANN",
         "Only the permission's issuer or one of its approvers can change its seal."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        permission->UserID = c.principal;
        permission->Issuer = c.issuer;
        EXPECT_FALSE(Open(c.isNew).CanChangeSeal());
        EXPECT_EQ(editor->SealLockedReason(), c.reason);
    }
}

TEST_F(PermissionEditorTest, TheListShowsWhatAPermissionDeniesAndThatItHasLines) {
    struct Case {
        std::uint32_t attr, deny;
        std::vector<std::string> allowLines, denyLines;
        const char* rights;
        const char* lines;
    };
    const Case cases[] = {
        {0x2003, 0, {}, {}, "RM-------------", ""},
        {0, 0x200, {}, {}, "denies --------E------", ""},
        {0, 0x2000, {}, {"E4=1"}, "denies access", "0 allowed, 1 denied"},
        {0x2001,
         0x8,
         {"E1=1", "F1=8193"},
         {},
         "R--------------  denies ---D-----------",
         "2 allowed, 0 denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rights);
        permission->Attr = c.attr;
        permission->AttrDeny = c.deny;
        permission->ItemAllowRights = c.allowLines;
        permission->ItemDenyRights = c.denyLines;
        const std::vector<ListRow> rows = PermissionRows(session, *database);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].cells.size(), PermissionColumns().size());
        EXPECT_EQ(rows[0].cells[3], c.rights);
        EXPECT_EQ(rows[0].cells[4], c.lines);
    }
}

// Answers the tree request of the selected database as the server does,
// through the reply dispatcher, from the trees the server holds now.
struct TreeServer {
    explicit TreeServer(ConsoleSession& session) : session_(session) {
        script.onAnswer = [this](const test::ScriptedRequests::Sent& sent) {
            if (sent.line != "Refresh " + std::to_string(nsPermissions)) {
                return;
            }
            lines.push_back("tree " + session_.selectedDatabaseId);
            TCSDataPacket reply;
            reply.dwRequestType = rqGetDatabaseTree;
            reply.dwResult = rcOK;
            reply.SetText(session_.selectedDatabaseId);
            reply.SetDataText(trees[session_.selectedDatabaseId]);
            dispatcher_.ProcessDataPacket(reply);
        };
    }
    test::ScriptedRequests script;
    test::ScriptedPermissionRequests requests{script};
    std::map<std::string, std::string> trees;
    std::vector<std::string> lines;

  private:
    ConsoleSession& session_;
    NoViews views_;
    Clock clock_;
    ReplyDispatcher dispatcher_{session_, views_, clock_};
};

// The editor opened after another database was selected lists that
// database's entries, never those of the one shown before; a refresh brings
// the entries a database gained since, also when it had none at first.
TEST_F(PermissionEditorTest, EditorAndViewFollowTheSelectedDatabaseAndItsRefreshes) {
    TCRVFileObject& engineering = session.databases.Add();
    engineering.SetID("ENG");
    engineering.SetName("Engineering.crvx");
    TCRVAccessRights& bob = engineering.AccessUsers().Add();
    bob.UserID = "ANN";
    const std::string bobId = bob.ID;
    TreeServer server(session);
    server.trees["DB"] = kTree;
    server.trees["ENG"] = "<passwordfile><data><passwords/></data></passwordfile>";
    server.requests.Refresh(nsPermissions);
    ASSERT_NE(DatabaseEntryTree(session, "DB").Find("E4"), nullptr);

    struct Seen final : PermissionViewPrompts {
        bool EditPermission(const TCRVFileObject& database, TCRVAccessRights&, bool,
                            const EntryTree& tree) override {
            databases.push_back(database.Name());
            entries.push_back(tree.Count());
            router.push_back(tree.Find("E1") != nullptr);
            return false;
        }
        bool ConfirmDeletePermissions(std::span<const std::string>) override { return false; }
        std::vector<std::string> databases;
        std::vector<std::size_t> entries;
        std::vector<bool> router;
    } seen;
    session.selectedDatabaseId = "ENG";
    NewPermission(session, server.requests, seen, kNow);
    // Engineering's tree is now held: the next editor asks for none.
    EditPermission(session, server.requests, seen, bobId);
    server.trees["ENG"] =
        "<passwordfile><data><passwords><item><description>Build</description>"
        "<fingerprint>E9</fingerprint></item></passwords></data></passwordfile>";
    server.requests.Refresh(nsPermissions);
    EXPECT_EQ(DatabaseEntryTree(session, "ENG").Count(), 1u);
    EditPermission(session, server.requests, seen, bobId);
    session.selectedDatabaseId = "DB";
    EditPermission(session, server.requests, seen, "P1");
    EXPECT_EQ(seen.databases, (std::vector<std::string>{"Engineering.crvx", "Engineering.crvx",
                                                        "Engineering.crvx", "Sales.crvx"}));
    EXPECT_EQ(seen.entries, (std::vector<std::size_t>{0, 0, 1, 6}));
    EXPECT_EQ(seen.router, (std::vector<bool>{false, false, false, true}));
    // The trees a flow needs before its editor opens, and the refresh asked
    // for; what the editors changed is read again after the action.
    EXPECT_EQ(server.lines, (std::vector<std::string>{"tree DB", "tree ENG", "tree ENG"}));
    EXPECT_EQ(session.staleKinds, object_kind::kPermissions);
    EXPECT_EQ(PermissionsHeader(session), "PERMISSIONS - Sales.crvx");
}

}  // namespace
}  // namespace cv::permission_editor_test
