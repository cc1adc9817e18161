#pragma once
// The user file on screen: "Export users" writes the chosen accounts to a
// file the user names; the import wizard reads a file, shows the accounts
// it found (those the server has in bold, disabled ones in grey) and sends
// them, each row then showing how it went. The users view's actions call
// the two entry functions.

#include <QDialog>
#include <span>
#include <vector>

#include "console/models/imports/user_csv.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace cv {

struct ConsoleSession;
class AccountRequests;
class WaitDialog;

// The bold title at the top of a wizard's card.
QLabel* WizardTitle(const QString& text, QWidget* parent);

// Asks for the file and writes the accounts (the built-in administrator
// left out); a failure is shown in a warning box. False when cancelled.
bool ExportUsersToFile(QWidget* parent, const ConsoleSession& session,
                       std::span<const TCRVUserObject* const> users);

// Reloads the users and groups, then shows the wizard, modal; true when it
// closed after an import ran.
bool ShowImportUsersDialog(QWidget* parent, ConsoleSession& session, AccountRequests& requests,
                           WaitDialog& wait);

class ImportUsersWizard : public QDialog {
  public:
    ImportUsersWizard(ConsoleSession& session, AccountRequests& requests, WaitDialog& wait,
                      QWidget* parent = nullptr);

    // Next on the welcome card (read the file) or the users card (import).
    void Next();
    void Back();
    bool Imported() const noexcept { return imported_; }

    QLineEdit* SourceBox() const noexcept { return edtSource_; }
    QTreeWidget* UsersTree() const noexcept { return vtUsers_; }
    QPushButton* NextButton() const noexcept { return btnNext_; }
    QPushButton* BackButton() const noexcept { return btnBack_; }
    QPushButton* CloseButton() const noexcept { return btnClose_; }
    QLabel* Subtitle() const noexcept { return subtitle_; }
    int Card() const;
    // The last failure shown ("Error loading users from file." or "Error
    // importing users." and its text), for the tests.
    const QString& LastError() const noexcept { return lastError_; }

  private:
    void ReadCsvFile();
    void ImportUsers();
    void FillTree();
    void UpdateActions();
    void ShowError(const QString& title, const QString& text);

    ConsoleSession& session_;
    AccountRequests& requests_;
    WaitDialog& wait_;
    std::vector<UserCsvRow> rows_;
    bool processingImport_ = false;
    bool imported_ = false;
    QString lastError_;
    QStackedWidget* pages_ = nullptr;
    QLineEdit* edtSource_ = nullptr;
    QTreeWidget* vtUsers_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QPushButton* btnBack_ = nullptr;
    QPushButton* btnNext_ = nullptr;
    QPushButton* btnClose_ = nullptr;
};

}  // namespace cv
