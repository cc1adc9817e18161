// What the main window does besides its views: the sign-in card's kept
// values and first-run hint, the survey question, the update check that
// never holds up the window, the security-key wizard the sign-in falls
// back to on a desktop without a platform passkey service, and the sizes
// its dialogs are kept at.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "common/identity/fido2_server.h"
#include "common/model/policy_container.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/identity/fido2_key_wizard.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/elevation.h"
#include "console/models/shell/program_options.h"
#include "console/models/shell/sign_in_flow.h"
#include "console/models/shell/window_settings.h"
#include "console/widgets/common/password_edit.h"
#include "console/widgets/identity/fido2_key_dialog.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/shell/session_views.h"
#include "console/widgets/shell/survey_prompt.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/console_stand_ins.h"
#include "platform/machine_settings.h"
#include "support/temp_folder.h"

namespace cv::window_services_test {
namespace {

// Runs the step on the first modal window that opens, from the event loop
// the modal window runs; reports whether one opened within the wait.
class WhenModal {
  public:
    explicit WhenModal(std::function<void(QWidget&)> step) : step_(std::move(step)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && !done_) {
                done_ = true;
                timer_.stop();
                // A failed check in the step leaves its window open: close it.
                const int failedBefore = test::FailedParts();
                step_(*modal);
                if (test::FailedParts() > failedBefore) {
                    test::CloseModalWindows();
                }
            } else if (++ticks_ > 500) {
                timer_.stop();
            }
        });
        timer_.start();
    }
    bool Opened() const noexcept { return done_; }

  private:
    std::function<void(QWidget&)> step_;
    QTimer timer_;
    bool done_ = false;
    int ticks_ = 0;
};

void ClickNamed(QWidget& box, const char* name) {
    auto* button = box.findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

struct Window {
    explicit Window(const MachineSettingsStore* registry)
        : window(shell, session, policy, registry) {
        window.resize(1000, 650);
        window.show();
    }
    DashboardView& Dashboard() {
        auto* view = dynamic_cast<DashboardView*>(window.View(ConsoleView::Dashboard));
        EXPECT_NE(view, nullptr);
        return *view;
    }
    ConsoleShell shell;
    ConsoleSession session;
    TPolicyContainer policy;
    MainWindow window;
};

TEST(WindowServices, SignInCardStartsWithTheKeptValuesOrTheFirstRunHint) {
    SetConsoleLanguage(TextLanguage::English);
    test::TempFolder folder("cv_winsvc");
    const MachineSettingsStore registry(folder / "user.ini");
    {
        Window first(&registry);
        DashboardView& card = first.Dashboard();
        EXPECT_EQ(card.Card(), 0);
        EXPECT_EQ(card.Status().toStdString(), ConsoleText("IDS_16"));
        EXPECT_EQ(card.PortEdit()->text(), "25018");
    }
    ConsoleShell used;
    used.serverAddress = "vault.corp.example";
    used.serverPort = 26001;
    used.loginName = "jdoe";
    used.loginMode = LoginMode::Standard;
    SaveLoginSettings(registry, used);

    Window next(&registry);
    DashboardView& card = next.Dashboard();
    EXPECT_EQ(card.Status().toStdString(), ConsoleText("IDS_8"));
    EXPECT_EQ(card.ServerEdit()->text(), "vault.corp.example");
    EXPECT_EQ(card.PortEdit()->text(), "26001");
    EXPECT_EQ(card.LoginEdit()->text(), "jdoe");
    EXPECT_EQ(card.AuthModeBox()->currentIndex(), 1);
    EXPECT_TRUE(card.PasswordField()->text().isEmpty());
}

// A dialog opens at the size the administrator left it at, kept in the
// console's settings as the main window's size is, also after a restart.
TEST(WindowServices, ADialogOpensAtTheSizeItLastClosedAt) {
    SetConsoleLanguage(TextLanguage::English);
    test::TempFolder folder("cv_winsvc");
    const MachineSettingsStore registry(folder / "user.ini");
    ConsoleSession session;
    session.loggedIn = true;
    session.isAdmin = true;
    TCRVUserObject& ann = session.users.Add();
    ann.SetID("ANN");
    ann.SetName("ann");
    // Opens Ann's properties, runs the step on them, closes them.
    const auto withProperties = [&](const std::function<void(UserPropsDialog&)>& step) {
        UserPropsLogic logic(session, {session.users.FindByID("ANN")}, false);
        UserPropsDialog dialog(session, logic);
        dialog.show();
        ASSERT_TRUE(test::Exposed(&dialog));
        step(dialog);
        dialog.reject();
    };
    QSize chosen;
    {
        Window window(&registry);
        withProperties([&](UserPropsDialog& dialog) {
            const QSize opened = dialog.size();
            dialog.resize(opened + QSize(30, 20));
            QApplication::processEvents();
            chosen = dialog.size();
            ASSERT_NE(chosen, opened);
        });
        withProperties([&](UserPropsDialog& dialog) { EXPECT_EQ(dialog.size(), chosen); });
    }
    Window restarted(&registry);
    withProperties([&](UserPropsDialog& dialog) { EXPECT_EQ(dialog.size(), chosen); });
}

TEST(WindowServices, SurveyIsAskedOnlyWhenDueAndConfiguredAndKeepsTheAnswer) {
    SetConsoleLanguage(TextLanguage::English);
    test::TempFolder folder("cv_survey");
    const MachineSettingsStore registry(folder / "user.ini");
    const std::string page = "https://survey.example/c18";
    const auto stored = [&] { return registry.Read(kServerManagerKey, "SurveyStatus"); };

    // Not configured, or not due: nothing is asked and nothing written.
    for (const auto& [address, status] :
         {std::pair{std::string(), kSurveyAsk}, std::pair{page, kSurveyNothingPending},
          std::pair{page, kSurveyNever}}) {
        std::int32_t now = status;
        WhenModal unexpected([](QWidget& modal) { modal.close(); });
        CheckSurveyStatus(nullptr, address, now, &registry);
        EXPECT_EQ(now, status);
        EXPECT_FALSE(unexpected.Opened());
        EXPECT_FALSE(stored().has_value());
    }

    std::int32_t status = kSurveyAsk;
    WhenModal later([&](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle().toStdString(), ConsoleText("AppTitle"));
        EXPECT_TRUE(box->text().contains("We need your help:"));
        EXPECT_EQ(box->informativeText().toStdString(), ConsoleText("IDS_145"));
        EXPECT_EQ(box->buttons().size(), 3);
        ClickNamed(modal, "btnRemindLater");
    });
    CheckSurveyStatus(nullptr, page, status, &registry);
    EXPECT_TRUE(later.Opened());
    EXPECT_EQ(status, kSurveyAsk);
    EXPECT_EQ(stored(), "1");

    WhenModal never([](QWidget& modal) { ClickNamed(modal, "btnNeverAsk"); });
    CheckSurveyStatus(nullptr, page, status, &registry);
    EXPECT_TRUE(never.Opened());
    EXPECT_EQ(status, kSurveyNever);
    EXPECT_EQ(stored(), "65535");
    // And never again, at whatever start.
    EXPECT_EQ(NextStart(999, status).surveyStatus, kSurveyNever);
}

// The survey question as a person sees it; only with a folder.
TEST(WindowServices, SurveyPromptScreenshots) {
    const char* folder = std::getenv("CV_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') {
        GTEST_SKIP() << "CV_SCREENSHOT_DIR names no folder";
    }
    SetConsoleLanguage(TextLanguage::English);
    QDir().mkpath(QString::fromLocal8Bit(folder));
    std::int32_t status = kSurveyAsk;
    WhenModal shot([&](QWidget& modal) {
        test::LayOut();
        EXPECT_TRUE(modal.grab().save(QString::fromLocal8Bit(folder) + "/survey_prompt.png"));
        ClickNamed(modal, "btnRemindLater");
    });
    CheckSurveyStatus(nullptr, "https://survey.example/c18", status, nullptr);
    EXPECT_TRUE(shot.Opened());
}

// A peer on loopback that takes connections and never says a word.
class SilentPeer {
  public:
    SilentPeer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentPeer() { Close(); }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    std::uint16_t Port() const noexcept { return port_; }
    // Takes a waiting connection without blocking.
    bool Accepted() {
        if (peer_ < 0) {
            peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        }
        return peer_ >= 0;
    }
    // The client still waits for an answer: it has not closed its side.
    bool ClientWaiting() const {
        char byte = 0;
        const ssize_t n = ::recv(peer_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    void Close() {
        for (int* fd : {&peer_, &listener_}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

  private:
    int listener_;
    int peer_ = -1;
    std::uint16_t port_ = 0;
};

TEST(WindowServices, SilentUpdateAddressNeitherDelaysNorBlocksTheWindow) {
    SilentPeer peer;
    Window w(nullptr);
    w.shell.updateAddress = "https://127.0.0.1:" + std::to_string(peer.Port());
    w.shell.lastUpdateCheck = 0;
    ASSERT_TRUE(test::Exposed(&w.window));

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    w.window.StartUpdateCheck();
    // The check has reached the peer, which does not answer.
    ASSERT_TRUE(test::Eventually([&] { return peer.Accepted(); }));
    // Meanwhile the window goes on: timers run and typing reaches the card.
    const int before = ticks;
    QLineEdit* server = w.Dashboard().ServerEdit();
    server->clear();
    server->setFocus();
    QTest::keyClicks(server, "vault");
    EXPECT_TRUE(test::Eventually([&] { return ticks >= before + 5; }));
    EXPECT_EQ(server->text(), "vault");
    EXPECT_TRUE(w.window.isVisible());
    EXPECT_TRUE(peer.ClientWaiting());
    // The day of the check is taken at once, so a failing address is not
    // asked again before two days have passed.
    EXPECT_GT(w.shell.lastUpdateCheck, 0);
    // The peer goes away; the check ends without a word.
    peer.Close();
}

TEST(WindowServices, SignInFallsBackToTheConsolesSecurityKeyWizard) {
    Window w(nullptr);
    auto* wizard = dynamic_cast<ConsoleSecurityKeyWizard*>(&w.window.SignIn().KeyWizard());
    ASSERT_NE(wizard, nullptr);

    // The server's request opens the wizard's start card over a hidden
    // main window; cancelling it ends the ceremony without an answer.
    TFido2ServerAuthenticator server;
    server.SetRelyingPartyId("keys.example.org");
    server.InitUser("Jane Doe", "jdoe", "user-9", "", "");
    const std::string options = server.StartClientAssertion();
    bool mainHidden = false;
    int card = -1;
    WhenModal cancel([&](QWidget& modal) {
        auto* dialog = dynamic_cast<Fido2KeyDialog*>(&modal);
        ASSERT_NE(dialog, nullptr);
        mainHidden = !w.window.isVisible();
        card = dialog->CardPanel()->currentIndex();
        dialog->btnCancel()->click();
    });
    const auto answer = wizard->RunFido2Assertion(
        std::span(reinterpret_cast<const std::uint8_t*>(options.data()), options.size()));
    EXPECT_TRUE(cancel.Opened());
    EXPECT_FALSE(answer.has_value());
    EXPECT_TRUE(mainHidden);
    EXPECT_EQ(card, static_cast<int>(Fido2Card::StartRegistration));
    EXPECT_TRUE(w.window.isVisible());
    EXPECT_FALSE(std::filesystem::exists(ElevationExchangeFolder() / kAssertionOptionsFile));
}

}  // namespace
}  // namespace cv::window_services_test
