#pragma once
// The Entra ID and OpenID Connect import wizards on screen: one dialog with
// the cards Login, Search, Not Found (Entra ID only) and Progress over the
// wizard logic of console/models. The entry functions reload the lists
// before, and the run reloads them after.

#include <QDialog>
#include <filesystem>
#include <string>

#include "common/oidc/http_client.h"
#include "console/models/imports/cloud_import_wizard.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace cv {

struct ConsoleSession;
class ConsoleClient;
class MachineSettingsStore;
class SignInBrowser;
class TCVGraphConnector;
class WaitDialog;

// What the wizards need of the console around them.
struct CloudImportServices {
    ConsoleSession& session;
    ImportRequests& requests;
    IdentityRequests& identity;
    WaitDialog& wait;
    SignInBrowser& browser;
    // The console's registered Entra application and its identity platform.
    std::string entraClientId;
    std::string entraAuthority;
    // The connectors' private cache folder.
    std::filesystem::path cacheFolder;
    HttpOptions http;
    // The console's registry (the Entra wizard's settings); none: defaults.
    const MachineSettingsStore* registry;
};

// True when the wizard closed after an import ran.
bool ShowImportAzureDialog(QWidget* parent, const CloudImportServices& services);
bool ShowImportOidcDialog(QWidget* parent, const CloudImportServices& services);

class CloudImportDialog : public QDialog {
  public:
    // entra: the Entra ID wizard's logic (with its tenant list and
    // deleted objects); null for the OpenID Connect wizard.
    CloudImportDialog(CloudImportLogic& logic, EntraImportLogic* entra,
                      const CloudImportServices& services, QWidget* parent = nullptr);

    void Next();
    void Back();
    void NewItem();
    void Search();
    CloudCard Card() const noexcept { return logic_.card; }
    bool Imported() const noexcept { return logic_.progressShown; }

    QComboBox* LoginList() const noexcept { return cbLogin_; }
    QLineEdit* NameBox() const noexcept { return edtName_; }
    QCheckBox* UsersBox() const noexcept { return chkUsers_; }
    QCheckBox* GroupsBox() const noexcept { return chkGroups_; }
    QCheckBox* CheckDeletedBox() const noexcept { return chkCheckDeleted_; }
    QTreeWidget* SearchList() const noexcept { return vtSearch_; }
    QTreeWidget* NotFoundList() const noexcept { return lvUsers_; }
    QTreeWidget* ResultList() const noexcept { return vtImport_; }
    QLabel* OutcomeLabel() const noexcept { return lblOutcome_; }
    QPushButton* NextButton() const noexcept { return btnNext_; }
    QPushButton* BackButton() const noexcept { return btnBack_; }
    QPushButton* CloseButton() const noexcept { return btnClose_; }
    // The last failure shown, for the tests.
    const QString& LastError() const noexcept { return lastError_; }

  private:
    QWidget* MakeLoginCard();
    QWidget* MakeSearchCard();
    QWidget* MakeNotFoundCard();
    QWidget* MakeProgressCard();
    void FillLogin();
    void FillSearch();
    void FillNotFound();
    void FillResults();
    void ShowOutcome(const QString& text);
    void ShowCard(CloudCard card);
    bool SignIn(bool newTenant);
    void StartImport();
    void SetNotFoundAction(NotFoundAction action);
    void UpdateActions();
    void Warn(const QString& text);

    CloudImportLogic& logic_;
    EntraImportLogic* entra_;
    OidcImportLogic* oidc_;
    CloudImportServices services_;
    bool filling_ = false;
    QString lastError_;
    QStackedWidget* cards_ = nullptr;
    QComboBox* cbLogin_ = nullptr;
    QPushButton* btnNewTenant_ = nullptr;
    QCheckBox* chkCheckDeleted_ = nullptr;
    QLineEdit* edtName_ = nullptr;
    QCheckBox* chkUsers_ = nullptr;
    QCheckBox* chkGroups_ = nullptr;
    QTreeWidget* vtSearch_ = nullptr;
    QTreeWidget* lvUsers_ = nullptr;
    QPushButton* actionButtons_[3] = {};
    QTreeWidget* vtImport_ = nullptr;
    QLabel* lblOutcome_ = nullptr;
    QPushButton* btnBack_ = nullptr;
    QPushButton* btnNext_ = nullptr;
    QPushButton* btnClose_ = nullptr;
};

}  // namespace cv
