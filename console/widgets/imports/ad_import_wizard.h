#pragma once
// The Active Directory import wizard on screen: the sign-in page, the
// explorer with its attribute view, the search, the not-found accounts and
// the results. It binds console/models/ad_wizard.h and builds no request.

#include <QDialog>
#include <vector>

#include "console/models/imports/ad_wizard.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace cv {

class MachineSettingsStore;

// Reloads users and groups, shows the wizard modal (settings read from and
// written to the registry, when there is one), and reloads again when an
// import ran; true then.
bool ShowImportADDialog(QWidget* parent, ConsoleSession& session, ImportRequests& requests,
                        WaitDialog& wait, AdDirectoryFactory& factory,
                        const MachineSettingsStore* registry);

class AdImportWizard : public QDialog {
  public:
    AdImportWizard(AdWizard& model, QWidget* parent = nullptr);

    void Next();
    void Back();
    bool Imported() const noexcept { return imported_; }
    AdPage Page() const noexcept { return model_.Page(); }
    // The last error shown, for the tests.
    const QString& LastError() const noexcept { return lastError_; }

    QComboBox* ConnectionBox() const noexcept { return cbConnection_; }
    QTreeWidget* DirectoryTree() const noexcept { return vtDirectory_; }
    QTreeWidget* AttributeView() const noexcept { return vtAttributes_; }
    QTreeWidget* SearchResults() const noexcept { return vtSearch_; }
    QTreeWidget* NotFoundList() const noexcept { return lvUsers_; }
    QTreeWidget* Results() const noexcept { return vtImport_; }
    QLineEdit* NameBox() const noexcept { return edtName_; }
    QLineEdit* FilterBox() const noexcept { return edtFilter_; }
    QPushButton* NextButton() const noexcept { return btnNext_; }
    QPushButton* SearchButton() const noexcept { return btnSearch_; }
    // Runs the search with the boxes as they are.
    void Search();
    // Sets the selected not-found entries to an action (0 ignore, 1 disable,
    // 2 delete).
    void SetAction(int action);

  protected:
    // Asked before a run that deletes accounts; false keeps the page.
    virtual bool ConfirmDeletes(std::size_t count);
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    QWidget* LoginPage();
    QWidget* ExplorerPage();
    QWidget* SearchPage();
    QWidget* NotFoundPage();
    QWidget* ProgressPage();
    void ReadLogin();
    void ShowPage();
    void FillTree();
    void AddItems(int node);
    void RefreshChecks();
    void FillSearch();
    void FillNotFound();
    void FillResults();
    void ShowAttributes();
    void UpdateActions();
    void ShowError(const QString& title, const QString& text);

    AdWizard& model_;
    bool imported_ = false;
    bool filling_ = false;
    QString lastError_;
    std::vector<QTreeWidgetItem*> items_;
    QStackedWidget* pages_ = nullptr;
    QComboBox* cbCatalog_ = nullptr;
    QComboBox* cbConnection_ = nullptr;
    QRadioButton* rbCurrentUser_ = nullptr;
    QRadioButton* rbUseThisAccount_ = nullptr;
    QLineEdit* edtUsername_ = nullptr;
    QLineEdit* edtPassword_ = nullptr;
    QCheckBox* chkRecursive_ = nullptr;
    QCheckBox* chkScanDeleted_ = nullptr;
    QCheckBox* chkUseSsl_ = nullptr;
    QLineEdit* edtCAFile_ = nullptr;
    QPushButton* btnCAFile_ = nullptr;
    QRadioButton* rbExplorer_ = nullptr;
    QRadioButton* rbSearch_ = nullptr;
    QLineEdit* edtFilter_ = nullptr;
    QTimer* filterTimer_ = nullptr;
    QTreeWidget* vtDirectory_ = nullptr;
    QTreeWidget* vtAttributes_ = nullptr;
    QLineEdit* edtName_ = nullptr;
    QLineEdit* edtDescription_ = nullptr;
    QCheckBox* chkUsers_ = nullptr;
    QCheckBox* chkGroups_ = nullptr;
    QPushButton* btnSearch_ = nullptr;
    QTreeWidget* vtSearch_ = nullptr;
    QTreeWidget* lvUsers_ = nullptr;
    QPushButton* btnActions_[3] = {};
    QTreeWidget* vtImport_ = nullptr;
    QLabel* resultText_ = nullptr;
    QPushButton* btnBack_ = nullptr;
    QPushButton* btnNext_ = nullptr;
    QPushButton* btnClose_ = nullptr;
};

}  // namespace cv
