/*
 * Shows the permissions of the selected database as a list and, below it, a tree of the database
 * and its entries painted with the effective rights of the selected permission. Data runs one way:
 * PopulateList fills the list and calls LoadPasswordsTree, which rebuilds the rows from a fresh
 * entry tree and ends in ShowEffectiveRights, which paints them. A change of selection runs only
 * that last step. The rows hold bare pointers into tree_, so rows and tree have to be replaced
 * together. The free functions at the end run the new, edit and delete actions, with Qt dialogs
 * answering the questions the model asks.
 */
#include "console/widgets/permissions/permissions_view.h"
#include "console/client/console_requests.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/model/users.h"
#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/permissions/permission_rights.h"
#include "console/models/permissions/permissions_view_model.h"
#include "console/models/permissions/right_origins.h"
#include "console/models/shell/action_rules.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/common/edit_conflict_box.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/text_fit.h"
#include "console/widgets/permissions/permission_dialogs.h"
#include "platform/clock.h"
#include "platform/exceptions.h"

namespace cv {

namespace {

// Columns 0 to 3 hold name, kind, user and URL; the right at index i of kDatabaseRightBits sits in
// column 4 + i, so index 1 is column 5, captioned prColRead. A new text column has to move this
// number and gain a header in RetranslateUi.
constexpr int kFirstRightColumn = 4;
// Item data role for a row's EntryNode pointer. The database row never sets it, so reading null
// back is how the painting code recognises that row.
constexpr int kViewNodeRole = Qt::UserRole + 1;

// The rights columns' caption keys, in the order of kDatabaseRightBits.
constexpr const char* kRightColumns[] = {
    "prColAccess", "prColRead",         "prColModify",     "prColInsert",
    "prColDelete", "prColAutoComplete", "prColAutoFill",   "prColAutoAccept",
    "prColPrint",  "prColExport",       "prColSaveAs",     "prColSynchronize",
    "prColShare",  "prColSeal",         "prColSecondPass", "prColGrant"};

// The columns an entry row can tick; the others stay empty below the
// database row.
bool EntryColumn(std::uint32_t bit) {
    // An entry row takes the entry rights plus arGrant, which is accepted here apart from the
    // list.
    for (const std::uint32_t entryBit : kEntryRightBits) {
        if (entryBit == bit) {
            return true;
        }
    }
    return bit == arGrant;
}

// Answers the permission model's questions with modal Qt dialogs. It keeps the session by
// reference and the parent as a plain pointer, so it must not outlive either; RunPermissionAction
// creates one on the stack for a single action.
class QtPermissionPrompts final : public PermissionViewPrompts {
  public:
    QtPermissionPrompts(QWidget* parent, const ConsoleSession& session)
        : parent_(parent), session_(session) {}
    bool EditPermission(const TCRVFileObject& database, TCRVAccessRights& permission, bool isNew,
                        const EntryTree& tree) override {
        // The dialog takes the tree by pointer, and permission is written only when it is closed
        // with OK; on Cancel it keeps its old values.
        return ShowPermissionPropertiesDialog(parent_, session_, database, permission, isNew,
                                              &tree);
    }
    bool ConfirmDeletePermissions(std::span<const std::string> names) override {
        QMessageBox box(QMessageBox::Question, Tr("AppTitle"), Tr("PermDeleteConfirm"),
                        QMessageBox::Yes | QMessageBox::No, parent_);
        box.setObjectName(QStringLiteral("msgDeletePermissions"));
        box.setInformativeText(QStr(ConsoleTextWith("PermDeleteNamed", NamesInQuestion(names))));
        // Only an explicit Yes confirms; No and closing the box both leave the permissions alone.
        return box.exec() == QMessageBox::Yes;
    }
    ConflictAnswer AnswerConflict(const EditConflict& conflict) override {
        return AskEditConflict(parent_, conflict);
    }

  private:
    QWidget* parent_;
    const ConsoleSession& session_;
};

}  // namespace

PermissionsView::PermissionsView(const ListSource& source, ConsoleSession& session,
                                 bool& sidePanelOpen, QWidget* parent)
    : SessionListView(ConsoleView::Permissions, source, session, sidePanelOpen, parent),
      session_(session) {
    details_ = new QTabWidget(this);
    details_->setObjectName(QStringLiteral("PageControl1"));
    auto* page = new QWidget(details_);
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(0, 0, 0, 0);
    vtPasswords_ = new QTreeWidget(page);
    vtPasswords_->setObjectName(QStringLiteral("vtPasswords"));
    // Four text columns and sixteen rights make 20 columns.
    vtPasswords_->setColumnCount(kFirstRightColumn + static_cast<int>(std::size(kRightColumns)));
    // The kind column is hidden but still filled, so the column numbers used elsewhere hold.
    vtPasswords_->setColumnHidden(1, true);
    vtPasswords_->setColumnWidth(0, 200);
    for (int column = kFirstRightColumn; column < vtPasswords_->columnCount(); ++column) {
        // Only a starting width: RetranslateUi widens the columns to their captions and
        // ShowEffectiveRights to their cell texts.
        vtPasswords_->setColumnWidth(column, 56);
    }
    rows->addWidget(vtPasswords_, 1);
    // Word-wrapped, so that no language cuts them off.
    lblKey_ = new QLabel(page);
    lblKey_->setObjectName(QStringLiteral("lblRightsKey"));
    lblKey_->setWordWrap(true);
    rows->addWidget(lblKey_);
    lblSealed_ = new QLabel(page);
    lblSealed_->setObjectName(QStringLiteral("lblSealed"));
    lblSealed_->setWordWrap(true);
    lblSealed_->setVisible(false);
    rows->addWidget(lblSealed_);
    details_->addTab(page, QString());
    CentreLayout()->addWidget(details_, 1);
    // The connection belongs to the selection model the list has now. Qt creates another one when
    // a view is given a new model, so the list's model has to be set before this line and kept.
    connect(GetListTree()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ShowEffectiveRights(); });
    // Runs last because it writes to the tree, tab and label created above. The class name is
    // spelled out since a virtual call in a constructor does not reach an override in a derived
    // class anyway.
    PermissionsView::RetranslateUi();
}

void PermissionsView::RetranslateUi() {
    QStringList headers = {Tr("colName"), Tr("colKind"), Tr("colUser"), Tr("colURL")};
    for (const char* caption : kRightColumns) {
        headers << Tr(caption);
    }
    vtPasswords_->setHeaderLabels(headers);
    // A right's column is as wide as its name, so no name is cut off.
    WidenSectionsToCaptions(*vtPasswords_->header());
    // The general caption; ShowEffectiveRights replaces it with the one for the current selection.
    details_->setTabText(0, Tr("PermEffective"));
    lblKey_->setText(QStr(RightCellLegend()));
    SessionListView::RetranslateUi();
}

void PermissionsView::PopulateList() {
    SessionListView::PopulateList();
    // The short texts of the other columns ("0 allowed, 1 denied" and the
    // like) show whole in every language; the few rows are quickly measured.
    QTreeView* list = GetListTree();
    // QTreeView makes sizeHintForColumn protected while QAbstractItemView has it public, hence the
    // call through the base class.
    const QAbstractItemView& cells = *list;
    for (int column = 1; list->model() != nullptr && column < list->model()->columnCount();
         ++column) {
        // Taking the larger width means a column the user has widened is not narrowed by a
        // refresh. Column 0 is left out of the loop.
        list->setColumnWidth(column,
                             std::max(list->columnWidth(column), cells.sizeHintForColumn(column)));
    }
    SetTitle(QStr(PermissionsHeader(session_)), ConsoleIcon(86));
    LoadPasswordsTree();
}

void PermissionsView::ClearList() {
    SessionListView::ClearList();
    vtPasswords_->clear();
}

void PermissionsView::showEvent(QShowEvent* event) {
    SessionListView::showEvent(event);
    // Another database may have been selected while the view was hidden, so each showing reads
    // everything again.
    PopulateList();
}

void PermissionsView::LoadPasswordsTree() {
    const std::string& shown = session_.selectedDatabaseId;
    // The rows point into the tree: they go first.
    vtPasswords_->clear();
    // Replacing tree_ frees the nodes that the rows cleared above pointed to.
    tree_ = DatabaseEntryTree(session_, shown);
    const auto database = FindDatabaseByID(session_, shown);
    if (database == nullptr) {
        return;
    }
    auto* root = new QTreeWidgetItem(vtPasswords_);
    root->setText(0, QStr(database->Name()));
    root->setText(1, Tr("PermDatabase"));
    root->setIcon(0, ConsoleIcon(23));
    // A lambda cannot name itself, so it is handed in as self to recurse into the children. The
    // written return type is needed, as the recursive call comes before the compiler could deduce
    // one.
    const auto add = [](auto& self, QTreeWidgetItem* parent, const EntryNode& node) -> void {
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, QStr(node.name));
        item->setText(1, node.folder ? Tr("PermFolder") : QString());
        item->setText(2, QStr(node.user));
        item->setText(3, QStr(node.url));
        item->setIcon(0, ConsoleIcon(node.folder ? 25 : 100));
        // Borrowed, not owned: the pointer is good only until tree_ is assigned again. The node
        // must therefore come by reference from tree_, never from a copy.
        item->setData(0, kViewNodeRole, QVariant::fromValue<const void*>(&node));
        for (const auto& child : node.children) {
            self(self, item, *child);
        }
    };
    for (const auto& node : tree_.Top()) {
        add(add, root, *node);
    }
    root->setExpanded(true);
    ShowEffectiveRights();
}

void PermissionsView::ShowEffectiveRights() {
    // Only the first selected permission counts. With no selection an empty id is passed, and
    // Selected() then decides below whether rows are coloured at all.
    const std::vector<std::string> selected = SelectedIds();
    const PermissionsViewRights rights(session_, session_.selectedDatabaseId,
                                       selected.empty() ? std::string() : selected.front(),
                                       Clock().Now());
    details_->setTabText(0, QStr(rights.TabCaption()));
    const QColor green(0, 128, 0);
    const QColor red(192, 0, 0);
    // The iterator also visits rows in folded folders, so unfolding one later needs no repainting.
    for (QTreeWidgetItemIterator it(vtPasswords_); *it != nullptr; ++it) {
        QTreeWidgetItem& item = **it;
        const auto* node =
            static_cast<const EntryNode*>(item.data(0, kViewNodeRole).value<const void*>());
        const std::uint32_t value = node != nullptr ? rights.OnEntry(*node) : rights.OnDatabase();
        const std::string seal = node != nullptr ? rights.SealNote(*node) : std::string();
        QFont font = item.font(0);
        // Bold marks an entry or folder that has a line of its own in the selected permission; the
        // database row is never bold.
        font.setBold(rights.Selected() && node != nullptr && rights.HasOwnLine(*node));
        for (int column = 0; column < kFirstRightColumn; ++column) {
            item.setFont(column, font);
            if (rights.Selected()) {
                // The text columns show at a glance whether the row can be opened: green when
                // value contains arOpenDatabase, red when it does not.
                item.setForeground(column, (value & arOpenDatabase) != 0 ? green : red);
            } else {
                // An empty variant removes the colour left by an earlier selection and gives the
                // cell back its palette colour.
                item.setData(column, Qt::ForegroundRole, QVariant());
            }
        }
        item.setToolTip(0, QStr(seal));
        for (std::size_t i = 0; i < kDatabaseRightBits.size(); ++i) {
            const int column = kFirstRightColumn + static_cast<int>(i);
            const std::uint32_t bit = kDatabaseRightBits[i];
            item.setFont(column, font);
            // Rights that do not apply to entries are blanked rather than skipped, so the cell
            // carries no text, tip or colour.
            if (node != nullptr && !EntryColumn(bit)) {
                item.setText(column, QString());
                item.setToolTip(column, QString());
                item.setData(column, Qt::ForegroundRole, QVariant());
                continue;
            }
            // The value already worked out for the entry is passed along; the database row is
            // asked for with a null node.
            const RightReason reason =
                node != nullptr ? rights.Explain(*node, bit, value) : rights.Explain(nullptr, bit);
            std::string text = RightCellText(reason);
            std::string tip = reason.note;
            // What a seal holds back is what reading gives.
            if (!seal.empty() && (bit == arRead || bit == arOpenDatabase)) {
                // The tag goes into the read column only, while the tip is extended in both the
                // read and the open column.
                if (bit == arRead) {
                    text += (text.empty() ? "" : "  ") + ConsoleText("PermSealedTag");
                }
                // The separator is added only after an existing note: note "a" and seal "b" give
                // "a", a line break and "b", while an empty note gives just "b".
                tip += (tip.empty() ? "" : "\n") + seal;
            }
            item.setText(column, QStr(text));
            item.setToolTip(column, QStr(tip));
            // Granted is green and denied red; any other state, or no selection, falls back to the
            // palette colour.
            if (rights.Selected() && reason.state == RightState::Granted) {
                item.setForeground(column, green);
            } else if (rights.Selected() && reason.state == RightState::Denied) {
                item.setForeground(column, red);
            } else {
                item.setData(column, Qt::ForegroundRole, QVariant());
            }
        }
    }
    // Summed up over the whole tree, not per row; an empty summary hides the line so that it takes
    // no space.
    const std::string sealed = rights.SealSummary(tree_);
    lblSealed_->setText(QStr(sealed));
    lblSealed_->setVisible(!sealed.empty());
    // A mark with its letters, or a seal's word, shows whole.
    for (int column = kFirstRightColumn; column < vtPasswords_->columnCount(); ++column) {
        // Comes after the painting because it measures the finished texts, bold ones included. It
        // never narrows, so a column keeps the width an earlier selection needed.
        WidenColumnToTexts(*vtPasswords_, column);
    }
}

// Requests and prompts live only for this call, so the model functions must be done with them when
// they return.
void RunPermissionAction(QWidget* parent, ConsoleClient& client, MainAction action,
                         const std::vector<std::string>& selectedIds) {
    ConsoleSession& session = client.Session();
    ConsoleRequests requests(client);
    QtPermissionPrompts prompts(parent, session);
    switch (action) {
        case MainAction::acPermissionNew:
            NewPermission(session, requests, prompts, Clock().Now());
            break;
        case MainAction::acPermissionEdit:
            // Properties opens the first selected permission only, and front() on an empty list
            // would be undefined. Delete below receives the whole selection.
            if (!selectedIds.empty()) {
                EditPermission(session, requests, prompts, selectedIds.front());
            }
            break;
        case MainAction::acPermissionDelete:
            DeletePermissions(session, requests, prompts, selectedIds);
            break;
        default:
            break;
    }
}

// Supplies window, client and selection from the host, then refreshes the status even when the
// user cancelled the dialog.
void RunPermissionAction(ActionHost& host, MainAction action) {
    RunPermissionAction(host.Window(), host.Client(), action,
                        host.SelectedIds(ConsoleView::Permissions));
    host.RefreshStatus();
}

}  // namespace cv
