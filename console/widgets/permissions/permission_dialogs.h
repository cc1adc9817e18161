#pragma once
// The permission editor on screen (General, Entries and folders, Sealed
// access), the effective rights dialog and the seal status dialog. They bind
// the models of console/models/permission_editor.h and permission_dialogs.h
// and send nothing: the permissions view sends what the editor returns.

#include <QDialog>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/models/common/principal_picker.h"
#include "console/models/permissions/permission_editor.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace cv {

class CheckMatrix;
class ListTableModel;

class PermissionEditorDialog final : public QDialog, private PermissionEditorPrompts {
  public:
    PermissionEditorDialog(const ConsoleSession& session, const TCRVFileObject& database,
                           const TCRVAccessRights& permission, bool isNew, const EntryTree* tree,
                           QWidget* parent = nullptr);
    ~PermissionEditorDialog() override;

    PermissionEditor& Editor() noexcept { return *editor_; }
    CheckMatrix* RightsMatrix() const noexcept { return cmRights_; }
    CheckMatrix* EntryMatrix() const noexcept { return cmEntries_; }
    QTreeWidget* EntriesTree() const noexcept { return vtPasswords_; }
    QTreeView* PrincipalList() const noexcept { return vtUsers_; }
    QTabWidget* Pages() const noexcept { return pages_; }
    QPushButton* OkButton() const noexcept { return ok_; }
    // Fills the entry tree (the dialog does it once it is on screen).
    void LoadEntriesTree();
    // The effective rights of the page shown, as the button shows them.
    void ViewEffectiveRights();

  private:
    void GrantWarning() override;
    ApproverAnswer AddWithoutEmail(std::string_view userName, bool several) override;
    bool ConfirmDeleteApprovers() override;

    QWidget* GeneralPage(bool isNew);
    QWidget* EntriesPage();
    QWidget* SealPage();
    void PrincipalChosen();
    void DatesChanged();
    void EntrySelected();
    void PaintEntries();
    void FillSealPage();
    void ChangeSeal();
    void AddApprovers();
    void DeleteApprovers();
    void UpdateActions();

    const ConsoleSession& session_;
    std::optional<PermissionEditor> editor_;
    PrincipalPicker picker_;
    ListTableModel* pickerModel_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QTreeView* vtUsers_ = nullptr;
    QLineEdit* edtSearch_ = nullptr;
    QTimer* timer_ = nullptr;
    QCheckBox* chkValidFrom_ = nullptr;
    QDateEdit* dtValidFrom_ = nullptr;
    QCheckBox* chkExpiryDate_ = nullptr;
    QDateEdit* dtExpiryDate_ = nullptr;
    CheckMatrix* cmRights_ = nullptr;
    CheckMatrix* cmEntries_ = nullptr;
    QTreeWidget* vtPasswords_ = nullptr;
    QLabel* lblEntriesSealed_ = nullptr;
    QLabel* lblSealStatus_ = nullptr;
    QLabel* lblSealLocked_ = nullptr;
    QLabel* lblSealCovers_ = nullptr;
    QPushButton* btnChangeSeal_ = nullptr;
    QPushButton* btnAddApprover_ = nullptr;
    QPushButton* btnDeleteApprover_ = nullptr;
    QTreeWidget* lvSealApprovers_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* effective_ = nullptr;
    bool entriesLoaded_ = false;
    // The person changed something (the entry selected is no change).
    bool edited_ = false;
};

// Widens the column to its longest text, rows folded away and bold ones
// included, so that a rights text or mark shows whole; never narrows it.
void WidenColumnToTexts(QTreeWidget& tree, int column);

// OK writes the edited permission into permission; Cancel leaves it.
bool ShowPermissionPropertiesDialog(QWidget* parent, const ConsoleSession& session,
                                    const TCRVFileObject& database, TCRVAccessRights& permission,
                                    bool isNew, const EntryTree* tree);

void ShowEffectiveRightsDialog(QWidget* parent, const std::string& principal,
                               const std::string& object, std::uint32_t rights, bool entry);

// The chosen status on OK.
bool ShowChangeSealDialog(QWidget* parent, const ConsoleSession& session,
                          const TCRVAccessRights& permission, int& status);

}  // namespace cv
