/*
 * Shows one kind of session object as a sortable, filterable list whose columns, rows, caption and
 * status come from a ListSource. PopulateList fetches the rows and puts them into rows_ under the
 * current filter and order, while FilterList only changes which are shown; both finish in
 * ShowRows, which sees to focus and status. Changes to the rows stand between BeginChange and
 * EndChange, because the model presents rows_ to the tree. Ids, not row numbers, carry the focus
 * across a refill, since a row's number changes with filter and order.
 */
#include "console/widgets/common/session_list_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "console/widgets/common/icons.h"
#include "console/widgets/common/list_table_model.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/text_fit.h"

namespace cv {

SessionListView::SessionListView(ConsoleView kind, const ListSource& source,
                                 ConsoleSession& session, bool& sidePanelOpen, QWidget* parent)
    : BaseListView(sidePanelOpen, parent), kind_(kind), source_(source), session_(session) {
    setObjectName(QStringLiteral("view%1").arg(static_cast<int>(kind)));
    // The columns come first, as the model is built on rows_ and ApplyColumnWidths reads them.
    rows_.SetColumns(source_.columns());
    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("ListTree"));
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setAlternatingRowColors(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    model_ = new ListTableModel(rows_, tree_);
    tree_->setModel(model_);
    tree_->setSortingEnabled(true);
    tree_->header()->setSortIndicator(0, Qt::AscendingOrder);
    ApplyColumnWidths();
    connect(tree_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // An invalid index, as when the list is emptied, leaves lastId_ alone, so the id
                // outlives a reload and ShowRows can look for it.
                if (current.isValid()) {
                    lastId_ = rows_.Shown(static_cast<std::size_t>(current.row())).id;
                }
            });
    CentreLayout()->addWidget(tree_, 1);
    // positions[c] is the place on screen of column c. Places are filled from the left, so a move
    // shifts only sections further right, and visualIndex is asked each time because earlier moves
    // shift it. With {2, 0, 1}, column 1 goes to place 0, column 2 to place 1, and column 0 ends
    // at place 2. A position outside the range matches no place and moves nothing.
    if (source_.positions != nullptr) {
        const std::vector<int> positions = source_.positions();
        for (int column = 0; column < static_cast<int>(positions.size()); ++column) {
            for (int c = 0; c < static_cast<int>(positions.size()); ++c) {
                if (positions[static_cast<std::size_t>(c)] == column) {
                    tree_->header()->moveSection(tree_->header()->visualIndex(c), column);
                }
            }
        }
    }
    RefreshTitle();
    PopulateList();
}

SessionListView::~SessionListView() {
    // rows_ is destroyed before the base class deletes the child widgets, so the tree has to let
    // go of the model while the rows still exist.
    tree_->setModel(nullptr);
}

ShownView SessionListView::Shown() const {
    ShownView shown{kind_};
    shown.selected = static_cast<std::size_t>(tree_->selectionModel()->selectedRows().size());
    // Counts the whole list, including rows the filter hides.
    shown.rows = rows_.RowCount();
    return shown;
}

std::vector<std::string> SessionListView::SelectedIds() const {
    std::vector<int> rows;
    for (const QModelIndex& index : tree_->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // The selection model does not promise list order: with row 5 clicked and then row 2 added,
    // the ids still come out as those of 2 and 5.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> ids;
    for (const int row : rows) {
        ids.push_back(rows_.Shown(static_cast<std::size_t>(row)).id);
    }
    return ids;
}

void SessionListView::ApplyColumnWidths() {
    for (std::size_t c = 0; c < rows_.Columns().size(); ++c) {
        tree_->setColumnWidth(static_cast<int>(c), rows_.Columns()[c].width);
    }
    // Has to follow the loop, which would otherwise set the widths back.
    WidenSectionsToCaptions(*tree_->header());
}

void SessionListView::RetranslateUi() {
    BaseListView::RetranslateUi();
    const std::vector<ListColumn> captions = source_.columns();
    std::vector<ListColumn>& columns = rows_.Columns();
    for (std::size_t c = 0; c < columns.size() && c < captions.size(); ++c) {
        // Only the caption is taken over; the other settings of the column stay as they are.
        columns[c].caption = captions[c].caption;
    }
    // Without columns the last section would be -1; with four, sections 0 to 3 are announced.
    if (!columns.empty()) {
        Q_EMIT model_->headerDataChanged(Qt::Horizontal, 0, static_cast<int>(columns.size()) - 1);
    }
    WidenSectionsToCaptions(*tree_->header());
    RefreshTitle();
    // The rows carry texts of the language too (states, kinds, yes and no).
    PopulateList();
}

void SessionListView::RefreshTitle() {
    SetTitle(Tr(source_.captionKey), ConsoleIcon(source_.imageIndex));
}

// The function returned holds this view's pointer and must not outlive it. An invalid index, or a
// row past those shown, gives an empty key instead of reaching beyond the list.
ListPlace::KeyOf SessionListView::RowKey() const {
    return [this](const QModelIndex& index) {
        return index.isValid() && static_cast<std::size_t>(index.row()) < rows_.ShownCount()
                   ? rows_.Shown(static_cast<std::size_t>(index.row())).id
                   : std::string();
    };
}

void SessionListView::ClearList() {
    // A reload empties the list before it fills it again: where the person
    // was is taken first, while the rows are still there.
    if (!kept_) {
        kept_ = ListPlace::Take(*tree_, RowKey());
    }
    model_->BeginChange();
    rows_.Clear();
    model_->EndChange();
    SetStatus({});
}

void SessionListView::PopulateList() {
    // Fetched before anything is touched, so if the source throws, the old list and the kept place
    // remain.
    std::vector<ListRow> rows = source_.rows(session_);
    // A place kept by ClearList goes first, because the tree is already empty by then.
    const ListPlace place = kept_ ? std::move(*kept_) : ListPlace::Take(*tree_, RowKey());
    // An optional that was moved from still counts as filled; without the reset the next ClearList
    // would not take a new place.
    kept_.reset();
    const QHeaderView* header = tree_->header();
    model_->BeginChange();
    // Filter and order set on an empty list: the new rows are then folded,
    // filtered and sorted once.
    rows_.Clear();
    rows_.SetFilter(SearchTerm());
    rows_.SetSort(header->sortIndicatorSection(),
                  header->sortIndicatorOrder() == Qt::AscendingOrder);
    rows_.SetRows(std::move(rows));
    model_->EndChange();
    // Needs the new rows in the model, so it follows EndChange.
    place.Restore(*tree_, RowKey());
    ShowRows(!place.Empty());
}

void SessionListView::FilterList() {
    // The rows are as the model had them; only which are shown changes.
    model_->BeginChange();
    rows_.SetFilter(SearchTerm());
    model_->EndChange();
    ShowRows(false);
}

void SessionListView::ShowRows(bool placeKept) {
    // The object focused before the refill stays focused when still shown.
    if (const auto position = rows_.FindShown(lastId_); position && !placeKept) {
        const QModelIndex index = model_->index(static_cast<int>(*position), 0);
        tree_->setCurrentIndex(index);
        tree_->scrollTo(index);
    }
    const auto shown = static_cast<int>(rows_.ShownCount());
    const auto total = static_cast<int>(rows_.RowCount());
    if (source_.status != nullptr) {
        SetStatus(QStr(
            source_.status(session_, rows_.ShownCount(), rows_.RowCount(), !SearchTerm().empty())));
        // A reload keeps a row selected: the one focused before, else the
        // first one in sight (the first of the list after a new filter).
        if (!tree_->selectionModel()->hasSelection() && shown > 0) {
            const QModelIndex inSight = tree_->indexAt(QPoint(0, 0));
            // The leftmost cell in sight may belong to another column after sections were moved,
            // hence the step to column 0.
            const QModelIndex first =
                placeKept && inSight.isValid() ? inSight.siblingAtColumn(0) : model_->index(0, 0);
            tree_->selectionModel()->setCurrentIndex(
                first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        return;
    }
    // Each arg fills the lowest marker left, so with 30 of 120 rows shown, %1 becomes 30 and %2
    // becomes 120.
    SetStatus(shown == total ? Tr("RowsTotal").arg(total) : Tr("RowsShown").arg(shown).arg(total));
}

}  // namespace cv
