#pragma once
// The server's Entra ID tenants and identity providers as two lists with
// New, Update and Delete, for the server options. Each change goes to the
// server at once.

#include <QWidget>
#include <memory>

#include "common/oidc/graph_connector.h"
#include "console/models/identity/identity_management.h"
#include "console/widgets/identity/oidc_provider_dialog.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace cv {

struct ConsoleSession;

class IdentityLists final : public QWidget {
  public:
    // consoleClientId: the console's registered Entra ID application.
    IdentityLists(ConsoleSession& session, IdentityRequests& requests, SignInBrowser& browser,
                  std::string consoleClientId, HttpOptions http, QWidget* parent = nullptr);

    void FillTenants();
    void FillProviders();
    QTreeWidget* TenantList() const noexcept { return tenants_; }
    QTreeWidget* ProviderList() const noexcept { return providers_; }
    // The connector of the tenant sign-in, for its addresses.
    TCVGraphConnector& Graph() noexcept { return graph_; }

  private:
    // Sets every caption in the console's language.
    void RetranslateUi();
    void NewTenant();
    void UpdateTenant();
    void DeleteTenant();
    void NewProvider();
    void UpdateProvider();
    void DeleteProvider();
    bool ConfirmDelete();
    void UpdateButtons();

    ConsoleSession& session_;
    SignInBrowser& browser_;
    std::string consoleClientId_;
    HttpOptions http_;
    QtIdentityFailures failures_;
    TenantManager tenantManager_;
    ProviderManager providerManager_;
    TCVGraphConnector graph_;
    QTreeWidget* tenants_ = nullptr;
    QTreeWidget* providers_ = nullptr;
    QLabel* lblTenants_ = nullptr;
    QLabel* lblProviders_ = nullptr;
    QPushButton* newTenant_ = nullptr;
    QPushButton* newProvider_ = nullptr;
    QPushButton* updateTenant_ = nullptr;
    QPushButton* deleteTenant_ = nullptr;
    QPushButton* updateProvider_ = nullptr;
    QPushButton* deleteProvider_ = nullptr;
};

}  // namespace cv
