// The second-factor dialogs and the certificate question on the offscreen
// platform: built from what the sign-in passes, filled like a user would,
// accepted, and read back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "console/widgets/common/qt_texts.h"
#include "console/widgets/shell/sign_in_dialogs.h"
#include "console/widgets/shell/two_factor_dialogs.h"
#include "console_widgets/console_stand_ins.h"
#include "support/test_x509.h"

namespace cv::two_factor_dialogs_test {
namespace {

// These tests drive modal dialogs from inside their own event loops. Each one first queues a step
// that will act on the dialog, then makes the blocking call that opens it, and checks the result
// once that call returns. The queueing has to come first, because nothing after the blocking call
// runs until the dialog is answered. The code and activation dialogs are reached through
// WhenShown, the certificate question through zero-delay timers that look up the active modal
// widget. One QApplication serves the whole suite and is created only if the process has none yet.
class Dialogs : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Qt chooses its platform plugin while QApplication is constructed, so this must be set
        // before that and changes nothing if an application already exists.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps referring to argc and argv for as long as it lives, so they are
        // static rather than locals of this function.
        static int argc = 1;
        static char name[] = "test_console_widgets";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) {
            app_ = std::make_unique<QApplication>(argc, argv);
        }
    }

    // Where the application was created elsewhere, app_ is empty and the reset leaves that
    // application alone.
    static void TearDownTestSuite() { app_.reset(); }

    // Runs the step on the modal dialog once it is shown.
    template <class Dialog, class Step>
    static void WhenShown(Step step) {
        // The step is captured by value because it runs later, inside the dialog's event loop,
        // when the argument of WhenShown is already gone.
        test::OnNextModalOf<Dialog>([step](Dialog* dialog) { step(*dialog); });
    }

    // Encodes a square one-bit image in memory, so that the activation dialog gets real PNG data
    // to decode. The braces in the return pick the vector's iterator-range constructor, since the
    // iterators are not themselves bytes.
    static std::vector<std::uint8_t> Png() {
        QImage image(33, 33, QImage::Format_Mono);
        image.fill(1);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return {bytes.begin(), bytes.end()};
    }

    static std::unique_ptr<QApplication> app_;
};

std::unique_ptr<QApplication> Dialogs::app_;

TEST_F(Dialogs, CodeDialogTakesDigitsAndTheTrustChoice) {
    struct Case {
        bool offered;
        bool untick;
        bool trust;
    };
    // The box starts ticked exactly when trust is offered. In the second case one click unticks
    // it, so true and true give false; in the third it is disabled and unticked, and trust comes
    // back false.
    for (const Case c :
         {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
        SCOPED_TRACE(c.offered);
        WhenShown<TfrmTwoFactorCode>([c](TfrmTwoFactorCode& dialog) {
            EXPECT_EQ(dialog.property("helpKeyword").toString(), "enter-tfa-code");
            EXPECT_EQ(dialog.chkTrustThisDevice()->isEnabled(), c.offered);
            EXPECT_EQ(dialog.chkTrustThisDevice()->isChecked(), c.offered);
            EXPECT_FALSE(dialog.btOK()->isEnabled());
            // The letter and the dash are dropped, so "12x34-56" leaves "123456". OK is disabled
            // while the field is empty and enabled with these six digits.
            QTest::keyClicks(dialog.edtCode(), "12x34-56");
            EXPECT_EQ(dialog.edtCode()->text(), "123456");
            EXPECT_TRUE(dialog.btOK()->isEnabled());
            if (c.untick) {
                QTest::mouseClick(dialog.chkTrustThisDevice(), Qt::LeftButton);
            }
            // Accepting ends the modal loop, which lets ShowTwoFactorCodeDialog below return true.
            QTest::mouseClick(dialog.btOK(), Qt::LeftButton);
        });
        std::string code;
        // Starts as the opposite of the expected answer, so the check passes only if the call
        // really wrote to it.
        bool trust = !c.trust;
        ASSERT_TRUE(ShowTwoFactorCodeDialog(nullptr, "Enter the code.", c.offered, code, trust));
        EXPECT_EQ(code, "123456");
        EXPECT_EQ(trust, c.trust);
    }

    // Cancel leaves the outputs alone.
    WhenShown<TfrmTwoFactorCode>([](TfrmTwoFactorCode& dialog) {
        // Something is typed before the cancel, so outputs written during typing instead of on
        // acceptance would show up as a changed code.
        QTest::keyClicks(dialog.edtCode(), "99");
        dialog.reject();
    });
    std::string code = "kept";
    bool trust = true;
    EXPECT_FALSE(ShowTwoFactorCodeDialog(nullptr, "Enter the code.", true, code, trust));
    EXPECT_EQ(code, "kept");
    EXPECT_TRUE(trust);
}

// Unlike the code dialog, OK is enabled here with nothing typed. The code starts as "previous", so
// the empty case also proves that an empty entry overwrites the output.
TEST_F(Dialogs, ActivationDialogShowsTheImageAndAcceptsAnEmptyCode) {
    const auto png = Png();
    for (const char* typed : {"", "654321"}) {
        SCOPED_TRACE(typed);
        WhenShown<TfrmTwoFactorActivate>([typed](TfrmTwoFactorActivate& dialog) {
            EXPECT_EQ(dialog.property("helpKeyword").toString(), "activate-two-factor");
            EXPECT_FALSE(dialog.Image1()->pixmap().isNull());
            EXPECT_EQ(dialog.Image1()->width(), dialog.Image1()->height());
            EXPECT_EQ(dialog.edtSecret()->text(), "JBFHX9CSUMMI2IFV");
            EXPECT_TRUE(dialog.edtSecret()->isReadOnly());
            QTest::keyClicks(dialog.edtConfirmCode(), typed);
            EXPECT_TRUE(dialog.btOK()->isEnabled());
            QTest::mouseClick(dialog.btOK(), Qt::LeftButton);
        });
        std::string code = "previous";
        ASSERT_TRUE(ShowTwoFactorActivateDialog(nullptr, png, "JBFHX9CSUMMI2IFV", code));
        EXPECT_EQ(code, typed);
    }
}

TEST_F(Dialogs, CertificateQuestionConnectsOnlyWhenAsked) {
    const CertificateFacts facts{.fingerprint = "AB:CD",
                                 .subject = "CN=server",
                                 .issuer = "CN=someone",
                                 .problem = "self-signed certificate"};
    DesktopSignInPrompts prompts(nullptr);
    for (const char* button : {"btConnect", "btDisconnect"}) {
        SCOPED_TRACE(button);
        // The timer can fire only once the message box runs its event loop, so it is set before
        // ConfirmCertificate is called.
        QTimer::singleShot(0, [button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), Tr(kCertificateTitle));
            EXPECT_TRUE(box->detailedText().contains("AB:CD"));
            auto* target = box->findChild<QPushButton*>(button);
            ASSERT_NE(target, nullptr);
            QTest::mouseClick(target, Qt::LeftButton);
        });
        // The string_view makes this compare characters rather than pointers: true is expected for
        // btConnect, false for btDisconnect.
        EXPECT_EQ(prompts.ConfirmCertificate(facts), std::string_view(button) == "btConnect");
    }
}

TEST_F(Dialogs, CertificateQuestionShowsTheCertificateAndStaysOpen) {
    const test::KeyPtr key = test::NewKey();
    const X509Ptr cert = test::MakeCert(test::Server("vault.corp.test", "DNS:vault.corp.test"),
                                        key.get(), nullptr, key.get());
    TCVCertChainEngine chain(test::StoreWith(cert.get()));
    std::uint32_t status = 0;
    // The certificate is in the store but was made for vault.corp.test, so asking for another name
    // makes the verification fail and gives LastError a text for the question.
    chain.SetServerName("other.corp.test");
    ASSERT_FALSE(chain.VerifyCert(cert.get(), status));
    const CertificateFacts facts{.fingerprint = "AB:CD",
                                 .subject = "CN=vault.corp.test",
                                 .issuer = "CN=vault.corp.test",
                                 .problem = chain.LastError(),
                                 .chain = &chain};
    DesktopSignInPrompts prompts(nullptr);
    bool viewed = false;
    QTimer::singleShot(0, [&viewed] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Queued before the click below, because that click opens the certificate view in a nested
        // modal loop and returns only after the view has closed. That is why viewed is already
        // true on the line after the click.
        QTimer::singleShot(0, [&viewed] {
            QWidget* view = QApplication::activeModalWidget();
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->objectName(), "frmCertificateView");
            EXPECT_EQ(view->windowTitle(), Tr(kCertificateViewTitle));
            auto* text = view->findChild<QPlainTextEdit*>("memCertificate");
            ASSERT_NE(text, nullptr);
            EXPECT_TRUE(text->toPlainText().contains("CN = vault.corp.test"));
            EXPECT_NE(view->findChild<QPushButton*>("btSaveCertificate"), nullptr);
            viewed = true;
            view->close();
        });
        QTest::mouseClick(box->findChild<QPushButton*>("btViewCertificate"), Qt::LeftButton);
        EXPECT_TRUE(viewed);
        // Looking at the certificate does not answer the question; the box waits until Connect is
        // clicked.
        EXPECT_TRUE(box->isVisible());
        QTest::mouseClick(box->findChild<QPushButton*>("btConnect"), Qt::LeftButton);
    });
    EXPECT_TRUE(prompts.ConfirmCertificate(facts));
    EXPECT_TRUE(viewed);

    // Without a certificate to show there is nothing to view.
    CertificateFacts unseen;
    unseen.problem = "x";
    // The box is built without a parent and never shown, so the unique_ptr is its sole owner.
    const std::unique_ptr<QMessageBox> plain(MakeCertificateBox(unseen, nullptr));
    EXPECT_EQ(plain->findChild<QPushButton*>("btViewCertificate"), nullptr);
}

}  // namespace
}  // namespace cv::two_factor_dialogs_test
