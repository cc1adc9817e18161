#pragma once
// The list of the server's databases and what its actions run: new,
// permissions, properties, delete and rename. The rows and the enabling come
// from console/models/databases/database_forms.h, the work from
// DatabaseActions; the window places the actions and RunDatabaseAction runs
// them on the selection the window tells.

#include <string>
#include <vector>

#include "console/widgets/common/session_list_view.h"

namespace cv {

enum class MainAction : int;

class ActionHost;

// The list of the server's databases; choosing one makes it the database
// the permissions view shows.
class DatabasesView final : public SessionListView {
  public:
    DatabasesView(const ListSource& source, ConsoleSession& session, bool& sidePanelOpen,
                  QWidget* parent = nullptr);

    void PopulateList() override;

  private:
    void SelectionChanged();

    ConsoleSession& session_;
};

// The databases view's actions, and assigning a database to the accounts
// selected in the users view (acAssignFile) or to the groups selected in the
// groups view.
void RunDatabaseAction(ActionHost& host, MainAction action);

}  // namespace cv
