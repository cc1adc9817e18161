#pragma once
// The group properties dialog, the add-users-by-department dialog and the
// group actions run from the main window. The dialogs bind the models of
// console/models/group_props.h; the actions run GroupActions over the
// console's connection.

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "console/models/common/kept_edit.h"
#include "console/models/groups/group_props.h"
#include "console/widgets/common/edit_guard.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace cv {

class ActionHost;
enum class MainAction : int;

class ConsoleClient;

class GroupPropsDialog final : public QDialog {
  public:
    GroupPropsDialog(const ConsoleSession& session, TCRVGroupObject& group, bool adding,
                     QWidget* parent = nullptr);

    GroupPropsLogic& Logic() noexcept { return logic_; }
    // After OK: whether there is something to send.
    bool Changed() const noexcept { return changed_; }
    void accept() override;
    // The dialog opens on an edit kept across a reconnect.
    void MarkUnsaved() { guard_.MarkUnsaved(); }
    // After exec: true when the lost connection closed the dialog with
    // changes the administrator chose to keep; the group then holds them.
    bool KeepsLostEdit();

    QLineEdit* NameEdit() const noexcept { return name_; }
    QTreeWidget* MembersList() const noexcept { return members_; }
    QTreeWidget* MemberOfList() const noexcept { return memberOf_; }
    QTreeWidget* AdminsList() const noexcept { return admins_; }
    QPushButton* OkButton() const noexcept { return ok_; }
    // The members list rebuilt by the department dialog's answer.
    void AddByDepartment();
    void RefillLists();

  protected:
    // Escape and the title bar's close ask before dropping changes.
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* GeneralPage();
    QWidget* PersonPage(QTreeWidget*& list, const QStringList& headers, const char* addName,
                        void (GroupPropsDialog::*add)(), void (GroupPropsDialog::*remove)(),
                        bool splitAdd);
    void FillPersons(QTreeWidget* list, const std::vector<PersonRow>& rows, bool grouped);
    static std::vector<std::size_t> SelectedRows(const QTreeWidget* list);
    void AddMembers();
    void RemoveMembers();
    void AddMemberOf();
    void RemoveMemberOf();
    void AddAdmins();
    void RemoveAdmins();
    void ShowGroupingMenu(QTreeWidget* list, const QPoint& at);
    void UpdateButtons();
    // The general page's controls into the logic's fields.
    void TakeFields();

    const ConsoleSession& session_;
    std::string openedName_;
    GroupPropsLogic logic_;
    bool changed_ = false;
    QLineEdit* name_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* description_ = nullptr;
    QComboBox* type_ = nullptr;
    QCheckBox* disabled_ = nullptr;
    QTreeWidget* members_ = nullptr;
    QTreeWidget* memberOf_ = nullptr;
    QTreeWidget* admins_ = nullptr;
    std::vector<QPushButton*> deleteButtons_;
    std::vector<QWidget*> editors_;
    QPushButton* ok_ = nullptr;
    EditGuard guard_;
};

// True when OK left something to send; membersChanged: the member list was
// edited.
bool ShowGroupPropertiesDialog(QWidget* parent, const ConsoleSession& session,
                               TCRVGroupObject& group, bool adding, bool& membersChanged);

// Opens the group editor again on an edit a lost connection closed (the
// console signed in again to the same server with the same account).
void ResumeGroupEdit(ActionHost& host, KeptGroupEdit edit);

class AddByDepartmentDialog final : public QDialog {
  public:
    AddByDepartmentDialog(const ConsoleSession& session, std::string_view groupName,
                          std::vector<std::shared_ptr<TCrvAdObject>> members,
                          QWidget* parent = nullptr);
    AddByDepartmentLogic& Logic() noexcept { return logic_; }
    QComboBox* Departments() const noexcept { return department_; }
    QListWidget* InGroup() const noexcept { return inGroup_; }
    QListWidget* Others() const noexcept { return others_; }
    QPushButton* AddButton() const noexcept { return add_; }
    QPushButton* RemoveButton() const noexcept { return remove_; }
    void MoveIn();
    void MoveOut();

  private:
    void Fill();
    void UpdateButtons();

    AddByDepartmentLogic logic_;
    QComboBox* department_ = nullptr;
    QListWidget* inGroup_ = nullptr;
    QListWidget* others_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
};

// OK replaces members by the dialog's list; Cancel leaves it as it was.
bool ShowAddByDepartmentDialog(QWidget* parent, const ConsoleSession& session,
                               std::string_view groupName,
                               std::vector<std::shared_ptr<TCrvAdObject>>& members);

// The groups view's row of actions, run on its selection.
void RunGroupAction(ActionHost& host, MainAction action);

}  // namespace cv
