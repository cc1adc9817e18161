// The notification properties dialog's rules without widgets: what each
// event offers, how OK writes the scope and parameter back, the recipients
// and the recent list; the property grid's editor rules; the entry and
// database pickers.

#include <gtest/gtest.h>

#include "common/model/alerts.h"
#include "common/model/file_objects.h"
#include "common/passfile/entries.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile.h"
#include "console/client/console_session.h"
#include "console/models/alerts/alert_pickers.h"
#include "console/models/alerts/alert_props.h"
#include "console/models/common/property_rows.h"

namespace cv::alert_props_test {
namespace {

using Objects = AlertPropsLogic::Objects;

// The tests look these objects up by ID: databases D1 and D2, user U1 and group G1. Neither
// database has a file tree yet, so the picker test attaches one itself.
struct Session {
    ConsoleSession s;
    Session() {
        for (const auto& [id, name] : {std::pair{"D1", "Team"}, std::pair{"D2", "Ops"}}) {
            TCRVFileObject& d = s.databases.Add();
            d.SetID(id);
            d.SetName(name);
        }
        TCRVUserObject& u = s.users.Add();
        u.SetID("U1");
        u.SetName("alice");
        u.SetFullName("Alice Example");
        TCRVGroupObject& g = s.groups.Add();
        g.SetID("G1");
        g.SetName("Sales");
        g.SetDescription("Sales team");
    }
};

// An alert restricted in every way the dialog offers.
void Restrict(TCRVAlertObject& alert) {
    // Each list gets exactly one item, so a size of 1 or 0 after Save tells a kept restriction
    // from a dropped one.
    alert.SetUseSelFiles(true);
    alert.SelectedFiles() = {"D1"};
    alert.SetUseSelUsers(true);
    alert.SelectedUsers() = {"U1"};
    // The flag for selected entries is not set here. The cases below reach that choice through
    // SetObjects.
    TCRVAlertEntry& e = alert.SelectedEntries().Add();
    e.SetID("F1");
    e.SetName("Mail");
    e.SetDB("D1");
    alert.Recipients() = {"ops@example.com"};
}

// Each case starts from the fully restricted alert, makes the dialog's choices and saves into a
// blank alert, so whatever the saved alert holds was written by Save.
TEST(AlertProps, SaveKeepsOnlyTheScopeTheEventShows) {
    const struct {
        int event;
        // objects and selectedUsers are the choices made in the dialog; useFiles, useEntries and
        // useUsers are the flags expected after Save. With event 29, SelectedEntries and selected
        // users, for example, only useUsers remains.
        Objects objects;
        bool selectedUsers;
        bool useFiles, useEntries, useUsers;
        const char* params;
    } cases[] = {
        // Entries and users offered.
        {19, Objects::SelectedEntries, true, false, true, true, "7"},
        {19, Objects::SelectedDatabases, false, true, false, false, "7"},
        {19, Objects::AllDatabases, true, false, false, true, "7"},
        // Entries not offered: the choice falls back to all databases.
        {29, Objects::SelectedEntries, true, false, false, true, "7"},
        {29, Objects::SelectedDatabases, false, true, false, false, "7"},
        {30, Objects::SelectedDatabases, true, true, false, false, "7"},
        {28, Objects::SelectedEntries, true, false, true, false, "7"},
        // Users only.
        {1, Objects::SelectedDatabases, true, false, false, true, "7"},
        // Nothing shown: no hidden restriction survives (a new database
        // would otherwise never match event 4).
        {4, Objects::SelectedDatabases, true, false, false, false, "7"},
        {0, Objects::SelectedEntries, true, false, false, false, "7"},
    };
    Session session;
    for (const auto& c : cases) {
        TCRVAlertObject alert;
        Restrict(alert);
        alert.SetParams("7");
        AlertPropsLogic logic(session.s, alert, {});
        // The event goes first because it decides which object choices are accepted: under event
        // 29 a later SetObjects with SelectedEntries has no effect.
        logic.SetEvent(c.event);
        logic.SetObjects(c.objects);
        logic.SetSelectedUsers(c.selectedUsers);
        std::vector<std::string> recent;
        TCRVAlertObject saved;
        logic.Save(saved, recent);
        const std::string name = "event " + std::to_string(c.event);
        EXPECT_EQ(saved.AlertType(), c.event) << name;
        EXPECT_EQ(saved.UseSelFiles(), c.useFiles) << name;
        EXPECT_EQ(saved.UseSelEntries(), c.useEntries) << name;
        EXPECT_EQ(saved.UseSelUsers(), c.useUsers) << name;
        // A cleared flag is not enough: the list behind it must be emptied too, or the saved alert
        // would still carry the IDs of a scope that is no longer in use.
        EXPECT_EQ(saved.SelectedFiles().size(), c.useFiles ? 1u : 0u) << name;
        EXPECT_EQ(saved.SelectedEntries().Count(), c.useEntries ? 1u : 0u) << name;
        EXPECT_EQ(saved.SelectedUsers().size(), c.useUsers ? 1u : 0u) << name;
        // The parameter text is kept even for an event that shows no parameter row, such as event
        // 0.
        EXPECT_EQ(saved.Params(), c.params) << name;
        EXPECT_EQ(saved.Recipients(), alert.Recipients()) << name;
    }
}

TEST(AlertProps, NewAlertStartsEmptyAndEventsShowTheirGroups) {
    Session session;
    TCRVAlertObject alert;
    AlertPropsLogic logic(session.s, alert, {});
    EXPECT_EQ(logic.Event(), 0);
    EXPECT_EQ(logic.ObjectsChoice(), Objects::AllDatabases);
    EXPECT_FALSE(logic.SelectedUsers());
    EXPECT_TRUE(logic.Recipients().empty());
    // The missing recipient is what blocks OK here. The recipients test also stays on event 0 and
    // can confirm once addresses are in the list.
    EXPECT_FALSE(logic.CanConfirm());
    EXPECT_TRUE(logic.NoSettingsShown());
    EXPECT_FALSE(logic.ParamsShown());

    logic.SetEvent(19);
    EXPECT_TRUE(logic.UsersShown() && logic.ObjectsShown() && logic.EntriesOffered());
    logic.SetObjects(Objects::SelectedEntries);
    EXPECT_TRUE(logic.CanAddEntries());
    // Changing the event withdraws a choice the new event does not offer at once, without waiting
    // for Save.
    logic.SetEvent(29);
    EXPECT_EQ(logic.ObjectsChoice(), Objects::AllDatabases);
    EXPECT_FALSE(logic.CanAddEntries());
    // The setter refuses the same choice, so the state cannot be reached in the other order
    // either.
    logic.SetObjects(Objects::SelectedEntries);
    EXPECT_EQ(logic.ObjectsChoice(), Objects::AllDatabases);
    // Event 5 offers objects but no users; one visible group is enough for NoSettingsShown to be
    // false.
    logic.SetEvent(5);
    EXPECT_TRUE(logic.ObjectsShown());
    EXPECT_FALSE(logic.UsersShown());
    EXPECT_FALSE(logic.NoSettingsShown());
}

TEST(AlertProps, ParameterRowFollowsTheEventAndItsBounds) {
    Session session;
    TCRVAlertObject alert;
    alert.SetAlertType(29);
    AlertPropsLogic logic(session.s, alert, {});
    ASSERT_EQ(logic.Params().size(), 1u);
    // This reference is good only until the next SetEvent, which rebuilds the rows; after that the
    // checks fetch the row again.
    TPropertyRow& row = logic.Params()[0];
    EXPECT_EQ(row.Caption, "Entries deleted at once:");
    // The alert has no stored parameter, so the row shows the default for event 29.
    EXPECT_EQ(PropertyText(row, 1), "10");
    // 5000 is capped to the upper bound 1000. That differs from the 10 in the row, so the store
    // reports a change and the value takes the Link tone.
    EXPECT_TRUE(StoreEditedValue(row, BoundedInteger(row, "5000")));
    EXPECT_EQ(PropertyText(row, 1), "1000");
    EXPECT_EQ(ValueTone(row), PropertyTone::Link);
    // Another event drops the edit: the row comes from the stored value.
    logic.SetEvent(28);
    ASSERT_EQ(logic.Params().size(), 1u);
    // Had the edit carried over, 1000 would now be capped at this event's maximum of 60. The text
    // 10 and the clear Modified flag show that it did not.
    EXPECT_EQ(PropertyText(logic.Params()[0], 1), "10");
    EXPECT_EQ(logic.Params()[0].MaxValue, 60);
    EXPECT_FALSE(logic.Params()[0].Modified);
    logic.SetEvent(7);
    EXPECT_TRUE(logic.Params().empty());

    alert.SetParams("not a number");
    alert.SetAlertType(30);
    // Stored text that is not a number falls back to the default instead of leaving the row empty.
    EXPECT_EQ(PropertyText(AlertPropsLogic(session.s, alert, {}).Params()[0], 1), "10");
}

TEST(AlertProps, RecipientsAndTheRecentList) {
    Session session;
    TCRVAlertObject alert;
    AlertPropsLogic logic(session.s, alert, {"old@example.com", "b@example.com"});
    // The second address has an at sign and a dot and is still refused, so those two alone do not
    // make an address acceptable.
    for (const char* bad : {"", "a@b.cd", "no-at-sign.example.com"}) {
        logic.recipientText = bad;
        EXPECT_FALSE(logic.CanAddRecipient()) << bad;
    }
    for (const char* address : {"a@example.com", "b@example.com", "c@example.com"}) {
        logic.recipientText = address;
        ASSERT_TRUE(logic.CanAddRecipient()) << address;
        logic.AddRecipient();
    }
    logic.recipientText = "B@EXAMPLE.COM";
    EXPECT_FALSE(logic.CanAddRecipient());
    EXPECT_TRUE(logic.CanConfirm());
    // The address added last becomes the selected one, here index 2 of three.
    EXPECT_EQ(logic.SelectedRecipient(), 2);
    EXPECT_EQ(logic.RecentList().front(), "c@example.com");

    logic.SelectRecipient(0);
    EXPECT_EQ(logic.recipientText, "a@example.com");
    // Selecting copied the address into the text, and an address already in the list is no
    // replacement.
    EXPECT_FALSE(logic.CanReplaceRecipient());
    logic.recipientText = "d@example.com";
    logic.ReplaceRecipient();
    EXPECT_EQ(logic.Recipients().front(), "d@example.com");
    logic.DeleteRecipient();
    logic.recipientText = "a@example.com";
    // Clearing the selection keeps the typed text, which the next call then appends as a new
    // recipient.
    logic.SelectRecipient(-1);
    logic.AddRecipient();
    // List order b, c, a: they go to the top of recent in that order, once.
    std::vector<std::string> recent = {"old@example.com", "B@example.com"};
    TCRVAlertObject saved;
    logic.Save(saved, recent);
    EXPECT_EQ(recent, (std::vector<std::string>{"c@example.com", "a@example.com", "old@example.com",
                                                "B@example.com"}));
    EXPECT_EQ(saved.Recipients(),
              (std::vector<std::string>{"b@example.com", "c@example.com", "a@example.com"}));
}

TEST(AlertProps, ScopeListsShowKnownObjectsAndKeepUnknownIds) {
    Session session;
    TCRVAlertObject alert;
    // "u1" finds U1 despite the case, "GONE" matches nothing and "G1" is a group, so three IDs
    // give two rows.
    alert.SelectedUsers() = {"u1", "GONE", "G1"};
    alert.SelectedFiles() = {"D2", "LOST"};
    TCRVAlertEntry& e = alert.SelectedEntries().Add();
    e.SetID("F9");
    e.SetName("Old");
    e.SetDB("LOST");
    AlertPropsLogic logic(session.s, alert, {});
    const auto users = logic.UserRows();
    ASSERT_EQ(users.size(), 2u);
    // Rows do not follow the stored order: the group comes first although its ID was stored last.
    // The third cell is the description for a group and the full name for a user.
    EXPECT_EQ(users[0].cells, (std::vector<std::string>{"Sales", "Standard Group", "Sales team"}));
    EXPECT_EQ(users[1].cells[2], "Alice Example");
    EXPECT_EQ(logic.DatabaseRows().size(), 1u);
    // An entry whose database is unknown keeps its row, unlike an unknown database or user, which
    // gets none.
    EXPECT_EQ(logic.EntryRows()[0].cells[1], "Unknown database");

    const std::string more[] = {"D1", "d2"};
    // "d2" is D2 in another case and is not added twice. LOST stays in the list although no row
    // shows it, so editing the scope does not silently discard IDs the console cannot resolve.
    logic.AddDatabases(more);
    EXPECT_EQ(logic.Working().SelectedFiles(), (std::vector<std::string>{"D2", "LOST", "D1"}));
    const std::string gone[] = {"G1"};
    logic.RemoveUsers(gone);
    EXPECT_EQ(logic.Working().SelectedUsers(), (std::vector<std::string>{"u1", "GONE"}));
    // "f9" repeats the stored F9 and is skipped; only F10 is new, which makes two rows.
    TCRVAlertEntries picked(nullptr);
    picked.Add().SetID("f9");
    picked.Add().SetID("F10");
    logic.AddEntries(picked);
    EXPECT_EQ(logic.EntryRows().size(), 2u);
    // Entries are removed by row index, whereas users are removed by ID.
    const std::size_t first[] = {0};
    logic.RemoveEntries(first);
    EXPECT_EQ(logic.EntryRows()[0].id, "F10");
}

TEST(PropertyRows, EditingRulesByKind) {
    const struct {
        PropertyKind kind;
        bool readOnly;
        bool editable;
    } cases[] = {
        {PropertyKind::None, false, false},    {PropertyKind::Text, false, true},
        {PropertyKind::Integer, false, true},  {PropertyKind::Date, false, true},
        {PropertyKind::Heading, false, false}, {PropertyKind::TriState, false, true},
        {PropertyKind::Fixed, false, false},   {PropertyKind::Text, true, false},
    };
    for (const auto& c : cases) {
        TPropertyRow row;
        row.Kind = c.kind;
        row.ReadOnly = c.readOnly;
        EXPECT_EQ(PropertyEditable(row, 1), c.editable) << static_cast<int>(c.kind);
        // Column 0 holds the caption and is not editable for any of these kinds; column 1 holds
        // the value.
        EXPECT_FALSE(PropertyEditable(row, 0));
    }
    TPropertyRow number;
    number.Kind = PropertyKind::Integer;
    number.MinValue = 10;
    number.MaxValue = 1000;
    number.Value = std::int64_t{50};
    // Text that is no number gives the lower bound, the same result as a number below it.
    EXPECT_EQ(BoundedInteger(number, "abc"), 10);
    EXPECT_EQ(BoundedInteger(number, "-5"), 10);
    // The spaces are ignored, and 50 equals the stored value, so nothing is stored and the row
    // stays unmodified.
    EXPECT_FALSE(StoreEditedValue(number, BoundedInteger(number, " 50 ")));
    EXPECT_FALSE(number.Modified);
    // Equal bounds bound nothing.
    number.MaxValue = 10;
    EXPECT_EQ(BoundedInteger(number, "5000"), 5000);
    number.ReadOnly = true;
    EXPECT_EQ(ValueTone(number), PropertyTone::Grey);

    TPropertyRow tri;
    tri.Kind = PropertyKind::TriState;
    tri.Items = {"", "Yes", "No"};
    // The item index stands for the state: 0 is unset, 1 is true and 2 is false.
    EXPECT_EQ(ListIndex(tri), 0);
    EXPECT_TRUE(ListValue(tri, 2) == PropertyValue{false});
    tri.Value = true;
    EXPECT_EQ(PropertyText(tri, 1), "Yes");

    std::vector<TPropertyRow> rows(4);
    rows[0].Kind = PropertyKind::Heading;
    rows[1].Kind = PropertyKind::Text;
    rows[2].Kind = PropertyKind::OptionalInteger;
    rows[2].DefaultValue = 30;
    rows[3].Kind = PropertyKind::Heading;
    // Unchecking a heading disables the rows below it down to the next heading, so row 3 stays
    // enabled.
    SetRowChecked(rows, 0, false);
    EXPECT_FALSE(rows[1].Enabled);
    EXPECT_FALSE(rows[2].Enabled);
    EXPECT_TRUE(rows[3].Enabled);
    // Unchecking an optional integer makes it read-only, and its editor then starts from the
    // default value 30.
    SetRowChecked(rows, 2, false);
    EXPECT_TRUE(rows[2].ReadOnly);
    EXPECT_EQ(StartInteger(rows[2]), 30);
}

// Shared { Mail (user mail), Sub { Deep } }, Web (url mail.example.com), Bank.
std::unique_ptr<TPassFile> PickTree() {
    auto file = std::make_unique<TPassFile>();
    // The picker takes an entry's name from ID and its identity from FingerPrint, so "Shared"
    // comes back as ID "F-Shared".
    const auto add = [](TInfo2Items& items, const char* name, bool group) -> TInfo2Item& {
        TInfo2Item& item = items.Add();
        item.ID = name;
        item.IsGroup = group;
        item.FingerPrint = std::string("F-") + name;
        return item;
    };
    TInfo2Item& shared = add(file->Passwords(), "Shared", true);
    add(shared.SubItems(), "Mail", false).SetLogin("mailer");
    TInfo2Item& sub = add(shared.SubItems(), "Sub", true);
    add(sub.SubItems(), "Deep", false);
    // Only the address contains "mail", so this entry shows that the filter looks beyond the name.
    add(file->Passwords(), "Web", false).SetURL("https://mail.example.com");
    add(file->Passwords(), "Bank", false);
    // The folder's own name matches "mail" but its entry's does not, the reverse of Shared and
    // Mail.
    TInfo2Item& mailFolder = add(file->Passwords(), "Mailboxes", true);
    add(mailFolder.SubItems(), "Box", false);
    return file;
}

// Writes each row as name@parent, where parent is the index of the parent's row in the same list
// and -1 means top level. Deep@2 therefore lies in Sub, which is row 2.
std::vector<std::string> Names(const std::vector<EntryPickRow>& rows) {
    std::vector<std::string> names;
    for (const EntryPickRow& row : rows) {
        names.push_back(row.name + "@" + std::to_string(row.parent));
    }
    return names;
}

TEST(EntryPicker, FilterDropsNonMatchingFoldersWithTheirContent) {
    const auto tree = PickTree();
    EXPECT_EQ(Names(EntryPickRows(tree->Passwords(), "")),
              (std::vector<std::string>{"Shared@-1", "Mail@0", "Sub@0", "Deep@2", "Web@-1",
                                        "Bank@-1", "Mailboxes@-1", "Box@6"}));
    // "Shared" does not hold "mail", so its matching Mail goes with it.
    EXPECT_EQ(Names(EntryPickRows(tree->Passwords(), " mail ")),
              (std::vector<std::string>{"Web@-1", "Mailboxes@-1"}));
    const auto rows = EntryPickRows(tree->Passwords(), "");
    EXPECT_EQ(rows[0].type, "Folder");
}

TEST(EntryPicker, CheckingAFolderCoversWhatItHolds) {
    Session session;
    session.s.databases.FindByID("D1")->SetFileData(PickTree());
    EntryPicker picker(session.s);
    EXPECT_TRUE(picker.ChooseDatabase("D1"));
    // The same ID in another case returns false and leaves the loaded tree in place, as the next
    // check shows.
    EXPECT_FALSE(picker.ChooseDatabase("d1"));
    ASSERT_TRUE(picker.HasEntryTree());
    // The row numbers used below follow this unfiltered fill: Shared 0, Mail 1, Sub 2, Deep 3, Web
    // 4, Bank 5.
    picker.Fill("");
    EXPECT_FALSE(picker.CanConfirm());
    ASSERT_TRUE(picker.SetChecked(1, true));   // Mail
    ASSERT_TRUE(picker.SetChecked(3, true));   // Deep
    ASSERT_TRUE(picker.SetChecked(5, true));   // Bank
    ASSERT_TRUE(picker.SetChecked(0, true));   // Shared takes over its content
    EXPECT_FALSE(picker.SetChecked(3, true));  // inside a checked folder
    TCRVAlertEntries result(nullptr);
    // Result must replace what the list held, so this entry may not survive.
    result.Add().SetID("stale");
    picker.Result(result);
    // Four rows were checked, but Shared absorbed Mail and Deep, which leaves Shared and Bank.
    ASSERT_EQ(result.Count(), 2u);
    EXPECT_EQ(result[0].ID(), "F-Shared");
    EXPECT_TRUE(result[0].IsGroup());
    EXPECT_EQ(result[0].DB(), "D1");
    EXPECT_EQ(result[1].Name(), "Bank");
    EXPECT_TRUE(picker.CanConfirm());

    // D2 has no tree. Switching to it succeeds but leaves no rows, and the checks made in D1 no
    // longer allow a confirm.
    EXPECT_TRUE(picker.ChooseDatabase("D2"));
    EXPECT_FALSE(picker.HasEntryTree());
    picker.Fill("");
    EXPECT_TRUE(picker.Rows().empty());
    EXPECT_FALSE(picker.CanConfirm());
}

TEST(DatabasePicker, FiltersByNameAndSortsBySizeAndDate) {
    Session session;
    auto& s = session.s;
    // The long long literal is needed: 3 shifted left by 30 is 3221225472, which does not fit a
    // 32-bit int.
    s.databases.FindByID("D1")->SetSize(3LL << 30);
    s.databases.FindByID("D2")->SetSize(1LL << 30);
    TCRVFileObject& small = s.databases.Add();
    small.SetID("D3");
    small.SetName("team-archive");
    small.SetSize(1536);
    EXPECT_EQ(DatabasePickRows(s, "").size(), 3u);
    EXPECT_EQ(DatabasePickRows(s, "nothing").size(), 0u);
    // Leading space and case are ignored, so both "Team" and "team-archive" match.
    auto rows = DatabasePickRows(s, " TEAM");
    ASSERT_EQ(rows.size(), 2u);
    rows = DatabasePickRows(s, "");
    // Column 1 sorts by size, and false means descending. The order is numeric: compared as digit
    // strings, 1536 would come before 1073741824 and push D2 out of second place.
    SortDatabasePicks(rows, 1, false);
    EXPECT_EQ(rows[0].id, "D1");
    EXPECT_EQ(rows[1].id, "D2");
    // Column 0 sorts by name, here ascending.
    SortDatabasePicks(rows, 0, true);
    EXPECT_EQ(rows[0].name, "Ops");
}

}  // namespace
}  // namespace cv::alert_props_test
