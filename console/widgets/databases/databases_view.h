#pragma once
// The list of the server's databases with its actions: new, permissions,
// properties, delete and rename. The rows and the enabling come from
// console/models/database_forms.h; the work from DatabaseActions.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/widgets/shell/session_views.h"

class QAction;

namespace cv {

class ConsoleClient;
class ConsoleRequests;
class DatabaseActions;
class MainWindow;
class QtDatabasePrompts;
class QtWaitDialog;

class DatabasesView final : public SessionListView {
  public:
    DatabasesView(ConsoleSession& session, ConsoleShell& shell, MainWindow& window,
                  QWidget* parent = nullptr);
    ~DatabasesView() override;

    void PopulateList() override;
    void UpdateButtons() override;
    void RetranslateUi() override;

    // The ids of the selected rows, in list order.
    std::vector<std::string> SelectedIds() const;
    // The database of the first selected row; empty when none.
    std::string SelectedFileObject() const;

    // The view's actions, for the tests and the popup menu.
    QAction* acFileAdd = nullptr;
    QAction* acPermissions = nullptr;
    QAction* acFileEdit = nullptr;
    QAction* acFileDelete = nullptr;
    QAction* acFileRename = nullptr;

  private:
    // The view's own actions and the keys of their captions.
    std::vector<std::pair<QAction*, std::string_view>> captions_;
    void AddFile();
    void DeleteFiles();
    void EditProperties();
    void RenameFile();
    void OpenPermissions();
    void SelectionChanged();

    ConsoleSession& session_;
    MainWindow& window_;
    std::unique_ptr<QtWaitDialog> wait_;
    std::unique_ptr<QtDatabasePrompts> prompts_;
    std::unique_ptr<ConsoleRequests> requests_;
    std::unique_ptr<DatabaseActions> actions_;
};

}  // namespace cv
