/*
 * Shows the rows of a ListRows as a flat, read-only table. The rows, their filter and their order
 * stay in ListRows, and a model row number is a position among the rows shown; the model itself
 * keeps just a cache of icons. Because positions shift, a filter or refill has to lie between
 * BeginChange and EndChange, while sort carries the view's indexes over by row id.
 */
#include "console/widgets/common/list_table_model.h"

#include <QColor>
#include <string>
#include <vector>

#include "console/widgets/common/icons.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {

int ListTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row of the table, and rows have no children here.
    return parent.isValid() ? 0 : static_cast<int>(rows_.ShownCount());
}

int ListTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.Columns().size());
}

QVariant ListTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const ListRow& row = rows_.Shown(static_cast<std::size_t>(index.row()));
    const auto column = static_cast<std::size_t>(index.column());
    // The tone colours the whole row, whatever the column; Normal gives no colour, so the view
    // uses its own.
    if (role == Qt::ForegroundRole) {
        switch (row.tone) {
            case RowTone::Grey:
                return QColor(Qt::gray);
            case RowTone::Navy:
                return QColor(0, 0, 128);
            case RowTone::Red:
                return QColor(Qt::red);
            case RowTone::Normal:
                break;
        }
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        return column < rows_.Columns().size() && rows_.Columns()[column].rightAligned
                   ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                   : QVariant();
    }
    if (role == Qt::DecorationRole) {
        // Pictures stand in the first column, and a negative number means the row has none.
        if (column != 0 || row.image < 0) {
            return {};
        }
        // One icon per picture: a new icon would decode its image again at
        // every paint of every row.
        auto found = icons_.find(row.image);
        if (found == icons_.end()) {
            found = icons_.emplace(row.image, ConsoleIcon(row.image)).first;
        }
        return found->second;
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) {
        return {};
    }
    // A row may hold fewer cells than there are columns; the rest stay blank.
    return column < row.cells.size() ? QVariant(QStr(row.cells[column])) : QVariant();
}

QVariant ListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        static_cast<std::size_t>(section) >= rows_.Columns().size()) {
        return {};
    }
    const ListColumn& column = rows_.Columns()[static_cast<std::size_t>(section)];
    if (role == Qt::TextAlignmentRole && column.rightAligned) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    return role == Qt::DisplayRole ? QVariant(QStr(column.caption)) : QVariant();
}

void ListTableModel::sort(int column, Qt::SortOrder order) {
    // The view must hear of the change before the order does change, so that it can turn its
    // selection and current row into persistent indexes first.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<std::string> ids;
    ids.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& index : before) {
        // The ids are read before SetSort, as afterwards the same row numbers name other rows.
        ids.push_back(rows_.Shown(static_cast<std::size_t>(index.row())).id);
    }
    rows_.SetSort(column, order == Qt::AscendingOrder);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const auto position = rows_.FindShown(ids[static_cast<std::size_t>(i)]);
        // If the row with id "a" moves from position 0 to 4, its index becomes row 4 in the same
        // column. An id no longer shown gets an invalid index, which drops it from the view's
        // selection.
        after.push_back(position ? this->index(static_cast<int>(*position), before[i].column())
                                 : QModelIndex());
    }
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace cv
