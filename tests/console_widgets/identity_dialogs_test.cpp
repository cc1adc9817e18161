// The certificate wizard and the identity provider dialog: their controls
// offscreen, and against the real server program the wizard's CA and server
// certificate (checked by openssl), a provider added through the dialog
// whose sign-in test passes at a live provider, and a tenant added through
// the lists after its sign-in at a scripted identity platform. With
// CV_SCREENSHOT_DIR set, the cards and pages are saved as pictures.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "common/model/policy_container.h"
#include "common/oidc/sign_in_window.h"
#include "console/client/console_requests.h"
#include "console/client/console_session.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/identity/identity_lists.h"
#include "console/widgets/identity/oidc_provider_dialog.h"
#include "console/widgets/options/certificate_wizard_dialog.h"
#include "console/widgets/shell/main_window.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/live_console.h"
#include "platform/exceptions.h"
#include "service/service_program.h"
#include "support/curl_browser.h"
#include "support/required_tool.h"
#include "support/scoped_env.h"
#include "support/scripted_requests.h"
#include "support/test_oidc_peer.h"
#include "support/test_oidc_provider.h"

namespace cv::identity_dialogs_test {
namespace {

using test::kAdminPassword;
constexpr std::string_view kTenantId = "0f1e2d3c-aaaa-bbbb-cccc-123456789abc";

class NoBrowser final : public SignInBrowser {
  public:
    bool Open(const std::string&) override { return false; }
};

// The sign-in of a tenant, scripted; with refuse set the identity platform
// is asked to turn it down, as a user cancelling the consent.
class TenantBrowser final : public SignInBrowser {
  public:
    explicit TenantBrowser(const std::filesystem::path& caFile) : curl_(caFile) {}
    bool Open(const std::string& url) override {
        return curl_.Open(refuse ? url + "&login_hint=refuse" : url);
    }
    bool refuse = false;

  private:
    test::CurlBrowser curl_;
};

int RunProgram(const std::string& command) {
    return std::system(command.c_str());
}

TEST(IdentityDialogs, ProviderDialogBindsTheForm) {
    TOidcProvider record;
    NoBrowser browser;
    OidcProviderDialog dialog(record, true, browser);
    dialog.show();
    EXPECT_TRUE(dialog.KindList()->isEnabled());
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    EXPECT_FALSE(dialog.Pages()->isTabVisible(2));
    dialog.NameEdit()->setText("Corp");
    dialog.DiscoveryEdit()->setText("https://idp.example/.well-known/openid-configuration");
    dialog.ClientIdEdit()->setText("app");
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    dialog.RedirectEdit()->setText("http://127.0.0.1/");
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    dialog.KindList()->setCurrentIndex(3);
    EXPECT_TRUE(dialog.Pages()->isTabVisible(2));
    EXPECT_EQ(dialog.Form().userIdClaim, "oid");
    // The typed values survive the kind change.
    EXPECT_EQ(dialog.NameEdit()->text(), "Corp");
    dialog.SecretEdit()->setFocus();
    QTest::keyClicks(dialog.SecretEdit(), "s3cret");
    dialog.Apply();
    EXPECT_EQ(record.FProviderName, "Entra ID");
    EXPECT_EQ(std::string(record.FClientSecret.begin(), record.FClientSecret.end()), "s3cret");
    EXPECT_GT(record.FLastAccessed, 0);

    // An existing record: kind fixed, secret hidden behind a placeholder.
    OidcProviderDialog existing(record, false, browser);
    EXPECT_FALSE(existing.KindList()->isEnabled());
    EXPECT_TRUE(existing.SecretEdit()->text().isEmpty());
    EXPECT_EQ(existing.SecretEdit()->placeholderText(), "(unchanged)");
}

TEST(IdentityDialogs, Screenshots) {
    if (std::getenv("CV_SCREENSHOT_DIR") == nullptr) {
        GTEST_SKIP() << "CV_SCREENSHOT_DIR names no folder";
    }
    TOidcProvider record;
    record.FDisplayName = "oidc_1";
    NoBrowser browser;
    OidcProviderDialog dialog(record, true, browser);
    dialog.show();
    dialog.DiscoveryEdit()->setText("https://login.example/.well-known/openid-configuration");
    dialog.KindList()->setCurrentIndex(3);
    test::SavePicture(dialog, "oidc_provider_general.png");
    dialog.Pages()->setCurrentIndex(1);
    test::SavePicture(dialog, "oidc_provider_advanced.png");
    dialog.Pages()->setCurrentIndex(2);
    test::SavePicture(dialog, "oidc_provider_management.png");
}

TEST(IdentityDialogs, CertificateWizardCountryAndRootFiles) {
    ConsoleShell shell;
    ConsoleSession session;
    TPolicyContainer policy;
    MainWindow window(shell, session, policy, nullptr);
    const auto countries = [&](const char* locale) {
        const test::ScopedEnv all("LC_ALL", locale);
        CertificateWizardDialog wizard(window.Client(), "localhost");
        auto* ca = wizard.findChild<QComboBox*>("cbCountryCA");
        auto* server = wizard.findChild<QComboBox*>("cbCountry");
        EXPECT_EQ(ca->currentText().toStdString(), wizard.Model().ca.country);
        return std::pair(ca->currentText(), server->currentText());
    };
    // No territory in the locale: nothing chosen rather than the first code.
    EXPECT_EQ(countries("C"), std::pair(QString(), QString()));
    EXPECT_EQ(countries("de_AT.UTF-8"), std::pair(QStringLiteral("AT"), QStringLiteral("AT")));

    const test::ScopedEnv all("LC_ALL", "C");
    CertificateWizardDialog wizard(window.Client(), "localhost");
    wizard.show();
    wizard.PressNext();
    ASSERT_EQ(wizard.Model().CurrentCard(), CertificateWizard::cardExistingCA);
    EXPECT_NE(wizard.findChild<QPushButton*>("btnBrowseCertificate"), nullptr);
    EXPECT_NE(wizard.findChild<QPushButton*>("btnBrowseKeyFile"), nullptr);
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    wizard.findChild<QLineEdit*>("edtCertificate")->setText("/etc/corvane/root.crt");
    wizard.findChild<QLineEdit*>("edtKeyFile")->setText("/etc/corvane/root.key");
    EXPECT_EQ(wizard.Model().rootKey, "/etc/corvane/root.key");
    EXPECT_TRUE(wizard.NextButton()->isEnabled());
}

TEST(IdentityDialogs, ListsShowTenantsAndProviders) {
    ConsoleSession session;
    TAzureTenant& tenant = session.tenants.Add();
    tenant.SetTenantId(kTenantId);
    tenant.SetDisplayName("Corvane Test Org");
    tenant.SetLastAccessed(46000.5);
    TOidcProvider& provider = session.oidcProviders.Add();
    provider.FDisplayName = "oidc_1";
    provider.FClientId = "console";
    // Every change ends as a lost connection would: silently, and not made.
    test::ScriptedIdentityRequests requests;
    requests.Script().DropAll();
    NoBrowser browser;
    IdentityLists lists(session, requests, browser, "console-app", {});
    lists.resize(640, 480);
    lists.show();
    ASSERT_EQ(lists.TenantList()->topLevelItemCount(), 1);
    EXPECT_EQ(lists.TenantList()->topLevelItem(0)->text(0), "Corvane Test Org");
    EXPECT_FALSE(lists.TenantList()->topLevelItem(0)->text(2).isEmpty());
    ASSERT_EQ(lists.ProviderList()->topLevelItemCount(), 1);
    EXPECT_EQ(lists.ProviderList()->topLevelItem(0)->text(2), "Never");
    lists.ProviderList()->setCurrentItem(lists.ProviderList()->topLevelItem(0));
    test::SavePicture(lists, "identity_lists.png");
}

class LiveWizards : public test::LiveConsole {};

TEST_F(LiveWizards, WizardMakesCertificatesAProviderAndATenantSignIn) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ConsoleShell shell;
    ConsoleSession session;
    TPolicyContainer policy;
    MainWindow window(shell, session, policy, nullptr);
    ASSERT_NO_THROW(test::SignInTo(window.Client(), port_));

    // A failure shows a modal box: record its text and close it, so that the
    // test fails instead of waiting.
    std::string refusal;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&refusal] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            refusal = box->text().toStdString();
            box->done(QMessageBox::Ok);
        }
    });
    watchdog.start(200);

    // A new root CA, then a server certificate signed by it.
    CertificateWizardDialog wizard(window.Client(), "localhost");
    wizard.show();
    test::SavePicture(wizard, "certificate_wizard_0_welcome.png");
    wizard.PressNext();
    test::SavePicture(wizard, "certificate_wizard_2_existing_ca.png");
    wizard.PressBack();
    wizard.findChild<QWidget*>("rbNewCA")->setProperty("checked", true);
    wizard.PressNext();
    ASSERT_EQ(wizard.Model().CurrentCard(), CertificateWizard::cardNewCA);
    wizard.Model().ca.password.assign({'R', 'o', 'o', 't', '-', 'P', 'a', 's', 's', '1'});
    test::SavePicture(wizard, "certificate_wizard_1_root_ca.png");
    wizard.PressNext();
    ASSERT_EQ(wizard.Model().CurrentCard(), CertificateWizard::cardServer) << refusal;
    EXPECT_FALSE(wizard.Model().rootKey.empty());
    test::SavePicture(wizard, "certificate_wizard_3_server.png");
    wizard.PressNext();
    test::SavePicture(wizard, "certificate_wizard_4_names.png");
    EXPECT_EQ(wizard.NextButton()->text(), "&Generate");
    wizard.PressNext();
    ASSERT_EQ(wizard.Model().CurrentCard(), CertificateWizard::cardDone) << refusal;
    test::SavePicture(wizard, "certificate_wizard_5_done.png");
    const std::string root = wizard.Model().rootCertificate;
    const std::string made = wizard.Model().ServerCertificate();
    ASSERT_TRUE(std::filesystem::exists(made)) << made;
    EXPECT_EQ(RunProgram("openssl verify -CAfile '" + root + "' '" + made + "' >/dev/null"), 0);
    const std::string log = wizard.LogView()->toPlainText().toStdString();
    EXPECT_NE(log.find(made), std::string::npos);
    EXPECT_EQ(log.find("Root-Pass1"), std::string::npos);

    // A provider made in the dialog reaches the server's list and signs in.
    std::unique_ptr<test::TestOidcPeer> peer;
    try {
        peer = std::make_unique<test::TestOidcPeer>();
    } catch (const std::exception& e) {
        CV_TOOL_MISSING(e.what());
    }
    ConsoleRequests requests(window.Client());
    QtIdentityFailures failures(&window);
    ProviderManager providers(session.oidcProviders, {requests, failures});
    const auto provider = providers.BeginNew();
    test::PeerBrowser browser(peer->CaFile());
    OidcProviderDialog dialog(*provider, true, browser, peer->Http());
    dialog.show();
    dialog.DiscoveryEdit()->setText(QString::fromStdString(peer->DiscoveryEndpoint()));
    dialog.ClientIdEdit()->setText("console");
    dialog.RedirectEdit()->setText("http://127.0.0.1/");
    ASSERT_TRUE(dialog.OkButton()->isEnabled());
    const ProviderTestResult signedIn = dialog.RunClientTest();
    EXPECT_TRUE(signedIn.ok) << signedIn.text;
    // The provider's ID token names the subject; the user name claim it
    // picks depends on the scopes granted.
    EXPECT_EQ(signedIn.text.rfind("User ID=user-1\r\nUsername=", 0), 0u) << signedIn.text;
    test::SavePicture(dialog, "oidc_provider_live.png");
    dialog.Apply();
    ASSERT_TRUE(providers.FinishNew(provider, true));
    session.oidcProviders.Clear();
    ASSERT_NO_THROW(window.Client().GetAllInfo());
    const auto listed = session.oidcProviders.FindById(provider->FId);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->FDisplayName, "oidc_1");
    EXPECT_EQ(listed->FClientId, "console");

    // A tenant added in the lists signs in at the identity platform (the
    // test provider in its form) and reaches the server's list; a cancelled
    // sign-in or an organisation that cannot be read adds nothing.
    std::unique_ptr<test::TestOidcProvider> platform;
    try {
        platform = std::make_unique<test::TestOidcProvider>();
    } catch (const std::exception& e) {
        CV_TOOL_MISSING(e.what());
    }
    TenantBrowser tenantBrowser(platform->CaFile());
    IdentityLists lists(session, requests, tenantBrowser, "console", platform->Http());
    lists.Graph().IdentityAddress = platform->Issuer();
    lists.Graph().GraphAddress = platform->Issuer() + "/api";
    lists.resize(640, 480);
    lists.show();
    auto* newTenant = lists.findChild<QPushButton*>("btnNewTenant");
    ASSERT_NE(newTenant, nullptr);
    const auto serverTenants = [&] {
        window.Client().GetAllInfo();
        return session.tenants.Count();
    };
    const auto organization = [&](int status, std::string_view id = kTenantId,
                                  std::string_view name = "Corvane Test Org") {
        platform->Script(
            {{"GET /api/v1.0/organization",
              {{"status", status}, {"body", {{"value", {{{"id", id}, {"displayName", name}}}}}}}}});
    };

    tenantBrowser.refuse = true;
    newTenant->click();
    EXPECT_EQ(session.tenants.Count(), 0u) << "the placeholder stays behind";
    EXPECT_EQ(lists.TenantList()->topLevelItemCount(), 0);
    tenantBrowser.refuse = false;
    // An organisation that cannot be read is said in a box, and adds nothing.
    organization(503);
    newTenant->click();
    EXPECT_EQ(session.tenants.Count(), 0u);
    EXPECT_EQ(serverTenants(), 0u);
    EXPECT_NE(refusal, "");
    refusal.clear();

    organization(200);
    newTenant->click();
    EXPECT_EQ(refusal, "");
    ASSERT_EQ(lists.TenantList()->topLevelItemCount(), 1);
    EXPECT_EQ(lists.TenantList()->topLevelItem(0)->text(0), "Corvane Test Org");
    EXPECT_EQ(lists.TenantList()->currentItem(), lists.TenantList()->topLevelItem(0));
    ASSERT_EQ(serverTenants(), 1u);
    const TAzureTenant& added = session.tenants[0];
    EXPECT_EQ(added.TenantId(), kTenantId);
    EXPECT_EQ(added.DisplayName(), "Corvane Test Org");
    EXPECT_EQ(added.ClientId(), "console");
    EXPECT_GT(added.LastAccessed(), 0);
    // The server keeps the directory's tokens to itself.
    EXPECT_TRUE(added.RefreshToken().empty());
    lists.FillTenants();
    test::SavePicture(lists, "identity_lists_tenant.png");

    // Renewing signs in again: the same organisation takes its new name, a
    // sign-in to another one changes nothing and says nothing.
    const auto renew = [&]() -> std::string {
        lists.TenantList()->setCurrentItem(lists.TenantList()->topLevelItem(0));
        lists.findChild<QPushButton*>("btnUpdateTenant")->click();
        serverTenants();
        lists.FillTenants();
        if (session.tenants.Count() != 1) {
            return "(not one tenant)";
        }
        return std::string(session.tenants[0].DisplayName());
    };
    organization(200, kTenantId, "Corvane Renamed Org");
    EXPECT_EQ(renew(), "Corvane Renamed Org");
    organization(200, "another-organization", "Elsewhere");
    EXPECT_EQ(renew(), "Corvane Renamed Org");
    EXPECT_EQ(refusal, "");
}

}  // namespace
}  // namespace cv::identity_dialogs_test
