#pragma once
// The users' dialogs on screen: the properties dialog over UserPropsLogic,
// the questions of the user actions, and the glue that runs an action of
// the users view.

#include <QDialog>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/models/common/kept_edit.h"
#include "console/models/shell/action_rules.h"
#include "console/models/users/user_actions.h"
#include "console/models/users/user_props.h"
#include "console/widgets/common/edit_guard.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTabWidget;
class QTreeWidget;

namespace cv {

class ActionHost;

class ConsoleClient;
struct ConsoleSession;
class PasswordEdit;

class UserPropsDialog final : public QDialog {
  public:
    UserPropsDialog(const ConsoleSession& session, UserPropsLogic& logic,
                    QWidget* parent = nullptr);

    // OK: the checks, the policy's question, then the store.
    void accept() override;
    // The controls follow the logic's fields and rules.
    void UpdateControls();

    QTabWidget* Pages() const noexcept { return pages_; }
    QLineEdit* Edit(UserPropsLogic::Field field) const {
        return edits_.at(static_cast<std::size_t>(field));
    }
    QCheckBox* CheckBox(UserPropsLogic::Box box) const {
        return boxes_.at(static_cast<std::size_t>(box));
    }
    PasswordEdit* Password() const noexcept { return password_; }
    QRadioButton* AuthButton(UserPropsLogic::Auth auth) const;
    QPushButton* OkButton() const noexcept { return ok_; }
    // The dialog opens on an edit kept across a reconnect.
    void MarkUnsaved() { guard_.MarkUnsaved(); }
    // After exec: true when the lost connection closed the dialog with
    // changes the administrator chose to keep; the accounts then hold them.
    bool KeepsLostEdit(std::string_view objectName);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape and the title bar's close ask before dropping changes.
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* GeneralPage();
    QWidget* AccountPage();
    QWidget* RolesPage();
    QWidget* GroupsPage();
    QWidget* DirectoryPage();
    QWidget* AzurePage();
    QWidget* OidcPage();
    QWidget* AdvancedPage();
    QLineEdit* AddEdit(UserPropsLogic::Field field, const char* name);
    QCheckBox* AddBox(UserPropsLogic::Box box, const char* name, const char* caption);
    void FillGroups();
    void AddGroups();
    void RemoveGroups();

    const ConsoleSession& session_;
    UserPropsLogic& logic_;
    QTabWidget* pages_ = nullptr;
    QLabel* header_ = nullptr;
    std::array<QLineEdit*, static_cast<std::size_t>(UserPropsLogic::Field::Count)> edits_{};
    std::array<QCheckBox*, static_cast<std::size_t>(UserPropsLogic::Box::Count)> boxes_{};
    std::array<QRadioButton*, 5> auth_{};
    QRadioButton* fixedIP_ = nullptr;
    QRadioButton* rangeIP_ = nullptr;
    PasswordEdit* password_ = nullptr;
    QComboBox* twoFactor_ = nullptr;
    std::array<QCheckBox*, UserPropsLogic::kRoleCount> roles_{};
    QTreeWidget* groups_ = nullptr;
    QPushButton* deleteGroup_ = nullptr;
    QWidget* rolesPage_ = nullptr;
    QPushButton* ok_ = nullptr;
    bool updating_ = false;
    EditGuard guard_;
};

// True on OK, the accounts then changed.
bool ShowUserDialog(QWidget* parent, const ConsoleSession& session,
                    std::vector<std::shared_ptr<TCRVUserObject>> users, bool adding);

// The user actions' questions as message boxes and dialogs.
class QtUserPrompts final : public UserActionPrompts {
  public:
    // resumed: the editor opens on an edit kept across a reconnect.
    QtUserPrompts(QWidget* parent, const ConsoleSession& session, bool resumed = false)
        : parent_(parent), session_(session), resumed_(resumed) {}
    bool EditNewUser(const std::shared_ptr<TCRVUserObject>& user) override;
    bool EditUsers(std::span<const std::shared_ptr<TCRVUserObject>> users) override;
    bool ConfirmDelete(std::span<const std::string> names) override;
    bool ConfirmResetTwoFactor() override;
    void Warn(std::string_view text) override;
    void Report(std::string_view text) override;
    ConflictAnswer AnswerConflict(const EditConflict& conflict) override;
    bool KeptLostEdit() override { return keptLost_; }

  private:
    QWidget* parent_;
    const ConsoleSession& session_;
    bool resumed_;
    bool keptLost_ = false;
};

// Runs an action of the users view on the selected accounts (ids, top to
// bottom) over the console's connection.
void RunUserAction(QWidget* parent, ConsoleClient& client, MainAction action,
                   const std::vector<std::string>& selectedIds);

// The users view's row of actions, run on its selection.
void RunUserAction(ActionHost& host, MainAction action);

// Opens the user editor again on an edit a lost connection closed (the
// console signed in again to the same server with the same account).
void ResumeUserEdit(ActionHost& host, KeptUserEdit edit);

}  // namespace cv
