/*
 * Shows the list of databases and runs the actions on them. The view keeps the session's selected
 * database id in step with its selection, and RunDatabaseAction routes a menu action either to the
 * assignment dialog or to a DatabaseRun, which lives for that one action. A DatabaseRun takes the
 * selected ids when it is made, checks that the action is allowed, asks the user through a dialog
 * and then hands the work to DatabaseActions.
 */
#include "console/widgets/databases/databases_view.h"
#include "console/client/console_requests.h"

#include <QApplication>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTreeView>
#include <algorithm>

#include "common/model/file_objects.h"
#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/databases/database_actions.h"
#include "console/models/databases/database_forms.h"
#include "console/models/shell/action_rules.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/wait_dialog_qt.h"
#include "console/widgets/databases/assign_database_dialog.h"
#include "console/widgets/databases/database_dialogs.h"

namespace cv {

namespace {

// What a flow left undone, shown after it ended.
void ShowDatabaseOutcome(QWidget* parent, const DatabaseOutcome& outcome) {
    // No failures means no box. Otherwise each failure gets its own line below the heading, so two
    // of them make a text of three lines.
    if (outcome.failures.empty()) {
        return;
    }
    std::string text = ConsoleText("DbUploadSkipped");
    for (const std::string& failure : outcome.failures) {
        text += "\n" + failure;
    }
    QMessageBox::warning(parent, QApplication::applicationDisplayName(), QStr(text));
}

}  // namespace

DatabasesView::DatabasesView(const ListSource& source, ConsoleSession& session, bool& sidePanelOpen,
                             QWidget* parent)
    : SessionListView(ConsoleView::Databases, source, session, sidePanelOpen, parent),
      session_(session) {
    setObjectName(QStringLiteral("frmDatabases"));
    // The connection belongs to the selection model the tree has at this point. Giving the tree
    // another model later would bring a new selection model, and this would have to be connected
    // again.
    QTreeView* tree = GetListTree();
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionChanged(); });
}

void DatabasesView::PopulateList() {
    SessionListView::PopulateList();
    QTreeView* tree = GetListTree();
    // Selects the first row only when nothing is selected and a row is shown, so an existing
    // selection survives a refill and an empty or fully filtered list is not indexed.
    if (tree->selectionModel() != nullptr && !tree->selectionModel()->hasSelection() &&
        Rows().ShownCount() > 0) {
        tree->setCurrentIndex(tree->model()->index(0, 0));
    }
    SetStatus(
        QStr(DatabaseStatusText(Rows().ShownCount(), Rows().RowCount(), !SearchTerm().empty())));
    // Called even when the selection stayed the same, since the refill may have changed what the
    // buttons depend on.
    UpdateButtons();
}

void DatabasesView::SelectionChanged() {
    const std::vector<std::string> ids = SelectedIds();
    // With several rows selected the first id counts, so "a" for a and b; with none the id is
    // emptied rather than left pointing at the previous database.
    session_.selectedDatabaseId = ids.empty() ? std::string() : ids.front();
    UpdateButtons();
}

namespace {

// Turns the selected groups or users into accounts for the dialog. An id the session no longer
// knows is skipped, and if none is left no dialog opens. The third value of an entry is true for a
// group and false for a user.
void AssignToSelected(ActionHost& host, MainAction action) {
    ConsoleSession& session = host.Client().Session();
    std::vector<AssignAccount> accounts;
    if (action == MainAction::acAssignFile2Group) {
        for (const std::string& id : host.SelectedIds(ConsoleView::Groups)) {
            if (const auto group = session.groups.FindByID(id)) {
                accounts.push_back({group->ID(), group->Name(), true, true});
            }
        }
    } else {
        for (const std::string& id : host.SelectedIds(ConsoleView::Users)) {
            if (const auto user = session.users.FindByID(id)) {
                accounts.push_back({user->ID(), user->Name(), false, true});
            }
        }
    }
    if (!accounts.empty()) {
        ShowAssignDatabaseDialog(host.Window(), host.Client(), session, std::move(accounts));
    }
}

// What a database action runs on: the window's selection in the databases
// view, and the flows over the window's connection.
class DatabaseRun {
  public:
    explicit DatabaseRun(ActionHost& host)
        : host_(host),
          session_(host.Client().Session()),
          wait_(host.Window(), session_),
          prompts_(host.Window()),
          requests_(host.Client()),
          actions_(session_, requests_, wait_, prompts_),
          selected_(host.SelectedIds(ConsoleView::Databases)) {}

    // Each checks again that it may run: a key can come before the window
    // enabled the actions anew.
    void AddFile() {
        // Adding does not depend on the selection, hence the count of 0.
        if (!DatabaseActionsEnabled(session_, 0).add) {
            return;
        }
        AddDatabaseInput input;
        if (!ShowAddDatabaseDialog(host_.Window(), input)) {
            return;
        }
        const DatabaseOutcome outcome = actions_.AddDatabase(input);
        // The password is needed until AddDatabase returns and is cleared before the outcome box,
        // which may stay open for long.
        input.password.clear();
        ShowDatabaseOutcome(host_.Window(), outcome);
    }

    void DeleteFiles() {
        if (selected_.empty() || !DatabaseActionsEnabled(session_, selected_.size()).remove) {
            return;
        }
        // No is the default button, so pressing Enter without reading deletes nothing.
        if (QMessageBox::warning(host_.Window(), QApplication::applicationDisplayName(),
                                 Tr("DbDeleteConfirm"), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) != QMessageBox::Yes) {
            return;
        }
        const DatabaseOutcome outcome = actions_.DeleteDatabases(selected_);
        if (!outcome.failures.empty()) {
            throw Exception(outcome.failures.front());
        }
    }

    void EditProperties() {
        const std::string id = First();
        if (id.empty() || !DatabaseActionsEnabled(session_, 1).edit) {
            return;
        }
        // Filled by the dialog on OK only and passed on to SendProperties along with the id. The
        // dialog writes the changes into the session's database; sending them is done here.
        TCRVFileObject opened;
        if (ShowDatabasePropertiesDialog(host_.Window(), session_, actions_, requests_, requests_,
                                         id, opened)) {
            actions_.SendProperties(id, opened);
        }
    }

    void RenameFile() {
        const std::string id = First();
        const auto database = session_.databases.FindByID(id);
        if (database == nullptr || !DatabaseActionsEnabled(session_, 1).rename) {
            return;
        }
        bool ok = false;
        const QString typed =
            QInputDialog::getText(host_.Window(), Tr("acFileRename"), Tr("colName"),
                                  QLineEdit::Normal, QStr(database->Name()), &ok);
        // ok tells Cancel apart from an empty name, as getText returns an empty string for Cancel
        // as well.
        if (ok) {
            actions_.RenameDatabase(id, StdStr(typed));
            host_.Populate(ConsoleView::Databases);
        }
    }

    void OpenPermissions() {
        const std::string id = First();
        if (id.empty()) {
            return;
        }
        // Set before the section opens, so that the permissions are about this database even if
        // the session's selection was another one. If the metadata does not arrive, the section is
        // not opened.
        session_.selectedDatabaseId = id;
        if (actions_.GetDatabaseMetadata(id)) {
            host_.OpenSection(nsPermissions);
            // A view opened before still shows the database it was opened on.
            host_.Populate(ConsoleView::Permissions);
        }
    }

  private:
    std::string First() const { return selected_.empty() ? std::string() : selected_.front(); }

    ActionHost& host_;
    // Members are built in the order declared here, and actions_ is handed the session, the
    // requests, the wait dialog and the prompts. It has to stay below them.
    ConsoleSession& session_;
    QtWaitDialog wait_;
    QtDatabasePrompts prompts_;
    ConsoleRequests requests_;
    DatabaseActions actions_;
    // A copy taken at the start: a list refilled while a dialog is open cannot change which
    // databases the action works on.
    const std::vector<std::string> selected_;
};

}  // namespace

// Each DatabaseRun is a temporary that lasts to the end of its statement, so its prompts and
// requests exist for the whole flow, dialogs included, and are gone before the status is
// refreshed.
void RunDatabaseAction(ActionHost& host, MainAction action) {
    switch (action) {
        case MainAction::acAssignFile:
        case MainAction::acAssignFile2Group:
            AssignToSelected(host, action);
            break;
        case MainAction::acFileAdd:
            DatabaseRun(host).AddFile();
            break;
        case MainAction::acPermissions:
            DatabaseRun(host).OpenPermissions();
            break;
        case MainAction::acFileEdit:
            DatabaseRun(host).EditProperties();
            break;
        case MainAction::acFileDelete:
            DatabaseRun(host).DeleteFiles();
            break;
        case MainAction::acFileRename:
            DatabaseRun(host).RenameFile();
            break;
        default:
            break;
    }
    host.RefreshStatus();
}

}  // namespace cv
