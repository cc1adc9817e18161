#pragma once
// The server options dialog, the certificate dialog and the mirroring
// dialog. The rules live in console/models/server_options_form.h; these
// only bind widgets to them.

#include <QDialog>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/oidc/http_client.h"
#include "console/models/options/server_options_form.h"

class QTabWidget;
class QWidget;

namespace cv {

class ActionHost;
enum class MainAction : int;

struct ConsoleSession;
struct MirrorSettingsValues;
class IdentityLists;
class IdentityRequests;
class SignInBrowser;

// What the tenant and provider lists of the dialog work with: the requests
// that change the server's lists at once, the browser of the sign-ins, the
// console's registered Entra ID application and the web request options.
struct IdentityServices {
    IdentityRequests& requests;
    SignInBrowser& browser;
    std::string consoleClientId;
    HttpOptions http;
    // The identity platform of the tenant sign-in; empty: the connector's.
    std::string entraAuthority;
};

class ServerOptionsDialog : public QDialog {
  public:
    // Edits a copy of the session's options; the certificate buttons change
    // the session's certificate values at once, as the dialog they open does.
    ServerOptionsDialog(ConsoleSession& session, const TestMailRecipients& recipients,
                        const IdentityServices& identity, QWidget* parent = nullptr);

    QTabWidget* Pages() const noexcept { return pages_; }
    ServerOptionsControls& Controls() noexcept { return controls_; }
    bool ReadOnly() const noexcept { return readOnly_; }
    // True when a certificate was installed from the dialog.
    bool CertificateChanged() const noexcept { return certificateChanged_; }
    // The tenants (on "Azure AD") and identity providers (on "OpenID Connect").
    IdentityLists* Identities() const noexcept { return identities_; }
    // Re-reads every widget from Controls() and runs the enable rules.
    void Reload();

  private:
    void ApplyEnables();
    void Build(const IdentityServices& identity);
    // A new tab with its title.
    QWidget* AddPage(std::string_view titleKey);
    // The widget is enabled by the rule, each time the controls change.
    void Enable(QWidget* widget, bool ServerOptionsEnables::*rule);
    // One page each, in the order of the tabs.
    void BuildGeneralPage();
    void BuildConnectionsPage();
    void BuildLoggingPage();
    void BuildBackupsPage();
    void BuildAdditionalPage();
    void BuildEmailPage();
    void BuildTwoFactorPage();
    void BuildDirectoryPage();
    // The tenants and the identity providers, made by Build beforehand.
    void BuildAzurePage();
    void BuildOidcPage();

    ConsoleSession& session_;
    ServerOptionsControls controls_;
    QTabWidget* pages_ = nullptr;
    IdentityLists* identities_ = nullptr;
    bool readOnly_ = false;
    bool certificateChanged_ = false;
    // Per widget: put the control's value into the widget.
    std::vector<std::function<void()>> loaders_;
    std::vector<std::pair<QWidget*, bool ServerOptionsEnables::*>> enables_;
};

// Runs the dialog; on OK stores the controls into the session's options and
// the recipients, and sets restartNeeded. True on OK.
bool ShowServerOptionsDialog(QWidget* parent, ConsoleSession& session,
                             TestMailRecipients& recipients, const IdentityServices& identity,
                             bool& restartNeeded);

// The certificate triple of the client port or of the REST server; true
// when OK was chosen and one of the three values changed.
bool ShowInstallCertificateDialog(QWidget* parent, ServerOptionValues& values, bool forClientPort);

// Role, addresses and ports of the mirroring link; true on OK.
bool ShowMirrorSettingsDialog(QWidget* parent, MirrorSettingsValues& mirror);

// The server's options, its mirroring link, its certificates and the
// certificate tools.
void RunOptionsAction(ActionHost& host, MainAction action);

}  // namespace cv
