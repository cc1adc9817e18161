// The hands that drive modal dialogs in the console's tests: a window of
// another kind is passed by, and a failed expectation leaves no modal loop
// waiting for ever.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <chrono>

#include "console_widgets/console_stand_ins.h"

namespace cv::modal_helpers_test {
namespace {

using namespace std::chrono_literals;

TEST(ModalHelpers, TheWorkReachesTheExpectedKindPastAnotherModalWindow) {
    // A modal wait box first; the question opens on top of it a moment later.
    QDialog wait;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    test::OnNextModalOf<QMessageBox>(
        [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    QTimer::singleShot(300, &wait, [&] {
        QMessageBox box(QMessageBox::Question, "Restart", "Restart now?",
                        QMessageBox::Yes | QMessageBox::No, &wait);
        answer = static_cast<QMessageBox::StandardButton>(box.exec());
        wait.accept();
    });
    EXPECT_EQ(wait.exec(), QDialog::Accepted);
    EXPECT_EQ(answer, QMessageBox::Yes);
}

TEST(ModalHelpers, AWindowThatNeverOpensFailsAndClosesWhatIsOpen) {
    // The dialog's loop would wait for ever if the helper left it open when
    // the expected window does not come.
    EXPECT_NONFATAL_FAILURE(
        {
            QDialog dialog;
            test::OnNextModalOf<QMessageBox>([](QMessageBox*) {}, {}, 300ms);
            dialog.exec();
        },
        "No modal QMessageBox opened");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace cv::modal_helpers_test
