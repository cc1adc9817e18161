// The server options dialog and its companions: bindings offscreen, each
// page as a picture, and the whole round trip against the real server.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "common/model/policy_container.h"
#include "console/client/console_session.h"
#include "console/models/console_shell.h"
#include "console/widgets/main_window.h"
#include "console/widgets/server_options_dialog.h"
#include "service/service_program.h"

namespace cv::server_options_dialog_test {
namespace {

template <typename T>
T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

TEST(ServerOptionsDialog, BindsControlsAndEnableRules) {
    ConsoleSession session;
    session.serverName = "vault.example.com";
    session.options.LockEntryTimeout = 7;
    session.options.SMTPPassword = SecureString("********");
    ServerOptionsDialog dialog(session, {{"a@example.com"}, "a@example.com"});
    EXPECT_EQ(dialog.windowTitle(), "Server options (vault.example.com)");
    ASSERT_EQ(dialog.Pages()->count(), 10);
    EXPECT_FALSE(dialog.ReadOnly());

    auto* lock = Child<QSpinBox>(&dialog, "seLockEntryTimeout");
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->value(), 7);
    lock->setValue(12);
    EXPECT_EQ(dialog.Controls().lockEntryTimeout, 12);

    // Keep-alive off disables its boxes, on enables them again.
    auto* keepAlive = Child<QCheckBox>(&dialog, "chkKeepAlive");
    auto* keepAliveTime = Child<QSpinBox>(&dialog, "seKeepAliveTime");
    ASSERT_TRUE(keepAlive && keepAliveTime);
    EXPECT_TRUE(keepAliveTime->isEnabled());
    keepAlive->setChecked(false);
    EXPECT_FALSE(keepAliveTime->isEnabled());
    keepAlive->setChecked(true);
    EXPECT_TRUE(keepAliveTime->isEnabled());

    // The password shows masked; untouched it stays the server's placeholder.
    auto* password = Child<QLineEdit>(&dialog, "edtSMTPPassword");
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(password->isEnabled());  // authentication is off

    ServerOptionValues saved = session.options;
    TestMailRecipients recipients;
    const OptionsSaveResult result = SaveOptionsControls(dialog.Controls(), saved, recipients);
    EXPECT_FALSE(result.restartRequired);
    EXPECT_EQ(saved.LockEntryTimeout, 12);
    EXPECT_EQ(std::string_view(saved.SMTPPassword), "********");
}

TEST(ServerOptionsDialog, MirrorIsReadOnly) {
    ConsoleSession session;
    session.mirror.mirrorRole = kMirrorRoleMirror;
    ServerOptionsDialog dialog(session, {});
    EXPECT_TRUE(dialog.ReadOnly());
    EXPECT_TRUE(dialog.windowTitle().endsWith(" - [Read-Only]"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_FALSE(buttons->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_FALSE(dialog.Pages()->widget(0)->isEnabled());
}

// Answers the next modal window with the given work, from inside its loop.
void WhenModal(std::function<void(QWidget*)> work, int maxTries = 400) {
    auto* timer = new QTimer;
    timer->setInterval(50);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, maxTries, work = std::move(work)] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr) {
            timer->stop();
            timer->deleteLater();
            work(modal);
        } else if (++*tries > maxTries) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

TEST(ServerOptionsDialog, CertificateDialogStoresOnlyChanges) {
    ServerOptionValues values;
    values.SSLCertFile = "/srv/cert.pfx";
    values.SSLKeyFilePassword = SecureString("********");
    // OK without a change: false, nothing changed.
    WhenModal([](QWidget* dialog) {
        EXPECT_TRUE(
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_FALSE(ShowInstallCertificateDialog(nullptr, values, true));
    // Only the REST password: true, and only that value changed.
    WhenModal([](QWidget* dialog) {
        dialog->findChild<QLineEdit*>("edtCertificate")->setText("/srv/rest.pfx");
        dialog->findChild<QLineEdit*>("edtPassword")->setText("new");
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(ShowInstallCertificateDialog(nullptr, values, false));
    EXPECT_EQ(values.SSLCertFileREST, "/srv/rest.pfx");
    EXPECT_EQ(std::string_view(values.SSLKeyFilePasswordREST), "new");
    EXPECT_EQ(values.SSLCertFile, "/srv/cert.pfx");
    // An empty certificate path keeps OK disabled.
    WhenModal([](QWidget* dialog) {
        dialog->findChild<QLineEdit*>("edtCertificate")->clear();
        dialog->findChild<QLineEdit*>("edtKeyFile")->setText("/srv/key.pem");
        EXPECT_FALSE(
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(ShowInstallCertificateDialog(nullptr, values, true));
    EXPECT_EQ(values.SSLKeyFile, "");
}

TEST(ServerOptionsDialog, PagesScreenshots) {
    const char* folder = std::getenv("CV_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') {
        GTEST_SKIP() << "CV_SCREENSHOT_DIR names no folder";
    }
    QDir().mkpath(QString::fromLocal8Bit(folder));
    ConsoleSession session;
    session.serverName = "vault.example.com";
    session.sspiTargets = {"HTTP/vault.example.com"};
    session.options.TwoFactorEnabled = true;
    ServerOptionsDialog dialog(session, {{"admin@example.com"}, "admin@example.com"});
    dialog.show();
    for (int i = 0; i < dialog.Pages()->count(); ++i) {
        dialog.Pages()->setCurrentIndex(i);
        QTest::qWait(150);
        const QString name = QStringLiteral("options_%1_%2.png")
                                 .arg(i + 1, 2, 10, QLatin1Char('0'))
                                 .arg(dialog.Pages()->tabText(i).remove(' '));
        EXPECT_TRUE(dialog.grab().save(QString::fromLocal8Bit(folder) + "/" + name));
    }
    MirrorSettingsValues mirror{1, "Synchronised", "10.0.0.1", 25016, "10.0.0.2", 25018};
    WhenModal([folder](QWidget* modal) {
        QTest::qWait(150);
        EXPECT_TRUE(modal->grab().save(QString::fromLocal8Bit(folder) + "/mirror_settings.png"));
        modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(ShowMirrorSettingsDialog(nullptr, mirror));
    ServerOptionValues values;
    WhenModal([folder](QWidget* modal) {
        QTest::qWait(150);
        EXPECT_TRUE(
            modal->grab().save(QString::fromLocal8Bit(folder) + "/install_certificate.png"));
        modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(ShowInstallCertificateDialog(nullptr, values, true));
}

// ---- Against the real server

constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";

class Refuse final : public CertificatePrompt {
  public:
    bool ConfirmCertificate(const CertificateFacts&) override { return false; }
};

class LiveOptions : public ServiceProgram {
  protected:
    struct Console {
        ConsoleShell shell;
        ConsoleSession session;
        TPolicyContainer policy;
        MainWindow window{shell, session, policy, nullptr};
    };
    void SignIn(Console& console, std::uint16_t port) {
        TrustSettings trust;
        trust.caFile = test::SharedCertificates().CACert();
        Refuse refuse;
        console.shell.signedInName = "admin";
        console.window.Client().Connect("localhost", port, trust, refuse);
        console.window.Client().SignIn("admin", kAdminPassword);
    }
};

TEST_F(LiveOptions, ChangedOptionReachesAnotherClientAndPortChangeRestarts) {
    PrepareBase("InitialAdminPassword=" + std::string(kAdminPassword) + "\n");
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    Console first;
    first.window.show();
    ASSERT_NO_THROW(SignIn(first, port_));
    ASSERT_TRUE(first.session.loggedIn);

    // A setting read at once: no restart question.
    bool asked = false;
    WhenModal([&](QWidget* modal) {
        auto* dialog = dynamic_cast<ServerOptionsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QSpinBox*>("seLockEntryTimeout")->setValue(12);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        WhenModal(
            [&](QWidget* box) {
                asked = dynamic_cast<QMessageBox*>(box) != nullptr;
                if (auto* message = dynamic_cast<QMessageBox*>(box)) {
                    message->button(QMessageBox::No)->click();
                }
            },
            20);
    });
    first.window.Action(MainAction::acServerOptions)->trigger();
    QTest::qWait(1500);
    EXPECT_FALSE(asked);
    EXPECT_EQ(first.session.options.LockEntryTimeout, 12);

    {
        Console second;
        ASSERT_NO_THROW(SignIn(second, port_));
        EXPECT_EQ(second.session.options.LockEntryTimeout, 12);
        second.window.Client().Disconnect();
    }
    // The second sign-in of the same account closed the first connection.
    first.window.Client().Disconnect();
    ASSERT_NO_THROW(SignIn(first, port_));

    // The console port: the question comes, Yes restarts the server, and the
    // console signs in again on the new port.
    const std::uint16_t newPort = FreePort();
    bool restartAsked = false;
    WhenModal([&](QWidget* modal) {
        auto* dialog = dynamic_cast<ServerOptionsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QSpinBox*>("sePortSrvMan")->setValue(newPort);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        WhenModal([&](QWidget* box) {
            auto* message = dynamic_cast<QMessageBox*>(box);
            ASSERT_NE(message, nullptr);
            restartAsked = true;
            message->button(QMessageBox::Yes)->click();
        });
    });
    first.window.Action(MainAction::acServerOptions)->trigger();
    EXPECT_TRUE(restartAsked);
    first.window.Client().Disconnect();

    Console again;
    bool signedIn = false;
    for (int attempt = 0; attempt < 100 && !signedIn; ++attempt) {
        try {
            SignIn(again, newPort);
            signedIn = again.session.loggedIn;
        } catch (const std::exception&) {
            again.window.Client().Disconnect();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(again.session.options.PortSrvMan, newPort);
    EXPECT_EQ(again.session.options.LockEntryTimeout, 12);
}

}  // namespace
}  // namespace cv::server_options_dialog_test
