/*
 * Remembers a tree's selection, current row and scroll position by row key, and puts them back
 * after the model was filled again. Take has to run before the refill and Restore after it, with a
 * KeyOf that gives an object the same key both times. Model indexes could not serve, since a
 * refill makes them invalid. Restore walks the whole model once, collects its matches, and then
 * applies current row, selection and scrolling in that order.
 */
#include "console/widgets/common/list_place.h"

#include <QAbstractItemModel>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTreeView>
#include <unordered_set>

namespace cv {

namespace {

// Calls visit for each row of the model, depth first, the children after
// their parent.
template <class Visit>
void EachRow(const QAbstractItemModel& model, const QModelIndex& parent, Visit& visit) {
    const int rows = model.rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        visit(index);
        if (model.hasChildren(index)) {
            EachRow(model, index, visit);
        }
    }
}

}  // namespace

ListPlace ListPlace::Take(const QTreeView& tree, const KeyOf& keyOf) {
    ListPlace place;
    const QAbstractItemModel* model = tree.model();
    // An empty list gives an empty place, which Restore ignores.
    if (model == nullptr || model->rowCount() == 0) {
        return place;
    }
    if (const QItemSelectionModel* selection = tree.selectionModel()) {
        for (const QModelIndex& index : selection->selectedRows()) {
            if (std::string key = keyOf(index); !key.empty()) {
                place.selected_.push_back(std::move(key));
            }
        }
        if (const QModelIndex current = selection->currentIndex(); current.isValid()) {
            place.current_ = keyOf(current.siblingAtColumn(0));
        }
    }
    if (const QModelIndex top = tree.indexAt(QPoint(0, 0)); top.isValid()) {
        place.top_ = keyOf(top.siblingAtColumn(0));
        // A row partly scrolled out has a negative top: with 8 pixels hidden, top is -8 and the
        // offset 8.
        place.topOffset_ = -tree.visualRect(top).top();
    }
    place.vertical_ = tree.verticalScrollBar()->value();
    place.horizontal_ = tree.horizontalScrollBar()->value();
    return place;
}

void ListPlace::Restore(QTreeView& tree, const KeyOf& keyOf) const {
    QAbstractItemModel* model = tree.model();
    QItemSelectionModel* selectionModel = tree.selectionModel();
    if (Empty() || model == nullptr || selectionModel == nullptr) {
        return;
    }
    // One pass over the rows, however many were selected.
    const std::unordered_set<std::string> selected(selected_.begin(), selected_.end());
    QItemSelection selection;
    // Neighbouring rows go in as one range.
    QModelIndex first;
    QModelIndex last;
    const auto flush = [&] {
        if (first.isValid()) {
            selection.select(first, last);
        }
    };
    QModelIndex current;
    QModelIndex top;
    auto visit = [&](const QModelIndex& index) {
        const std::string key = keyOf(index);
        if (key.empty()) {
            return;
        }
        if (selected.contains(key)) {
            // Selected rows 2, 3, 4 and 7 become the ranges 2 to 4 and 7 to 7. A range must stay
            // under one parent, so a selected child visited between two siblings also ends it.
            if (last.isValid() && last.parent() == index.parent() &&
                last.row() + 1 == index.row()) {
                last = index;
            } else {
                flush();
                first = index;
                last = index;
            }
        }
        // Should two rows share a key, the first one visited becomes current.
        if (!current.isValid() && key == current_) {
            current = index;
        }
        if (!top.isValid() && key == top_) {
            top = index;
        }
    };
    EachRow(*model, QModelIndex(), visit);
    // The last range has no later row to close it.
    flush();
    // The rows are laid out now: the scroll bars have their new ranges.
    tree.doItemsLayout();
    if (current.isValid()) {
        // NoUpdate moves the current row without touching the selection, which is replaced as a
        // whole below.
        selectionModel->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    }
    selectionModel->select(selection,
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (top.isValid()) {
        tree.scrollTo(top, QAbstractItemView::PositionAtTop);
        // The offset is in pixels, so it fits the scroll bar's value in per-pixel mode alone; per
        // item, the bar counts rows.
        if (tree.verticalScrollMode() == QAbstractItemView::ScrollPerPixel) {
            tree.verticalScrollBar()->setValue(tree.verticalScrollBar()->value() + topOffset_);
        }
    } else {
        tree.verticalScrollBar()->setValue(vertical_);
    }
    tree.horizontalScrollBar()->setValue(horizontal_);
}

}  // namespace cv
