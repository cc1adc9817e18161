#pragma once
// The dialogs of the databases view: add a database, its properties, its
// encryption key, and the database password prompt. Each binds a form of
// console/models/database_forms.h to controls; the requests go through
// DatabaseActions.

#include <string_view>

#include "console/models/databases/database_actions.h"

class QWidget;

namespace cv {

struct ConsoleSession;
class TCRVFileObject;
class AccountRequests;

// The prompts of the database flows as message boxes and the password
// dialog.
class QtDatabasePrompts final : public DatabasePrompts {
  public:
    explicit QtDatabasePrompts(QWidget* parent) : parent_(parent) {}
    bool AskDatabasePassword(SecureString& password) override;
    void Warn(std::string_view text) override;
    void Inform(std::string_view text) override;
    ConflictAnswer AnswerConflict(const EditConflict& conflict) override;

  private:
    QWidget* parent_;
};

// True on OK with the dialog's outputs.
bool ShowAddDatabaseDialog(QWidget* parent, AddDatabaseInput& result);
// True on OK; the database of the id then holds the changes (the caller
// sends them). A refresh inside may replace the object; a database gone
// meanwhile makes OK fail with a message instead of writing anywhere.
bool ShowDatabasePropertiesDialog(QWidget* parent, ConsoleSession& session,
                                  DatabaseActions& actions, DatabaseRequests& requests,
                                  AccountRequests& users, std::string_view id,
                                  TCRVFileObject& opened);
// True when the server accepted a change of the key settings.
bool ShowChangeDatabaseKeyDialog(QWidget* parent, ConsoleSession& session, DatabaseActions& actions,
                                 std::string_view id);

}  // namespace cv
