// The property grid's in-place editor, the notification properties dialog
// and the entry picker, offscreen.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include "common/model/alerts.h"
#include "common/passfile/entries.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile.h"
#include "console/client/console_session.h"
#include "console/widgets/alerts/alert_dialogs.h"
#include "console/widgets/alerts/entry_pickers.h"
#include "console/widgets/common/property_grid.h"

namespace cv::alert_dialogs_test {
namespace {

// The value starts at the lower bound, so a test can tell a discarded edit (10) from one cut to
// the upper bound (1000).
std::vector<TPropertyRow> BoundedRow() {
    TPropertyRow row;
    row.Caption = "Entries deleted at once:";
    row.Kind = PropertyKind::Integer;
    row.MinValue = 10;
    row.MaxValue = 1000;
    // The explicit type picks the alternative that the tests read back with std::get, which throws
    // if the row holds another one.
    row.Value = std::int64_t{10};
    return {row};
}

// The editor open now (a closed one may wait to be deleted).
QSpinBox* OpenEditor(const PropertyGrid& grid) {
    // The search covers all descendants, so visibility is what tells the open editor from a closed
    // one still waiting for deletion.
    for (QSpinBox* spin : grid.findChildren<QSpinBox*>()) {
        if (spin->isVisible()) {
            return spin;
        }
    }
    return nullptr;
}

// A grid on screen over one integer row bounded to 10..1000.
struct ShownGrid {
    // Must stay declared before the grid: members are built in this order and destroyed in
    // reverse, and the grid works on these rows directly, without a copy of its own.
    std::vector<TPropertyRow> rows = BoundedRow();
    PropertyGrid grid{rows};
    // The grid has to be shown, since a child of a hidden window never counts as visible and
    // OpenEditor would find nothing.
    ShownGrid() {
        grid.resize(400, 200);
        grid.show();
    }
    // Opens the value's editor and types over its text.
    QSpinBox* Type(const char* text) {
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. The callers check the returned pointer themselves.
        EXPECT_TRUE(grid.EditRow(0));
        QSpinBox* spin = OpenEditor(grid);
        if (spin != nullptr) {
            // Without the selection the typed digits would be added to the old value instead of
            // replacing it.
            spin->findChild<QLineEdit*>()->selectAll();
            QTest::keyClicks(spin->findChild<QLineEdit*>(), text);
        }
        return spin;
    }
};

TEST(PropertyGrid, EnterStoresTheValueWithinItsBounds) {
    ShownGrid shown;
    auto& rows = shown.rows;
    QSpinBox* spin = shown.Type("5000");
    ASSERT_NE(spin, nullptr);
    // A plain spin box would refuse digits that lead past its maximum. This editor lets 5000 stand
    // while it is typed, and Enter then cuts it to 1000.
    EXPECT_EQ(spin->findChild<QLineEdit*>()->text(), "5000");
    QTest::keyClick(spin->findChild<QLineEdit*>(), Qt::Key_Return);
    EXPECT_EQ(std::get<std::int64_t>(rows[0].Value), 1000);
    EXPECT_TRUE(rows[0].Modified);
    // A changed row shows its value in the palette's link colour.
    EXPECT_EQ(shown.grid.model()->index(0, 1).data(Qt::ForegroundRole).value<QColor>(),
              QApplication::palette().color(QPalette::Link));

    // Ending without a change leaves the mark as it was.
    rows[0].Modified = false;
    // The row already holds 1000 from the first edit, so typing it again is no change and must not
    // set the mark.
    spin = shown.Type("1000");
    ASSERT_NE(spin, nullptr);
    QTest::keyClick(spin->findChild<QLineEdit*>(), Qt::Key_Return);
    EXPECT_FALSE(rows[0].Modified);
}

TEST(PropertyGrid, EscapeCancelsWhenLetGoAndOnlyTheValueColumnEdits) {
    ShownGrid shown;
    auto& rows = shown.rows;
    PropertyGrid& grid = shown.grid;
    QSpinBox* spin = shown.Type("55");
    ASSERT_NE(spin, nullptr);
    // The press alone leaves the editor open; it closes on the release.
    QTest::keyPress(spin->findChild<QLineEdit*>(), Qt::Key_Escape);
    EXPECT_TRUE(grid.Editing());
    QTest::keyRelease(spin->findChild<QLineEdit*>(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(grid.Editing());
    // 55 lies within the bounds and would have been stored as it is, so 10 shows that the edit was
    // thrown away.
    EXPECT_EQ(std::get<std::int64_t>(rows[0].Value), 10);
    EXPECT_FALSE(rows[0].Modified);

    // Cell rectangles are in viewport coordinates, so the click has to go to the viewport and not
    // to the grid itself. Pending events are then handled before the editor is looked for.
    const auto clickCell = [&](int column) {
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                          grid.visualRect(grid.model()->index(0, column)).center());
        QApplication::processEvents();
    };
    clickCell(0);
    EXPECT_FALSE(grid.Editing());
    clickCell(1);
    EXPECT_TRUE(grid.Editing());
    // Ends the edit begun by the click, so that the read-only check starts with no editor open.
    if (auto* open = OpenEditor(grid)) {
        QTest::keyClick(open->findChild<QLineEdit*>(), Qt::Key_Return);
    }

    // A read-only row is selectable, greyed and never edited.
    rows[0].ReadOnly = true;
    // The flag was set on the row alone, without telling the grid, which therefore has to read it
    // at the time of the call.
    EXPECT_FALSE(grid.EditRow(0));
    EXPECT_EQ(grid.model()->index(0, 1).data(Qt::ForegroundRole).value<QColor>(),
              QApplication::palette().color(QPalette::Disabled, QPalette::Text));
}

TEST(AlertPropsDialog, ControlsFollowTheEventAndTheRecipients) {
    ConsoleSession session;
    TCRVAlertObject alert;
    std::vector<std::string> recent = {"old@example.com"};
    AlertPropsDialog dialog(session, alert, true, recent, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "New notification");
    EXPECT_EQ(dialog.EventBox()->count(), 34);
    EXPECT_EQ(dialog.EventBox()->currentIndex(), 0);
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // isHidden reports the widget's own flag, whereas isVisible would also depend on its parents
    // being shown.
    EXPECT_FALSE(dialog.NoSettingsLabel()->isHidden());
    EXPECT_TRUE(dialog.UsersGroup()->isHidden());

    dialog.EventBox()->setCurrentIndex(19);
    EXPECT_TRUE(dialog.NoSettingsLabel()->isHidden());
    EXPECT_FALSE(dialog.UsersGroup()->isHidden());
    EXPECT_TRUE(dialog.SelectedEntriesRadio()->isEnabled());
    // Chosen before the event changes, so that the next event has to clear the choice and not
    // merely disable the button.
    dialog.SelectedEntriesRadio()->click();
    dialog.EventBox()->setCurrentIndex(29);
    EXPECT_FALSE(dialog.SelectedEntriesRadio()->isEnabled());
    EXPECT_FALSE(dialog.SelectedEntriesRadio()->isChecked());
    EXPECT_FALSE(dialog.ParamsGroup()->isHidden());

    dialog.RecipientBox()->setEditText("a@b.c");
    EXPECT_FALSE(dialog.AddButton()->isEnabled());
    dialog.RecipientBox()->setEditText("new@example.com");
    ASSERT_TRUE(dialog.AddButton()->isEnabled());
    dialog.AddButton()->click();
    EXPECT_EQ(dialog.RecipientList()->count(), 1);
    // Add goes off once the address is in the list, and Delete is available without a click on the
    // new item.
    EXPECT_FALSE(dialog.AddButton()->isEnabled());
    EXPECT_TRUE(dialog.DeleteButton()->isEnabled());
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    // An added address goes to the top of the box's suggestions.
    EXPECT_EQ(dialog.RecipientBox()->itemText(0).toStdString(), "new@example.com");
    dialog.DeleteButton()->click();
    EXPECT_EQ(dialog.RecipientList()->count(), 0);
    // Removing the last recipient disables OK again although an event is still chosen.
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
}

TEST(SelectEntriesDialog, ChecksFollowTheFolderRule) {
    ConsoleSession session;
    TCRVFileObject& database = session.databases.Add();
    database.SetID("D1");
    database.SetName("Team");
    auto file = std::make_unique<TPassFile>();
    // The folder and its entry are filled through references into the file, so this has to be done
    // before the file is handed over to the database.
    TInfo2Item& folder = file->Passwords().Add();
    folder.ID = "Mail";
    folder.IsGroup = true;
    folder.FingerPrint = "F1";
    TInfo2Item& inside = folder.SubItems().Add();
    inside.ID = "Webmail";
    inside.FingerPrint = "F2";
    database.SetFileData(std::move(file));

    SelectEntriesDialog dialog(session, nullptr);
    dialog.show();
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    dialog.DatabaseBox()->setCurrentIndex(0);
    QTreeWidget* tree = dialog.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* top = tree->topLevelItem(0);
    // Fatal, because the checks below use child(0) without testing it for null.
    ASSERT_EQ(top->childCount(), 1);
    EXPECT_EQ(top->text(1).toStdString(), "Folder");
    top->child(0)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    // Checking a folder takes in its contents, so the entry's own check is cleared, and setting it
    // again under a checked folder is undone at once.
    top->setCheckState(0, Qt::Checked);
    EXPECT_EQ(top->child(0)->checkState(0), Qt::Unchecked);
    top->child(0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(top->child(0)->checkState(0), Qt::Unchecked);
    TCRVAlertEntries result(nullptr);
    dialog.Picker().Result(result);
    ASSERT_EQ(result.Count(), 1u);
    // Only the folder is returned, standing for what it contains. It is identified by its
    // fingerprint "F1" and not by its ID "Mail".
    EXPECT_EQ(result[0].ID(), "F1");
}

}  // namespace
}  // namespace cv::alert_dialogs_test
