/*
 * Pins how the audit log list is searched, filtered, sorted and exported, and how single CSV cells
 * are written and read back. One set of 120 generated rows is loaded into a LogRows; its search
 * text, filter and sort decide what ShownCount, Shown and StatusText report, while the XML and CSV
 * exports take the same object and write the hidden rows too. That state carries over from step to
 * step within a test, so the order of the calls matters. The last test checks the cell functions
 * on their own, forwards and back.
 */
#include "console/models/log/audit_log_view.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "console/models/common/csv_cells.h"
#include "platform/exceptions.h"
#include "support/temp_folder.h"

namespace cv::audit_log_view_test {
namespace {

// 120 rows; rows 10, 50 and 90 come from 10.1.2.3, and row 7 has a hostile
// user name.
std::vector<TLogEntry> Rows() {
    // The columns repeat with different periods, so expected counts can be worked out: 120 / 3 =
    // 40 rows are Finance, and the ten dates, 1 to 10 November at noon, hold 12 rows each.
    std::vector<TLogEntry> rows(120);
    for (int i = 0; i < 120; ++i) {
        TLogEntry& row = rows[static_cast<std::size_t>(i)];
        row.No = i;
        row.Severity = static_cast<std::uint16_t>(i % 8);
        row.EventID = static_cast<std::uint16_t>(i % 2 == 0 ? 101 : 999);
        row.EventTime = EncodeDateTime(2025, 11, 1 + i % 10, 12, 0, 0, 0);
        row.UserID = "user" + std::to_string(i);
        row.UserAddress = (i % 40 == 10) ? "10.1.2.3" : "192.168.0." + std::to_string(i);
        row.Database = i % 3 == 0 ? "Finance" : "HR";
        row.Category = "Cat";
    }
    rows[7].UserID = "=HYPERLINK(\"http://x\";\"a b\")";
    rows[8].Reason = "  <b>&'\"  ";
    rows[9].NewData = std::string("bad \xFF utf8 \x01 ctl");
    return rows;
}

TEST(LogRows, SearchFilterAndStatus) {
    LogRows rows;
    EXPECT_EQ(rows.StatusText(), "No log records");
    rows.SetRows(Rows());
    EXPECT_EQ(rows.StatusText(), "All records | 120 total");

    // The search covers the eight text fields, not severity or description.
    EXPECT_EQ(LogExportTitle(rows), "Export log: all 120 rows");
    // The blanks around the search text do not count, so the three rows with that address are
    // still found.
    rows.SetSearch(" 10.1.2.3 ");
    EXPECT_EQ(rows.ShownCount(), 3u);
    EXPECT_EQ(rows.StatusText(), "Filtered records | 3 of 120 total");
    // The export writes every row; its dialog says so.
    EXPECT_EQ(LogExportTitle(rows), "Export log: all 120 rows, including the 117 the filter hides");
    rows.SetSearch("informational");
    EXPECT_EQ(rows.ShownCount(), 0u);
    // Case does not matter: rows 0, 3, 6 and so on up to 117 hold Finance.
    rows.SetSearch("FINANCE");
    EXPECT_EQ(rows.ShownCount(), 40u);
    rows.SetSearch("");

    // The advanced filter: every criterion set must hold, dates are whole
    // days with both ends included, and the search box plays no part.
    LogFilterSettings filter;
    filter.active = true;
    filter.database = "finance";
    rows.SetSearch("nothing matches this");
    rows.SetFilter(filter);
    EXPECT_EQ(rows.ShownCount(), 40u);
    filter.severity = 0;  // i % 8 == 0 and i % 3 == 0: i % 24 == 0
    rows.SetFilter(filter);
    EXPECT_EQ(rows.ShownCount(), 5u);
    // Minus one takes the severity out of the filter, as clearing the name does for the database.
    filter.severity = -1;
    filter.database.clear();
    // The .9 is a time of day later than the rows' noon. It must be cut off, or the 12 rows of 3
    // November would drop out and leave 12 instead of 24.
    filter.after = EncodeDate(2025, 11, 3) + 0.9;
    filter.before = EncodeDate(2025, 11, 4);
    rows.SetFilter(filter);
    EXPECT_EQ(rows.ShownCount(), 24u);
    filter.userName = "USER2";
    rows.SetFilter(filter);
    EXPECT_EQ(rows.ShownCount(), 3u);  // user2, user22 and user23 are of 3 and 4 Nov
    EXPECT_EQ(rows.StatusText(), "Filtered records | 3 of 120 total");
    filter.active = false;
    rows.SetFilter(filter);
    rows.SetSearch("");
    EXPECT_EQ(rows.ShownCount(), 120u);

    // The last line of the file first; other columns by their text.
    EXPECT_EQ(rows.Shown(0).No, 119);
    // The flag does not act alike on the columns. False puts record 0 on top for the date, but the
    // greatest text for the event ID, 999 before 101. True puts the smallest user name first, and
    // the equals sign of row 7 sorts before the u of the others.
    rows.SetSort(lcDateTime, false);
    EXPECT_EQ(rows.Shown(0).No, 0);
    rows.SetSort(lcEventId, false);
    EXPECT_EQ(rows.Shown(0).EventID, 999);
    rows.SetSort(lcUserName, true);
    EXPECT_EQ(rows.Shown(0).No, 7);
}

TEST(LogRows, FilterDialogDefaults) {
    // Half a day is added to show that the defaults drop the time: the end is 15 December and the
    // start seven days earlier, 8 December. Both set flags stay false, because these dates are
    // proposals and not saved values.
    const TDateTime today = EncodeDate(2026, 12, 15) + 0.5;
    LogFilterSettings settings;
    LogFilterDates dates = FilterDialogDates(settings, today);
    EXPECT_FALSE(dates.beforeSet);
    EXPECT_FALSE(dates.afterSet);
    EXPECT_EQ(dates.before, EncodeDate(2026, 12, 15));
    EXPECT_EQ(dates.after, EncodeDate(2026, 12, 8));
    settings.before = EncodeDate(2026, 1, 2);
    dates = FilterDialogDates(settings, today);
    EXPECT_TRUE(dates.beforeSet);
    EXPECT_EQ(dates.before, settings.before);
}

TEST(LogRows, ExportsWriteEveryRowAsShown) {
    const test::TempFolder folder("cv_logexport");
    LogRows rows;
    rows.SetRows(Rows());
    // The search hides 117 rows, so an export that followed the list would write 3 entries.
    rows.SetSearch("10.1.2.3");
    ASSERT_EQ(rows.ShownCount(), 3u);

    ExportLogXml(rows, folder / "log.xml");
    pugi::xml_document document;
    const auto parsed = document.load_file((folder / "log.xml").c_str());
    ASSERT_TRUE(parsed) << parsed.description();
    const auto entries = document.child("log").children("logentry");
    ASSERT_EQ(std::distance(entries.begin(), entries.end()), 120);
    // In the list's order: the file's last line first.
    const pugi::xml_node first = *entries.begin();
    EXPECT_STREQ(first.child_value("username"), "user119");
    // Row 119 is odd and so has event ID 999, which yields no description. pugixml returns an
    // empty string for a missing child as well.
    EXPECT_STREQ(first.child_value("eventdescription"), "");
    EXPECT_TRUE(first.child("reason").empty());  // an empty cell writes no element
    for (const pugi::xml_node entry : entries) {
        const std::string user = entry.child_value("username");
        // XML keeps the formula as it is; the apostrophe guard belongs to the CSV export.
        if (user.starts_with("=HYPER")) {
            EXPECT_EQ(user, "=HYPERLINK(\"http://x\";\"a b\")");
        }
        // Row 8 has severity 8 % 8 = 0, written as Emergency, and its reason loses the blanks at
        // both ends.
        if (std::string(entry.child_value("severity")) == "Emergency" &&
            std::string(entry.child_value("eventid")) == "101" && user == "user8") {
            EXPECT_STREQ(entry.child_value("reason"), "<b>&'\"");
        }
        // The invalid byte becomes U+FFFD and the control character a blank, which leaves three
        // blanks in a row. Neither could stand in a UTF-8 XML 1.0 document.
        if (user == "user9") {
            EXPECT_STREQ(entry.child_value("newobject"), "bad \xEF\xBF\xBD utf8   ctl");
        }
    }
    // The raw text is checked too, since the parser decodes entities and turns CRLF into LF, which
    // hides the exact bytes from the checks above.
    const std::string xml = test::ReadTextFile(folder / "log.xml");
    EXPECT_TRUE(
        xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n"
                        "<log>\r\n<logentry>\r\n<severity>"));
    EXPECT_NE(xml.find("<reason>&lt;b&gt;&amp;&apos;&quot;</reason>\r\n"), std::string::npos);

    ExportLogCsv(rows, folder / "log.csv");
    const std::string csv = test::ReadTextFile(folder / "log.csv");
    EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBFSeverity;\"Date and time\";\"User name\";Address;"));
    // The header and 120 rows give 121 line ends, the last row being ended as well. Counting CRLF
    // works because no cell of the test rows holds a line break.
    std::size_t lines = 0;
    for (std::size_t pos = 0; (pos = csv.find("\r\n", pos)) != std::string::npos; pos += 2) {
        ++lines;
    }
    EXPECT_EQ(lines, 121u);
    // A formula is defused, then quoted because it holds quotes and blanks.
    EXPECT_NE(csv.find(";\"'=HYPERLINK(\"\"http://x\"\";\"\"a b\"\")\";"), std::string::npos);
    // The export does not create a missing folder; it throws.
    EXPECT_THROW(ExportLogCsv(rows, folder / "missing" / "x.csv"), Exception);
}

TEST(CsvCells, QuoteGuardAndSplit) {
    struct Case {
        std::string_view value;
        std::string_view written;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a b", "\"a b\""},
        {"semi;colon", "\"semi;colon\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=1+2", "'=1+2"},
        {"+x", "'+x"},
        {"-1", "'-1"},
        {"@sum", "'@sum"},
        {"\tx", "\"'\tx\""},
        {"ïß", "ïß"},
        {"'=already", "''=already"},
        {"'", "''"},
        {" padded ", "\" padded \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        // The guard goes on before the quotes, so its apostrophe ends up inside them, as the case
        // with the tab shows.
        const std::string written = CsvQuote(CsvGuard(c.value), ";");
        EXPECT_EQ(written, c.written);
        // A further field is appended so that a quote left open or a separator not covered by
        // quotes shows as a wrong field count.
        const auto fields = CsvSplit(written + ";next", ';');
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(CsvUnguard(fields[0]), c.value);
        EXPECT_EQ(fields[1], "next");
    }
    // The apostrophe comes off only where the guard could have put it: ''=already gives '=already,
    // but 'plain stays whole.
    EXPECT_EQ(CsvUnguard("'plain"), "'plain");
    EXPECT_EQ(CsvSplit("", ';').size(), 1u);
    // Blanks around a quoted value are dropped, and a separator at the end opens one more empty
    // field, which makes four.
    EXPECT_EQ(CsvSplit("a;; \"b;c\" ;", ';'), (std::vector<std::string>{"a", "", "b;c", ""}));
    // A double quote anywhere else is no value of ours: it is refused, not
    // guessed at.
    for (const std::string_view bad : {"a;\"b;c\"d", "a;b\"c;d", "\"open;x", "a;\"b\"\""}) {
        // In order: text after a closing quote, a quote inside a bare value, a value left open,
        // and a doubled quote, which is an escaped one and so leaves its value open too.
        EXPECT_THROW(CsvSplit(bad, ';'), Exception) << bad;
    }
}

}  // namespace
}  // namespace cv::audit_log_view_test
