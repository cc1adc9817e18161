#pragma once
// The permissions view: the permissions of the database the databases view
// selected, and below them, for the selected permission's principal, the
// effective rights on the database and on each entry and folder. Its
// actions (new, properties, delete) are rows of the main window's table;
// RunPermissionAction runs them.

#include <string>
#include <vector>

#include "common/wire/database_tree.h"
#include "console/widgets/common/session_list_view.h"

class QLabel;
class QTabWidget;
class QTreeWidget;

namespace cv {

class ActionHost;

class ConsoleClient;
enum class MainAction : int;

class PermissionsView final : public SessionListView {
  public:
    PermissionsView(const ListSource& source, ConsoleSession& session, bool& sidePanelOpen,
                    QWidget* parent = nullptr);

    void PopulateList() override;
    void ClearList() override;
    void RetranslateUi() override;

    QTreeWidget* EntriesTree() const noexcept { return vtPasswords_; }
    // The line under the tree that names what a seal holds back.
    QLabel* SealedLine() const noexcept { return lblSealed_; }
    const EntryTree& Tree() const noexcept { return tree_; }
    // Fills the entry tree from the last tree reply of the selected
    // database, read anew each time: a refresh may bring entries a
    // database lacked before, or another database.
    void LoadPasswordsTree();
    // The ticks and colours of the entry tree for the selected permission.
    void ShowEffectiveRights();

  protected:
    // The view always shows the database selected now.
    void showEvent(QShowEvent* event) override;

  private:
    ConsoleSession& session_;
    EntryTree tree_;
    QTabWidget* details_ = nullptr;
    QTreeWidget* vtPasswords_ = nullptr;
    QLabel* lblKey_ = nullptr;
    QLabel* lblSealed_ = nullptr;
};

void RunPermissionAction(QWidget* parent, ConsoleClient& client, MainAction action,
                         const std::vector<std::string>& selectedIds);

// The permissions view's row of actions, run on its selection.
void RunPermissionAction(ActionHost& host, MainAction action);

}  // namespace cv
