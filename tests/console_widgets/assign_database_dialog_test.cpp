// The assign database dialog offscreen: the grant row warns once, and a new
// database whose name is taken keeps the dialog open.

#include "console/widgets/databases/assign_database_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <functional>

#include "common/model/file_objects.h"
#include "console/client/console_session.h"
#include "console/widgets/common/check_matrix.h"

namespace cv::assign_database_dialog_test {
namespace {

// Closes the next message box with its first button and keeps its text.
QPointer<QTimer> CloseNextBox(std::shared_ptr<std::vector<QString>> texts) {
    auto* timer = new QTimer(QApplication::instance());
    timer->setInterval(20);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, texts] {
        if (auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts->push_back(box->text());
            timer->stop();
            timer->deleteLater();
            box->buttons().front()->click();
        } else if (++*tries > 100) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return timer;
}

TEST(AssignDatabaseDialog, GrantWarnsOnceAndATakenNameKeepsTheDialogOpen) {
    ConsoleSession session;
    session.isAdmin = true;
    TCRVFileObject& team = session.databases.Add();
    team.SetID("D1");
    team.SetName("Team.crvx");
    AssignDatabaseLogic logic(session, {{"U1", "ann", false, true}});
    AssignDatabaseDialog dialog(logic);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());

    auto texts = std::make_shared<std::vector<QString>>();
    QCheckBox* grant = dialog.Matrix()->AllowBox(kAssignGrantRow);
    CloseNextBox(texts);
    grant->click();
    ASSERT_EQ(texts->size(), 1U);
    EXPECT_TRUE(texts->front().startsWith("If you grant a user admin rights"));
    EXPECT_TRUE(logic.Matrix().AllowChecked(13));
    grant->click();
    const QPointer<QTimer> none = CloseNextBox(texts);
    grant->click();
    EXPECT_EQ(texts->size(), 1U);
    delete none.data();

    dialog.findChild<QRadioButton*>("rbNewFile")->setChecked(true);
    auto* name = dialog.findChild<QLineEdit*>("edtNewFile");
    name->setText("");
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    name->setText("team");
    CloseNextBox(texts);
    dialog.OkButton()->click();
    ASSERT_EQ(texts->size(), 2U);
    EXPECT_EQ(texts->back(), "\"team.crvx\" already exists.");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace cv::assign_database_dialog_test
