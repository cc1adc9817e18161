#pragma once
// The item model a list view's tree shows: the shown rows of a ListRows.

#include <QAbstractTableModel>
#include <QIcon>
#include <map>

#include "console/models/common/list_view_model.h"

namespace cv {

class ListTableModel : public QAbstractTableModel {
  public:
    explicit ListTableModel(ListRows& rows, QObject* parent = nullptr)
        : QAbstractTableModel(parent), rows_(rows) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Sorting keeps the selection and the current row (found by id).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Brackets a change of the rows (filter, refill) that the view follows.
    void BeginChange() { beginResetModel(); }
    void EndChange() { endResetModel(); }

    ListRows& Rows() noexcept { return rows_; }

  private:
    ListRows& rows_;
    mutable std::map<int, QIcon> icons_;
};

}  // namespace cv
