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
#include <vector>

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

// A watch over an action answers each box that opens inside it, and ends
// with it: a box that opens afterwards is another watch's.
TEST(ModalHelpers, AWatchOverAnActionAnswersWhatOpensInsideItAndEndsWithIt) {
    int answered = 0;
    const auto yes = [&answered](QMessageBox* box) {
        ++answered;
        box->button(QMessageBox::Yes)->click();
    };
    const auto ask = [] {
        QMessageBox box(QMessageBox::Question, "Restart", "Restart now?",
                        QMessageBox::Yes | QMessageBox::No);
        return box.exec();
    };
    std::vector<int> answers;
    EXPECT_EQ(test::ModalsWithin<QMessageBox>(
                  [&] {
                      answers.push_back(ask());
                      answers.push_back(ask());
                  },
                  yes),
              2);
    EXPECT_EQ(answers, (std::vector<int>{QMessageBox::Yes, QMessageBox::Yes}));
    EXPECT_EQ(test::ModalsWithin<QMessageBox>([] {}, yes), 0);
    test::OnNextModalOf<QMessageBox>(
        [](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    EXPECT_EQ(ask(), QMessageBox::No);
    EXPECT_EQ(answered, 2);
}

}  // namespace
}  // namespace cv::modal_helpers_test
