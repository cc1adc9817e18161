#pragma once
// The assign database dialog: binds AssignDatabaseLogic
// (console/models/assign_database.h) to its pages and runs the assignment
// after OK.

#include <QDialog>
#include <vector>

#include "console/models/databases/assign_database.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace cv {

class CheckMatrix;
class ConsoleClient;
struct ConsoleSession;

class AssignDatabaseDialog : public QDialog {
  public:
    explicit AssignDatabaseDialog(AssignDatabaseLogic& logic, QWidget* parent = nullptr);

    CheckMatrix* Matrix() const noexcept { return matrix_; }
    QPushButton* OkButton() const noexcept { return ok_; }
    // OK closes only with a name that can be made.
    void accept() override;

  private:
    void ApplyEnables();

    AssignDatabaseLogic& logic_;
    QListWidget* accounts_ = nullptr;
    QRadioButton* existing_ = nullptr;
    QRadioButton* newFile_ = nullptr;
    QRadioButton* autoFile_ = nullptr;
    QComboBox* databases_ = nullptr;
    QLineEdit* newName_ = nullptr;
    QPlainTextEdit* comments_ = nullptr;
    QLineEdit* prefix_ = nullptr;
    CheckMatrix* matrix_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// The dialog on the accounts, then one request per checked account; what
// failed is shown with the server's texts. True when the dialog was
// accepted (the databases were reloaded).
bool ShowAssignDatabaseDialog(QWidget* parent, ConsoleClient& client, ConsoleSession& session,
                              std::vector<AssignAccount> accounts);

}  // namespace cv
