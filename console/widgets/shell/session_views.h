#pragma once
// The views the navigation shows. The lists of databases, users, groups,
// notifications, the log and permissions show what the console's
// copy of the server's objects holds, with the shared frame's search, sort,
// columns and selection; their own actions and dialogs come with the
// management views. The dashboard shows the connection's state.

#include <string>
#include <utility>
#include <vector>

#include "console/client/view_sink.h"
#include "console/models/common/list_view_model.h"
#include "console/widgets/shell/base_list_view.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace cv {

struct ConsoleSession;
class MachineSettingsStore;
class PasswordEdit;
class SignInFlow;
class ListTableModel;

class SessionListView : public BaseListView {
  public:
    SessionListView(ConsoleView kind, ConsoleSession& session, ConsoleShell& shell,
                    QWidget* parent = nullptr);
    // The list lets go of its rows before they go: a view destroyed while
    // shown would otherwise be asked for them while its children hide.
    ~SessionListView() override;

    void ClearList() override;
    QTreeView* GetListTree() override { return tree_; }
    void PopulateList() override;
    void FilterList() override;
    // The title, the column captions and the rows' texts.
    void RetranslateUi() override;

    ConsoleView Kind() const noexcept { return kind_; }
    ShownView Shown() const override;
    // The rows shown, for tests.
    const ListRows& Rows() const noexcept { return rows_; }
    // The ids of the selected rows, top to bottom.
    std::vector<std::string> SelectedIds() const;

  private:
    void Fill(std::vector<ListRow>& rows) const;
    // After a refill or a new filter: the focused row again, the status line.
    void ShowRows();
    void RefreshTitle();
    void ApplyColumnWidths();

    ConsoleView kind_;
    ConsoleSession& session_;
    ListRows rows_;
    ListTableModel* model_ = nullptr;
    QTreeView* tree_ = nullptr;
};

// The first view: the sign-in card while signed out, the server's status
// rows while signed in.
class DashboardView : public BaseListView {
  public:
    // registry: where a successful sign-in keeps the card's values; none
    // keeps them for this run only.
    DashboardView(ConsoleSession& session, ConsoleShell& shell, SignInFlow& signIn,
                  const MachineSettingsStore* registry = nullptr, QWidget* parent = nullptr);
    // The card and the status rows follow the sign-in state.
    void UpdateStatus();
    void PopulateList() override { UpdateStatus(); }
    ShownView Shown() const override { return {ConsoleView::Dashboard}; }
    void ClearList() override;
    // The identity providers the server offered, the chosen one selected.
    void PopulateIdentityProviders();
    // btnLoginClick: signs in with the card's fields.
    void SignIn();

    // 0 the sign-in card, 1 the status.
    int Card() const;
    QTreeWidget* StatusTree() const noexcept { return status_; }
    QLineEdit* ServerEdit() const noexcept { return edServer_; }
    QLineEdit* PortEdit() const noexcept { return edPort_; }
    QLineEdit* LoginEdit() const noexcept { return edLogin_; }
    PasswordEdit* PasswordField() const noexcept { return edPassword_; }
    QComboBox* AuthModeBox() const noexcept { return cbAuthMode_; }
    // The updates line of the status.
    void SetUpdatesStatus(std::string text) { updatesStatus_ = std::move(text); }
    void RetranslateUi() override;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* CreateLoginCard();
    void AuthModeChanged();
    void DiscoverProviders();

    ConsoleSession& session_;
    ConsoleShell& shell_;
    SignInFlow& signIn_;
    const MachineSettingsStore* registry_;
    QStackedWidget* cards_ = nullptr;
    QLabel* lblLoginTitle_ = nullptr;
    QLineEdit* edServer_ = nullptr;
    QLineEdit* edPort_ = nullptr;
    QLineEdit* edLogin_ = nullptr;
    PasswordEdit* edPassword_ = nullptr;
    QComboBox* cbAuthMode_ = nullptr;
    QComboBox* cbIdentityProvider_ = nullptr;
    QPushButton* btnGetProviders_ = nullptr;
    QPushButton* btnLogin_ = nullptr;
    QLabel* lblConnectionLost_ = nullptr;
    QWidget* layUserName_ = nullptr;
    QWidget* layPass_ = nullptr;
    QWidget* layIdP_ = nullptr;
    QTreeWidget* status_ = nullptr;
    std::string updatesStatus_;
};

}  // namespace cv
