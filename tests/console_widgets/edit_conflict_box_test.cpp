// The question when another administrator changed what is being saved: it
// names the object and what changed in the console's language, and keeps
// the other change unless Overwrite is pressed (Escape reloads too). With
// CV_SCREENSHOT_DIR set, it is kept as a picture in each language.

#include "console/widgets/common/edit_conflict_box.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "console/models/common/console_texts.h"
#include "console/widgets/common/qt_texts.h"
#include "console_widgets/console_stand_ins.h"

namespace cv::edit_conflict_box_test {
namespace {

TEST(EditConflictBox, NamesTheChangesAndReloadsUnlessToldToOverwrite) {
    const struct {
        TextLanguage language;
        const char* code;
        const char* press;  // none: Escape
        ConflictAnswer answer;
    } cases[] = {
        {TextLanguage::English, "en", "btnReload", ConflictAnswer::Reload},
        {TextLanguage::German, "de", "btnOverwrite", ConflictAnswer::Overwrite},
        {TextLanguage::French, "fr", nullptr, ConflictAnswer::Reload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        SetConsoleLanguage(c.language);
        const EditConflict conflict{"Sales",
                                    {FieldCaption("upDepartment"), FieldCaption("IDS_403")}};
        QString text;
        QString reload;
        test::OnNextModalOf<QMessageBox>(
            [&](QMessageBox* box) {
                text = box->text();
                reload = box->findChild<QPushButton*>(QStringLiteral("btnReload"))->text();
                test::KeepPicture(box, QStringLiteral("edit_conflict_%1.png").arg(c.code));
                if (c.press != nullptr) {
                    box->findChild<QPushButton*>(QString::fromLatin1(c.press))->click();
                } else {
                    QTest::keyClick(box, Qt::Key_Escape);
                }
            },
            QStringLiteral("msgEditConflict"));
        EXPECT_EQ(AskEditConflict(nullptr, conflict), c.answer);
        EXPECT_TRUE(text.contains(QStringLiteral("Sales"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStr(FieldCaption("upDepartment")))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStr(FieldCaption("IDS_403")))) << text.toStdString();
        EXPECT_EQ(reload, Tr("ecReload"));
    }
    SetConsoleLanguage(TextLanguage::English);
}

}  // namespace
}  // namespace cv::edit_conflict_box_test
