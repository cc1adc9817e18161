#pragma once
// The list of the server's databases and what its actions run: new,
// permissions, properties, delete and rename. The rows and the enabling come
// from console/models/databases/database_forms.h, the work from
// DatabaseActions; the window places the actions and RunDatabaseAction runs
// them here.

#include <memory>
#include <string>
#include <vector>

#include "console/widgets/shell/session_views.h"

namespace cv {

class ActionHost;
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

    // The ids of the selected rows, in list order.
    std::vector<std::string> SelectedIds() const;
    // The database of the first selected row; empty when none.
    std::string SelectedFileObject() const;

    // Each checks again that it may run: a key can come before the window
    // enabled the actions anew.
    void AddFile();
    void DeleteFiles();
    void EditProperties();
    void RenameFile();
    void OpenPermissions();

  private:
    void SelectionChanged();

    ConsoleSession& session_;
    MainWindow& window_;
    std::unique_ptr<QtWaitDialog> wait_;
    std::unique_ptr<QtDatabasePrompts> prompts_;
    std::unique_ptr<ConsoleRequests> requests_;
    std::unique_ptr<DatabaseActions> actions_;
};

// The databases view's actions, and assigning a database to the accounts
// selected in the users view (acAssignFile) or to the groups selected in the
// groups view.
void RunDatabaseAction(ActionHost& host, MainAction action);

}  // namespace cv
