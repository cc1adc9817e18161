#include "console/widgets/databases/databases_view.h"
#include "console/client/console_requests.h"

#include <QApplication>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTreeView>
#include <algorithm>

#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/databases/database_actions.h"
#include "console/models/databases/database_forms.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/wait_dialog_qt.h"
#include "console/widgets/databases/assign_database_dialog.h"
#include "console/widgets/databases/database_dialogs.h"
#include "console/widgets/shell/main_window.h"

namespace cv {

namespace {

// What a flow left undone, shown after it ended.
void ShowDatabaseOutcome(QWidget* parent, const DatabaseOutcome& outcome) {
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

DatabasesView::DatabasesView(ConsoleSession& session, ConsoleShell& shell, MainWindow& window,
                             QWidget* parent)
    : SessionListView(ConsoleView::Databases, session, shell, parent),
      session_(session),
      window_(window),
      wait_(std::make_unique<QtWaitDialog>(&window, session)),
      prompts_(std::make_unique<QtDatabasePrompts>(&window)),
      requests_(std::make_unique<ConsoleRequests>(window.Client())),
      actions_(std::make_unique<DatabaseActions>(session, *requests_, *wait_, *prompts_)) {
    setObjectName(QStringLiteral("frmDatabases"));
    QTreeView* tree = GetListTree();
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionChanged(); });
}

DatabasesView::~DatabasesView() = default;

void DatabasesView::PopulateList() {
    SessionListView::PopulateList();
    QTreeView* tree = GetListTree();
    if (tree->selectionModel() != nullptr && !tree->selectionModel()->hasSelection() &&
        Rows().ShownCount() > 0) {
        tree->setCurrentIndex(tree->model()->index(0, 0));
    }
    SetStatus(
        QStr(DatabaseStatusText(Rows().ShownCount(), Rows().RowCount(), !SearchTerm().empty())));
    UpdateButtons();
}

std::vector<std::string> DatabasesView::SelectedIds() const {
    std::vector<std::string> ids;
    QTreeView* tree = const_cast<DatabasesView*>(this)->GetListTree();
    if (tree == nullptr || tree->selectionModel() == nullptr) {
        return ids;
    }
    QModelIndexList rows = tree->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows) {
        ids.push_back(Rows().Shown(static_cast<std::size_t>(row.row())).id);
    }
    return ids;
}

std::string DatabasesView::SelectedFileObject() const {
    const auto ids = SelectedIds();
    return ids.empty() ? std::string() : ids.front();
}

void DatabasesView::SelectionChanged() {
    session_.selectedDatabaseId = SelectedFileObject();
    UpdateButtons();
}

void DatabasesView::AddFile() {
    if (!DatabaseActionsEnabled(session_, 0).add) {
        return;
    }
    AddDatabaseInput input;
    if (!ShowAddDatabaseDialog(&window_, input)) {
        return;
    }
    const DatabaseOutcome outcome = actions_->AddDatabase(input);
    input.password.clear();
    ShowDatabaseOutcome(&window_, outcome);
}

void DatabasesView::DeleteFiles() {
    const std::vector<std::string> ids = SelectedIds();
    if (ids.empty() || !DatabaseActionsEnabled(session_, ids.size()).remove) {
        return;
    }
    if (QMessageBox::warning(&window_, QApplication::applicationDisplayName(),
                             Tr("DbDeleteConfirm"), QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    const DatabaseOutcome outcome = actions_->DeleteDatabases(ids);
    if (!outcome.failures.empty()) {
        throw Exception(outcome.failures.front());
    }
}

void DatabasesView::EditProperties() {
    const std::string id = SelectedFileObject();
    if (id.empty() || !DatabaseActionsEnabled(session_, 1).edit) {
        return;
    }
    if (ShowDatabasePropertiesDialog(&window_, session_, *actions_, *requests_, *requests_, id)) {
        actions_->SendProperties(id);
    }
}

void DatabasesView::RenameFile() {
    const std::string id = SelectedFileObject();
    if (id.empty() || !DatabaseActionsEnabled(session_, 1).rename) {
        return;
    }
    const std::string current = Rows().Shown(*Rows().FindShown(id)).cells.at(0);
    bool ok = false;
    const QString typed = QInputDialog::getText(&window_, Tr("acFileRename"), Tr("colName"),
                                                QLineEdit::Normal, QStr(current), &ok);
    if (ok) {
        actions_->RenameDatabase(id, StdStr(typed));
        PopulateList();
    }
}

void DatabasesView::OpenPermissions() {
    const std::string id = SelectedFileObject();
    if (id.empty()) {
        return;
    }
    session_.selectedDatabaseId = id;
    if (actions_->GetDatabaseMetadata(id)) {
        window_.OpenSection(nsPermissions);
        // A view opened before still shows the database it was opened on.
        window_.Populate(ConsoleView::Permissions);
    }
}

namespace {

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

}  // namespace

void RunDatabaseAction(ActionHost& host, MainAction action) {
    if (action == MainAction::acAssignFile || action == MainAction::acAssignFile2Group) {
        AssignToSelected(host, action);
    } else if (auto* view = dynamic_cast<DatabasesView*>(host.View(ConsoleView::Databases))) {
        switch (action) {
            case MainAction::acFileAdd:
                view->AddFile();
                break;
            case MainAction::acPermissions:
                view->OpenPermissions();
                break;
            case MainAction::acFileEdit:
                view->EditProperties();
                break;
            case MainAction::acFileDelete:
                view->DeleteFiles();
                break;
            case MainAction::acFileRename:
                view->RenameFile();
                break;
            default:
                break;
        }
    }
    host.RefreshStatus();
}

}  // namespace cv
