// The audit log view offscreen: a log of the server's own lines read into
// the list, searched, filtered through the dialog, exported, and pictured.

#include "console/widgets/log/audit_log_view.h"
#include "console/models/shell/action_rules.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <cstdlib>

#include "console/client/console_session.h"
#include "console/models/shell/console_shell.h"
#include "console_widgets/console_stand_ins.h"
#include "server/core/audit_log.h"
#include "support/temp_folder.h"

namespace cv::audit_log_view_widget_test {
namespace {

// Builds the log text from the loop index alone, so the tests can work out their counts: address
// repeats every 20 events, user every 4, severity every 8, event id every 2. A longer log begins
// with the same lines as a shorter one.
std::string ServerLog(int lines) {
    std::string text = "# written by the test\n";
    // The last two names hold markup and a spreadsheet formula; the XML export check relies on the
    // third being escaped.
    const char* users[] = {"jdoe", "alice", "<b>mallory</b>", "=cmd|' /C calc'!A0"};
    for (int i = 0; i < lines; ++i) {
        AuditEvent event;
        // The address and object strings are named locals, so they outlive the FormatSyslogLine
        // call that reads the event.
        const std::string address = "10.0.0." + std::to_string(i % 20);
        const std::string object = "Entry " + std::to_string(i);
        event.user = users[i % 4];
        event.address = address;
        event.facility = 16;
        event.severity = i % 8;
        event.eventId = static_cast<std::uint16_t>(i % 2 == 0 ? 305 : 601);
        event.database = "Finance";
        event.objectName = object;
        text += FormatSyslogLine(event, "2025-11-10T08:15:30.123Z", "srv01", 4242, "x") + "\n";
        // The foreign line follows the sixth event, so logs of five events or fewer do not have
        // it.
        if (i == 5) {
            text += "a line the server did not write\n";
        }
    }
    return text;
}

// The view is built from references to the session and shell, so both are declared before it and
// destroyed after it.
struct LogViewFixture {
    ConsoleShell shell;
    ConsoleSession session;
    AuditLogView view{session, shell};
    test::TempFolder folder{"cv_logview"};

    // Writes the log and points the session at it, but reads nothing: a test calls PopulateList
    // itself, and may change the session before that.
    explicit LogViewFixture(int lines) {
        test::WriteTextFile(folder / "audit.log", ServerLog(lines));
        session.isAdmin = true;
        session.serverInfo.logFileName = (folder / "audit.log").string();
        view.resize(1200, 700);
    }
};

TEST(AuditLogView, ReadsSearchesFiltersAndExports) {
    LogViewFixture f(119);
    f.view.PopulateList();
    // The text holds 119 events and two extra lines, of which just one counts as a row: 120.
    EXPECT_EQ(f.view.Rows().RowCount(), 120u);
    EXPECT_EQ(f.view.Status(), "All records | 120 total");
    EXPECT_TRUE(ActionRules::Compute(f.session, f.view.Shown()).enabled(MainAction::acLogExport));
    // The file's last line first.
    auto* tree = f.view.GetListTree();
    EXPECT_EQ(tree->model()->index(0, 7).data().toString(), "Entry 118");
    EXPECT_EQ(tree->model()->index(0, 5).data().toString(), "Entry accessed.");

    // The search applies its text after a pause.
    f.view.SearchBox()->setText("10.0.0.7");
    // Waits for any change of the count rather than for 6, so that a wrong result is reported at
    // once by the next check instead of using up the whole wait.
    EXPECT_TRUE(test::Eventually([&] { return f.view.Rows().ShownCount() != 120u; }));
    // Addresses end in i % 20, so 7, 27, 47, 67, 87 and 107 match; an address ending in .17 does
    // not contain the searched text.
    EXPECT_EQ(f.view.Rows().ShownCount(), 6u);
    EXPECT_EQ(f.view.Status(), "Filtered records | 6 of 120 total");

    // The filter dialog: the switch greys the fields out and in.
    LogFilterSettings settings;
    LogFilterDialog dialog(settings);
    EXPECT_FALSE(dialog.FilterPanel()->isEnabled());
    dialog.ActiveSwitch()->setChecked(true);
    EXPECT_TRUE(dialog.FilterPanel()->isEnabled());
    dialog.ActiveSwitch()->setChecked(false);
    EXPECT_FALSE(dialog.FilterPanel()->isEnabled());

    settings.active = true;
    settings.severity = 1;
    f.view.Rows().SetFilter(settings);
    f.view.ApplyFilter();
    EXPECT_EQ(f.view.Rows().ShownCount(), 15u);
    f.view.UpdateButtons();
    EXPECT_TRUE(ActionRules::Checked(f.session, f.view.Shown()).enabled(MainAction::acLogFilter));
    EXPECT_FALSE(f.view.SearchBox()->isEnabled());
    // Rows of severity "Alert" are drawn in red.
    EXPECT_EQ(tree->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));

    // Exported while the filter shows 15 rows; the 120 entries counted below show that the export
    // takes every row, not just those shown.
    f.view.ExportLog(f.folder / "all.xml");
    const std::string xml = test::ReadTextFile(f.folder / "all.xml");
    std::size_t entries = 0;
    // The step of one moves past the start of the entry just found; without it find would return
    // the same position for ever.
    for (std::size_t pos = 0; (pos = xml.find("<logentry>", pos)) != std::string::npos; ++pos) {
        ++entries;
    }
    EXPECT_EQ(entries, 120u);
    EXPECT_NE(xml.find("<username>&lt;b&gt;mallory&lt;/b&gt;</username>"), std::string::npos);
    settings.active = false;
    f.view.Rows().SetFilter(settings);
}

// Re-read on the window's follow timer: the lines the server added show,
// the selected line stays selected; a file as it was is not read again.
TEST(AuditLogView, FollowsItsFileKeepingTheSelectedLine) {
    LogViewFixture f(30);
    f.view.PopulateList();
    ASSERT_EQ(f.view.Rows().RowCount(), 31u);
    QTreeView* tree = f.view.GetListTree();
    // With the newest first, row 0 is Entry 29, so row 4 is Entry 25.
    tree->setCurrentIndex(tree->model()->index(4, 0));
    const QString selected = tree->currentIndex().siblingAtColumn(7).data().toString();
    ASSERT_EQ(selected, "Entry 25");
    // The file has not changed since PopulateList, so the rows must stay as they are.
    f.view.FollowFile();
    EXPECT_EQ(f.view.Rows().RowCount(), 31u);

    // Rewrites the whole file, but its first 30 events come out the same, so to the view it has
    // grown by two lines.
    test::WriteTextFile(f.folder / "audit.log", ServerLog(32));
    f.view.FollowFile();
    EXPECT_EQ(f.view.Rows().RowCount(), 33u);
    EXPECT_EQ(f.view.Status(), "All records | 33 total");
    EXPECT_EQ(tree->currentIndex().siblingAtColumn(7).data().toString(), selected);
    // Two newer lines now stand above the selected one, so it moves from row 4 to row 6: the
    // selection follows the line, not the row number.
    EXPECT_EQ(tree->currentIndex().row(), 6);
}

// The fixture's own log still exists, but the session is pointed at a path this computer must not
// have. The list stays empty, the status names the path and the reason, and export is off.
TEST(AuditLogView, SaysWhyTheServersFileCannotBeRead) {
    LogViewFixture f(3);
    f.session.serverInfo.logFileName = "/var/lib/corvane/nowhere/audit.log";
    f.view.PopulateList();
    EXPECT_EQ(f.view.Rows().RowCount(), 0u);
    EXPECT_TRUE(f.view.Status().contains("/var/lib/corvane/nowhere/audit.log"));
    EXPECT_TRUE(f.view.Status().contains("not on this computer"));
    EXPECT_FALSE(ActionRules::Compute(f.session, f.view.Shown()).enabled(MainAction::acLogExport));
}

TEST(AuditLogView, Screenshots) {
    const char* folder = std::getenv("CV_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') {
        GTEST_SKIP() << "CV_SCREENSHOT_DIR names no folder";
    }
    QDir().mkpath(QString::fromLocal8Bit(folder));
    LogViewFixture f(300);
    f.view.show();
    f.view.PopulateList();
    test::LayOut();
    const QString base = QString::fromLocal8Bit(folder) + "/";
    EXPECT_TRUE(f.view.grab().save(base + "audit_log_view.png"));
    LogFilterSettings settings;
    settings.active = true;
    settings.userName = "mallory";
    LogFilterDialog dialog(settings, &f.view);
    dialog.show();
    test::LayOut();
    EXPECT_TRUE(dialog.grab().save(base + "audit_log_filter.png"));
}

}  // namespace
}  // namespace cv::audit_log_view_widget_test
