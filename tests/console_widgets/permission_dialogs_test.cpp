// The allow/deny matrix and the permission editor on screen, offscreen: a
// click goes through the model's rules and the boxes show what they did.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "common/model/policies.h"
#include "common/passfile/access_rights.h"
#include "common/wire/database_tree.h"
#include "console/client/console_session.h"
#include "console/models/common/check_matrix_model.h"
#include "console/models/common/console_texts.h"
#include "console/models/permissions/permissions_view_model.h"
#include "console/widgets/common/check_matrix.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/permissions/permission_dialogs.h"
#include "console_widgets/console_stand_ins.h"

namespace cv::permission_dialogs_test {
namespace {

// Drives the allow/deny matrix and the permission editor through their own widgets and checks that
// a click, the model behind it and the record written by Store agree. Sessions, databases and
// permissions are built in memory, and the entry tree is decoded from a short XML text or left
// empty. The dialogs take their texts from the console language in force when they are built, so
// each language gets its own dialog, made after SetConsoleLanguage. That language is shared by the
// whole process, which is why tests that change it end by going back to English.
TEST(CheckMatrixWidget, ClicksGoThroughTheModelAndCodeChangesShow) {
    CheckMatrixModel model({"Read", "Modify"});
    CheckMatrix matrix(model);
    matrix.resize(400, 200);
    matrix.show();
    QTest::mouseClick(matrix.AllowBox(1), Qt::LeftButton);
    EXPECT_TRUE(model.AllowChecked(1));
    // Set on the model alone: the test never refreshes the widget, so the tick in the box proves
    // that the matrix follows the model's changes by itself.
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
    test::AnnOnSales world;
    ConsoleSession& session = world.session;
    TCRVFileObject& database = world.database;
    TCRVAccessRights& permission = world.permission;
    // With no rights to start from, every right that Store writes at the end comes from a click in
    // this test.
    permission.Attr = 0;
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
    // In this matrix row 0 is Access, row 1 is Read and row 2 is Modify. The click aimed at row 2
    // yet moved row 0, so the boxes show the model's answer and not the state Qt would toggle to.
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
    // The right was given to the folder, yet its child shows it: column 4 holds the effective
    // rights, one letter for each position, and is brought up to date without loading the tree
    // again.
    EXPECT_EQ(dialog.EntriesTree()->topLevelItem(0)->child(0)->text(4), QStringLiteral("XR------"));
    TCRVAccessRights out;
    dialog.Editor().Store(out);
    // Rights on an entry or folder are kept as fingerprint=number. 8193 is 8192 + 1, Access and
    // Read, the two boxes that the single click on Read ticked; the child E1 gets no item of its
    // own because it only inherits.
    EXPECT_EQ(out.ItemAllowRights, std::vector<std::string>{"F1=8193"});
    // 0x2000 is 8192, Access alone: the refused Modify left no bit behind, and the folder's Read
    // did not leak into the rights on the whole database.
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
    // isVisible is true only when the parents are visible too, so the dialog must be shown and the
    // seal page be the current one before the label is checked.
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
    // The title is fixed in the constructor: English is back before it is read, and the German
    // suffix is still there.
    const PermissionEditorDialog mirrored(session, database, permission, false, &tree);
    SetConsoleLanguage(TextLanguage::English);
    EXPECT_TRUE(mirrored.windowTitle().endsWith(QStringLiteral(" - [Schreibgeschützt]")))
        << mirrored.windowTitle().toStdString();
}

// The permissions list and the editor beside it show a permission's dates in
// one form, the console language's, in every language.
TEST(PermissionEditorDialog, ListAndEditorShowDatesAlike) {
    ConsoleSession session;
    session.myId = "ME";
    TCRVUserObject& ann = session.users.Add();
    ann.SetID("ANN");
    ann.SetName("Ann");
    TCRVFileObject& database = session.databases.Add();
    database.SetID("DB");
    TCRVAccessRights& permission = database.AccessUsers().Add();
    permission.UserID = "ANN";
    permission.Issuer = "ME";
    // A day above 12 cannot be mistaken for a month, so the expected texts below tell 12/16/2026
    // from 16/12/2026 clearly.
    permission.ValidFrom = EncodeDate(2026, 12, 16);
    permission.ExpiryDate = EncodeDate(2027, 1, 5);
    const EntryTree tree;
    const struct {
        TextLanguage language;
        const char* from;
    } cases[] = {{TextLanguage::English, "12/16/2026"},
                 {TextLanguage::German, "16.12.2026"},
                 {TextLanguage::French, "16/12/2026"},
                 {TextLanguage::Spanish, "16/12/2026"},
                 {TextLanguage::Dutch, "16-12-2026"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        SetConsoleLanguage(c.language);
        const std::vector<ListRow> rows = PermissionRows(session, database);
        ASSERT_EQ(rows.size(), 1u);
        // Only the start date is held against a literal. The editor's two dates are then compared
        // with the list's cells, so the expiry date is covered by agreement, not by a fixed text.
        EXPECT_EQ(rows[0].cells[1], c.from);
        const PermissionEditorDialog editor(session, database, permission, false, &tree);
        const auto* from = editor.findChild<QDateEdit*>(QStringLiteral("dtValidFrom"));
        const auto* to = editor.findChild<QDateEdit*>(QStringLiteral("dtExpiryDate"));
        ASSERT_NE(from, nullptr);
        ASSERT_NE(to, nullptr);
        EXPECT_EQ(from->text().toStdString(), rows[0].cells[1]);
        EXPECT_EQ(to->text().toStdString(), rows[0].cells[2]);
    }
    SetConsoleLanguage(TextLanguage::English);
}

// Every right's caption with its aside (where the right comes from) shows
// whole in every language, wrapped where the room is short, never cut off
// at the boxes.
TEST(PermissionEditorDialog, RightCaptionsShowWholeInEveryLanguage) {
    ConsoleSession session;
    session.myId = "ME";
    session.policies.DefaultPolicy()->SetValue(TPolicyValue::AddonFill, TVariant(true));
    TCRVUserObject& ann = session.users.Add();
    ann.SetID("ANN");
    ann.SetName("Ann Example-Longname");
    TCRVFileObject& database = session.databases.Add();
    database.SetID("DB");
    TCRVAccessRights& permission = database.AccessUsers().Add();
    permission.UserID = "ANN";
    permission.Issuer = "ME";
    permission.Attr = arOpenDatabase | arRead | arAddonFill | arAutoComplete;
    const EntryTree tree;
    for (const TextLanguage language :
         {TextLanguage::English, TextLanguage::German, TextLanguage::French, TextLanguage::Spanish,
          TextLanguage::Dutch}) {
        SCOPED_TRACE(static_cast<int>(language));
        SetConsoleLanguage(language);
        PermissionEditorDialog editor(session, database, permission, false, &tree);
        // As narrow as a small screen leaves it.
        editor.resize(520, editor.height());
        editor.show();
        test::LayOut();
        CheckMatrix* matrix = editor.RightsMatrix();
        for (int row = 0; row < 16; ++row) {
            const auto* label = matrix->findChild<QLabel*>(QStringLiteral("lblRight%1").arg(row));
            ASSERT_NE(label, nullptr) << row;
            // Measures the caption wrapped at the label's present width, with a height of 10000 as
            // good as no limit. If a caption needs three lines of 15 pixels and the label is 30
            // high, 45 > 30 fails the height check; a single word too long to wrap fails the width
            // check instead.
            const QRect needed = label->fontMetrics().boundingRect(
                QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, label->text());
            EXPECT_LE(needed.height(), label->height()) << label->text().toStdString();
            EXPECT_LE(needed.width(), label->width()) << label->text().toStdString();
            // QRect::right() is the last pixel inside the label, so a strict less-than keeps the
            // caption and the box from sharing a pixel column.
            EXPECT_LT(label->geometry().right(), matrix->AllowBox(row)->geometry().left())
                << label->text().toStdString();
        }
        test::KeepPicture(
            &editor, QStringLiteral("permission_editor_%1.png").arg(static_cast<int>(language)));
    }
    SetConsoleLanguage(TextLanguage::English);
}

// The "Entries and folders" tree shows a folder's deny as a deny and a
// sealed entry as sealed, with the line under the tree saying what the seal
// holds back; the Rights column and the line show whole in every language.
TEST(PermissionEditorDialog, EntryTreeShowsDenyAndSealWholeInEveryLanguage) {
    test::AnnOnSales world;
    ConsoleSession& session = world.session;
    TCRVFileObject& database = world.database;
    TCRVAccessRights& permission = world.permission;
    // Three layers meet here: the whole database gives Access, Read and Modify, the entry E1 has
    // Access and Read of its own (8193 = 8192 + 1), and its folder F1 denies Modify (2). E1 should
    // therefore show XR------ plus the deny, while E4, which no rule names, keeps XRM-----.
    permission.Attr = arOpenDatabase | arRead | arModify;
    permission.ItemAllowRights = {"E1=8193"};
    permission.ItemDenyRights = {"F1=2"};
    permission.SealStatus = ssSealed;
    const EntryTree tree = DecodeDatabaseTree(
        "<passwordfile><data><passwords><group name=\"Team\" fingerprint=\"F1\"><item>"
        "<description>Router</description><fingerprint>E1</fingerprint></item></group>"
        "<item><description>Bank</description><fingerprint>E4</fingerprint></item>"
        "</passwords></data></passwordfile>");
    for (const TextLanguage language :
         {TextLanguage::English, TextLanguage::German, TextLanguage::French, TextLanguage::Spanish,
          TextLanguage::Dutch}) {
        SCOPED_TRACE(static_cast<int>(language));
        SetConsoleLanguage(language);
        PermissionEditorDialog dialog(session, database, permission, false, &tree);
        dialog.resize(820, 640);
        dialog.show();
        dialog.LoadEntriesTree();
        dialog.Pages()->setCurrentIndex(1);
        QTreeWidget* entries = dialog.EntriesTree();
        entries->expandAll();
        test::LayOut();
        const QTreeWidgetItem* router = entries->topLevelItem(0)->child(0);
        ASSERT_NE(router, nullptr);
        // The eight letters are the same in every language and what follows them is translated, so
        // the prefix is compared with a literal and the rest with the console's own texts.
        const std::string rights = router->text(4).toStdString();
        EXPECT_EQ(rights.substr(0, 8), "XR------");
        EXPECT_NE(rights.find(ConsoleTextWith("PermDenies", "--M-----")), std::string::npos)
            << rights;
        EXPECT_TRUE(router->text(4).endsWith(Tr("PermSealedTag"))) << rights;
        EXPECT_FALSE(router->toolTip(4).isEmpty());
        EXPECT_FALSE(router->toolTip(0).isEmpty());
        EXPECT_EQ(entries->topLevelItem(1)->text(4), QStringLiteral("XRM-----"));
        for (QTreeWidgetItemIterator it(entries); *it != nullptr; ++it) {
            EXPECT_LE(QFontMetrics((*it)->font(4)).horizontalAdvance((*it)->text(4)),
                      entries->columnWidth(4))
                << (*it)->text(4).toStdString();
        }
        const auto* sealed = dialog.findChild<QLabel*>(QStringLiteral("lblSealed"));
        ASSERT_NE(sealed, nullptr);
        EXPECT_TRUE(sealed->isVisible());
        EXPECT_TRUE(sealed->wordWrap());
        // heightForWidth gives the height the wrapped text needs at the width the label has now;
        // more than the actual height would mean lines cut off.
        EXPECT_LE(sealed->heightForWidth(sealed->width()), sealed->height())
            << sealed->text().toStdString();
        // The matrix of the chosen entry names where its rights come from too.
        entries->setCurrentItem(entries->topLevelItem(0)->child(0));
        const CheckMatrixModel& matrix = dialog.Editor().EntryRights();
        // Row 2 is Modify, refused by the folder's deny. The folder's name is data and not
        // translated, so looking for "Team" works in all five languages.
        EXPECT_EQ(matrix.At(2).tone, MatrixTone::Refused);
        EXPECT_NE(matrix.At(2).note.find("\"Team\""), std::string::npos) << matrix.At(2).note;
        EXPECT_NE(matrix.At(2).aside.find("\"Team\""), std::string::npos) << matrix.At(2).aside;
        test::KeepPicture(
            &dialog, QStringLiteral("permission_entries_%1.png").arg(static_cast<int>(language)));
    }
    SetConsoleLanguage(TextLanguage::English);
}

}  // namespace
}  // namespace cv::permission_dialogs_test
