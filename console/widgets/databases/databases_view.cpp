#include "console/widgets/databases/databases_view.h"
#include "console/client/console_requests.h"

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>
#include <QTreeView>
#include <algorithm>

#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/databases/database_actions.h"
#include "console/models/databases/database_forms.h"
#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/wait_dialog_qt.h"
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
    const auto action = [this](const char* name, const char* caption, QKeySequence keys,
                               const char* icon, QStyle::StandardPixmap fallback,
                               void (DatabasesView::*run)()) {
        auto* a = new QAction(
            QIcon::fromTheme(QString::fromLatin1(icon), style()->standardIcon(fallback)),
            Tr(caption), this);
        a->setObjectName(QString::fromLatin1(name));
        captions_.emplace_back(a, caption);
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this,
                [this, run] { RunAction(this, [&] { (this->*run)(); }); });
        addAction(a);
        AddSideAction(a);
        return a;
    };
    acFileAdd = action("acFileAdd", "acFileAdd", QKeySequence(QStringLiteral("Ctrl+N")),
                       "document-new", QStyle::SP_FileIcon, &DatabasesView::AddFile);
    acPermissions =
        action("acPermissions", "acPermissions", QKeySequence(QStringLiteral("Ctrl+B")),
               "security-high", QStyle::SP_DialogApplyButton, &DatabasesView::OpenPermissions);
    acFileEdit = action("acFileEdit", "acFileEdit", QKeySequence(QStringLiteral("Alt+Return")),
                        "document-properties", QStyle::SP_FileDialogInfoView,
                        &DatabasesView::EditProperties);
    acFileDelete = action("acFileDelete", "acFileDelete", QKeySequence(QStringLiteral("Shift+Del")),
                          "edit-delete", QStyle::SP_TrashIcon, &DatabasesView::DeleteFiles);
    acFileRename =
        action("acFileRename", "acFileRename", QKeySequence(QStringLiteral("F2")), "document-edit",
               QStyle::SP_FileDialogDetailedView, &DatabasesView::RenameFile);

    QTreeView* tree = GetListTree();
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint& at) {
        UpdateButtons();
        QMenu menu(this);
        for (QAction* a : {acFileAdd, acPermissions, acFileEdit, acFileDelete, acFileRename}) {
            if (a->isEnabled()) {
                menu.addAction(a);
            }
        }
        if (!menu.isEmpty()) {
            menu.exec(tree->viewport()->mapToGlobal(at));
        }
    });
    connect(tree, &QTreeView::doubleClicked, this, [this] {
        UpdateButtons();
        if (acPermissions->isEnabled()) {
            acPermissions->trigger();
        }
    });
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionChanged(); });
    UpdateButtons();
}

DatabasesView::~DatabasesView() = default;

void DatabasesView::RetranslateUi() {
    for (const auto& [action, caption] : captions_) {
        action->setText(Tr(caption));
    }
    SessionListView::RetranslateUi();
}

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

void DatabasesView::UpdateButtons() {
    const DatabaseViewActions enabled = DatabaseActionsEnabled(session_, SelectedIds().size());
    if (acFileAdd != nullptr) {
        acFileAdd->setEnabled(enabled.add);
        acPermissions->setEnabled(enabled.permissions);
        acFileEdit->setEnabled(enabled.edit);
        acFileDelete->setEnabled(enabled.remove);
        acFileRename->setEnabled(enabled.rename);
    }
    SessionListView::UpdateButtons();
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

}  // namespace cv
