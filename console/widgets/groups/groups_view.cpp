/*
 * Shows the session's groups as a tree in which a group appears again under each group it belongs
 * to, with a filter and sorting by column. PopulateList rebuilds the whole tree from the session
 * and then puts back the selection and scroll it had before. When ClearList has emptied the tree
 * in between, it has left that place in kept_ for the next fill. Because of the repeated rows, a
 * row is found again by its path of ids, while counts and the selection go by group.
 */
#include "console/widgets/groups/groups_view.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>

#include "console/client/console_session.h"
#include "console/models/groups/groups_view_model.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/text_fit.h"
#include "platform/text.h"

namespace cv {
namespace {

constexpr int kGroupsTypeColumn = 1;
constexpr int kGroupsIdRole = Qt::UserRole;
// Stored in column 0 like the id, whichever column is sorted.
constexpr int kGroupsAuthModeRole = Qt::UserRole + 1;
// The picture of groups in the console's image list.
constexpr int kGroupsViewImage = 103;

// Type sorts by the AuthMode value, the other columns by their text.
class GroupsViewItem final : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // An item outside a tree compares by column 0. A row whose group was not found has no AuthMode
    // value, reads as 0 and sorts with the lowest.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
        if (column == kGroupsTypeColumn) {
            return data(0, kGroupsAuthModeRole).toUInt() <
                   other.data(0, kGroupsAuthModeRole).toUInt();
        }
        return text(column).localeAwareCompare(other.text(column)) < 0;
    }
};

// A row's key: the ids of the groups down to it, since a group shows under
// each group it belongs to.
std::string GroupRowKey(const QModelIndex& index) {
    // Built from the row upwards, each id put in front: group 7 below group 3 gives "3/7/", while
    // its own top-level row gives "7/".
    std::string key;
    for (QModelIndex at = index; at.isValid(); at = at.parent()) {
        key.insert(0, at.siblingAtColumn(0).data(kGroupsIdRole).toString().toStdString() + "/");
    }
    return key;
}

}  // namespace

GroupsView::GroupsView(ConsoleSession& session, ConsoleShell& shell, QWidget* parent)
    : BaseListView(shell.sidePanelOpen, parent), session_(session) {
    setObjectName(QStringLiteral("frmGroups"));
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("vtGroups"));
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setAlternatingRowColors(true);
    QPalette palette = tree_->palette();
    palette.setColor(QPalette::AlternateBase, QColor(238, 239, 255));
    tree_->setPalette(palette);
    const auto columns = GroupColumns();
    tree_->setColumnCount(static_cast<int>(columns.size()));
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        tree_->setColumnWidth(i, columns[static_cast<std::size_t>(i)].width);
    }
    tree_->setSortingEnabled(true);
    tree_->sortByColumn(0, Qt::AscendingOrder);
    CentreLayout()->addWidget(tree_, 1);

    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] {
        // With no current item, as after the tree is cleared, the last id stays, so PopulateList
        // can look for that group again.
        if (const QTreeWidgetItem* item = tree_->currentItem()) {
            lastId_ = item->data(0, kGroupsIdRole).toString().toStdString();
        }
        UpdateButtons();
    });
    // Named with its class because virtual calls do not reach a further derived class from a
    // constructor. It sets the title and headers and does the first fill, so the tree must be
    // complete by now.
    GroupsView::RetranslateUi();
}

void GroupsView::RetranslateUi() {
    BaseListView::RetranslateUi();
    // Written as the other views' titles are, not in capitals.
    SetTitle(Tr("IDS_93"), ConsoleIcon(kGroupsViewImage));
    QStringList headers;
    for (const ListColumn& column : GroupColumns()) {
        headers << QStr(column.caption);
    }
    tree_->setHeaderLabels(headers);
    WidenSectionsToCaptions(*tree_->header());
    PopulateList();
}

ShownView GroupsView::Shown() const {
    ShownView shown{ConsoleView::Groups, SelectedIds().size()};
    shown.rows = session_.groups.Count();
    return shown;
}

void GroupsView::ClearList() {
    // Only the first clear takes the place; a second one would overwrite it with that of an empty
    // tree.
    if (!kept_) {
        kept_ = ListPlace::Take(*tree_, GroupRowKey);
    }
    tree_->clear();
}

QTreeView* GroupsView::GetListTree() {
    return tree_;
}

void GroupsView::PopulateList() {
    const ListPlace place = kept_ ? std::move(*kept_) : ListPlace::Take(*tree_, GroupRowKey);
    kept_.reset();
    tree_->setUpdatesEnabled(false);
    // Sorting is off while rows are added, so they are not moved at each text set. Switching it on
    // below sorts once, by the column and order still chosen.
    tree_->setSortingEnabled(false);
    tree_->clear();
    // Runs before GroupTree, so that the rows are built from members already brought up to date.
    RecomputeGroupMembers(session_);
    const std::vector<GroupTreeRow> rows = GroupTree(session_, SearchTerm());
    std::vector<QTreeWidgetItem*> items;
    items.reserve(rows.size());
    QTreeWidgetItem* selected = nullptr;
    std::size_t shownGroups = 0;
    for (const GroupTreeRow& row : rows) {
        // parent is an index into rows, negative for a top-level row, and items grows in step with
        // rows: a parent of 0 means items[0]. A parent therefore has to come before its children.
        auto* item = row.parent < 0
                         ? new GroupsViewItem(tree_)
                         : new GroupsViewItem(items[static_cast<std::size_t>(row.parent)]);
        items.push_back(item);
        // Only top-level rows are counted, since the nested ones repeat groups and would make the
        // filtered number too high.
        shownGroups += row.parent < 0 ? 1 : 0;
        for (int c = 0; c < static_cast<int>(row.row.cells.size()); ++c) {
            item->setText(c, QStr(row.row.cells[static_cast<std::size_t>(c)]));
        }
        item->setIcon(0, ConsoleIcon(kGroupsViewImage));
        item->setData(0, kGroupsIdRole, QStr(row.row.id));
        if (const auto group = session_.groups.FindByID(row.row.id)) {
            item->setData(0, kGroupsAuthModeRole, group->AuthMode());
        }
        if (row.row.tone == RowTone::Grey) {
            for (int c = 0; c < tree_->columnCount(); ++c) {
                item->setForeground(c, palette().brush(QPalette::Disabled, QPalette::Text));
            }
        }
        // The group focused before is looked for among the top-level rows only, not among its
        // repeats under other groups.
        if (selected == nullptr && row.parent < 0 && SameText(row.row.id, lastId_)) {
            selected = item;
        }
    }
    tree_->setSortingEnabled(true);
    tree_->expandAll();
    const bool filtered = !SearchTerm().empty();
    SetStatus(QStr(GroupsStatusText(filtered ? shownGroups : session_.groups.Count(),
                                    session_.groups.Count(), filtered)));
    // A refill keeps the selection and the scroll; a new filter focuses the
    // group focused before, else the first.
    place.Restore(*tree_, GroupRowKey);
    // When the restored place brought a selection back, no current item is set, since that would
    // reduce several selected rows to one.
    if (!place.Empty() && tree_->selectionModel()->hasSelection()) {
        selected = nullptr;
    } else if (selected == nullptr && tree_->topLevelItemCount() > 0) {
        selected = tree_->topLevelItem(0);
    }
    if (selected != nullptr) {
        tree_->setCurrentItem(selected);
    }
    tree_->setUpdatesEnabled(true);
    UpdateButtons();
}

std::vector<std::string> GroupsView::SelectedIds() const {
    std::vector<std::string> ids;
    for (QTreeWidgetItemIterator it(tree_, QTreeWidgetItemIterator::Selected); *it; ++it) {
        const std::string id = (*it)->data(0, kGroupsIdRole).toString().toStdString();
        // A group selected in several places of the tree is returned once, so an action does not
        // run on it twice.
        if (std::none_of(ids.begin(), ids.end(),
                         [&](const std::string& each) { return SameText(each, id); })) {
            ids.push_back(id);
        }
    }
    return ids;
}

}  // namespace cv
