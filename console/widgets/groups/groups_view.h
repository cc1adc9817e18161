#pragma once
// The groups view: the server's groups as a tree (a group under each group
// it belongs to), Name, Type, Domain and Description, filtered on name and
// description, with the group actions on its side panel and row menu.

#include <string>
#include <vector>

#include "console/widgets/shell/base_list_view.h"

class QAction;
class QTreeWidget;

namespace cv {

struct ConsoleSession;

// The main window's actions the view enables; the window places and runs
// them.
struct GroupViewActions {
    QAction* add = nullptr;
    QAction* edit = nullptr;
    QAction* remove = nullptr;
    QAction* duplicate = nullptr;
    QAction* synchronize = nullptr;
    QAction* assign = nullptr;
};

class GroupsView final : public BaseListView {
  public:
    GroupsView(ConsoleSession& session, ConsoleShell& shell, const GroupViewActions& actions,
               QWidget* parent = nullptr);

    // The group actions follow the roles, the mirror and the selection.
    void UpdateButtons() override;
    void ClearList() override;
    QTreeView* GetListTree() override;
    void PopulateList() override;
    void RetranslateUi() override;

    // The ids of the selected groups, top to bottom, each once.
    std::vector<std::string> SelectedIds() const;
    QTreeWidget* Tree() const noexcept { return tree_; }

  private:
    ConsoleSession& session_;
    GroupViewActions actions_;
    QTreeWidget* tree_ = nullptr;
};

}  // namespace cv
