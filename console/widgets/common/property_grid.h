#pragma once
// A property grid: a two-column tree ("Setting" and "Value") over
// TPropertyRow, whose value cells open an editor chosen by the row's kind
// (text box, spin box, date picker, drop-down list). A click on the value
// or Enter on a row starts editing; in the editor Enter writes the value,
// Escape cancels when it is let go, and Up or Down end the edit and move to
// the next row unless a list or calendar is open or a modifier is held.

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <vector>

#include "console/models/common/property_rows.h"

namespace cv {

class PropertyGridModel final : public QAbstractTableModel {
  public:
    explicit PropertyGridModel(std::vector<TPropertyRow>& rows, QObject* parent = nullptr)
        : QAbstractTableModel(parent), rows_(rows) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    TPropertyRow& Row(int row) { return rows_.at(static_cast<std::size_t>(row)); }
    // Ends an edit with the editor's value.
    void Store(int row, PropertyValue value);
    // The rows were rebuilt.
    void Reload() {
        beginResetModel();
        endResetModel();
    }

  private:
    std::vector<TPropertyRow>& rows_;
};

class PropertyEditDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class PropertyGrid final : public QTreeView {
  public:
    PropertyGrid(std::vector<TPropertyRow>& rows, QWidget* parent = nullptr);
    PropertyGridModel* Model() const noexcept { return model_; }
    // Starts editing the row's value when it can be edited.
    bool EditRow(int row);
    bool Editing() const { return state() == QAbstractItemView::EditingState; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    PropertyGridModel* model_;
};

}  // namespace cv
