// The rules of the databases view and its dialogs: the add dialog's OK
// state and checks, the properties dialog's copy held by id, the key
// dialog's checks and what it sends, the view's size texts and enabling.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "console/client/console_session.h"
#include "console/models/databases/database_actions.h"
#include "console/models/databases/database_forms.h"
#include "support/scripted_database_requests.h"
#include "support/temp_folder.h"

namespace cv::database_forms_test {
namespace {

// The reference points at the object in the session's own list, so setters called on it later
// change what the forms and the view read.
TCRVFileObject& AddDatabase(ConsoleSession& s, std::string_view id, std::string_view name) {
    TCRVFileObject& d = s.databases.Add();
    d.SetID(id);
    d.SetName(name);
    return d;
}

TEST(AddDatabaseForm, OkFollowsThePageShownAndNamesAreChecked) {
    const test::TempFolder dir;
    const auto file = dir / "Team.crvf";
    // The file has to exist on disk, because OK also depends on that: the last check of this test
    // names a missing file and finds OK off.
    test::WriteTextFile(file, "<passwordfile/>");

    AddDatabaseForm form;
    // "New database" starts on the page that makes one.
    EXPECT_EQ(form.page, AddDatabaseForm::pgCreateNew);
    EXPECT_FALSE(form.OkEnabled());
    form.page = AddDatabaseForm::pgExisting;
    form.fileName = file.string();
    EXPECT_FALSE(form.OkEnabled());  // no password yet
    form.password = "pw";
    EXPECT_TRUE(form.OkEnabled());
    // Another page with an empty name: OK goes off at once.
    form.page = AddDatabaseForm::pgCreateNew;
    // OK is worked out from the fields of the page shown, so the file and password filled in for
    // the other page do not help here.
    EXPECT_FALSE(form.OkEnabled());
    // A name of blanks counts as empty.
    form.newName = "   ";
    EXPECT_FALSE(form.OkEnabled());
    form.newName = " Team ";
    EXPECT_TRUE(form.OkEnabled());
    EXPECT_FALSE(form.CloseError());
    // Result trims the name, " Team " becoming "Team", and sets createNew from the page shown.
    const AddDatabaseInput input = form.Result();
    EXPECT_EQ(input.fileName, "Team");
    EXPECT_TRUE(input.createNew);
    // A forbidden character leaves OK on; it is CloseError that refuses the name when the dialog
    // is to close.
    form.newName = "Te:am";
    EXPECT_TRUE(form.OkEnabled());
    EXPECT_EQ(form.CloseError(), BadNameCharsText());

    // The local file's name is checked too.
    form.page = AddDatabaseForm::pgExisting;
    const auto odd = dir / "a|b.crvf";
    test::WriteTextFile(odd, "<passwordfile/>");
    form.fileName = odd.string();
    EXPECT_TRUE(form.OkEnabled());
    EXPECT_EQ(form.CloseError(), BadNameCharsText());
    // The password is still "pw" from above, so the missing file alone turns OK off.
    form.fileName = (dir / "missing.crvf").string();
    EXPECT_FALSE(form.OkEnabled());
}

TEST(AddDatabaseForm, FilePatternsMatchAnyLetterCase) {
    const std::vector<std::string> patterns = DatabaseFilePatterns();
    // An assertion that ends the test, since the lines below index into the list.
    ASSERT_EQ(patterns.size(), 6U);
    EXPECT_EQ(patterns[0], "*.[cC][rR][vV][xX]");
    EXPECT_EQ(patterns[2], "*.[cC][rR][wW]8");
    // Tries a name against each glob in turn. Dots must be escaped before the stars are replaced,
    // or the dot of the inserted ".*" would be escaped too. "*.[cC][rR][wW]8" becomes
    // "*\.[cC][rR][wW]8" and then ".*\.[cC][rR][wW]8"; the bracket sets mean the same in both
    // notations.
    const auto matches = [&](const std::string& name) {
        for (std::string p : patterns) {
            // The glob as a regular expression: "*" any text, "." itself.
            p = std::regex_replace(p, std::regex(R"(\.)"), R"(\.)");
            p = std::regex_replace(p, std::regex(R"(\*)"), ".*");
            if (std::regex_match(name, std::regex(p))) {
                return true;
            }
        }
        return false;
    };
    for (const char* name : {"a.crvx", "B.CRVX", "c.CrW8", "d.crw", "e.CRVF"}) {
        EXPECT_TRUE(matches(name)) << name;
    }
    // regex_match needs the whole name to fit, so an extra ending fails, and so does a bare "crvx"
    // without its dot.
    for (const char* name : {"a.crvx.bak", "b.txt", "crvx"}) {
        EXPECT_FALSE(matches(name)) << name;
    }
}

TEST(DatabasePropsForm, HoldsItsDatabaseByIdAcrossReloads) {
    ConsoleSession s;
    TCRVFileObject& d = AddDatabase(s, "D1", "Team.crvx");
    d.SetDescription("old");
    // Each entry is an id, "=" and a time. "missing" belongs to no user or group and gets no row,
    // while the administrator keeps a row although "x" is no time.
    d.RWUsers() = {"U1=46000,5", "G1=46000", "missing=1", std::string(AdminUserID) + "=x"};
    TCRVUserObject& u = s.users.Add();
    u.SetID("U1");
    u.SetName("zoe");
    TCRVUserObject& admin = s.users.Add();
    admin.SetID(AdminUserID);
    admin.SetName("admin");
    TCRVGroupObject& g = s.groups.Add();
    g.SetID("G1");
    g.SetName("staff");

    // The id is given in lower case on purpose: the lookup has to find "D1" regardless of letter
    // case.
    DatabasePropsForm form(s, "d1");
    ASSERT_TRUE(form.Load());
    const auto rows = form.ConnectedUsers();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].name, "staff");  // groups first
    EXPECT_TRUE(rows[0].time.empty());
    // admin comes before zoe although zoe was added to the session first and also stands first in
    // the entries.
    EXPECT_EQ(rows[1].name, "admin");
    EXPECT_EQ(rows[2].name, "zoe");
    // The time ends up on the session's own user object, with the comma read as a decimal point:
    // "46000,5" gives 46000.5.
    EXPECT_DOUBLE_EQ(u.ConnectedAt(), 46000.5);
    const std::vector<std::string> selected = {"U1", "e42ce4c5-6444-420d-b078-19f2ecff1542"};
    // Being selected is not enough to be disconnected: of the two ids only U1 comes back as a
    // target.
    EXPECT_EQ(form.DisconnectTargets(selected), std::vector<std::string>{"U1"});

    // An emptied comment is stored as one blank, so that it is sent.
    EXPECT_TRUE(form.Store(true, false, ""));
    EXPECT_EQ(s.databases[0].Description(), " ");
    EXPECT_TRUE(s.databases[0].LogAccess());

    // A reload replaced the object: the form finds the new one.
    s.databases.Clear();
    // With the object gone the form reports it as absent, and Store returns false instead of
    // writing anywhere.
    EXPECT_FALSE(form.Present());
    EXPECT_FALSE(form.Store(false, false, "x"));
    AddDatabase(s, "D1", "Team.crvx");
    // The same form, without another Load, writes into the new object because it looks the
    // database up by id at the time of the call.
    EXPECT_TRUE(form.Store(false, true, "new"));
    EXPECT_EQ(s.databases[0].Description(), "new");

    s.openDatabases["D1"] = SecureString("AB");
    // Changing the key type also drops the key held for the open database, which no longer fits
    // the new type.
    form.KeyTypeChanged(1);
    EXPECT_EQ(s.databases[0].KeyType(), 1);
    EXPECT_TRUE(s.openDatabases.empty());
}

TEST(DatabaseKeyForm, ChecksInOrderAndSendsOnlyChanges) {
    using Focus = DatabaseKeyForm::Focus;
    // The first four rows pass. Going from type 0 to 1 needs no old password, and going from 1 to
    // 0 needs no new one, which gives "database-pw||0". Retyping the same password under the same
    // type passes but sends nothing. The other rows fail on one check each: old password missing,
    // new one empty, confirmation different, new one too short.
    const struct {
        std::int32_t current;
        std::int32_t chosen;
        const char* oldPass;
        const char* newPass;
        const char* confirm;
        Focus focus;       // the failing check; None: passes
        const char* sent;  // "old|new|type"; empty: nothing sent
    } cases[] = {
        {0, 1, "", "database-pw", "database-pw", Focus::None, "|database-pw|1"},
        {1, 0, "database-pw", "", "", Focus::None, "database-pw||0"},
        {1, 1, "database-pw", "database-pw", "database-pw", Focus::None, ""},
        {0, 0, "", "", "", Focus::None, ""},
        {1, 1, "", "database-pw", "database-pw", Focus::OldPassword, ""},
        {0, 1, "", "", "", Focus::NewPassword, ""},
        {0, 1, "", "database-pw", "database-px", Focus::NewPassword, ""},
        {0, 1, "", "short", "short", Focus::NewPassword, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + "->" + std::to_string(c.chosen) + " " + c.newPass);
        ConsoleSession s;
        AddDatabase(s, "D1", "Team.crvx").SetKeyType(c.current);
        // The request object writes into this script, so script.sent() shows what the actions
        // really sent.
        test::ScriptedRequests script(&s);
        test::ScriptedDatabaseRequests requests(script);
        test::RecordingWaitDialog wait(s);
        test::ScriptedDatabasePrompts prompts;
        DatabaseActions actions(s, requests, wait, prompts);

        DatabaseKeyForm form(c.current);
        EXPECT_EQ(form.OldEnabled(), c.current == 1);
        // Text is put in before the type is chosen, so that the check below can see ChooseType(0)
        // clear it.
        form.newPassword = "typed before";
        form.ChooseType(c.chosen);
        EXPECT_EQ(form.NewEnabled(), c.chosen == 1);
        if (c.chosen == 0) {
            EXPECT_TRUE(form.newPassword.empty());
        }
        form.oldPassword = c.oldPass;
        form.newPassword = c.newPass;
        form.confirmPassword = c.confirm;
        const auto check = form.Validate();
        EXPECT_EQ(check ? check->focus : Focus::None, c.focus);
        // A failed check ends the case here, as the dialog would stay open and nothing may be
        // stored.
        if (check) {
            continue;
        }
        // The return value tells whether a request went out, so an unchanged key gives false
        // without being an error.
        EXPECT_EQ(StoreDatabaseKey(actions, s, "D1", form), *c.sent != '\0');
        if (*c.sent == '\0') {
            EXPECT_TRUE(script.sent().empty());
            EXPECT_EQ(s.databases[0].KeyType(), c.current);
        } else {
            ASSERT_EQ(script.sent().size(), 1U);
            EXPECT_EQ(script.sent()[0].data, c.sent);
            // The session's copy takes the new type along with the request; in the branch above it
            // keeps the old one.
            EXPECT_EQ(s.databases[0].KeyType(), c.chosen);
        }
    }
}

TEST(DatabasesView, SizesStatusAndEnabling) {
    // Sizes are divided by 1024 and rounded to two decimals, with trailing zeros dropped. 1100
    // bytes are 1.074 and show as 1.07, 1034 are 1.0098 and show as 1.01, and 5 bytes round down
    // to 0. Large values get no thousands separator.
    const struct {
        std::int64_t bytes;
        char point;
        const char* text;
    } sizes[] = {{1536, '.', "1.5 KB"}, {1024, '.', "1 KB"},    {1536, ',', "1,5 KB"},
                 {0, '.', "0 KB"},      {1100, '.', "1.07 KB"}, {10240000, '.', "10000 KB"},
                 {5, '.', "0 KB"},      {1034, '.', "1.01 KB"}};
    for (const auto& s : sizes) {
        EXPECT_EQ(DatabaseSizeText(s.bytes, s.point), s.text) << s.bytes;
    }
    EXPECT_EQ(DatabaseStatusText(1, 3, true), "Filtered databases | 1 of 3 total");
    EXPECT_EQ(DatabaseStatusText(3, 3, false), "All databases | 3 total");
    EXPECT_EQ(DatabaseStatusText(0, 0, false), "No databases installed");

    ConsoleSession s;
    TCRVFileObject& d = AddDatabase(s, "D1", "Team.crvx");
    d.SetSize(1536);
    d.SetEntriesCount(7);
    d.RWUsers() = {"U1=1", "U2=2"};
    const auto rows = DatabaseRows(s);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].cells[0], "Team.crvx");
    EXPECT_EQ(rows[0].cells[1], "1.5 KB");
    // The number of connected entries; U1 and U2 count although the session holds no such users.
    EXPECT_EQ(rows[0].cells[3], "2");
    EXPECT_EQ(rows[0].cells[4], "7");

    // Nobody is logged in yet, so even a single selected row enables nothing.
    EXPECT_EQ(DatabaseActionsEnabled(s, 1), DatabaseViewActions{});
    s.loggedIn = true;
    s.isDBAdmin = true;
    EXPECT_EQ(DatabaseActionsEnabled(s, 1),
              (DatabaseViewActions{.edit = true, .rename = true, .permissions = true}));
    // The second argument is the number of selected rows. A database administrator's actions work
    // on one row, so two rows leave none.
    EXPECT_EQ(DatabaseActionsEnabled(s, 2), DatabaseViewActions{});
    s.isAdmin = true;
    // Administrator rights add the actions that also work on several rows, while edit, rename and
    // permissions stay off for two.
    EXPECT_EQ(DatabaseActionsEnabled(s, 2),
              (DatabaseViewActions{.add = true, .remove = true, .report = true}));
    // Under this mirror role rename, add and remove are off even with both rights and one row
    // selected.
    s.serverInfo.mirrorRole = 2;
    EXPECT_EQ(DatabaseActionsEnabled(s, 1),
              (DatabaseViewActions{.edit = true, .permissions = true, .report = true}));
}

}  // namespace
}  // namespace cv::database_forms_test
