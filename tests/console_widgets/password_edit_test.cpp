// The secret edit control: its text is overwritten where it lies, and a
// masked text never reaches the clipboard.

#include "console/widgets/common/password_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

namespace cv::password_edit_test {
namespace {

TEST(PasswordEdit, SecureClearOverwritesTheTextInPlace) {
    PasswordEdit edit;
    // Typed text lives on the heap, like this.
    edit.setText(QString::fromUtf8("s3cret!"));
    // A copy taken before shares the control's buffer: it sees the overwrite.
    const QString earlier = edit.text();
    edit.SecureClear();
    EXPECT_EQ(edit.text(), QStringLiteral("PPPPPPP"));
    EXPECT_EQ(earlier, QStringLiteral("PPPPPPP"));

    // Text from a literal is replaced instead.
    edit.setText(QStringLiteral("literal"));
    edit.SecureClear();
    EXPECT_EQ(edit.text(), QStringLiteral("PPPPPPP"));

    edit.setText(QStringLiteral("again"));
    const SecureString secret = edit.Secret();
    EXPECT_EQ(std::string_view(secret), "again");
    edit.Wipe();
    EXPECT_TRUE(edit.text().isEmpty());
}

TEST(PasswordEdit, MaskedTextStaysOffTheClipboard) {
    PasswordEdit edit;
    edit.show();
    edit.setText(QStringLiteral("hunter2"));
    QApplication::clipboard()->setText(QStringLiteral("before"));
    edit.selectAll();
    QTest::keySequence(&edit, QKeySequence::Copy);
    QTest::keySequence(&edit, QKeySequence::Cut);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(edit.text(), QStringLiteral("hunter2"));

    // Unmasked, copying is the user's explicit action and works.
    edit.SetMasked(false);
    EXPECT_EQ(edit.text(), QStringLiteral("hunter2"));
    edit.selectAll();
    QTest::keySequence(&edit, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("hunter2"));
    QApplication::clipboard()->clear();
}

}  // namespace
}  // namespace cv::password_edit_test
