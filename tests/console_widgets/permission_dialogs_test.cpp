// The allow/deny matrix and the permission editor on screen, offscreen: a
// click goes through the model's rules and the boxes show what they did.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "common/passfile/access_rights.h"
#include "common/wire/database_tree.h"
#include "console/client/console_session.h"
#include "console/models/common/check_matrix_model.h"
#include "console/models/common/console_texts.h"
#include "console/widgets/common/check_matrix.h"
#include "console/widgets/permissions/permission_dialogs.h"

namespace cv::permission_dialogs_test {
namespace {

TEST(CheckMatrixWidget, ClicksGoThroughTheModelAndCodeChangesShow) {
    CheckMatrixModel model({"Read", "Modify"});
    CheckMatrix matrix(model);
    matrix.resize(400, 200);
    matrix.show();
    QTest::mouseClick(matrix.AllowBox(1), Qt::LeftButton);
    EXPECT_TRUE(model.AllowChecked(1));
    model.SetDenyChecked(0, true);
    EXPECT_TRUE(matrix.DenyBox(0)->isChecked());
    model.SetEnabled(false);
    EXPECT_FALSE(matrix.AllowBox(0)->isEnabled());
    EXPECT_FALSE(matrix.Label(1)->isEnabled());
    // The boxes sit in two columns measured from the right edge.
    const int width = matrix.viewport()->width();
    EXPECT_LT(matrix.AllowBox(0)->x(), matrix.DenyBox(0)->x());
    EXPECT_GT(matrix.DenyBox(0)->x(), width / 2);
    EXPECT_EQ(matrix.AllowBox(1)->x(), matrix.AllowBox(0)->x());
    EXPECT_GT(matrix.AllowBox(1)->y(), matrix.AllowBox(0)->y());
}

TEST(PermissionEditorDialog, BindsTheRulesAndTheEntryTree) {
    ConsoleSession session;
    session.myId = "ME";
    session.isAdmin = true;
    TCRVUserObject& ann = session.users.Add();
    ann.SetID("ANN");
    ann.SetName("Ann");
    TCRVFileObject& database = session.databases.Add();
    database.SetID("DB");
    database.SetName("Sales.crvx");
    TCRVAccessRights& permission = database.AccessUsers().Add();
    permission.UserID = "ANN";
    permission.Attr = 0;
    permission.Issuer = "ME";
    const EntryTree tree = DecodeDatabaseTree(
        "<passwordfile><data><passwords><group name=\"Team\" fingerprint=\"F1\"><item>"
        "<description>Router</description><fingerprint>E1</fingerprint></item></group>"
        "</passwords></data></passwordfile>");

    PermissionEditorDialog dialog(session, database, permission, false, &tree);
    dialog.show();
    dialog.LoadEntriesTree();
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    // Ticking Modify without Read ticks Access and leaves Modify unticked.
    QTest::mouseClick(dialog.RightsMatrix()->AllowBox(2), Qt::LeftButton);
    EXPECT_TRUE(dialog.RightsMatrix()->AllowBox(0)->isChecked());
    EXPECT_FALSE(dialog.RightsMatrix()->AllowBox(2)->isChecked());

    // An entry's matrix is empty and disabled until a row is chosen.
    dialog.Pages()->setCurrentIndex(1);
    EXPECT_FALSE(dialog.EntryMatrix()->AllowBox(1)->isEnabled());
    QTreeWidgetItem* folder = dialog.EntriesTree()->topLevelItem(0);
    ASSERT_NE(folder, nullptr);
    dialog.EntriesTree()->setCurrentItem(folder);
    QTest::mouseClick(dialog.EntryMatrix()->AllowBox(1), Qt::LeftButton);
    EXPECT_TRUE(dialog.EntryMatrix()->AllowBox(0)->isChecked());
    EXPECT_EQ(dialog.EntriesTree()->topLevelItem(0)->child(0)->text(4), QStringLiteral("XR------"));
    TCRVAccessRights out;
    dialog.Editor().Store(out);
    EXPECT_EQ(out.ItemAllowRights, std::vector<std::string>{"F1=8193"});
    EXPECT_EQ(out.Attr, 0x2000u);

    // The seal page names what a seal covers, as the entry page left it.
    dialog.Pages()->setCurrentIndex(2);
    const auto* covers = dialog.findChild<QLabel*>(QStringLiteral("lblSealCovers"));
    ASSERT_NE(covers, nullptr);
    EXPECT_EQ(covers->text(), QStringLiteral("This seal covers \"Team\" (folder)."));
    const auto* locked = dialog.findChild<QLabel*>(QStringLiteral("lblSealLocked"));
    ASSERT_NE(locked, nullptr);
    EXPECT_FALSE(locked->isVisible());

    // A new permission's seal waits for the save, and the page says so.
    PermissionEditorDialog fresh(session, database, permission, true, &tree);
    fresh.show();
    fresh.Pages()->setCurrentIndex(2);
    const auto* freshLocked = fresh.findChild<QLabel*>(QStringLiteral("lblSealLocked"));
    ASSERT_NE(freshLocked, nullptr);
    EXPECT_TRUE(freshLocked->isVisible());
    EXPECT_EQ(freshLocked->text(),
              QStringLiteral("Save the permission first: its seal can be changed once the "
                             "server holds it."));
    EXPECT_FALSE(fresh.findChild<QPushButton*>(QStringLiteral("btnChangeSealStatus"))->isEnabled());

    // On a mirror the title says the editor only shows, in the console's language.
    session.serverInfo.mirrorRole = 2;
    SetConsoleLanguage(TextLanguage::German);
    const PermissionEditorDialog mirrored(session, database, permission, false, &tree);
    SetConsoleLanguage(TextLanguage::English);
    EXPECT_TRUE(mirrored.windowTitle().endsWith(QStringLiteral(" - [Schreibgeschützt]")))
        << mirrored.windowTitle().toStdString();
}

}  // namespace
}  // namespace cv::permission_dialogs_test
