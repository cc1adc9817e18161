#pragma once
// The entry picker (entries and folders of one database, with check boxes)
// and the database picker of the notification properties dialog. Both bind
// the models of console/models/alert_pickers.h and fill their lists again
// 200 ms after the filter text last changed.

#include <QDialog>
#include <string>
#include <vector>

#include "console/models/alerts/alert_pickers.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace cv {

class DatabaseActions;
class TCRVAlertEntries;

class SelectEntriesDialog final : public QDialog {
  public:
    // fetch: reads a database's entry tree the console does not hold yet;
    // none lists only trees already held.
    SelectEntriesDialog(const ConsoleSession& session, DatabaseActions* fetch,
                        QWidget* parent = nullptr);

    EntryPicker& Picker() noexcept { return picker_; }
    QComboBox* DatabaseBox() const noexcept { return database_; }
    QTreeWidget* Tree() const noexcept { return tree_; }
    QLineEdit* Filter() const noexcept { return filter_; }
    QPushButton* OkButton() const noexcept { return ok_; }
    // cbDatabaseChange: the entries of the chosen database, fetched when
    // the console does not hold them.
    void DatabaseChosen();
    void FillTree();

  private:
    void ItemChanged(QTreeWidgetItem* item);
    void UpdateOk();

    const ConsoleSession& session_;
    DatabaseActions* fetch_;
    EntryPicker picker_;
    QComboBox* database_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QTimer* timer_ = nullptr;
    QPushButton* ok_ = nullptr;
    std::vector<QTreeWidgetItem*> items_;
    bool filling_ = false;
};

// OK clears entries and fills it with the checked rows; Cancel leaves it.
bool ShowSelectEntriesDialog(QWidget* parent, const ConsoleSession& session, DatabaseActions* fetch,
                             TCRVAlertEntries& entries);

class SelectDatabaseDialog final : public QDialog {
  public:
    explicit SelectDatabaseDialog(const ConsoleSession& session, QWidget* parent = nullptr);

    QTreeWidget* Tree() const noexcept { return tree_; }
    QLineEdit* Filter() const noexcept { return filter_; }
    QPushButton* OkButton() const noexcept { return ok_; }
    void FillList();
    // The ids of the selected rows, top to bottom.
    std::vector<std::string> SelectedIds() const;

  private:
    void UpdateOk();

    const ConsoleSession& session_;
    std::vector<DatabasePickRow> rows_;
    int sortColumn_ = 0;
    bool ascending_ = true;
    QTreeWidget* tree_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QTimer* timer_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// OK replaces ids by the selected databases' ids; Cancel leaves them.
bool ShowSelectDatabaseDialog(QWidget* parent, const ConsoleSession& session,
                              std::vector<std::string>& ids);

}  // namespace cv
