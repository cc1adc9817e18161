// The program options dialog shows the options and hands back the edits on
// OK only.

#include "console/widgets/shell/program_options_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QTimer>
#include <functional>

#include "console/models/shell/program_options.h"

namespace cv::program_options_dialog_test {
namespace {

// Runs the edit on the dialog once it is open, then closes it.
void WhenOpen(const std::function<void(QDialog&)>& edit, bool accept) {
    // The timer is queued before the dialog exists and fires inside the event loop that the modal
    // dialog runs, so WhenOpen has to be called before ShowProgramOptionsDialog. The edit and the
    // flag are captured by copy because the lambda runs after this call has returned.
    QTimer::singleShot(0, [edit, accept] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        edit(*dialog);
        accept ? dialog->accept() : dialog->reject();
    });
}

TEST(ProgramOptionsDialog, EditsRoundTrip) {
    ProgramOptions options;
    options.language = 2;
    options.verifyPeer = true;
    WhenOpen(
        [](QDialog& d) {
            auto* language = d.findChild<QComboBox*>("cbLanguage");
            auto* verify = d.findChild<QCheckBox*>("chkSSLVerifyPeer");
            ASSERT_NE(language, nullptr);
            ASSERT_NE(verify, nullptr);
            // Languages count from 1 but the box's rows count from 0: language 2 is row 1, and row
            // 4 comes back as language 5.
            EXPECT_EQ(language->currentIndex(), 1);
            EXPECT_TRUE(verify->isChecked());
            language->setCurrentIndex(4);
            verify->setChecked(false);
        },
        true);
    ASSERT_TRUE(ShowProgramOptionsDialog(nullptr, options));
    EXPECT_EQ(options.language, 5);
    EXPECT_FALSE(options.verifyPeer);

    // Row 0 would come back as language 1; the dialog is rejected, so options must keep the 5 from
    // the first run.
    WhenOpen([](QDialog& d) { d.findChild<QComboBox*>("cbLanguage")->setCurrentIndex(0); }, false);
    EXPECT_FALSE(ShowProgramOptionsDialog(nullptr, options));
    EXPECT_EQ(options.language, 5);
}

}  // namespace
}  // namespace cv::program_options_dialog_test
