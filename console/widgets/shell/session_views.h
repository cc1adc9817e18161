#pragma once
// The dashboard, the first view the navigation shows: the connection's
// state, with the sign-in card while signed out. The lists of the server's
// objects are SessionListView (widgets/common) and the area views.

#include <string>
#include <utility>
#include <vector>

#include "console/client/view_sink.h"
#include "console/models/common/list_view_model.h"
#include "console/widgets/common/base_list_view.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace cv {

struct ConsoleShell;

struct ConsoleSession;
class MachineSettingsStore;
class PasswordEdit;
class SignInFlow;
class ListTableModel;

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
