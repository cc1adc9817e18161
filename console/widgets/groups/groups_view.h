#pragma once
// The groups view: the server's groups as a tree (a group under each group
// it belongs to), Name, Type, Domain and Description, filtered on name and
// description. The window places the group actions on its side panel and
// row menu and enables them by what Shown() tells.

#include <optional>
#include <string>
#include <vector>

#include "console/widgets/common/base_list_view.h"
#include "console/widgets/common/list_place.h"

class QTreeWidget;

namespace cv {

struct ConsoleShell;

struct ConsoleSession;

class GroupsView final : public BaseListView {
  public:
    GroupsView(ConsoleSession& session, ConsoleShell& shell, QWidget* parent = nullptr);

    void ClearList() override;
    QTreeView* GetListTree() override;
    void PopulateList() override;
    void RetranslateUi() override;
    // A group under several others counts once in the selection.
    ShownView Shown() const override;

    // The ids of the selected groups, top to bottom, each once.
    std::vector<std::string> SelectedIds() const;
    QTreeWidget* Tree() const noexcept { return tree_; }

  private:
    ConsoleSession& session_;
    QTreeWidget* tree_ = nullptr;
    // Where the tree was when it was emptied for a refill from the server.
    std::optional<ListPlace> kept_;
};

}  // namespace cv
