#pragma once
// The views the navigation shows. The lists of databases, users, groups,
// notifications, the log, permissions and reports show what the console's
// copy of the server's objects holds, with the shared frame's search, sort,
// columns and selection; their own actions and dialogs come with the
// management views. The dashboard shows the connection's state.

#include "console/client/view_sink.h"
#include "console/models/list_view_model.h"
#include "console/widgets/base_list_view.h"

class QLabel;

namespace cv {

struct ConsoleSession;
class ListTableModel;

class SessionListView : public BaseListView {
  public:
    SessionListView(ConsoleView kind, ConsoleSession& session, ConsoleShell& shell,
                    QWidget* parent = nullptr);

    void ClearList() override;
    QTreeView* GetListTree() override { return tree_; }
    void PopulateList() override;

    ConsoleView Kind() const noexcept { return kind_; }
    // The reports view's card (0 overview, 1 databases, 2 users, 3 groups,
    // 4 members).
    void SetReportCard(int card);
    int ReportCard() const noexcept { return card_; }
    // The rows shown, for tests.
    const ListRows& Rows() const noexcept { return rows_; }

  private:
    void Fill(std::vector<ListRow>& rows) const;
    void RefreshTitle();
    void ApplyColumnWidths();

    ConsoleView kind_;
    ConsoleSession& session_;
    ListRows rows_;
    ListTableModel* model_ = nullptr;
    QTreeView* tree_ = nullptr;
    int card_ = 0;
};

// The first view: the server the console is signed in to, or the
// invitation to sign in.
class DashboardView : public BaseListView {
  public:
    DashboardView(ConsoleSession& session, ConsoleShell& shell, QWidget* parent = nullptr);
    // The status lines follow the sign-in state.
    void UpdateStatus();
    void PopulateList() override { UpdateStatus(); }

  private:
    ConsoleSession& session_;
    ConsoleShell& shell_;
    QLabel* facts_ = nullptr;
};

}  // namespace cv
