/*
 * Checks the console's reports from the file frame up to the finished rows, against one small
 * model of groups, users, databases and grants. The fixture writes a report into a temporary
 * folder and reads it back as text; helpers then cut that text into lines and table rows, which
 * are compared whole. The rights behind the rows are checked separately by asking the rights
 * engine the same questions directly. Time comes from the model and not from the clock, so expiry
 * gives the same result on each run. The console language is shared state that the size test has
 * to put back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/model/rights_engine.h"
#include "common/passfile/utils.h"
#include "console/client/console_session.h"
#include "console/models/common/console_dates.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/csv_cells.h"
#include "console/models/databases/database_forms.h"
#include "console/models/reports/report_files.h"
#include "console/models/reports/report_rights.h"
#include "console/models/reports/report_writers.h"
#include "console/models/reports/reports_view_model.h"
#include "platform/datetime.h"
#include "platform/text.h"
#include "support/temp_folder.h"

namespace cv::reports_test {
namespace {

// Bits of a rights mask, combined with |. The open bit decides whether an account and a database
// are listed together at all; the others only change what is shown for them.
constexpr std::uint32_t kOpen = 0x2000;
constexpr std::uint32_t kRead = 0x1;
constexpr std::uint32_t kModify = 0x2;
// What the values of a new policy grant by themselves.
constexpr std::uint32_t kNewPolicy = 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x10000;

// Groups: Sales, Nested (in Sales) and the disabled Off. Users: jdoe (in
// Nested), ann (disabled, granted directly), bob (only in Off), old (granted
// by an expired permission) and a hostile name. Databases: Fin=ance;x
// (Sales allowed read and modify but denied modify, ann read, Off and old
// open) and an empty one.
struct Model {
    ConsoleSession session;
    // A fixed moment: the expired grant is set relative to it, and the reports are written as of
    // it.
    TDateTime now = EncodeDateTime(2025, 3, 7, 9, 5, 12, 0);

    // The order of the calls counts, as tests reach objects by position (groups[0] is Sales,
    // users[0] is jdoe) and expected rows follow the order of adding.
    Model() {
        group("G1", "Sales <b>team</b>", {});
        // Nested belongs to Sales and jdoe to Nested, so a grant to Sales has to pass through two
        // memberships to reach jdoe.
        TCRVGroupObject& nested = group("G2", "Nested", {"G1"});
        nested.SetDepartment("Research & Ops");
        group("G3", "Off", {}).SetDisabled(true);
        TCRVUserObject& jdoe = user("U1", "jdoe", {"G2"});
        jdoe.SetFullName("John Doe");
        jdoe.SetAuthMode(amPassword);
        TCRVUserObject& ann = user("U2", "ann", {});
        ann.SetDisabled(true);
        ann.SetEmail("ann@corp.example");
        user("U3", "bob", {"G3"});
        user("U4", "old", {});
        // The name is markup, so a report that wrote it unescaped would differ from the expected
        // row. Being in Sales, this user shows up in the rights reports too.
        user("U5", "<img src=x onerror=alert(1)>", {"G1"});
        TCRVFileObject& fin = database("D1", "Fin=ance;x", 1536);
        // The grant names g1 while the group's ID is G1; the expected rows hold only if IDs match
        // regardless of case. Modify is in both masks, and the denial wins.
        grant(fin, "g1", kOpen | kRead | kModify, kModify);
        grant(fin, "U2", kOpen | kRead, 0);
        grant(fin, "G3", kOpen, 0);
        // One day before the model's time, so the grant has already run out.
        grant(fin, "U4", kOpen | kRead, 0).ExpiryDate = now - 1;
        database("D2", "empty", 2048);
    }

    TCRVGroupObject& group(std::string_view id, std::string_view name,
                           std::vector<std::string> memberOf) {
        TCRVGroupObject& g = session.groups.Add();
        g.SetID(id);
        g.SetName(name);
        g.MemberOfGroups() = std::move(memberOf);
        return g;
    }
    TCRVUserObject& user(std::string_view id, std::string_view name,
                         std::vector<std::string> memberOf) {
        TCRVUserObject& u = session.users.Add();
        u.SetID(id);
        u.SetName(name);
        u.MemberOfGroups() = std::move(memberOf);
        return u;
    }
    TCRVFileObject& database(std::string_view id, std::string_view name, std::int64_t size) {
        TCRVFileObject& d = session.databases.Add();
        d.SetID(id);
        d.SetName(name);
        d.SetSize(size);
        return d;
    }
    // Adds a grant and hands it back, so that the caller can set more on it, such as an expiry. It
    // is static because it needs nothing but the database.
    static TCRVAccessRights& grant(TCRVFileObject& database, std::string_view who,
                                   std::uint32_t allow, std::uint32_t deny) {
        TCRVAccessRights& p = database.AccessUsers().Add();
        p.UserID = who;
        p.Attr = allow;
        p.AttrDeny = deny;
        return p;
    }
};

// Cuts a text at its CRLF pairs and checks that it ends with one. For "a\r\nb\r\n" start goes 0,
// 3, 6 and the lines are a and b; 6 is the text's size, so nothing is left over. A lone line feed
// stays inside its line, where the comparison then shows it.
std::vector<std::string> Lines(const std::string& text) {
    EXPECT_TRUE(text.ends_with("\r\n"));
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    EXPECT_EQ(start, text.size());
    return lines;
}

// Counts matches that do not overlap, as the search goes on behind the last one. The part must not
// be empty: the position would then never advance and the loop would not end.
std::size_t CountOf(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

// The rows of a body: each "<tr...>" to "</tr>" joined into one text.
std::vector<std::string> Rows(const std::vector<std::string>& lines) {
    std::vector<std::string> rows;
    for (const std::string& line : lines) {
        // A row opens only where the tag is at the very start of a line; text before the first
        // such line is dropped.
        if (line.starts_with("<tr")) {
            rows.emplace_back();
        }
        // Once a row has its closing tag, further lines are ignored until the next one opens, so
        // text between rows does not end up in them.
        if (!rows.empty() && !rows.back().ends_with("</tr>")) {
            rows.back() += line;
        }
    }
    return rows;
}

// Runs the same checks on both templates, whose closing tags differ in letter case. The title must
// be escaped, while the body line goes out as it is given.
TEST(ReportFiles, HtmlFrameIsTheTemplateWithTitleAndBody) {
    test::TempFolder folder;
    for (const auto& [kind, closing] : {std::pair{ReportTemplate::Databases, "</HTML>"},
                                        std::pair{ReportTemplate::Accounts, "</html>"}}) {
        HtmlReport report(folder / "r.html", kind, "A & <B>");
        report.Body().Line("<p>body</p>");
        report.Finish();
        const std::string text = test::ReadTextFile(folder / "r.html");
        // The file carries no UTF-8 byte order mark; the charset in the head names the encoding
        // instead.
        ASSERT_FALSE(text.starts_with("\xEF\xBB\xBF"));
        const std::vector<std::string> lines = Lines(text);
        // Stops here if the file is too short, since the checks below use fixed positions from
        // both ends.
        ASSERT_GE(lines.size(), 8u);
        EXPECT_EQ(lines[0], "<!DOCTYPE html> ");
        EXPECT_EQ(lines[3], "<title>A &amp; &lt;B&gt;</title>");
        EXPECT_NE(text.find("charset=utf-8"), std::string::npos);
        EXPECT_EQ(lines[lines.size() - 3], "<p>body</p>");
        EXPECT_EQ(lines[lines.size() - 2], "</body>");
        EXPECT_EQ(lines.back(), closing);
        EXPECT_EQ(text.find("<#"), std::string::npos);
        EXPECT_EQ(CountOf(text, "rotate-45"), kind == ReportTemplate::Databases ? 3u : 0u);
    }
}

TEST(ReportFiles, CsvLinesQuoteAndGuardFields) {
    const struct {
        std::string field;
        std::string written;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"two words", "\"two words\""},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"tab\there", "\"tab\there\""},
        {"=SUM(A1)", "'=SUM(A1)"},
        {"+1", "'+1"},
        {"-2", "'-2"},
        {"@cmd", "'@cmd"},
        {"=a;b", "\"'=a;b\""},
        {"Zürich", "Zürich"},
    };
    for (const auto& c : cases) {
        // The second field makes the separator visible, and an empty first field still gives ";x".
        // Guarding comes before quoting: "=a;b" first becomes '=a;b and is then quoted for its
        // semicolon, so the apostrophe stands inside the quotes.
        const std::vector<std::string> fields = {c.field, "x"};
        EXPECT_EQ(CsvReportLine(fields), c.written + ";x") << c.field;
        // What a reader takes back is the value (with its guard).
        EXPECT_EQ(CsvSplit(CsvReportLine(fields), ';').front(), CsvGuard(c.field));
    }
}

TEST(ReportFiles, NamesAndPaths) {
    test::TempFolder folder;
    // The 59 seconds are cut off, not rounded: the name says 09_05 and not 09_06.
    const TDateTime at = EncodeDateTime(2025, 3, 7, 9, 5, 59, 0);
    const std::filesystem::path first = NewReportPath(folder.Path(), "db_report_", at);
    EXPECT_EQ(first.filename(), "db_report_20250307_09_05.html");
    // The first report has to exist on disk before the second name is asked for.
    test::WriteTextFile(first, "x");
    // A second report of the same minute gets a name of its own.
    const std::filesystem::path second = NewReportPath(folder.Path(), "db_report_", at);
    EXPECT_EQ(second.filename(), "db_report_20250307_09_05_2.html");

    // The flag chooses csv or html. Only the last extension is replaced, so a.b.txt keeps its a.b,
    // and a name without an extension gets one.
    EXPECT_EQ(ExportPath("/r/a.html", true), "/r/a.csv");
    EXPECT_EQ(ExportPath("/r/a", false), "/r/a.html");
    EXPECT_EQ(ExportPath("/r/a.b.txt", false), "/r/a.b.html");
    EXPECT_EQ(ExportPath("/r/a.csv", true), "/r/a.csv");

    // Midnight shows the date alone.
    EXPECT_EQ(ReportDateText(EncodeDate(2025, 3, 7)), ConsoleDate(EncodeDate(2025, 3, 7)));
    EXPECT_EQ(ReportDateText(at), ConsoleDateTime(at));
}

// Each test gets a folder and a model of its own, so a test may add databases or memberships
// without disturbing the others.
class ReportWriters : public ::testing::Test {
  protected:
    // Writes over the same file on each call and returns the whole text, because tests search the
    // head as well as the rows.
    std::string Html(ReportKind kind, ReportOrigin origin, std::vector<std::string> ids) {
        WriteHtmlReport(folder_ / "r.html", kind, origin, model_.session, ids, model_.now);
        return test::ReadTextFile(folder_ / "r.html");
    }
    std::vector<std::string> Csv(ReportKind kind, std::vector<std::string> ids) {
        WriteCsvReport(folder_ / "r.csv", kind, model_.session, ids, model_.now);
        return Lines(test::ReadTextFile(folder_ / "r.csv"));
    }

    test::TempFolder folder_;
    Model model_;
};

TEST_F(ReportWriters, DatabasesReportListsWhoMayOpenEachDatabase) {
    // The given IDs differ from the model's in case (d1) or are unknown (gone). The first still
    // finds its database, the second adds no row.
    const std::string text = Html(ReportKind::Databases, ReportOrigin::View, {"d1", "D2", "gone"});
    const std::vector<std::string> rows = Rows(Lines(text));
    // Head: all databases are counted; 18 columns.
    EXPECT_NE(text.find("<h1>Corvane Server - Installed Databases</h1>"), std::string::npos);
    // Counts the two databases of the model, not the three IDs asked for.
    EXPECT_NE(text.find("; Total Databases: 2</p>"), std::string::npos);
    EXPECT_EQ(CountOf(text, "<col "), 18u);
    EXPECT_EQ(CountOf(text, "</th>"), 18u);
    EXPECT_NE(text.find("<th>Account</th>"), std::string::npos);

    // Builds an expected row with one mark for each right: 2 text cells and 16 marks fill the 18
    // columns. In xx---xxxxxxx---- the first two are open and read, the three dashes are modify,
    // add and delete, and the seven after them are the seven bits of kNewPolicy.
    const auto cells = [](std::string_view who, std::string_view type, std::string_view marks) {
        std::string row = "<tr><td>" + std::string(who) + "</td><td>" + std::string(type) + "</td>";
        for (const char m : marks) {
            row += m == 'x' ? "<td>&#10004;</td>" : "<td>-</td>";
        }
        return row + "</tr>";
    };
    // Groups before users; a right both allowed and denied is off; the
    // nested group and its member inherit; with no policy in the model a new
    // policy's values apply (auto-complete to synchronize on). As on the
    // server, a disabled account or group holds nothing (nor passes anything
    // on), and an expired grant gives nothing.
    const std::vector<std::string> expected = {
        "<tr><td colspan=\"18\"><strong>Fin=ance;x (1.50 KB)</strong></td></tr>",
        cells("Sales &lt;b&gt;team&lt;/b&gt;", "Group", "xx---xxxxxxx----"),
        cells("Nested", "Group", "xx---xxxxxxx----"),
        cells("jdoe", "User", "xx---xxxxxxx----"),
        cells("&lt;img src=x onerror=alert(1)&gt;", "User", "xx---xxxxxxx----"),
        "<tr><td colspan=\"18\"><strong>empty (2.00 KB)</strong></td></tr>",
    };
    EXPECT_EQ(rows, expected);

    // None chosen: the table's head and an empty body.
    const std::string none = Html(ReportKind::Databases, ReportOrigin::Dialog, {});
    EXPECT_NE(none.find("<th>Name</th>"), std::string::npos);
    EXPECT_NE(none.find("<tbody>\r\n</tbody>"), std::string::npos);
    EXPECT_NE(none.find("Total Databases: 2</p>"), std::string::npos);
}

// 1536 bytes are 1.5 KB. The report writes two decimals and the list as many as needed, but both
// must take the decimal mark from the console language.
TEST_F(ReportWriters, SizesTakeTheConsoleLanguagesDecimalMarkAsTheDatabasesViewDoes) {
    const struct {
        TextLanguage language;
        const char* report;
        const char* listed;
    } cases[] = {
        {TextLanguage::English, "(1.50 KB)", "1.5 KB"},
        {TextLanguage::German, "(1,50 KB)", "1,5 KB"},
        {TextLanguage::Spanish, "(1,50 KB)", "1,5 KB"},
        {TextLanguage::Dutch, "(1,50 KB)", "1,5 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TextLanguageName(c.language));
        SetConsoleLanguage(c.language);
        EXPECT_NE(Html(ReportKind::Databases, ReportOrigin::View, {"d1"}).find(c.report),
                  std::string::npos);
        const auto rows =
            ReportObjectRows(model_.session, ReportKind::Databases, ReportOrigin::Dialog, "Fin");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].row.cells.at(1), c.listed);
        // This list is not filtered, so the database is found by the name in its first cell.
        for (const ListRow& row : DatabaseRows(model_.session, ConsoleDecimalPoint())) {
            if (row.cells.at(0) == rows[0].row.cells.at(0)) {
                EXPECT_EQ(row.cells.at(1), c.listed);
            }
        }
    }
    // The language is not part of the fixture and would otherwise stay Dutch for the tests that
    // run after this one.
    SetConsoleLanguage(TextLanguage::English);
}

TEST_F(ReportWriters, AccountsReportsHaveAsManyColumnsAsHeadings) {
    const struct {
        ReportKind kind;
        ReportOrigin origin;
        std::size_t columns;
        std::string_view second;
    } cases[] = {
        {ReportKind::Users, ReportOrigin::View, 8, "<th>Roles</th>"},
        {ReportKind::Users, ReportOrigin::Dialog, 7, "<th>Type</th>"},
        {ReportKind::Groups, ReportOrigin::View, 7, "<th>Type</th>"},
        {ReportKind::Members, ReportOrigin::View, 9, "<th>Account</th>"},
    };
    for (const auto& c : cases) {
        // One selection serves all the cases: U1 is there for the users report, G1 for the groups
        // and members reports.
        const std::string text = Html(c.kind, c.origin, {"U1", "G1"});
        EXPECT_EQ(CountOf(text, "<col "), c.columns) << static_cast<int>(c.kind);
        EXPECT_EQ(CountOf(text, "<th>"), c.columns) << static_cast<int>(c.kind);
        EXPECT_NE(text.find(c.second), std::string::npos);
        // Every row is as wide as the table, and every strong is closed.
        for (const std::string& row : Rows(Lines(text))) {
            // A heading row has a single cell that spans the table, other rows have one cell per
            // column. The 9 skips colspan=" and the number is read up to its closing quote.
            // Counting "<td" without the bracket also catches cells with a class.
            const std::size_t span = row.find("colspan=\"");
            EXPECT_EQ(
                span == std::string::npos ? CountOf(row, "<td") : std::stoul(row.substr(span + 9)),
                c.columns)
                << row;
        }
        EXPECT_EQ(CountOf(text, "<strong>"), CountOf(text, "</strong>"));
    }
}

TEST_F(ReportWriters, UsersReportRowsPerAssignedDatabase) {
    // A second database jdoe can open.
    TCRVFileObject& more = model_.database("D3", "more", 10);
    Model::grant(more, "U1", kOpen, 0);
    const std::vector<std::string> rows =
        Rows(Lines(Html(ReportKind::Users, ReportOrigin::View, {"U1", "U4"})));
    // Modify is missing here because Sales is denied it; the bits of a new policy are added to
    // what was granted.
    const std::string fin = "<td>Fin=ance;x</td><td class=\"mono\">" +
                            RightsToStr(kOpen | kRead | kNewPolicy) + "</td>";
    // The account's own cells are filled on its first row and left blank on the next, and the last
    // row of an account gets the class. The user with the expired grant still has a row, with no
    // database in it.
    EXPECT_EQ(rows,
              (std::vector<std::string>{
                  "<tr><td>jdoe</td><td></td><td>John Doe</td><td></td><td></td><td></td>" + fin +
                      "</tr>",
                  "<tr class=\"last\"><td></td><td></td><td></td><td></td><td></td><td></td>"
                  "<td>more</td><td class=\"mono\">" +
                      RightsToStr(kOpen | kNewPolicy) + "</td></tr>",
                  "<tr class=\"last\"><td>old</td><td></td><td></td><td></td><td></td><td></td>"
                  "<td></td><td></td></tr>"}));

    // Unlike the HTML rows, a CSV line repeats the account for each database, so it can be read by
    // itself. A disabled account is marked X and has no databases.
    const std::vector<std::string> csv = Csv(ReportKind::Users, {"U1", "U2", "U4"});
    EXPECT_EQ(csv,
              (std::vector<std::string>{
                  "Account;Roles;\"Full Name\";E-Mail;Disabled;Description;\"Assigned "
                  "Databases\";\"Access Rights\"",
                  "jdoe;;\"John Doe\";;;;\"Fin=ance;x\";" + RightsToStr(kOpen | kRead | kNewPolicy),
                  "jdoe;;\"John Doe\";;;;more;" + RightsToStr(kOpen | kNewPolicy),
                  "ann;;;ann@corp.example;X;;;", "old;;;;;;;"}));
}

TEST_F(ReportWriters, DatabasesCsvHasNineteenFieldsPerLine) {
    const std::vector<std::string> lines = Csv(ReportKind::Databases, {"D1", "D2"});
    // The heading and the four accounts of Fin=ance;x. The empty database gives no line here,
    // while the HTML report still writes its name.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              "Database;Account;Type;\"Database Access\";Read;Modify;Add;Delete;Auto-Complete;"
              "\"Add-ons: Auto-Fill\";\"Add-ons: Auto-Accept\";Print;Export;\"Save "
              "locally\";Synchronize;Share;Seal;\"Second password\";\"Admin rights\"");
    // Markup is not escaped in CSV; the name is quoted for its blank. The first field is the
    // database, which the HTML table shows as a heading row, hence 19 fields and not 18 columns.
    EXPECT_EQ(lines[1], "\"Fin=ance;x\";\"Sales <b>team</b>\";Group;X;X;;;;X;X;X;X;X;X;X;;;;");
    EXPECT_EQ(lines[3], "\"Fin=ance;x\";jdoe;User;X;X;;;;X;X;X;X;X;X;X;;;;");
    for (const std::string& line : lines) {
        // Counted after splitting as a reader would, so the quoted semicolon in the database name
        // does not add a field.
        EXPECT_EQ(CsvSplit(line, ';').size(), 19u) << line;
    }
}

TEST_F(ReportWriters, MembersReportListsEachGroupsMembers) {
    // Now a direct member of Sales as well as of Nested, jdoe must be listed under both.
    model_.session.users[0].MemberOfGroups().push_back("G1");  // jdoe in Sales too
    // The group's own description must not turn up in any of the rows below.
    model_.session.groups[0].SetDescription("unused");
    const std::vector<std::string> rows =
        Rows(Lines(Html(ReportKind::Members, ReportOrigin::View, {"G1", "G2", "G3"})));
    // Members by name; a group member shows "Group" and its own name; the
    // last shown member closes the group.
    EXPECT_EQ(rows,
              (std::vector<std::string>{
                  "<tr><td colspan=\"9\"><strong>Sales &lt;b&gt;team&lt;/b&gt;</strong></td></tr>",
                  "<tr><td></td><td>&lt;img src=x onerror=alert(1)&gt;</td><td>User</td><td></"
                  "td><td></td><td></td><td></td><td></td><td></td></tr>",
                  "<tr><td></td><td>jdoe</td><td>User</td><td>John Doe</td><td>Standard</"
                  "td><td></td><td></td><td></td><td></td></tr>",
                  "<tr class=\"last\"><td></td><td>Nested</td><td>Group</td><td>Nested</"
                  "td><td></td><td></td><td>Research &amp; Ops</td><td></td><td></"
                  "td></tr>",
                  "<tr><td colspan=\"9\"><strong>Nested</strong></td></tr>",
                  "<tr class=\"last\"><td></td><td>jdoe</td><td>User</td><td>John Doe</"
                  "td><td>Standard</td><td></td><td></td><td></td><td></td></tr>",
                  "<tr><td colspan=\"9\"><strong>Off</strong></td></tr>",
                  "<tr class=\"last\"><td></td><td>bob</td><td>User</td><td></"
                  "td><td></td><td></td><td></td><td></td><td></td></tr>"}));

    // A group without members writes no line.
    const std::vector<std::string> csv = Csv(ReportKind::Members, {"G2", "G9", "G1"});
    EXPECT_EQ(csv[0],
              "Group;Account;Type;\"Full name\";Authentication;Description;Department;"
              "E-Mail;Disabled");
    EXPECT_EQ(csv[1], "Nested;jdoe;User;\"John Doe\";Standard;;;;");
    EXPECT_EQ(csv.size(), 5u);
    EXPECT_EQ(csv[4], "\"Sales <b>team</b>\";Nested;Group;Nested;;;\"Research & Ops\";;");
}

// The report's index only saves questions: asking the engine about every
// account and database gives the same lists, also under a policy of the
// model's own.
TEST(ReportRightsTest, AgreeWithTheEngineForEveryAccount) {
    Model model;
    // The model starts without a policy, where a new policy's values apply. This one turns modify
    // and export off, so the report must pick up the values from the model to agree with the
    // engine.
    TCRVPolicyObject& policy = model.session.policies.Add();
    policy.SetValue(TPolicyValue::AllowModify, TVariant(false));
    policy.SetValue(TPolicyValue::AllowExport, TVariant(false));
    TCRVFileObject& more = model.database("D3", "more", 10);
    // Brings in a grant to a nested group and, below it, a user who may open the database but is
    // denied read.
    Model::grant(more, "g2", kOpen | kModify, 0);
    Model::grant(more, "U5", kOpen, kRead);
    const ReportRights rights(model.session, model.now);
    // The plain way to the answer: a fresh calculation for one account and one database, with the
    // policy handed over directly.
    const auto engine = [&](const TCrvAdObject& who, const TCRVFileObject& database) {
        return DatabaseRights(&who, database, model.session.groups, policy, model.now).OnDatabase();
    };
    for (const TCRVFileObject& database : model.session.databases) {
        // The pairs hold the objects' addresses, so the comparison covers which objects are listed
        // and in what order (groups first, then users) as well as their rights.
        std::vector<std::pair<const TCrvAdObject*, std::uint32_t>> expected;
        std::vector<std::pair<const TCrvAdObject*, std::uint32_t>> listed;
        for (const TCRVGroupObject& group : model.session.groups) {
            // Without the open bit an account is left out, whatever other bits it holds.
            if ((engine(group, database) & kOpen) != 0) {
                expected.emplace_back(&group, engine(group, database));
            }
        }
        for (const TCRVUserObject& user : model.session.users) {
            if ((engine(user, database) & kOpen) != 0) {
                expected.emplace_back(&user, engine(user, database));
            }
        }
        for (const ReportRights::Listed& l : rights.MayOpen(database)) {
            listed.emplace_back(l.principal, l.rights);
        }
        EXPECT_EQ(listed, expected) << database.Name();
    }
    // The same question from the other side: for one user, the databases that user may open, in
    // the model's order.
    for (const TCRVUserObject& user : model.session.users) {
        std::vector<std::pair<const TCRVFileObject*, std::uint32_t>> expected;
        std::vector<std::pair<const TCRVFileObject*, std::uint32_t>> assigned;
        for (const TCRVFileObject& database : model.session.databases) {
            if ((engine(user, database) & kOpen) != 0) {
                expected.emplace_back(&database, engine(user, database));
            }
        }
        for (const ReportRights::Assigned& a : rights.AssignedDatabases(user)) {
            assigned.emplace_back(a.database, a.rights);
        }
        EXPECT_EQ(assigned, expected) << user.Name();
    }
}

TEST(ReportsViewModel, SearchAndStatusLines) {
    Model model;
    // Returns the first cell of each row found, which is the object's name.
    const auto names = [&](ReportKind kind, std::string_view term) {
        std::vector<std::string> found;
        for (const ReportObjectRow& r :
             ReportObjectRows(model.session, kind, ReportOrigin::View, term)) {
            found.push_back(r.row.cells[0]);
        }
        return found;
    };
    // Blanks around the term and letter case do not matter; the department
    // is searched for groups.
    EXPECT_EQ(names(ReportKind::Groups, "  research "), std::vector<std::string>{"Nested"});
    EXPECT_EQ(names(ReportKind::Members, "RESEARCH"), std::vector<std::string>{"Nested"});
    EXPECT_EQ(names(ReportKind::Users, "doe"), std::vector<std::string>{"jdoe"});
    EXPECT_EQ(names(ReportKind::Databases, "fin"), std::vector<std::string>{"Fin=ance;x"});
    // An empty term filters nothing.
    EXPECT_EQ(names(ReportKind::Databases, "").size(), 2u);
    const std::vector<ReportObjectRow> dbs =
        ReportObjectRows(model.session, ReportKind::Databases, ReportOrigin::Dialog, "");
    // The cell holds the size as text for display, and the row carries the plain byte count beside
    // it.
    EXPECT_EQ(dbs[0].row.cells[1], DatabaseSizeText(1536, '.'));
    EXPECT_EQ(dbs[0].size, 1536);

    EXPECT_EQ(ReportListStatus(4, false), "All reports | 4 total");
    // The wording follows the flag and not the numbers: a filter that lets all 4 through is still
    // called filtered.
    EXPECT_EQ(ReportListStatus(4, true), "Filtered reports | 4 of 4 total");
    EXPECT_EQ(ReportObjectsStatus(ReportKind::Databases, 2, 2, false), "All databases | 2 total");
    // With nothing shown and no filter set, the message for an empty list appears even though the
    // total passed is 5.
    EXPECT_EQ(ReportObjectsStatus(ReportKind::Users, 0, 5, false), "No registered users");
    EXPECT_EQ(ReportObjectsStatus(ReportKind::Members, 1, 3, true),
              "Filtered groups | 1 of 3 total");
    EXPECT_EQ(ReportListRows().size(), 4u);
    // Card 0 stands for no report and gives an empty result.
    EXPECT_FALSE(CardKind(0));
    EXPECT_EQ(CardKind(4), ReportKind::Members);
}

}  // namespace
}  // namespace cv::reports_test
