#pragma once
// The server policies dialog, the client security policies dialog and the
// client policy value editor. Their rules live in console/models
// (server_policy_form.h, client_policy_form.h); these bind widgets to them.

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "console/models/policies/client_policy_form.h"
#include "console/models/policies/server_policy_form.h"
#include "console/widgets/common/field_binder.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace cv {

class ActionHost;
enum class MainAction : int;

struct ConsoleSession;

// The server policies on the console's default policy; true on OK (never
// on a mirror, where the dialog only shows them).
bool ShowServerPoliciesDialog(QWidget* parent, ConsoleSession& session);
// The client security policies of the container; true on OK.
bool ShowClientPolicyDialog(QWidget* parent, TPolicyContainer& container);
// One value of the container, by its policy id; true on OK.
bool ShowPolicyEditorDialog(QWidget* parent, TPolicyContainer& container, std::uint32_t id,
                            const std::string& group, const std::string& caption);

class ServerPoliciesDialog : public QDialog {
  public:
    ServerPoliciesDialog(ServerPolicyForm& form, bool readOnly, QWidget* parent = nullptr);

    QTabWidget* Pages() const noexcept { return pages_; }
    // The help keyword of the page shown.
    QString HelpKeyword() const;

  private:
    QWidget* PermissionsPage();
    QWidget* SecurityPage();
    QWidget* EntriesPage();
    QWidget* PasswordsPage();
    // Every control from the form's fields, then the enabling rules.
    void Reload();
    void ApplyEnables();
    void TestTimeServer();
    void SymbolClicked(std::uint32_t group, bool checked);

    using Then = FieldBinder::Then;

    ServerPolicyForm& form_;
    bool loading_ = false;
    FieldBinder binder_{*this, loading_, [this] { ApplyEnables(); }};
    QTabWidget* pages_ = nullptr;
    QTableWidget* permissions_ = nullptr;
    std::vector<QComboBox*> rights_;
    QCheckBox* mustUseSecondPassword_ = nullptr;
    QCheckBox* limit_ = nullptr;
    QSpinBox* limitNumber_ = nullptr;
    QComboBox* limitUnit_ = nullptr;
    QRadioButton* timeLocal_ = nullptr;
    QRadioButton* timeServer_ = nullptr;
    QComboBox* timeServerHost_ = nullptr;
    QPushButton* testTimeServer_ = nullptr;
    std::vector<QCheckBox*> entryTypes_;
    QCheckBox* policyForce_ = nullptr;
    QSpinBox* minLength_ = nullptr;
    std::vector<QCheckBox*> symbols_;
    QRadioButton* allSymbols_ = nullptr;
    QRadioButton* atLeast_ = nullptr;
    QSpinBox* minGroups_ = nullptr;
    QCheckBox* dictionary_ = nullptr;
    std::vector<QWidget*> rulesControls_;
};

class ClientPolicyDialog : public QDialog {
  public:
    explicit ClientPolicyDialog(ClientPolicyDialogLogic& logic, QWidget* parent = nullptr);

    QTreeWidget* Tree() const noexcept { return tree_; }
    QTreeWidget* List() const noexcept { return list_; }
    // The double-click of a list row.
    void OpenRow(QTreeWidgetItem* row);
    // The value of every policy of every part, as the list shows it.
    QStringList Values() const;

  private:
    void Reload();
    void FillList();
    void ApplyActive();
    void Reset();

    ClientPolicyDialogLogic& logic_;
    QCheckBox* active_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QTreeWidget* list_ = nullptr;
};

class PolicyEditorDialog : public QDialog {
  public:
    PolicyEditorDialog(PolicyValueEditor& editor, const std::string& group,
                       const std::string& caption, QWidget* parent = nullptr);

  private:
    QWidget* Panel();
    QWidget* BooleanPanel();
    QWidget* IntegerPanel();
    QWidget* ComplexityPanel();
    QWidget* ComboPanel();
    QWidget* CheckIntegerPanel();
    void ApplyEnables();

    PolicyValueEditor& editor_;
    std::vector<QWidget*> complexityRules_;
    std::vector<QCheckBox*> symbols_;
    QSpinBox* minGroups_ = nullptr;
    QSpinBox* checkNumber_ = nullptr;
    QWidget* checkUnit_ = nullptr;
};

// The server's default policy and the local policy.
void RunPolicyAction(ActionHost& host, MainAction action);

}  // namespace cv
