// The security-key wizard's window on the offscreen platform: each card
// shown with a software key behind the key driver, clicked through like a
// user would, and pictured for a person to judge.

#include "console/widgets/identity/fido2_key_dialog.h"

#include <gtest/gtest.h>

#include <QCommandLinkButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <fstream>
#include <set>

#include "common/identity/fido2_server.h"
#include "console_widgets/console_stand_ins.h"
#include "support/soft_fido_key.h"
#include "support/temp_folder.h"

namespace cv::fido2_key_dialog_test {
namespace {

namespace fs = std::filesystem;

// Clicks and types through the wizard dialog over a software key driver and checks what each card
// shows. Wizard() writes the options made by the fixture's server to a file, loads them and puts
// the wizard on a card; the dialog is then built on that wizard. The key's work ends apart from
// the clicks, so a test waits for the worker and then polls until the dialog has followed. Driver
// and server are shared state: what one block of a test sets still holds in the next.
class KeyDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first key is the one Next uses without a click, and its PIN leads through the PIN
        // card. The second has none, so the work starts straight from the device card.
        driver_.devices = {{.path = "/dev/hidraw4", .product = "Soft Key 5 NFC", .hasPin = true},
                           {.path = "/dev/hidraw7", .product = "Soft Key Bio", .hasPin = false}};
        server_.SetRelyingPartyId("keys.example.org");
        server_.SetUserVerification(FIDO_OPT_TRUE);
        server_.InitUser("Jane Doe", "jdoe", "user-9", "", "");
    }

    // A wizard on the card, its options written as the exchange does.
    std::unique_ptr<Fido2KeyWizard> Wizard(TFido2Mode mode, Fido2Card card) {
        auto wizard = std::make_unique<Fido2KeyWizard>(mode, folder_.Path(), driver_);
        // The unnamed stream closes at the end of this statement, so the options are on disk
        // before LoadOptions reads them. A named stream could still hold them in its buffer.
        std::ofstream(wizard->OptionsFile(), std::ios::binary)
            << (mode == TFido2Mode::fmRegistration ? server_.StartClientRegistration()
                                                   : server_.StartClientAssertion());
        wizard->LoadOptions();
        wizard->ShowCard(card);
        return wizard;
    }

    static Fido2Card Showing(const Fido2KeyDialog& dialog) {
        // The cast is right only while the pages of the panel stand in the order of the Fido2Card
        // values.
        return static_cast<Fido2Card>(dialog.CardPanel()->currentIndex());
    }

    // The dialog follows the worker's end on the event loop: each caller
    // then waits for what the dialog shows.
    static void WaitForWorker(const Fido2KeyWizard& wizard) {
        // A timeout is recorded as a failure but does not stop the caller, so later checks may
        // fail along with it.
        EXPECT_TRUE(test::Eventually([&] { return !wizard.Working(); }));
    }

    // Wizards and dialogs are locals of the test bodies, so folder, driver and server outlive
    // them.
    test::TempFolder folder_{"cv_keydialog"};
    test::SoftFidoDriver driver_;
    TFido2ServerAuthenticator server_;
};

TEST_F(KeyDialog, StartCardClosesWithOk) {
    const auto wizard = Wizard(TFido2Mode::fmRegistration, Fido2Card::StartRegistration);
    // Declared after the wizard it refers to, so it is destroyed first.
    Fido2KeyDialog dialog(*wizard);
    dialog.show();
    EXPECT_EQ(Showing(dialog), Fido2Card::StartRegistration);
    EXPECT_EQ(dialog.windowTitle(), "FIDO2/WebAuthn user registration.");
    EXPECT_TRUE(dialog.btnNext()->isEnabled());
    EXPECT_TRUE(dialog.DeviceButtons().isEmpty());
    QTest::mouseClick(dialog.btnNext(), Qt::LeftButton);
    // A new QDialog has the result Rejected, so Accepted shows that the click closed it.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(KeyDialog, RegistrationThroughEveryCard) {
    const auto wizard = Wizard(TFido2Mode::fmRegistration, Fido2Card::SelectFidoDevice);
    Fido2KeyDialog dialog(*wizard);
    dialog.show();
    ASSERT_EQ(Showing(dialog), Fido2Card::SelectFidoDevice);
    const auto buttons = dialog.DeviceButtons();
    // Stops the test here, because the next lines index into the list.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), "Soft Key 5 NFC");
    EXPECT_EQ(buttons[0]->description(), "/dev/hidraw4");
    EXPECT_TRUE(dialog.btnNext()->isEnabled());

    QTest::mouseClick(dialog.btnNext(), Qt::LeftButton);
    ASSERT_EQ(Showing(dialog), Fido2Card::EnterPin);
    EXPECT_FALSE(dialog.btnNext()->isEnabled());
    QTest::keyClicks(dialog.edtPin(), "2468");
    EXPECT_TRUE(dialog.btnNext()->isEnabled());

    QTest::mouseClick(dialog.btnNext(), Qt::LeftButton);
    // Checked before the wait: the field is already empty when the click returns, whether or not
    // the key has finished.
    EXPECT_EQ(dialog.edtPin()->text(), "");
    WaitForWorker(*wizard);
    EXPECT_TRUE(test::Eventually([&] { return Showing(dialog) == Fido2Card::Finish; }));
    // Comparing the whole list also catches a second call to the key, not just a wrong PIN.
    EXPECT_EQ(driver_.pins, std::vector<std::string>{"2468"});
    EXPECT_EQ(dialog.lblFinishTitle()->text(), "Passkey succesfully created.");
    EXPECT_EQ(dialog.btnNext()->text(), "OK");
    EXPECT_TRUE(fs::exists(wizard->ResponseFile()));
    QTest::mouseClick(dialog.btnNext(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(KeyDialog, SignInClosesAtOnceAndAFailureStaysOnTheFinishCard) {
    {
        // The second key, clicked: no PIN, and success closes the window.
        server_.InitUser("Jane Doe", "jdoe", "user-9", driver_.key.CredIdText(), "AAAA");
        const auto wizard = Wizard(TFido2Mode::fmAssertion, Fido2Card::SelectFidoDevice);
        Fido2KeyDialog dialog(*wizard);
        dialog.show();
        // A click on a key's button selects it and goes on, with no press of Next.
        QTest::mouseClick(dialog.DeviceButtons().at(1), Qt::LeftButton);
        WaitForWorker(*wizard);
        EXPECT_TRUE(test::Eventually([&] { return dialog.result() == QDialog::Accepted; }));
        EXPECT_EQ(driver_.pins, std::vector<std::string>{"<none>"});
    }
    {
        driver_.failWith = FIDO_ERR_ACTION_TIMEOUT;
        // Without a PIN the preselected first key goes straight from Next to the worker, and the
        // failure comes without the PIN card.
        driver_.devices[0].hasPin = false;
        const auto wizard = Wizard(TFido2Mode::fmAssertion, Fido2Card::SelectFidoDevice);
        Fido2KeyDialog dialog(*wizard);
        dialog.show();
        QTest::mouseClick(dialog.btnNext(), Qt::LeftButton);
        WaitForWorker(*wizard);
        EXPECT_TRUE(test::Eventually([&] { return Showing(dialog) == Fido2Card::Finish; }));
        EXPECT_EQ(dialog.lblFinishTitle()->text(), "Assertion failed.");
        EXPECT_FALSE(dialog.lblFinishText()->text().isEmpty());
        EXPECT_FALSE(dialog.btnNext()->isEnabled());
        QTest::mouseClick(dialog.btnCancel(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    {
        // No FIDO2 key first: nothing selected, Next disabled until a click.
        driver_.devices[0].isFido2 = false;
        const auto wizard = Wizard(TFido2Mode::fmAssertion, Fido2Card::SelectFidoDevice);
        Fido2KeyDialog dialog(*wizard);
        // Two devices less the one that is not FIDO2 leave one button. The remaining key is not
        // selected in its place, so Next stays disabled.
        EXPECT_EQ(dialog.DeviceButtons().size(), 1);
        EXPECT_FALSE(dialog.btnNext()->isEnabled());
    }
}

// Pictures of the cards, for a person to judge; only with a folder.
TEST_F(KeyDialog, Screenshots) {
    const char* folder = std::getenv("CV_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') {
        GTEST_SKIP() << "CV_SCREENSHOT_DIR names no folder";
    }
    QDir().mkpath(QString::fromLocal8Bit(folder));
    // A failed ASSERT in here leaves only the lambda; the test goes on to the next picture.
    const auto save = [&](QWidget& widget, const char* name) {
        test::LayOut();
        const QPixmap picture = widget.grab();
        ASSERT_FALSE(picture.isNull());
        const QString file = QString::fromLocal8Bit(folder) + "/" + name + ".png";
        EXPECT_TRUE(picture.save(file)) << file.toStdString();
        const QImage image = picture.toImage();
        std::set<QRgb> colours;
        // Every fifth pixel both ways is enough: a 600 by 400 picture gives 120 x 80 = 9600
        // samples. A blank one gives a single colour and fails the check for at least nine.
        for (int y = 0; y < image.height(); y += 5) {
            for (int x = 0; x < image.width(); x += 5) {
                colours.insert(image.pixel(x, y));
            }
        }
        EXPECT_GT(colours.size(), 8u) << name;
    };
    {
        const auto wizard = Wizard(TFido2Mode::fmRegistration, Fido2Card::StartRegistration);
        Fido2KeyDialog dialog(*wizard);
        dialog.show();
        save(dialog, "key_wizard_start");
    }
    // A second wizard is needed because Next on the start card closes the dialog instead of
    // leading to the devices.
    const auto wizard = Wizard(TFido2Mode::fmRegistration, Fido2Card::SelectFidoDevice);
    Fido2KeyDialog dialog(*wizard);
    dialog.show();
    save(dialog, "key_wizard_devices");
    QTest::mouseClick(dialog.btnNext(), Qt::LeftButton);
    QTest::keyClicks(dialog.edtPin(), "2468");
    save(dialog, "key_wizard_pin");
    QTest::mouseClick(dialog.btnNext(), Qt::LeftButton);
    WaitForWorker(*wizard);
    // Without this wait the picture could still show the card before the finish.
    EXPECT_TRUE(test::Eventually([&] { return Showing(dialog) == Fido2Card::Finish; }));
    save(dialog, "key_wizard_finish");
}

}  // namespace
}  // namespace cv::fido2_key_dialog_test
