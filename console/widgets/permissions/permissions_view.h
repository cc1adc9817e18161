#pragma once
// The permissions view: the permissions of the database the databases view
// selected, and below them, for the selected permission's principal, the
// effective rights on the database and on each entry and folder. Its
// actions (new, properties, delete) are rows of the main window's table;
// RunPermissionAction runs them.

#include <string>
#include <vector>

#include "console/client/entry_tree.h"
#include "console/widgets/shell/session_views.h"

class QTabWidget;
class QTreeWidget;

namespace cv {

class ActionHost;

class ConsoleClient;
enum class MainAction : int;

class PermissionsView final : public SessionListView {
  public:
    PermissionsView(ConsoleSession& session, ConsoleShell& shell, QWidget* parent = nullptr);

    void PopulateList() override;
    void ClearList() override;
    void RetranslateUi() override;

    QTreeWidget* EntriesTree() const noexcept { return vtPasswords_; }
    const EntryTree& Tree() const noexcept { return tree_; }
    // Fills the entry tree from the last tree reply of the shown database.
    void LoadPasswordsTree();
    // The ticks and colours of the entry tree for the selected permission.
    void ShowEffectiveRights();

  private:
    ConsoleSession& session_;
    EntryTree tree_;
    std::string treeOf_;
    QTabWidget* details_ = nullptr;
    QTreeWidget* vtPasswords_ = nullptr;
};

void RunPermissionAction(QWidget* parent, ConsoleClient& client, MainAction action,
                         const std::vector<std::string>& selectedIds, const EntryTree* tree);

// The permissions view's row of actions, run on its selection.
void RunPermissionAction(ActionHost& host, MainAction action);

}  // namespace cv
