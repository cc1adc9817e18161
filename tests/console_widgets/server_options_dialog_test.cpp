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
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <type_traits>

#include "common/model/policies.h"
#include "common/model/policy_container.h"
#include "common/model/request_documents.h"
#include "common/oidc/sign_in_window.h"
#include "console/client/console_session.h"
#include "console/client/server_requests.h"
#include "console/models/common/console_env.h"
#include "console/models/identity/identity_management.h"
#include "console/models/policies/policy_requests.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/program_options.h"
#include "console/widgets/identity/identity_lists.h"
#include "console/widgets/options/server_options_dialog.h"
#include "console/widgets/shell/main_window.h"
#include "console_widgets/live_console.h"
#include "platform/machine_settings.h"
#include "service/service_program.h"
#include "support/https_tools.h"
#include "support/scripted_requests.h"
#include "support/smtp_sink.h"

namespace cv::server_options_dialog_test {
namespace {

// Searches the whole tree below the parent by object name and type. A miss records a test failure
// but does not stop the test, because the function returns a value and a fatal assertion cannot be
// used in it. A caller that goes on to dereference the result has to assert on null itself.
template <typename T>
T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

class NoBrowser final : public SignInBrowser {
  public:
    // Reports failure for whatever address it is given, so no sign-in started from a list can
    // launch a browser on the test machine.
    bool Open(const std::string&) override { return false; }
};

// The lists' requests, answered as the server would; no browser opens.
struct Identity {
    // The order of these members matters: requests is built from script, and services from
    // requests and browser, so each must already exist when the next is constructed. Tests also
    // declare an Identity before the dialog that uses it, so it is destroyed after the dialog.
    test::ScriptedRequests script;
    test::ScriptedIdentityRequests requests{script};
    NoBrowser browser;
    IdentityServices services{requests, browser, "console-app", {}, "https://login.example"};
};

// A tenant and a provider as the server lists them.
void AddIdentities(ConsoleSession& session) {
    TAzureTenant& tenant = session.tenants.Add();
    tenant.SetTenantId("0f1e2d3c-aaaa-bbbb-cccc-123456789abc");
    tenant.SetDisplayName("Corvane Test Org");
    tenant.SetLastAccessed(46000.5);
    TOidcProvider& provider = session.oidcProviders.Add();
    // This id comes back in the delete test, where the scripted request line has to read
    // "DeleteOidcProvider p-1".
    provider.FId = "p-1";
    provider.FDisplayName = "oidc_1";
    provider.FClientId = "console";
}

TEST(ServerOptionsDialog, BindsControlsAndEnableRules) {
    ConsoleSession session;
    session.serverName = "vault.example.com";
    // The options are filled in before the dialog is built, since the controls take their starting
    // values in its constructor: the 7 here is what the spin box must show.
    session.options.LockEntryTimeout = 7;
    session.options.SMTPPassword = SecureString("********");
    Identity identity;
    ServerOptionsDialog dialog(session, {{"a@example.com"}, "a@example.com"}, identity.services);
    EXPECT_EQ(dialog.windowTitle(), "Server options (vault.example.com)");
    ASSERT_EQ(dialog.Pages()->count(), 10);
    EXPECT_FALSE(dialog.ReadOnly());

    auto* lock = Child<QSpinBox>(&dialog, "seLockEntryTimeout");
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->value(), 7);
    // Changing the box from code emits the same value signal as a user's change, so Controls()
    // must hold 12 straight away, without OK being pressed.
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

    // Saving works on a copy, so the 12 lands in saved. Only the lock timeout differs from the
    // session's options, and that change must not ask for a restart.
    ServerOptionValues saved = session.options;
    TestMailRecipients recipients;
    const OptionsSaveResult result = SaveOptionsControls(dialog.Controls(), saved, recipients);
    EXPECT_FALSE(result.restartRequired);
    EXPECT_EQ(saved.LockEntryTimeout, 12);
    // The eight asterisks must pass through the save unchanged. Any other text here would mean
    // that the mask shown in the edit had been treated as a newly typed password.
    EXPECT_EQ(std::string_view(saved.SMTPPassword), "********");
}

TEST(ServerOptionsDialog, MirrorIsReadOnly) {
    ConsoleSession session;
    // The role is set before the dialog is constructed, because the read-only state, the title
    // suffix and the disabled controls are all checked right after construction.
    session.serverInfo.mirrorRole = kMirrorRoleMirror;
    Identity identity;
    ServerOptionsDialog dialog(session, {}, identity.services);
    EXPECT_TRUE(dialog.ReadOnly());
    EXPECT_TRUE(dialog.windowTitle().endsWith(" - [Read-Only]"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    // Read-only has to hold in two places: OK cannot be pressed, and the first page as a whole is
    // disabled, which disables the controls inside it too.
    EXPECT_FALSE(buttons->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_FALSE(dialog.Pages()->widget(0)->isEnabled());
}

// Answers the next modal window of the type with the work, from inside its
// loop; a window of another kind (the wait box is modal too) is passed by.
template <class Window = QWidget>
void WhenModal(std::type_identity_t<std::function<void(Window*)>> work, const QString& name = {}) {
    // The type_identity_t in the signature keeps Window from being deduced from the argument, so a
    // plain lambda converts to the std::function and the caller names the window type, or gets
    // QWidget. Call this before the statement that opens the window: a modal loop blocks that
    // statement until the window closes.
    test::OnNextModalOf<Window>(std::move(work), name);
}

// Runs the action, handing each message box that opens inside it to the
// work, which may answer it, and closing it with its first button if the
// work did not; returns how many opened. A box the action would raise is
// known once it returns.
int AnswerBoxesWithin(const std::function<void()>& action,
                      const std::function<void(QMessageBox*)>& work) {
    return test::ModalsWithin<QMessageBox>(action, [&work](QMessageBox* message) {
        work(message);
        // If the work already pressed a button, the box is hidden by now, and a second click could
        // give another answer. Only a box still on screen is closed here, which keeps the action
        // from waiting forever.
        if (message->isVisible()) {
            message->buttons().first()->click();
        }
    });
}

TEST(ServerOptionsDialog, TenantsAndProvidersChangeOnTheirPages) {
    ConsoleSession session;
    AddIdentities(session);
    Identity identity;
    ServerOptionsDialog dialog(session, {}, identity.services);
    IdentityLists* lists = dialog.Identities();
    ASSERT_NE(lists, nullptr);
    // The tenant sign-in goes to the console's configured identity platform.
    EXPECT_EQ(lists->Graph().IdentityAddress, "https://login.example");
    EXPECT_EQ(dialog.Pages()->tabText(8), "Azure AD");
    // The tab's position and its content are checked together: the caption alone would still match
    // if the lists were placed on each other's pages.
    EXPECT_TRUE(dialog.Pages()->widget(8)->isAncestorOf(lists->TenantList()));
    EXPECT_EQ(dialog.Pages()->tabText(9), "OpenID Connect");
    EXPECT_TRUE(dialog.Pages()->widget(9)->isAncestorOf(lists->ProviderList()));
    ASSERT_EQ(lists->TenantList()->topLevelItemCount(), 1);
    EXPECT_EQ(lists->TenantList()->topLevelItem(0)->text(0), "Corvane Test Org");
    QTreeWidget* providers = lists->ProviderList();
    ASSERT_EQ(providers->topLevelItemCount(), 1);

    // Delete goes to the server at once, before the dialog's OK.
    QPushButton* remove = nullptr;
    // The button is found by its caption among the buttons that share the provider list's parent,
    // which keeps a Delete button on the tenant page out of the search.
    for (auto* button : providers->parentWidget()->findChildren<QPushButton*>()) {
        if (button->text() == "Delete") {
            remove = button;
        }
    }
    ASSERT_NE(remove, nullptr);
    EXPECT_FALSE(remove->isEnabled());
    // Delete is disabled until a row is current, so the row has to be selected before the click. A
    // click on a disabled button does nothing, and the armed answer below would then find no
    // question.
    providers->setCurrentItem(providers->topLevelItem(0));
    ASSERT_TRUE(remove->isEnabled());
    WhenModal<QMessageBox>(
        [](QMessageBox* question) { question->button(QMessageBox::Yes)->click(); });
    remove->click();
    // Comparing the whole list of lines proves that exactly one request went out. The two checks
    // after it show that the row is gone from the widget and from the session's own collection.
    EXPECT_EQ(identity.script.Lines(), std::vector<std::string>{"DeleteOidcProvider p-1"});
    EXPECT_EQ(providers->topLevelItemCount(), 0);
    EXPECT_EQ(session.oidcProviders.Count(), 0u);
}

TEST(ServerOptionsDialog, CertificateDialogStoresOnlyChanges) {
    // The same values go through all three steps below. The last argument of the dialog function
    // picks the fields: true works on SSLCertFile and its companions, false on the ones ending in
    // REST.
    ServerOptionValues values;
    values.SSLCertFile = "/srv/cert.pfx";
    values.SSLKeyFilePassword = SecureString("********");
    // OK without a change: false, nothing changed.
    WhenModal([](QWidget* dialog) {
        EXPECT_TRUE(
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // OK was pressed, yet the result is false: the return value tells whether something changed,
    // not which button closed the dialog.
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
    // The REST step must leave the other certificate path alone, although both go through the same
    // dialog and the same edit names.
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
    // The key path was typed into the edit but the dialog was cancelled, so it must not have
    // reached the values.
    EXPECT_EQ(values.SSLKeyFile, "");
}

TEST(ServerOptionsDialog, PagesScreenshots) {
    const char* folder = std::getenv("CV_SCREENSHOT_DIR");
    // An unset variable and an empty one both skip the test, so an ordinary run writes no
    // pictures.
    if (folder == nullptr || *folder == '\0') {
        GTEST_SKIP() << "CV_SCREENSHOT_DIR names no folder";
    }
    QDir().mkpath(QString::fromLocal8Bit(folder));
    ConsoleSession session;
    session.serverName = "vault.example.com";
    session.sspiTargets = {"HTTP/vault.example.com"};
    session.options.TwoFactorEnabled = true;
    AddIdentities(session);
    Identity identity;
    ServerOptionsDialog dialog(session, {{"admin@example.com"}, "admin@example.com"},
                               identity.services);
    dialog.show();
    for (int i = 0; i < dialog.Pages()->count(); ++i) {
        dialog.Pages()->setCurrentIndex(i);
        // Lets the newly selected page settle its layout before it is grabbed; otherwise the
        // picture could show it half arranged.
        test::LayOut();
        // The page number is padded to two digits so the files sort in tab order, and spaces are
        // dropped from the caption. For i = 8 the tab "Azure AD" gives "options_09_AzureAD.png",
        // and for i = 9 "OpenID Connect" gives "options_10_OpenIDConnect.png".
        const QString name = QStringLiteral("options_%1_%2.png")
                                 .arg(i + 1, 2, 10, QLatin1Char('0'))
                                 .arg(dialog.Pages()->tabText(i).remove(' '));
        EXPECT_TRUE(dialog.grab().save(QString::fromLocal8Bit(folder) + "/" + name));
    }
    MirrorSettingsValues mirror{1, "Synchronised", "10.0.0.1", 25016, "10.0.0.2", 25018};
    // These two dialogs run their own modal loop inside the Show call, so the picture has to be
    // taken from within the handler, which then cancels to let the call return false.
    WhenModal([folder](QWidget* modal) {
        test::LayOut();
        EXPECT_TRUE(modal->grab().save(QString::fromLocal8Bit(folder) + "/mirror_settings.png"));
        modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(ShowMirrorSettingsDialog(nullptr, mirror));
    ServerOptionValues values;
    WhenModal([folder](QWidget* modal) {
        test::LayOut();
        EXPECT_TRUE(
            modal->grab().save(QString::fromLocal8Bit(folder) + "/install_certificate.png"));
        modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(ShowInstallCertificateDialog(nullptr, values, true));
}

// ---- Against the real server

using test::kAdminPassword;

class LiveOptions : public test::LiveConsole {
  protected:
    // One complete console. The window is declared last because it is constructed from the shell,
    // session and policy above it; being last, it is also destroyed first, while they still exist.
    struct Console {
        explicit Console(const MachineSettingsStore* registry = nullptr)
            : window(shell, session, policy, registry) {}
        ConsoleShell shell;
        ConsoleSession session;
        TPolicyContainer policy;
        MainWindow window;
    };
    // Connects first and then signs in on that connection. Failures come out as exceptions, which
    // callers rely on: most wrap the call in ASSERT_NO_THROW, and the restart test catches them to
    // try again. The CA file is a parameter because a test can replace the server's certificate.
    void SignIn(Console& console, std::uint16_t port,
                const fs::path& caFile = test::SharedCertificates().CACert()) {
        TrustSettings trust;
        trust.caFile = caFile;
        test::RefuseUnknownCertificates refuse;
        console.shell.signedInName = "admin";
        console.window.Client().Connect("localhost", port, trust, refuse);
        console.window.Client().SignIn("admin", kAdminPassword);
    }
};

TEST_F(LiveOptions, MirroringSavesWithoutAnErrorBoxAndReadsBackWhatWasSaved) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Console console;
    console.window.show();
    ASSERT_NO_THROW(SignIn(console, port_));

    // "No mirroring" still sends the disabled fields' values.
    std::vector<QString> boxes;
    // The object name is given so that only the mirror dialog is answered; another modal window
    // opening first would otherwise receive this handler. A failing ASSERT inside the lambda
    // leaves the lambda only, not the test.
    WhenModal(
        [&](QWidget* modal) {
            ASSERT_EQ(modal->objectName(), "frmMirrorSettings");
            EXPECT_EQ(modal->findChild<QComboBox*>("cbMirrorStatus")->currentIndex(), 0);
            EXPECT_FALSE(modal->findChild<QLineEdit*>("mirrorAddress")->isEnabled());
            // setText and setValue work on disabled controls as well, which lets the test put
            // recognisable values into fields a user could not edit in this state.
            modal->findChild<QLineEdit*>("mirrorAddress")->setText("spare.example");
            modal->findChild<QSpinBox*>("mirrorPort")->setValue(25111);
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        },
        QStringLiteral("frmMirrorSettings"));
    AnswerBoxesWithin([&] { console.window.Action(MainAction::acMirrorSettings)->trigger(); },
                      [&boxes](QMessageBox* message) { boxes.push_back(message->text()); });
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().toStdString());

    // The next opening shows what the server keeps now.
    QString address;
    int port = 0;
    // This pass only reads and then cancels, so the values compared below come from the first save
    // and not from a second one.
    WhenModal(
        [&](QWidget* modal) {
            address = modal->findChild<QLineEdit*>("mirrorAddress")->text();
            port = modal->findChild<QSpinBox*>("mirrorPort")->value();
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        },
        QStringLiteral("frmMirrorSettings"));
    console.window.Action(MainAction::acMirrorSettings)->trigger();
    EXPECT_EQ(address, "spare.example");
    EXPECT_EQ(port, 25111);
    // Status 0 was left selected, so storing an address and a port must not have turned this
    // server into a partner of a mirror.
    EXPECT_EQ(console.session.serverInfo.mirrorRole, 0);
}

TEST_F(LiveOptions, ChangedOptionReachesAnotherClientAndPortChangeRestarts) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Console first;
    first.window.show();
    ASSERT_NO_THROW(SignIn(first, port_));
    ASSERT_TRUE(first.session.loggedIn);

    // A setting read at once: no restart question.
    WhenModal<ServerOptionsDialog>([&](ServerOptionsDialog* dialog) {
        dialog->findChild<QSpinBox*>("seLockEntryTimeout")->setValue(12);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(
        AnswerBoxesWithin([&] { first.window.Action(MainAction::acServerOptions)->trigger(); },
                          [](QMessageBox* message) {
                              // The expected count is 0. Should a restart question open all the
                              // same, No keeps the server running so that the count can report it.
                              // button() returns null when the box has no No button, and
                              // AnswerBoxesWithin then closes it.
                              if (QAbstractButton* no = message->button(QMessageBox::No)) {
                                  no->click();
                              }
                          }),
        0);
    EXPECT_EQ(first.session.options.LockEntryTimeout, 12);

    {
        // A separate console with its own session: the 12 can only have come from the server. The
        // inner block destroys this console before the first one signs in again.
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
    WhenModal<ServerOptionsDialog>([&](ServerOptionsDialog* dialog) {
        dialog->findChild<QSpinBox*>("sePortSrvMan")->setValue(newPort);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        // Armed from inside the dialog's handler, so the answer is waiting before the dialog's
        // loop ends and the triggered action carries on to its restart question.
        WhenModal<QMessageBox>([&](QMessageBox* message) {
            restartAsked = true;
            message->button(QMessageBox::Yes)->click();
        });
    });
    first.window.Action(MainAction::acServerOptions)->trigger();
    EXPECT_TRUE(restartAsked);
    first.window.Client().Disconnect();

    // A restart under the sanitizers on loaded cores may take half a minute.
    Console again;
    // While the server is restarting, connecting fails, so sign-in is repeated until it succeeds
    // or the time runs out. Disconnecting after a failure gives the next attempt a client without
    // a half-made connection.
    ASSERT_TRUE(test::Eventually(
        [&] {
            try {
                SignIn(again, newPort);
                return again.session.loggedIn;
            } catch (const std::exception&) {
                again.window.Client().Disconnect();
                return false;
            }
        },
        2 * test::kModalWait));
    EXPECT_EQ(again.session.options.PortSrvMan, newPort);
    // The timeout changed earlier must also survive the restart, which shows it was stored and not
    // merely held in the running server.
    EXPECT_EQ(again.session.options.LockEntryTimeout, 12);
}

// The subject and SHA-256 fingerprint openssl prints for a certificate.
std::string CertificateFacts(const std::string& command) {
    // The shell is needed for the pipe, whose exit code is that of its last command, openssl x509.
    // When no certificate arrives, that command fails and the result is an empty string.
    const test::ToolResult facts = test::RunTool(
        {"sh", "-c", command + " | openssl x509 -noout -subject -fingerprint -sha256"});
    return facts.exitCode == 0 ? facts.output : std::string();
}

// The certificate the listener on the port presents, as CertificateFacts.
std::string PresentedFacts(std::uint16_t port) {
    // The empty input makes s_client finish after the handshake instead of waiting for text to
    // send. Its output contains the certificate among other lines, and openssl x509 picks it out.
    return CertificateFacts("openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                            " </dev/null 2>/dev/null");
}

// Types the text into the edit as a user does.
void Type(QWidget* dialog, const char* edit, const QString& text) {
    auto* line = dialog->findChild<QLineEdit*>(edit);
    ASSERT_NE(line, nullptr) << edit;
    line->setText(text);
    // setText emits textChanged but not textEdited, which Qt reserves for edits by the user.
    // Emitting it by hand reaches code that listens for typing only.
    emit line->textEdited(text);
}

// Fills the certificate dialog with the two files and confirms it.
void InstallFiles(QWidget* modal, const fs::path& cert, const fs::path& key) {
    ASSERT_EQ(modal->objectName(), "frmInstallCertificate");
    modal->findChild<QLineEdit*>("edtCertificate")->setText(QString::fromStdString(cert.string()));
    modal->findChild<QLineEdit*>("edtKeyFile")->setText(QString::fromStdString(key.string()));
    modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

TEST_F(LiveOptions, InstalledCertificateServesAfterRestartAndRecipientsAreKept) {
    CV_REQUIRE_TOOL("openssl");
    const fs::path made = folder_ / "made";
    fs::create_directories(made);
    const fs::path cert = made / "installed.crt";
    const fs::path key = made / "installed.key";
    // Self-signed, so the file can later serve as its own CA file when the last console signs in.
    // The alternative names cover both localhost, which SignIn uses, and 127.0.0.1. The key is
    // left unencrypted, so the dialog needs no password for it.
    const test::ToolResult created = test::RunTool(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(),
         "-out", cert.string(), "-days", "2", "-subj", "/CN=Installed By The Console", "-addext",
         "subjectAltName=DNS:localhost,IP:127.0.0.1"},
        true);
    ASSERT_EQ(created.exitCode, 0) << created.output;
    const std::string expected = CertificateFacts("cat '" + cert.string() + "'");
    // CertificateFacts returns an empty string on failure, and two empty strings would compare
    // equal later. Finding the subject here rules that out.
    ASSERT_NE(expected.find("Installed By The Console"), std::string::npos) << expected;

    ASSERT_NO_FATAL_FAILURE(StartServer());
    // The server must start with a different certificate, or the comparison at the end would hold
    // without anything having been installed.
    ASSERT_NE(PresentedFacts(port_), expected);
    // One settings file stands behind the first console, the direct load near the end and the next
    // console, which is how the recipient passes between them.
    const MachineSettingsStore registry(folder_ / "console.ini");
    Console first(&registry);
    first.window.show();
    ASSERT_NO_THROW(SignIn(first, port_));

    // A failure shows a box of its own: note its text and close it, so that
    // the test fails instead of waiting.
    std::string failure;
    // Only notes the text; AnswerBoxesWithin closes the box afterwards because this leaves it
    // open.
    const auto noFailure = [&failure](QMessageBox* message) {
        failure = message->text().toStdString();
    };

    // The policy actions read before their editors open (cancelled here, so
    // they change nothing); what they send, the server keeps.
    const auto closeEditor = [] {
        // Each call serves a single opening of the editor, so it is called again before every
        // trigger of the action.
        test::OnNextModalOf<QDialog>([](QDialog* dialog) { dialog->reject(); },
                                     QStringLiteral("frmLocalPolicy"));
    };
    closeEditor();
    first.window.Action(MainAction::acLocalPolicy)->trigger();
    EXPECT_EQ(first.policy.Token, GetCurrentUserSid());
    const bool wasActive = first.policy.Active;
    first.policy.Active = !wasActive;
    const SecureBytes changed = LocalPolicyBytes(first.policy);
    ASSERT_NO_THROW(SetLocalPolicy(first.window.Client(), changed));
    // The local copy goes back to its old value before the second read. If Active was true, false
    // is sent, true is restored here, and only a fresh read from the server can make it false
    // again for the check below.
    first.policy.Active = wasActive;
    closeEditor();
    first.window.Action(MainAction::acLocalPolicy)->trigger();
    EXPECT_EQ(first.policy.Active, !wasActive);
    ASSERT_NO_THROW(SetDefaultPolicy(
        first.window.Client(), PolicyRequestDocument(*first.session.policies.DefaultPolicy())));

    // The client port's certificate through its own action: checked here,
    // sent at once.
    WhenModal([&](QWidget* modal) { InstallFiles(modal, cert, key); },
              QStringLiteral("frmInstallCertificate"));
    AnswerBoxesWithin([&] { first.window.Action(MainAction::acInstallCertificate)->trigger(); },
                      noFailure);
    // Stops here on a failure, since the rest depends on the certificate being installed.
    ASSERT_EQ(failure, "");
    EXPECT_EQ(first.session.options.SSLCertFile, cert.string());

    // The REST server's through the options dialog, whose OK asks for the
    // restart; a test e-mail on the way puts its recipient into the list.
    test::SmtpSink sink;
    bool restartAsked = false;
    WhenModal<ServerOptionsDialog>([&](ServerOptionsDialog* dialog) {
        // Armed before the button is pressed, because the click returns only after the certificate
        // dialog has closed. The mail test and the restart question below follow the same pattern,
        // one modal window nested in another.
        WhenModal([&](QWidget* certificate) { InstallFiles(certificate, cert, key); },
                  QStringLiteral("frmInstallCertificate"));
        dialog->findChild<QPushButton*>("btnInstallCertificateREST")->click();
        EXPECT_TRUE(dialog->CertificateChanged());

        Type(dialog, "edtSMTPServer", "127.0.0.1");
        Type(dialog, "edtSMTPPort", QString::number(sink.Port()));
        Type(dialog, "edtSenderEmail", "vault@example.com");
        // The recipient is typed into the combo box's edit field and is not yet one of its items;
        // sending the test mail is what adds it to the list.
        dialog->findChild<QComboBox*>("cbRecipient")->setEditText("admin@example.com");
        WhenModal<QMessageBox>([](QMessageBox* message) {
            EXPECT_TRUE(message->text().startsWith("Test email has been sent"))
                << message->text().toStdString();
            message->button(QMessageBox::Ok)->click();
        });
        dialog->findChild<QPushButton*>("btnTestSMTP")->click();

        WhenModal<QMessageBox>([&](QMessageBox* message) {
            restartAsked = true;
            message->button(QMessageBox::Yes)->click();
        });
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    first.window.Action(MainAction::acServerOptions)->trigger();
    EXPECT_TRUE(restartAsked);
    EXPECT_EQ(sink.WaitForMessages(1).size(), 1u);
    first.window.Client().Disconnect();

    // Both listeners present the made certificate once the server is back.
    std::string wire;
    std::string rest;
    // The returned result is not used: when time runs out, the two comparisons below fail and
    // print what each listener presented. While a listener is down its facts are empty and cannot
    // match.
    test::Eventually(
        [&] {
            wire = PresentedFacts(port_);
            rest = PresentedFacts(restPort_);
            return wire == expected && rest == expected;
        },
        2 * test::kModalWait);
    EXPECT_EQ(wire, expected);
    EXPECT_EQ(rest, expected);

    // The recipient was saved with the console's settings and is offered to
    // the next console.
    const ProgramOptions saved = LoadProgramOptions(registry, nullptr);
    EXPECT_EQ(saved.recentEmails, std::vector<std::string>{"admin@example.com"});
    EXPECT_EQ(saved.emailTestRecipient, "admin@example.com");
    Console next(&registry);
    // The server now presents the self-signed certificate, so that file takes the place of the
    // shared CA as the trust anchor for this sign-in.
    ASSERT_NO_THROW(SignIn(next, port_, cert));
    QString offered;
    QString text;
    WhenModal<ServerOptionsDialog>([&](QWidget* modal) {
        auto* box = modal->findChild<QComboBox*>("cbRecipient");
        ASSERT_NE(box, nullptr);
        // The first item and the current text are read separately: one shows that the address is
        // in the saved list, the other that it is preselected. Cancelling leaves the options as
        // they are.
        offered = box->itemText(0);
        text = box->currentText();
        modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    next.window.Action(MainAction::acServerOptions)->trigger();
    EXPECT_EQ(offered, "admin@example.com");
    EXPECT_EQ(text, "admin@example.com");
}

}  // namespace
}  // namespace cv::server_options_dialog_test
