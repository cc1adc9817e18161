// The reports view and the report generator dialog offscreen, and a written
// report as headless Chromium shows it. With CV_SCREENSHOT_DIR set (run under
// Xvfb), the view, the dialog and the rendered report are kept as pictures.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/model/policy_container.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/navigation_model.h"
#include "console/widgets/common/filter_keys.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/reports/report_dialog.h"
#include "console/widgets/reports/reports_view.h"
#include "console/widgets/shell/main_window.h"
#include "console_widgets/console_stand_ins.h"
#include "support/page_browser.h"
#include "support/required_tool.h"
#include "support/temp_folder.h"

namespace cv::reports_view_test {
namespace {

// Each of the three names would set window.pwned to a number of its own if it ran, so the value
// found tells which one did. They try different ways in: an element with an event handler, the
// early end of a table cell followed by a script, and a quote that ends an attribute.
constexpr const char* kUserPayload = "<img src=x onerror=\"window.pwned=1\">";
constexpr const char* kDatabasePayload = "</td><script>window.pwned=2</script><b id=pwn>";
constexpr const char* kGroupPayload = "a' onmouseover='window.pwned=3";

// Two groups (Research in Sales), three users and two databases; the
// hostile names belong to a user, a group and a database.
void FillModel(ConsoleSession& session) {
    // An empty third argument leaves the group at the top level. The returned pointer is for
    // setting one more field in the same statement, before the next Add touches the list.
    const auto group = [&](std::string_view id, std::string_view name, std::string_view in) {
        TCRVGroupObject& g = session.groups.Add();
        g.SetID(id);
        g.SetName(name);
        if (!in.empty()) {
            g.MemberOfGroups() = {std::string(in)};
        }
        return &g;
    };
    group("G1", kGroupPayload, "");
    group("G2", "Research", "G1")->SetDepartment("Lab");
    const auto user = [&](std::string_view id, std::string_view name, std::string_view in) {
        TCRVUserObject& u = session.users.Add();
        u.SetID(id);
        u.SetName(name);
        u.SetFullName(std::string(name) + " Person");
        u.MemberOfGroups() = {std::string(in)};
        return &u;
    };
    // The user with the hostile name sits in G1, which both databases grant access to, so the name
    // reaches the databases report through the group. The group "none" given to ann matches no
    // group in this model.
    user("U1", kUserPayload, "G1");
    user("U2", "jdoe", "G2")->SetEmail("jdoe@corp.example");
    user("U3", "ann", "none")->SetDisabled(true);
    // The sizes are chosen to give round texts: 1536 bytes are 1.50 KB and 204800 bytes are 200.00
    // KB in a report.
    for (const auto& [id, name, size] :
         {std::tuple{"D1", kDatabasePayload, 1536}, std::tuple{"D2", "Finance", 204800}}) {
        TCRVFileObject& d = session.databases.Add();
        d.SetID(id);
        d.SetName(name);
        d.SetSize(size);
        TCRVAccessRights& p = d.AccessUsers().Add();
        p.UserID = "G1";
        p.Attr = 0x2000 | 0x1 | 0x2 | 0x200;
        p.AttrDeny = 0;
    }
    // Index 1 is Finance, the second database added, so ann holds a right of her own there and
    // none on the first.
    TCRVAccessRights& ann = session.databases[1].AccessUsers().Add();
    ann.UserID = "U3";
    ann.Attr = 0x2000 | 0x1 | 0x4 | 0x1000;
    ann.AttrDeny = 0;
}

// Reads the top-level rows in the order the list shows them. The result is a vector, so comparing
// it checks the order and the number of rows as well as the texts.
std::vector<std::string> Column(const QTreeWidget& list, int column) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        texts.push_back(StdStr(list.topLevelItem(i)->text(column)));
    }
    return texts;
}

// The search box applies its text after a pause.
void WaitForStatus(const ReportsView& view, const QString& status) {
    // Reading the status right after setText would still see the old filter, so the condition is
    // tried until it holds or the wait gives up. A failure prints the status reached last.
    EXPECT_TRUE(test::Eventually([&] { return view.Status() == status; }))
        << view.Status().toStdString();
}

class ReportsViewTest : public testing::Test {
  protected:
    void SetUp() override {
        window_ = test::ShowOfflineWindow(shell_, session_, policy_);
        // No server: the window's connection check would sign out while the
        // test waits for the search box.
        for (QTimer* timer : window_->findChildren<QTimer*>()) {
            // The connection check is recognised by its interval of one second. Timers with
            // another interval, which the search pause needs, are left running.
            if (timer->interval() == 1000) {
                timer->stop();
            }
        }
        session_.loggedIn = true;
        session_.SetRoles(0x01);
        shell_.signedInName = "admin";
        FillModel(session_);
        // The window was shown before the session had a user or any objects, so the navigation is
        // built again once both are in place, and only then is the section opened.
        window_->BuildNavigation();
        window_->OpenSection(nsReports);
        view_ = dynamic_cast<ReportsView*>(window_->ActiveView());
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can use
        // view_ without checking it.
        ASSERT_NE(view_, nullptr);
        view_->SetReportsFolder(folder_.Path());
    }

    // Members are destroyed in reverse order, so the window goes before the shell, session and
    // policy it was given. Keep window_ declared after these three.
    ConsoleShell shell_;
    ConsoleSession session_;
    TPolicyContainer policy_;
    std::unique_ptr<test::OfflineWindow> window_;
    // Points at the window's active view and is not owned here, so it is good only while window_
    // lives.
    ReportsView* view_ = nullptr;
    test::TempFolder folder_;
};

TEST_F(ReportsViewTest, CreateGenerateAndExport) {
    // The list of kinds; only Create report is offered there.
    QTreeWidget* kinds = view_->KindsList();
    EXPECT_EQ(kinds->topLevelItemCount(), 4);
    EXPECT_EQ(view_->Status(), "All reports | 4 total");
    EXPECT_TRUE(view_->acCreateReport->isEnabled());
    EXPECT_FALSE(view_->acGenerate->isEnabled());
    // Calling Generate directly throws while the list of kinds is shown, in line with the disabled
    // action above.
    EXPECT_THROW(view_->Generate(), Exception);

    // Create report opens the chosen kind's node and card.
    for (int i = 0; i < kinds->topLevelItemCount(); ++i) {
        // The row is found by its text, so the order of the four kinds does not matter here.
        if (kinds->topLevelItem(i)->text(0) == "Groups report") {
            kinds->setCurrentItem(kinds->topLevelItem(i));
        }
    }
    view_->acCreateReport->trigger();
    EXPECT_EQ(view_->ReportCard(), 3);
    EXPECT_EQ(window_->NavigationTree()->currentIndex().data().toString(), "Groups");
    EXPECT_FALSE(view_->acCreateReport->isEnabled());
    EXPECT_TRUE(view_->acGenerate->isEnabled());
    ReportList* list = view_->ObjectsList();
    // The objects start out checked: both groups count before anything is selected by hand.
    EXPECT_EQ(list->CheckedIds().size(), 2u);

    // The search narrows by department; the status says so.
    view_->SearchBox()->setText(QStringLiteral("  LAB "));
    WaitForStatus(*view_, "Filtered groups | 1 of 2 total");
    EXPECT_EQ(Column(*list, 0), std::vector<std::string>{"Research"});
    EXPECT_EQ(view_->Status(), "Filtered groups | 1 of 2 total");
    view_->SearchBox()->clear();
    WaitForStatus(*view_, "All groups | 2 total");

    // The selection actions set the check boxes; Generate writes only the
    // checked rows, to a file of its own each time.
    window_->OpenSection(nsReportUsers);
    EXPECT_EQ(view_->ReportCard(), 2);
    EXPECT_EQ(view_->Status(), "All users | 3 total");
    view_->SelectNoneEntries();
    // The list pointer was taken on the groups card and is read again on the users card, so this
    // relies on both cards using one list widget.
    EXPECT_TRUE(list->CheckedIds().empty());
    const std::string empty = view_->Generate();
    EXPECT_EQ(std::filesystem::path(empty).parent_path(), folder_.Path());
    EXPECT_TRUE(std::filesystem::path(empty).filename().string().starts_with("users_report_"));
    // With nothing checked a report is still written, and its table body holds no rows at all.
    EXPECT_NE(test::ReadTextFile(empty).find("<tbody>\r\n</tbody>"), std::string::npos);
    // Inverting an empty selection checks all three users, so the second report must contain the
    // address of jdoe.
    view_->InvertSelection();
    const std::string full = view_->Generate();
    EXPECT_NE(full, empty);
    EXPECT_NE(test::ReadTextFile(full).find("jdoe@corp.example"), std::string::npos);

    // Export report forces the form's extension.
    const std::string csv = view_->Export((folder_ / "out.html").string(), true);
    EXPECT_EQ(csv, (folder_ / "out.csv").string());
    EXPECT_TRUE(test::ReadTextFile(csv).starts_with("Account;Roles;"));
    EXPECT_EQ(view_->Export((folder_ / "out").string(), false), (folder_ / "out.html").string());
}

TEST_F(ReportsViewTest, GenerateSaysWhereTheReportWentInTheStatusLine) {
    window_->OpenSection(nsReportUsers);
    // The desktop's opener stands in for a program that shows the file.
    QTextBrowser opener;
    // The handler is registered for the whole application, so it is removed right after the
    // trigger, while the opener it points to still exists.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "setSource");
    view_->acGenerate->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // The path is taken from what the opener received, so an empty one means the report was not
    // opened. The status line must then name this very file.
    const std::string opened = StdStr(opener.source().toLocalFile());
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(std::filesystem::path(opened).parent_path(), folder_.Path());
    EXPECT_EQ(StdStr(window_->statusBar()->currentMessage()),
              "Report written to " + opened + " and opened.");
}

TEST(ReportDialogTest, FilterChecksAndGenerates) {
    // The checks below compare column headings and other texts literally, so the language is fixed
    // first.
    SetConsoleLanguage(TextLanguage::English);
    ConsoleSession session;
    FillModel(session);
    test::TempFolder folder;
    ReportDialog dialog(session, ReportKind::Databases);
    dialog.SetReportsFolder(folder.Path());
    EXPECT_EQ(dialog.List()->CheckedIds().size(), 2u);
    // Sizes sort by value, not by text.
    dialog.List()->sortByColumn(1, Qt::DescendingOrder);
    EXPECT_EQ(StdStr(dialog.List()->topLevelItem(0)->text(0)), "Finance");
    // The list shows the size without decimals, 204800 / 1024 = 200, while the report further down
    // writes the same size as 200.00 KB.
    EXPECT_EQ(StdStr(dialog.List()->topLevelItem(0)->text(1)), "200 KB");

    dialog.FilterEdit()->setText(QStringLiteral(" fin "));
    // Refill applies the filter by a direct call, so no wait for the search pause is needed. The
    // blanks around "fin" and its case are ignored.
    dialog.Refill();
    EXPECT_EQ(Column(*dialog.List(), 0), std::vector<std::string>{"Finance"});
    dialog.CheckAll()->setChecked(false);
    EXPECT_TRUE(dialog.List()->CheckedIds().empty());
    dialog.CheckAll()->setChecked(true);
    const std::string path = dialog.Generate();
    const std::string text = test::ReadTextFile(path);
    EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("db_report_"));
    EXPECT_NE(text.find("<th>Name</th>"), std::string::npos);
    EXPECT_NE(text.find("<strong>Finance (200.00 KB)</strong>"), std::string::npos);
    // G1 has access to Finance, so its name appears in this report, with each apostrophe written
    // as a character reference and thus unable to end a quoted attribute.
    EXPECT_NE(text.find("<td>a&#39; onmouseover=&#39;window.pwned=3</td>"), std::string::npos);
    // Save as keeps the name as typed.
    EXPECT_EQ(dialog.SaveAs((folder / "r.txt").string()), (folder / "r.txt").string());
}

// The filter box hands the keyboard to its list here too: Down lands on the
// first row, and Enter picks the only row and still reaches the dialog's
// default button, which generates.
TEST(ReportDialogTest, DownAndEnterFromTheFilterReachTheList) {
    SetConsoleLanguage(TextLanguage::English);
    ConsoleSession session;
    FillModel(session);
    ReportDialog dialog(session, ReportKind::Databases);
    dialog.show();
    dialog.FilterEdit()->setFocus();
    QTest::keyClick(dialog.FilterEdit(), Qt::Key_Down);
    ASSERT_TRUE(dialog.List()->currentIndex().isValid());
    EXPECT_EQ(dialog.List()->currentIndex().row(), 0);
    EXPECT_EQ(dialog.focusWidget(), dialog.List());

    dialog.FilterEdit()->setFocus();
    QTest::keyClicks(dialog.FilterEdit(), QStringLiteral("fin"));
    bool pressed = false;
    QObject::connect(dialog.findChild<QPushButton*>(QStringLiteral("btnGenerate")),
                     &QPushButton::pressed, [&] { pressed = true; });
    // Only the press of the default button is of interest. Cutting every connection of clicked
    // keeps Enter from really generating a report, as this test sets no reports folder.
    QObject::disconnect(dialog.findChild<QPushButton*>(QStringLiteral("btnGenerate")),
                        &QPushButton::clicked, nullptr, nullptr);
    // Enter follows the typing without a wait, so the list must be down to Finance by the time the
    // key has been handled, even if the search pause is not over.
    QTest::keyClick(dialog.FilterEdit(), Qt::Key_Return);
    EXPECT_EQ(Column(*dialog.List(), 0), std::vector<std::string>{"Finance"});
    EXPECT_EQ(StdStr(dialog.List()->currentItem()->text(0)), "Finance");
    EXPECT_TRUE(pressed);
}

// A tree that filters by hiding rows (the directory explorer): Down skips
// the hidden rows, and Enter takes the one row still shown.
TEST(FilterKeysTest, HiddenRowsAreNeitherFirstNorCounted) {
    QWidget window;
    auto* filter = new QLineEdit(&window);
    auto* tree = new QTreeWidget(&window);
    for (const char* name : {"hidden", "shown", "also hidden"}) {
        tree->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromLatin1(name)}));
    }
    // Hiding rows 0 and 2 leaves row 1 as the only one shown, though the tree still counts three.
    // Enter must judge by the visible rows, or it would find no single row to take.
    tree->topLevelItem(0)->setHidden(true);
    tree->topLevelItem(2)->setHidden(true);
    new FilterKeys(filter, tree, nullptr, nullptr);
    window.show();
    filter->setFocus();
    QTest::keyClick(filter, Qt::Key_Return);
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->currentItem()->text(0), "shown");

    // Now two rows are visible and none is current, so Down has to choose. It must land on row 1,
    // the first visible one, and not on the hidden row 0.
    tree->topLevelItem(2)->setHidden(false);
    tree->setCurrentItem(nullptr);
    filter->setFocus();
    QTest::keyClick(filter, Qt::Key_Down);
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->currentItem()->text(0), "shown");
}

// Every kind of report with hostile names, in a real browser: the names are
// text, nothing of them became an element or ran.
TEST(ReportBrowser, HostileNamesStayTextScreenshots) {
    if (!test::PageBrowser::Available()) {
        CV_TOOL_MISSING("chromium and python3-websocket are needed");
    }
    SetConsoleLanguage(TextLanguage::English);
    ConsoleSession session;
    FillModel(session);
    test::TempFolder folder;
    const std::vector<std::string> all = {"D1", "D2", "U1", "U2", "U3", "G1", "G2"};
    test::PageBrowser browser;
    // Adds up two counts: elements that only the hostile names could bring in, and elements
    // carrying an attribute whose name starts with "on". The image name, if it became markup,
    // would give 1 + 1 = 2; the expected sum is 0.
    const char* const kInjected =
        "document.querySelectorAll('script, img, b, #pwn').length + "
        "[...document.querySelectorAll('*')].filter(e => [...e.attributes].some("
        "a => a.name.startsWith('on'))).length";
    for (const ReportKind kind :
         {ReportKind::Databases, ReportKind::Users, ReportKind::Groups, ReportKind::Members}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const std::filesystem::path path = folder / "report.html";
        WriteHtmlReport(path, kind, ReportOrigin::View, session, all, Now());
        browser.Open("file://" + path.string());
        EXPECT_EQ(browser.Eval(kInjected), 0);
        // typeof yields the text "undefined" for a variable that was never set, so the answer can
        // be compared as a plain string.
        EXPECT_EQ(browser.Eval("typeof window.pwned"), "undefined");
        EXPECT_EQ(browser.Eval("document.characterSet"), "UTF-8");
        // textContent is the text after the browser has decoded it, so finding a name here in full
        // shows that it was neither parsed as markup nor cut short.
        const nlohmann::json cells =
            browser.Eval("[...document.querySelectorAll('td, strong')].map(e => e.textContent)");
        const auto shows = [&](const std::string& text) {
            return std::find(cells.begin(), cells.end(), text) != cells.end();
        };
        // Which names must appear depends on the kind. The databases report shows all three, the
        // size behind the database name being 1536 / 1024 = 1.50 KB, and the users report names
        // the database that U1 reaches through G1.
        if (kind == ReportKind::Databases) {
            EXPECT_TRUE(shows(std::string(kDatabasePayload) + " (1.50 KB)"));
            EXPECT_TRUE(shows(kUserPayload));
            EXPECT_TRUE(shows(kGroupPayload));
        } else if (kind == ReportKind::Users) {
            EXPECT_TRUE(shows(kUserPayload));
            EXPECT_TRUE(shows(kDatabasePayload));
        } else {
            EXPECT_TRUE(shows(kGroupPayload));
        }
    }

    // The databases report as a reader sees it.
    const char* dir = std::getenv("CV_SCREENSHOT_DIR");
    // Without the variable the pictures go to the temporary folder, so the rendering and the size
    // check at the end still run and nothing is left behind.
    const std::filesystem::path shots = dir != nullptr ? std::filesystem::path(dir) : folder.Path();
    std::filesystem::create_directories(shots);
    WriteHtmlReport(folder / "databases.html", ReportKind::Databases, ReportOrigin::View, session,
                    all, Now());
    browser.Open("file://" + (folder / "databases.html").string());
    browser.Screenshot((shots / "report_databases.png").string(), 1200, 700);
    WriteHtmlReport(folder / "users.html", ReportKind::Users, ReportOrigin::View, session, all,
                    Now());
    browser.Open("file://" + (folder / "users.html").string());
    browser.Screenshot((shots / "report_users.png").string(), 1200, 500);
    EXPECT_GT(std::filesystem::file_size(shots / "report_databases.png"), 1000u);
}

TEST_F(ReportsViewTest, F1OpensTheReportsHelpPage) {
    // The catcher must exist before the key is pressed. Comparing the whole list also proves that
    // just one link was opened.
    test::OpenedLinks links;
    ASSERT_NO_FATAL_FAILURE(test::PressHelpKey(window_.get()));
    EXPECT_EQ(links.urls,
              QList<QUrl>{QUrl(QStringLiteral("https://help.dralmond.com/server18/en/reports"))});
}

TEST_F(ReportsViewTest, ViewAndDialogScreenshots) {
    const char* dir = std::getenv("CV_SCREENSHOT_DIR");
    if (dir == nullptr) {
        GTEST_SKIP() << "CV_SCREENSHOT_DIR names no folder";
    }
    window_->OpenSection(nsReportDatabases);
    test::KeepPicture(window_.get(), "reports_view.png");
    // The dialog is a local with the window as its parent. It is destroyed at the end of the test,
    // before the fixture's window, so the window does not delete it a second time.
    ReportDialog dialog(session_, ReportKind::Users, window_.get());
    dialog.show();
    test::KeepPicture(&dialog, "report_dialog.png");
}

}  // namespace
}  // namespace cv::reports_view_test
