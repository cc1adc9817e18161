#pragma once
// The notification properties dialog and the alert actions run from the main
// window. The dialog binds AlertPropsLogic (console/models/alert_props.h);
// the actions run AlertActions over the console's connection.

#include <QDialog>
#include <string>
#include <vector>

#include "console/models/alerts/alert_props.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;

namespace cv {

class ActionHost;
enum class MainAction : int;

class ConsoleClient;
class DatabaseActions;
class PropertyGrid;

class AlertPropsDialog final : public QDialog {
  public:
    // recent: the console's recent recipients; fetch: reads an entry tree
    // for the entry picker (none: only trees the console holds).
    AlertPropsDialog(const ConsoleSession& session, const TCRVAlertObject& alert, bool adding,
                     std::vector<std::string> recent, DatabaseActions* fetch,
                     QWidget* parent = nullptr);

    AlertPropsLogic& Logic() noexcept { return logic_; }
    // The controls, for tests.
    QTabWidget* Pages() const noexcept { return pages_; }
    QComboBox* EventBox() const noexcept { return event_; }
    QPlainTextEdit* NotesEdit() const noexcept { return notes_; }
    QComboBox* RecipientBox() const noexcept { return recipient_; }
    QListWidget* RecipientList() const noexcept { return recipients_; }
    QPushButton* AddButton() const noexcept { return add_; }
    QPushButton* ReplaceButton() const noexcept { return replace_; }
    QPushButton* DeleteButton() const noexcept { return delete_; }
    QPushButton* OkButton() const noexcept { return ok_; }
    QLabel* NoSettingsLabel() const noexcept { return noSettings_; }
    QGroupBox* UsersGroup() const noexcept { return users_; }
    QGroupBox* ObjectsGroup() const noexcept { return objects_; }
    QGroupBox* ParamsGroup() const noexcept { return params_; }
    QRadioButton* SelectedEntriesRadio() const noexcept { return rbEntries_; }
    QRadioButton* SelectedDatabasesRadio() const noexcept { return rbDatabases_; }
    QRadioButton* SelectedUsersRadio() const noexcept { return rbSelectedUsers_; }
    PropertyGrid* Params() const noexcept { return grid_; }

    // The list refills after the pickers.
    void RefillScopes();

  private:
    QWidget* GeneralPage();
    QWidget* AdvancedPage();
    void EventChanged(int index);
    void RecipientsChanged();
    void AddUsers();
    void AddDatabases();
    void AddEntries();
    void RemoveSelected(QTreeWidget* list);
    // Shows, enables and checks every control as the logic stands.
    void Sync();

    const ConsoleSession& session_;
    AlertPropsLogic logic_;
    DatabaseActions* fetch_;
    bool loading_ = false;
    QTabWidget* pages_ = nullptr;
    QComboBox* event_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QComboBox* recipient_ = nullptr;
    QListWidget* recipients_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* replace_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* noSettings_ = nullptr;
    QGroupBox* users_ = nullptr;
    QRadioButton* rbAllUsers_ = nullptr;
    QRadioButton* rbSelectedUsers_ = nullptr;
    QTreeWidget* userList_ = nullptr;
    QPushButton* addUser_ = nullptr;
    QPushButton* removeUser_ = nullptr;
    QGroupBox* objects_ = nullptr;
    QRadioButton* rbAllFiles_ = nullptr;
    QRadioButton* rbEntries_ = nullptr;
    QRadioButton* rbDatabases_ = nullptr;
    QWidget* entriesPanel_ = nullptr;
    QWidget* databasesPanel_ = nullptr;
    QTreeWidget* entryList_ = nullptr;
    QTreeWidget* databaseList_ = nullptr;
    QPushButton* addEntry_ = nullptr;
    QPushButton* removeEntry_ = nullptr;
    QPushButton* addDatabase_ = nullptr;
    QPushButton* removeDatabase_ = nullptr;
    QGroupBox* params_ = nullptr;
    PropertyGrid* grid_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// True on OK, when the dialog has written into the alert and put its
// recipients at the top of recent.
bool ShowAlertPropertiesDialog(QWidget* parent, const ConsoleSession& session,
                               TCRVAlertObject& alert, bool adding,
                               std::vector<std::string>& recent, DatabaseActions* fetch);

// The notifications view's row of actions, run on its selection; the
// recipients the dialog used are kept for next time.
void RunAlertAction(ActionHost& host, MainAction action);

}  // namespace cv
